// The built interface in Chromium with a stand-in for the window's bridge: each scenario gives
// the commands' answers, then drives the frame like a user and checks what the backend was
// asked and what the page shows.
// usage: node page-check.mjs UI_DIR DIST_DIR
import { installBridge, launchChromium, serveDist, check, runScenarios } from './harness.mjs'

const [uiDir, distDir] = process.argv.slice(2)

const BASE = {
  get_settings: { folders: ['/jeux'] },
  list_systems: [
    { id: 'ds', label: 'Nintendo DS' },
    { id: 'ps2', label: 'PlayStation 2' },
    { id: 'gamecube_wii', label: 'GameCube / Wii' },
  ],
  list_games: [],
  running_games: [],
  engines_status: {},
  secrets_status: 'file',
  'plugin:updater|check': null,
  'plugin:window|set_size': null,
}

const game = (id, title, system = 'gamecube_wii') => ({ id, title, system, path: `/jeux/${id}.iso`, tags: [] })

const server = await serveDist(distDir)
const browser = await launchChromium(uiDir)

async function open(answers, storage = {}) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 760 }, locale: 'fr-FR' })
  const page = await context.newPage()
  page.on('pageerror', (error) => check('no page error', false, String(error)))
  await page.addInitScript(installBridge, { answers: { ...BASE, ...answers }, storage })
  await page.goto(`${server.origin}/`)
  await page.waitForSelector('.side .nav-item')
  // initApp has finished once the five backend events are subscribed.
  await page.waitForFunction(() => window.__listeners.filter((l) => !l.event.startsWith('kestrova://')).length === 5)
  return { page, context }
}

const same = (name, actual, expected) =>
  check(name, JSON.stringify(actual) === JSON.stringify(expected), JSON.stringify(actual))
const calls = (page) => page.evaluate(() => window.__calls.map((c) => c.cmd))
const navLabels = (page) => page.$$eval('.side .nav-item .nav-label', (items) => items.map((i) => i.textContent.trim()))
const title = (page) => page.textContent('.main h2')
// The focus is on the shown page's heading (and the heading is where it is drawn).
const headingFocused = (page) =>
  page.evaluate(
    () =>
      document.activeElement === document.querySelector('.main h2') &&
      document.activeElement.getClientRects().length > 0,
  )

async function openCardOf(page, id) {
  await page.click(`.game-card[data-game="${id}"] .title`)
}

