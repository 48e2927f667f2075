// The real program in the real window, driven like a user over W3C WebDriver (WebKitWebDriver):
// first start on an empty library, the welcome flow, every page of the sidebar, the palette,
// the help key, and the page's content policy as the web view enforces it on our own scheme.
// A screenshot of each step goes to OUT_DIR. Run on a display with a D-Bus session of its own.
// usage: node drive-window.mjs KESTROVA OUT_DIR
import { KEYS, check, makeHome, runDrive } from './webdriver.mjs'

const [program, outDir] = process.argv.slice(2)
const CONTROL = KEYS.control
const ESCAPE = KEYS.escape

// A throw-away home for the program, where no Android SDK is named.
const home = await makeHome('kestrova-drive-')
Object.assign(home.env, { ANDROID_HOME: '', ANDROID_SDK_ROOT: '' })

await runDrive({ home, outDir }, async (start) => {
  const driver = await start(program, home.env, outDir)
  const { findAll, text, click, run, runAsync, keys, waitFor, screenshot } = driver
  // A page's heading; an emulator page's heading also names its emulator, left out here.
  const title = () =>
    run(
      "const h = document.querySelector('.main h2').cloneNode(true); h.querySelector('.emu')?.remove(); return h.textContent.trim()",
    )
  const toastTexts = () => run("return [...document.querySelectorAll('.toast-msg')].map((t) => t.textContent)")
  check('a session opens on the program started with --automation', Boolean(driver.session))
  check(
    'the session names the program',
    driver.capabilities?.browserName === 'kestrova',
    JSON.stringify(driver.capabilities),
  )

  await waitFor("return document.querySelectorAll('.side .nav-item').length > 0", 'the sidebar')
  // The 3D logo arrives after the frame: the turning mark where the web view has WebGL, else the
  // letter tile. The web view times the first paint, which the logo waits for; it times no load
  // from our own scheme, so the order of the two is checked only where it does.
  await waitFor("return document.querySelector('.side-head canvas.logo3d, .side-head .logo-tile') !== null", 'the logo')
  const logo = await run(`
    const paint = performance.getEntriesByName('first-contentful-paint')[0]
    const file = performance.getEntriesByType('resource').find((e) => /Logo3D-[^/]*[.]js$/.test(e.name))
    return { paint: paint?.startTime ?? null, file: file?.startTime ?? null }`)
  check(
    'the logo waits for a first paint the web view reports',
    logo.paint !== null && (logo.file === null || logo.file >= logo.paint),
    JSON.stringify(logo),
  )
  await waitFor("return document.querySelector('.welcome-overlay') !== null", 'the welcome dialog')
  check('first start on an empty library shows the welcome', (await text('.welcome h2')) === 'Bienvenue dans Kestrova')
  check(
    'commands not built yet leave no error at start',
    (await toastTexts()).length === 0,
    JSON.stringify(await toastTexts()),
  )
  await screenshot('welcome')

  await click('.welcome .btn-primary')
  await waitFor("return document.querySelector('.welcome-overlay') === null", 'the welcome to close')
  check('the welcome flow ends on the settings page', (await title()) === 'Paramètres', await title())
  const afterWelcome = await toastTexts()
  // Detection finds whatever emulators this machine has (Debian's Dolphin and mGBA on the test
  // machines), so the flow may succeed quietly; a step that failed is told as a toast.
  check(
    'a failed step of the welcome flow is told as a toast',
    afterWelcome.every((t) => t.length > 0),
    JSON.stringify(afterWelcome),
  )
  await screenshot('welcome-done-toast')

  const entries = await findAll('.side .nav-item')
  const labels = await run("return [...document.querySelectorAll('.side .nav-item')].map((e) => e.textContent.trim())")
  // The systems whose emulators were found sit between the library and the fixed pages.
  const fixed = ['Systèmes', 'Android', 'Manettes', 'Affichage', 'Paramètres']
  const systemLabels = labels.slice(1, labels.length - fixed.length)
  check(
    'sidebar in its order',
    JSON.stringify(labels) === JSON.stringify(['Bibliothèque', ...systemLabels, ...fixed]),
    JSON.stringify(labels),
  )
  const headings = {
    Bibliothèque: 'Bibliothèque',
    Systèmes: 'Systèmes et émulateurs',
    Android: 'Android',
    Manettes: 'Manettes',
    Affichage: 'Affichage et performances',
    Paramètres: 'Paramètres',
  }
  for (const label of systemLabels) headings[label] = label
  for (const [index, entry] of entries.entries()) {
    await driver.clickElement(entry)
    await waitFor("return document.querySelector('.main h2') !== null", 'the page title')
    check(`${labels[index]}: its page`, (await title()) === headings[labels[index]], await title())
    await screenshot(`page-${index + 1}`)
  }

  // The device pages on the real backend: no Android SDK in this home, no gamepad on Xvfb.
  await keys(CONTROL, '3')
  await waitFor("return document.querySelector('.android .banner-error') !== null", 'the Android banner')
  check(
    'Android without an SDK says where to set it',
    (await text('.android .banner-error')) === 'SDK Android introuvable : configure son chemin dans Paramètres',
    await text('.android .banner-error'),
  )
  await screenshot('android')
  await keys(CONTROL, '4')
  await waitFor("return document.querySelector('.controllers .deadzone-value') !== null", 'the controller settings')
  check(
    'controllers: none connected, default dead zone',
    (await text('.controllers .count')) === '0 manette(s) connectée(s)' && (await text('.deadzone-value')) === '35 %',
  )
  await keys(CONTROL, '5')
  await waitFor(
    "return document.querySelector('.display .preset') !== null && document.querySelector('.display .mons') !== null",
    'the display settings and monitors',
  )
  const monitors = await run(
    "return [...document.querySelectorAll('.display .mons li')].map((li) => li.textContent.trim())",
  )
  check(
    'display: the Xvfb screen is listed',
    monitors.length >= 1 && monitors.every((m) => /— \d+×\d+/.test(m)),
    JSON.stringify(monitors),
  )
  await screenshot('display')

  await keys(CONTROL, 'k')
  await waitFor("return document.activeElement?.matches('.palette .field') === true", 'the palette')
  check('Ctrl+K opens the palette with every page', (await findAll('.palette li')).length === labels.length)
  await driver.type('.palette .field', 'manet')
  await screenshot('palette')
  await keys('\uE007')
  check('Enter in the palette goes to the chosen page', (await title()) === 'Manettes', await title())

  await keys('?')
  await waitFor("return document.querySelector('.keys') !== null", 'the help')
  check('? shows the nine shortcuts', (await findAll('.keys dt')).length === 9)
  await screenshot('help')
  await keys(ESCAPE)
  check('Escape closes the help', await run("return document.querySelector('.keys') === null"))

  // The web view itself enforces the page's policy on our scheme: no inline script runs, and
  // no request leaves for another origin.
  const policy = await runAsync(`
    const done = arguments[arguments.length - 1]
    const violations = []
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective))
    const inline = document.createElement('script')
    inline.textContent = 'window.__inlineRan = true'
    document.head.append(inline)
    fetch('https://example.com/').then(() => 'fetched', () => 'refused').then((fetched) =>
      setTimeout(() => done({ inlineRan: window.__inlineRan === true, fetched, violations }), 200))
  `)
  check(
    'an inline script is refused',
    policy.inlineRan === false && policy.violations.some((v) => v.startsWith('script-src')),
    JSON.stringify(policy),
  )
  check(
    'a foreign fetch is refused',
    policy.fetched === 'refused' && policy.violations.includes('connect-src'),
    JSON.stringify(policy),
  )
})