const scenarios = {
  async 'first start on an empty library: welcome, sidebar, pages, keys, palette'() {
    const { page, context } = await open({ get_settings: { folders: [] }, engines_status: { ps2: true } })
    const order = await calls(page)
    const start = order.filter((c) => !c.startsWith('plugin:'))
    check(
      'start-up commands in order',
      JSON.stringify(start) ===
        JSON.stringify([
          'get_settings',
          'list_systems',
          'list_games',
          'running_games',
          'pending_stops',
          'engines_status',
        ]),
      start.join(','),
    )
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'plugin:updater|check'))
    check('silent update check finds nothing and says nothing', !(await calls(page)).includes('plugin:dialog|message'))
    check('welcome shown', await page.isVisible('.welcome-overlay >> text=Bienvenue dans Kestrova'))
    check(
      'sidebar: systems with games or an emulator, then the fixed pages',
      JSON.stringify(await navLabels(page)) ===
        JSON.stringify(['Bibliothèque', 'PlayStation 2', 'Systèmes', 'Android', 'Manettes', 'Affichage', 'Paramètres']),
      (await navLabels(page)).join(','),
    )
    await page.click('text=Plus tard')
    check('later hides the welcome', !(await page.isVisible('.welcome-overlay')))
    check("… and gives the focus to the page's heading", await headingFocused(page))

    for (const [label, heading] of [
      ['PlayStation 2', 'PlayStation 2'],
      ['Systèmes', 'Systèmes et émulateurs'],
      ['Android', 'Android'],
      ['Manettes', 'Manettes'],
      ['Affichage', 'Affichage et performances'],
      ['Paramètres', 'Paramètres'],
      ['Bibliothèque', 'Bibliothèque'],
    ]) {
      await page.click(`.side .nav-item:has-text("${label}")`)
      check(`page ${label} shows its title`, (await title(page)) === heading, await title(page))
      check(`entry ${label} is the active one`, (await page.textContent('.nav-item.active')).trim() === label)
    }

    await page.keyboard.press('Control+6')
    check('Ctrl+6 opens the settings', (await title(page)) === 'Paramètres')
    check('… with the focus on its heading', await headingFocused(page))
    await page.keyboard.press('Control+2')
    check('Ctrl+2 opens the systems', (await title(page)) === 'Systèmes et émulateurs')
    check('… with the focus on its heading', await headingFocused(page))
    await page.focus('.systems .card:has-text("PlayStation 2")')
    await page.keyboard.press('Enter')
    check(
      'Enter on a system card opens its emulator page',
      (await title(page)).startsWith('PlayStation 2'),
      await title(page),
    )
    check('… with the focus on its heading', await headingFocused(page))
    await page.keyboard.press('Control+2')

    await page.keyboard.press('?')
    check('? opens the shortcut help with nine rows', (await page.$$('.keys dt')).length === 9)
    await page.keyboard.press('Escape')
    check('Escape closes the help', !(await page.isVisible('.keys')))

    await page.keyboard.press('Control+k')
    check(
      'Ctrl+K opens the palette, focused',
      await page.evaluate(() => document.activeElement?.matches('.palette .field')),
    )
    check('an empty search lists every page', (await page.$$('.palette li')).length === 7)
    await page.keyboard.type('?par')
    check('? typed in a field is text, not the help', !(await page.isVisible('.keys')))
    await page.fill('.palette .field', 'par')
    const options = await page.$$eval('.palette li', (items) => items.map((i) => i.textContent.trim()))
    check('"par" keeps Paramètres', JSON.stringify(options) === JSON.stringify(['Pages Paramètres']), options.join('|'))
    await page.keyboard.press('Enter')
    check(
      'Enter goes to the page and closes the palette',
      (await title(page)) === 'Paramètres' && !(await page.isVisible('.palette')),
    )
    check("… with the focus on the page's heading", await headingFocused(page))
    await page.keyboard.press('Control+k')
    check('reopening clears the search', (await page.inputValue('.palette .field')) === '')
    await page.fill('.palette .field', 'zzz')
    await page.keyboard.press('Enter')
    check('Enter with no result keeps the palette', await page.isVisible('.palette'))
    await page.keyboard.press('Escape')
    check('Escape closes the palette', !(await page.isVisible('.palette')))

    // Keyboard alone reaches every sidebar control, with a visible focus, from the first entry.
    await page.focus('.side .nav-item')
    await page.keyboard.press('Shift+Tab')
    const focusedLabels = []
    for (let i = 0; i < 7; i += 1) {
      await page.keyboard.press('Tab')
      focusedLabels.push(
        await page.evaluate(() => {
          const element = document.activeElement
          const style = getComputedStyle(element)
          return `${element.textContent.trim()}:${style.outlineStyle !== 'none' && style.outlineWidth !== '0px'}`
        }),
      )
    }
    check(
      'Tab walks the sidebar with a visible focus',
      focusedLabels.every((f) => f.endsWith(':true')) && focusedLabels[6].startsWith('Paramètres'),
      focusedLabels.join(','),
    )
    await page.keyboard.press('Enter')
    check('Enter on a focused entry opens it', (await title(page)) === 'Paramètres')
    await context.close()
  },

  async 'the welcome and help dialogs take the focus, keep Tab inside and give it back'() {
    const { page, context } = await open({ get_settings: { folders: [] } })
    await page.waitForSelector('.welcome-overlay')
    const focused = () => page.evaluate(() => document.activeElement?.textContent.trim())
    check('the welcome takes the focus on its first button', (await focused()) === 'Commencer')
    const path = []
    for (const key of ['Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key)
      path.push(await focused())
    }
    same("Tab and Shift+Tab go round the welcome's buttons", path, ['Plus tard', 'Commencer', 'Plus tard', 'Commencer'])
    await page.click('text=Plus tard')

    await page.focus('.side .nav-item:has-text("Affichage")')
    await page.keyboard.press('?')
    check(
      'the help takes the focus on its button',
      await page.evaluate(() => document.activeElement?.matches('.keys ~ .btn')),
    )
    await page.keyboard.press('Tab')
    await page.keyboard.press('Shift+Tab')
    check('Tab stays in the help', await page.evaluate(() => document.activeElement?.matches('.keys ~ .btn')))
    // The help owns the keyboard: the page behind it does not change.
    const behind = await title(page)
    await page.keyboard.press('Control+2')
    check(
      'Ctrl+2 over the help changes nothing behind it',
      (await title(page)) === behind && (await page.isVisible('.keys')),
      await title(page),
    )
    await page.keyboard.press('Escape')
    check(
      'closing the help gives the focus back',
      await page.evaluate(() => document.activeElement?.textContent.trim() === 'Affichage'),
    )
    await context.close()
  },

  // A press inside an open overlay where nothing takes the focus (below the palette's last entry,
  // on a dialog's text) leaves the focus in the overlay: its keys still work there, and Escape
  // closes it.
  async 'an overlay pressed where nothing takes the focus keeps it, and Escape closes it'() {
    const inside = (page, box) =>
      page.evaluate((css) => document.querySelector(css).contains(document.activeElement), box)
    const pressAt = async (page, css, where) => {
      const area = await page.locator(css).boundingBox()
      const [x, y] = where === 'bottom' ? [area.x + area.width / 2, area.y + area.height - 4] : [area.x + 8, area.y + 6]
      await page.mouse.click(x, y)
    }
    const fromSidebar = async (page, key) => {
      await page.focus('.side .nav-item')
      await page.keyboard.press(key)
    }
    const overlays = [
      // what opens it, its box, where it is pressed, the library's folders and games
      ['the palette', (page) => fromSidebar(page, 'Control+k'), '.palette', '.palette', 'bottom', true],
      ['the help', (page) => fromSidebar(page, '?'), '.welcome:has(.keys)', '.welcome:has(.keys) h2', 'start', true],
      ['the welcome', () => null, '.welcome', '.welcome h2', 'start', false],
      ['the sheet', (page) => openCardOf(page, 1), '.modal', '.modal .sub', 'start', true],
    ]
    for (const [name, openIt, box, spot, where, withLibrary] of overlays) {
      const { page, context } = await open(
        withLibrary ? { list_games: [game(1, 'Zelda')] } : { get_settings: { folders: [] } },
      )
      await openIt(page)
      await page.waitForSelector(box)
      await pressAt(page, spot, where)
      check(`${name}: pressed where nothing takes the focus, it keeps it`, await inside(page, box))
      if (name === 'the palette') {
        await page.keyboard.type('?zel')
        check(
          "… what is typed goes on in its field, and '?' opens no help",
          (await page.inputValue('.palette .field')) === '?zel' && !(await page.isVisible('.keys')),
        )
        await page.keyboard.press('Control+2')
        check(
          '… Ctrl+2 changes nothing behind it, as in its field',
          (await title(page)) === 'Bibliothèque' && (await page.isVisible('.palette')),
          await title(page),
        )
      }
      await page.keyboard.press('Escape')
      check(`${name}: Escape then closes it`, !(await page.isVisible(box)))
      await context.close()
    }
  },

  async 'events, toasts and running games'() {
    const games = [game(1, 'Zelda'), game(2, 'Mario', 'ds')]
    const { page, context } = await open({ list_games: games })
    check('no welcome with folders', !(await page.isVisible('.welcome-overlay')))
    check(
      'sidebar counts games per system',
      (await page.textContent('.nav-item:has-text("GameCube / Wii") .nav-count')) === '1',
    )
    await page.evaluate(() => window.__emit('game-started', { game_id: 1 }))
    await page.waitForSelector('.toast')
    check('game-started toast', (await page.textContent('.toast-msg')) === '« Zelda » lancé.')
    check('running line', (await page.textContent('.running')).replace(/\s+/g, ' ').trim() === '1 en cours')
    await page.evaluate(() =>
      window.__emit('game-exited', { game_id: 1, secs: 2, failed: true, detail: '<b>erreur</b>\nligne 2' }),
    )
    await page.waitForSelector('.toast-error')
    const message = await page.$eval('.toast-error .toast-msg', (m) => ({
      text: m.innerText,
      bold: m.querySelector('b') !== null,
    }))
    check(
      'a failure detail is shown as text on its own lines',
      message.text === "« Zelda » s'est arrêté immédiatement.\n<b>erreur</b>\nligne 2" && !message.bold,
      JSON.stringify(message),
    )
    check('running line gone', !(await page.isVisible('.running')))
    check(
      'the library is not loaded again after the exit',
      (await calls(page)).filter((c) => c === 'list_games').length === 1,
    )
    await page.focus('.toast-error .toast-x')
    await page.keyboard.press('Enter')
    check('close button dismisses', !(await page.isVisible('.toast-error')))
    check(
      "… and gives the focus to another message's × or to the page's heading",
      await page.evaluate(() => document.activeElement?.matches('.toast-x, .main h2')),
      await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80)),
    )
    const box = await page.$eval('.toasts', (t) => t.getBoundingClientRect().width)
    await page.setViewportSize({ width: 300, height: 600 })
    const narrow = await page.$eval('.toasts', (t) => t.getBoundingClientRect().width)
    check('toasts never wider than the window less 32 px', box <= 420 && narrow <= 268, `${box} ${narrow}`)
    await context.close()
  },

  async 'dropping folders adds each, leaves .apk files alone'() {
    const { page, context } = await open({
      add_library_path: '/jeux/ajouté',
      scan_library: { added: 0, known: 0, skipped: 0, missing_files: 0, missing_folders: [] },
      enrich_missing_metadata: { updated: 0, not_found: 0, failed: 0 },
    })
    await page.evaluate(() => window.__emit('kestrova://drag-drop', { type: 'enter', paths: ['/a'] }))
    check('drop hint while dragging', await page.isVisible('.drop-overlay'))
    await page.evaluate(() =>
      window.__emit('kestrova://drag-drop', { type: 'drop', paths: ['/a', '/b/jeu.APK', '/c'] }),
    )
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'add_library_path').length === 2)
    check('drop hint hidden after the drop', !(await page.isVisible('.drop-overlay')))
    const added = await page.evaluate(() =>
      window.__calls.filter((c) => c.cmd === 'add_library_path').map((c) => c.args.path),
    )
    check(
      'folders added in order, .apk left out',
      JSON.stringify(added) === JSON.stringify(['/a', '/c']),
      added.join(','),
    )
    await page.waitForFunction(() => document.querySelectorAll('.toast-success').length >= 2)
    check('folder toast', (await page.textContent('.toast-success .toast-msg')) === 'Dossier ajouté : /jeux/ajouté')
    await context.close()
  },

  async 'theme, accent and language from the settings; bad values fall back'() {
    let { page, context } = await open({
      get_settings: { folders: ['/x'], theme: 'light', accent: '#10B981', language: 'en' },
    })
    const styles = await page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      lang: document.documentElement.lang,
      accent: getComputedStyle(document.documentElement).getPropertyValue('--accent').trim(),
      bg: getComputedStyle(document.body).backgroundColor,
    }))
    check(
      'light theme with the chosen accent, in English',
      styles.theme === 'light' &&
        styles.lang === 'en' &&
        styles.accent === '#10B981' &&
        styles.bg === 'rgb(245, 245, 247)',
      JSON.stringify(styles),
    )
    check('English sidebar', (await navLabels(page))[0] === 'Library')
    await context.close()
    ;({ page, context } = await open({ get_settings: { folders: ['/x'], theme: 'sepia', accent: 'red' } }))
    const fallback = await page.evaluate(() => ({
      accent: getComputedStyle(document.documentElement).getPropertyValue('--accent').trim(),
      bg: getComputedStyle(document.body).backgroundColor,
    }))
    check(
      'unknown theme is dark and a bad accent is ignored',
      fallback.accent === '#7c6fee' && fallback.bg === 'rgb(15, 15, 18)',
      JSON.stringify(fallback),
    )
    await context.close()
  },

  async 'window size is restored only when valid, and remembered after resizing'() {
    for (const [stored, expected] of [
      ['{"w":900,"h":600}', [900, 600]],
      ['{"w":800,"h":600}', null],
      ['{oops', null],
    ]) {
      const { page, context } = await open({}, { 'kestrova.window': stored })
      await page.waitForTimeout(100)
      const sizes = await page.evaluate(() =>
        window.__calls.filter((c) => c.cmd === 'plugin:window|set_size').map((c) => c.args.value.Logical),
      )
      const ok = expected
        ? sizes.length === 1 && sizes[0].width === expected[0] && sizes[0].height === expected[1]
        : sizes.length === 0
      check(`stored ${stored}`, ok, JSON.stringify(sizes))
      if (stored !== '{"w":800,"h":600}') {
        await page.setViewportSize({ width: 1000, height: 700 })
        await page.setViewportSize({ width: 1010, height: 710 })
        // The save comes 400 ms after the last resize; a loaded machine may take longer.
        await page
          .waitForFunction(() => localStorage.getItem('kestrova.window') === '{"w":1010,"h":710}', null, {
            timeout: 5000,
          })
          .catch(() => {})
        check(
          `size remembered once settled after ${stored}`,
          (await page.evaluate(() => localStorage.getItem('kestrova.window'))) === '{"w":1010,"h":710}',
        )
      }
      await context.close()
    }
  },

  async 'update found: the question, the progress bar, the restart'() {
    const update = { version: '1.0.0', currentVersion: '0.9.0', body: 'Corrections' }
    let { page, context } = await open({ 'plugin:updater|check': update, 'plugin:dialog|message': 'Plus tard' })
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'plugin:dialog|message'))
    const asked = await page.evaluate(() => window.__calls.find((c) => c.cmd === 'plugin:dialog|message').args)
    check(
      'the question',
      asked.title === 'Nouvelle version disponible' &&
        asked.buttons.ok === 'Installer' &&
        asked.buttons.cancel === 'Plus tard' &&
        asked.message ===
          "Kestrova 1.0.0 est disponible (vous avez la 0.9.0).\n\nNouveautés :\nCorrections\n\nInstaller maintenant ? L'application redémarrera.",
      JSON.stringify(asked),
    )
    await page.waitForTimeout(100)
    check('declining downloads nothing', !(await calls(page)).includes('plugin:updater|download_and_install'))
    await context.close()

    ;({ page, context } = await open({
      'plugin:updater|check': update,
      'plugin:dialog|message': 'Installer',
      'plugin:process|restart': null,
    }))
    await page.waitForFunction(() => window.__download !== null)
    const send = (message) =>
      page.evaluate((m) => window.__KESTROVA_IPC__.deliver(window.__download.channel, m), message)
    await send({ event: 'Started', data: { contentLength: 200 } })
    await send({ event: 'Progress', data: { chunkLength: 100 } })
    check(
      'download bar with percent',
      (await page.textContent('.maj-bar')).trim() === 'Téléchargement de la mise à jour… 50 %',
    )
    await send({ event: 'Progress', data: { chunkLength: 150 } })
    check(
      'overshoot shows 100 %',
      (await page.textContent('.maj-bar')).trim() === 'Téléchargement de la mise à jour… 100 %',
    )
    await send({ event: 'Finished' })
    check('installing bar', (await page.textContent('.maj-bar')).trim() === 'Installation de la mise à jour…')
    await page.evaluate(() => window.__download.finish())
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'plugin:process|restart'))
    await page.waitForSelector('.maj-bar', { state: 'detached' })
    check('restart asked and bar gone', true)
    await context.close()

    ;({ page, context } = await open({ get_settings: { folders: ['/x'], auto_update: false } }))
    await page.waitForTimeout(200)
    check('auto_update false: no check at start', !(await calls(page)).includes('plugin:updater|check'))
    await context.close()
  },
}

await runScenarios(scenarios, async () => {
  await browser.close()
  server.close()
})
