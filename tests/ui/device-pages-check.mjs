// The Android, controllers and display pages in Chromium with a stand-in for the window's
// bridge and for the browser's gamepad list: each scenario gives the commands' answers (and
// may change them while the page runs), drives the page like a user and checks what the
// backend was asked and what the page shows.
// usage: node device-pages-check.mjs UI_DIR DIST_DIR
import { launchChromium, serveDist, check, runScenarios, waitBetweenPresses } from './harness.mjs'

const [uiDir, distDir] = process.argv.slice(2)

// Runs in the page before the interface. Answers come from window.__answers (a value, or
// {error} for a rejection; absent commands are "not found" like the real dispatcher; a save
// changes what get_settings answers next); a
// command named in window.__held waits until the test calls window.__release(cmd). Gamepads
// come from window.__pads.
function installStandIns({ answers }) {
  window.__answers = answers
  window.__calls = []
  window.__listeners = []
  window.__held = {}
  window.__waiting = {}
  window.__release = (cmd) => {
    delete window.__held[cmd]
    for (const resume of window.__waiting[cmd] ?? []) resume()
    window.__waiting[cmd] = []
  }
  const reply = (cmd) => {
    if (!(cmd in window.__answers)) return { ok: false, error: `Command ${cmd} not found` }
    const answer = window.__answers[cmd]
    if (answer && typeof answer === 'object' && 'error' in answer && Object.keys(answer).length === 1)
      return { ok: false, error: answer.error }
    return { ok: true, value: answer }
  }
  window.webkit = {
    messageHandlers: {
      kestrova: {
        postMessage: async (text) => {
          const { cmd, args } = JSON.parse(text)
          window.__calls.push({ cmd, args })
          if (cmd === 'plugin:event|listen') {
            window.__listeners.push({ event: args.event, handler: args.handler })
            return { ok: true, value: window.__listeners.length }
          }
          if (cmd === 'plugin:event|unlisten') return { ok: true, value: null }
          if (window.__held[cmd]) await new Promise((resume) => (window.__waiting[cmd] ??= []).push(resume))
          const answer = reply(cmd)
          // Like the backend, a save lays the fields it names onto the stored settings.
          if (
            cmd === 'save_settings' &&
            answer.ok &&
            window.__answers.get_settings &&
            !window.__answers.get_settings.error
          )
            window.__answers.get_settings = {
              ...window.__answers.get_settings,
              ...Object.fromEntries(
                (args.fields ?? Object.keys(args.settings)).map((key) => [key, args.settings[key] ?? null]),
              ),
            }
          return answer
        },
      },
    },
  }
  window.__emit = (event, payload) => {
    for (const listener of window.__listeners.filter((l) => l.event === event))
      window.__KESTROVA_IPC__.deliver(listener.handler, { event, id: 1, payload })
  }
  window.__pads = []
  window.__rumbles = []
  // A stand-in gamepad: `rumble` is 'ok', 'fails' or absent (no actuator).
  window.__pad = (index, id, { buttons = 17, axes = [0, 0, 0, 0], pressed = [], rumble } = {}) => ({
    index,
    id,
    connected: true,
    axes,
    buttons: Array.from({ length: buttons }, (_, i) => ({
      pressed: pressed.includes(i),
      value: pressed.includes(i) ? 1 : 0,
    })),
    vibrationActuator: rumble
      ? {
          playEffect: async (type, params) => {
            window.__rumbles.push({ index, type, params })
            if (rumble === 'fails') throw new Error('NotSupportedError')
            return 'complete'
          },
        }
      : null,
  })
  navigator.getGamepads = () => window.__pads
}

const BASE = {
  get_settings: { folders: ['/jeux'] },
  list_systems: [],
  list_games: [],
  running_games: [],
  engines_status: {},
  save_settings: null,
  'plugin:updater|check': null,
  'plugin:window|set_size': null,
}

const server = await serveDist(distDir)
const browser = await launchChromium(uiDir)

async function open(answers, navLabel) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 760 }, locale: 'fr-FR' })
  const page = await context.newPage()
  page.on('pageerror', (error) => check('no page error', false, String(error)))
  await page.addInitScript(installStandIns, { answers: { ...BASE, ...answers } })
  await page.goto(`${server.origin}/`)
  await page.waitForSelector('.side .nav-item')
  await page.waitForFunction(() => window.__listeners.filter((l) => !l.event.startsWith('kestrova://')).length === 5)
  await page.click(`.side .nav-item:has-text("${navLabel}")`)
  return { page, context }
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b)
const setAnswers = (page, answers) => page.evaluate((a) => Object.assign(window.__answers, a), answers)
const callsOf = (page, cmd) =>
  page.evaluate((c) => window.__calls.filter((call) => call.cmd === c).map((call) => call.args), cmd)
const lastSaved = async (page) => (await callsOf(page, 'save_settings')).at(-1)?.settings
const texts = (page, selector) => page.$$eval(selector, (items) => items.map((i) => i.textContent))
const waitCalls = (page, cmd, n) =>
  page.waitForFunction(([c, count]) => window.__calls.filter((call) => call.cmd === c).length >= count, [cmd, n])

// --- Android ------------------------------------------------------------------------------------

const ANDROID = {
  get_settings: { folders: ['/jeux'], android_sdk_path: null },
  list_avds: [
    { name: 'Pixel_7', device: 'pixel_7', target: 'Android 14 (API 34)' },
    { name: 'Tablette', device: 'pixel_tablet', target: '' },
    { name: 'Nu', device: '', target: '' },
  ],
  list_device_definitions: [
    { id: 'pixel_7', name: 'Pixel 7' },
    { id: 'pixel_tablet', name: 'Pixel Tablet' },
  ],
  list_system_images: [
    {
      package: 'system-images;android-34;google_apis_playstore;arm64-v8a',
      description: 'Play ARM',
      installed: true,
      host_compatible: false,
    },
    {
      package: 'system-images;android-34;default;x86_64',
      description: 'AOSP x86',
      installed: false,
      host_compatible: true,
    },
    {
      package: 'system-images;android-33;google_apis;x86_64',
      description: 'APIs x86',
      installed: true,
      host_compatible: true,
    },
    {
      package: 'system-images;android-34;google_apis_playstore;x86_64',
      description: 'Play x86',
      installed: false,
      host_compatible: true,
    },
  ],
  running_avds: ['Pixel_7'],
  launch_avd: null,
  stop_avd: null,
  delete_avd: null,
  install_apk: null,
  install_system_image: null,
  create_avd: null,
  pick_path: '/opt/android-sdk',
}

const toolFailure = (hint, output) =>
  `${hint}\n\n/opt/sdk/cmdline-tools/latest/bin/avdmanager a échoué (code 1) :\n${output}`
const HINTS = [
  [
    "Java introuvable : installez un JDK 17 ou plus récent (ou Android Studio), ou corrigez la variable d'environnement JAVA_HOME.",
    'ERROR: JAVA_HOME is not set',
  ],
  [
    'Java trop ancien : les outils Android exigent un JDK 17 ou plus récent.',
    'java.lang.UnsupportedClassVersionError: com/android/sdklib/tool/AvdManagerCli',
  ],
  [
    'Licences du SDK Android non acceptées : lancez une fois « sdkmanager --licenses » ou Android Studio.',
    'License android-sdk-license not accepted.',
  ],
  [
    "L'outil du SDK Android a échoué. Vérifiez l'installation du SDK (Android Studio > SDK Manager).",
    '(aucune sortie)',
  ],
]

const androidScenarios = {
  async 'Android: the page, the rows and the image order'() {
    const { page, context } = await open(ANDROID, 'Android')
    await page.waitForSelector('.avd')
    check('no banner when everything loads', !(await page.isVisible('.banner-error')))
    check(
      'unset SDK folder shows the fallback',
      (await page.inputValue('.config-row .field')) === 'Non configuré (repli ANDROID_HOME/ANDROID_SDK_ROOT)',
    )
    const order = await page.evaluate(() =>
      window.__calls
        .map((c) => c.cmd)
        .filter((c) =>
          ['get_settings', 'list_avds', 'list_device_definitions', 'list_system_images', 'running_avds'].includes(c),
        ),
    )
    check(
      'load order',
      JSON.stringify(order.slice(-5)) ===
        JSON.stringify(['get_settings', 'list_avds', 'list_device_definitions', 'list_system_images', 'running_avds']),
      String(order),
    )
    const subtitles = await page.$$eval('.avd', (rows) =>
      rows.map((r) => r.querySelector('.avd-text .small')?.textContent ?? null),
    )
    check(
      'target, else device, else nothing',
      JSON.stringify(subtitles) === JSON.stringify(['Android 14 (API 34)', 'pixel_tablet', null]),
      JSON.stringify(subtitles),
    )
    const labels = await page.$$eval('.avd button', (buttons) =>
      buttons.map((b) => b.getAttribute('aria-label') ?? b.textContent.trim()),
    )
    check(
      'running row: stop, APK, delete; stopped rows: start, delete',
      JSON.stringify(labels) ===
        JSON.stringify([
          'Arrêter Pixel_7',
          'Installer un APK',
          'Supprimer Pixel_7',
          'Lancer Tablette',
          'Supprimer Tablette',
          'Lancer Nu',
          'Supprimer Nu',
        ]),
      labels.join('|'),
    )
    check(
      'APK button tooltip',
      (await page.getAttribute('.avd button:has-text("Installer un APK")', 'title')) ===
        "Glisse un .apk sur la fenêtre ou utilise le bouton (l'AVD doit être démarré).",
    )
    const images = await texts(page, 'select.image option')
    check(
      'images: compatible Play Store, compatible installed, compatible other, incompatible',
      JSON.stringify(images) ===
        JSON.stringify([
          'Image système',
          '★ Play x86 (non installée) ',
          'APIs x86  ',
          'AOSP x86 (non installée) ',
          '★ Play ARM  (incompatible avec ce PC)',
        ]),
      JSON.stringify(images),
    )

    await page.click('text=Choisir le dossier du SDK')
    await page.waitForFunction(() => document.querySelector('.config-row .field').value === '/opt/android-sdk')
    check('chosen SDK folder shown', (await callsOf(page, 'pick_path'))[0].field === 'android_sdk_path')
    // The chooser stored the folder: "Enregistrer" sends no record, it reads what is stored.
    const reads = (await callsOf(page, 'get_settings')).length
    await setAnswers(page, { get_settings: { ...ANDROID.get_settings, android_sdk_path: '/opt/android-sdk' } })
    await page.click('.config-row .btn-primary')
    await page.waitForSelector('.saved[aria-label="Enregistré"]')
    check(
      'save reads the stored folder and sends nothing',
      (await callsOf(page, 'save_settings')).length === 0 &&
        (await callsOf(page, 'get_settings')).length === reads + 1 &&
        (await page.inputValue('.config-row .field')) === '/opt/android-sdk',
    )
    await page.waitForSelector('.saved', { state: 'detached', timeout: 3000 })
    check('saved mark goes away', true)
    await context.close()
  },

  // What the page says itself comes from the dictionary: in English, all of it is English.
  async 'Android in English: its own texts too'() {
    const { page, context } = await open(
      { ...ANDROID, get_settings: { ...ANDROID.get_settings, language: 'en' } },
      'Android',
    )
    await page.waitForSelector('.avd')
    check(
      'unset SDK folder, in English',
      (await page.inputValue('.config-row .field')) === 'Not set (falls back to ANDROID_HOME/ANDROID_SDK_ROOT)',
    )
    const shown = {
      buttons: (await texts(page, '.config-row button')).map((text) => text.trim()),
      headings: await texts(page, '.android h3'),
      rows: await page.$$eval('.avd button', (buttons) =>
        buttons.map((b) => b.getAttribute('aria-label') ?? b.textContent.trim()),
      ),
      images: await texts(page, 'select.image option'),
      devices: (await texts(page, 'select.device option')).slice(0, 1),
      name: await page.getAttribute('.create input', 'placeholder'),
    }
    const expected = {
      buttons: ['Choose the SDK folder', 'Save'],
      headings: ['Virtual devices', 'Create an AVD'],
      rows: [
        'Stop Pixel_7',
        'Install an APK',
        'Delete Pixel_7',
        'Start Tablette',
        'Delete Tablette',
        'Start Nu',
        'Delete Nu',
      ],
      images: [
        'System image',
        '★ Play x86 (not installed) ',
        'APIs x86  ',
        'AOSP x86 (not installed) ',
        '★ Play ARM  (not compatible with this PC)',
      ],
      devices: ['Device'],
      name: 'Name',
    }
    check('the page, its rows and its form, in English', same(shown, expected), JSON.stringify(shown))
    await page.selectOption('select.image', 'system-images;android-34;google_apis_playstore;arm64-v8a')
    await page.waitForSelector('.incompatible')
    check(
      'an incompatible image, said in English',
      (await page.textContent('.incompatible')).trim() ===
        "This system image does not match this PC's architecture — the emulator will refuse to start (it fails at once, it is not just slow). Choose an Intel/AMD x86_64 image.",
    )
    await context.close()
  },

  async 'Android: choosing the SDK folder looks again at once'() {
    const missing = 'SDK Android introuvable : configure son chemin dans Paramètres'
    const { page, context } = await open({ ...ANDROID, list_avds: { error: missing } }, 'Android')
    await page.waitForSelector('.banner-error')
    check(
      'no SDK: the banner, no device',
      (await page.textContent('.banner-error')).trim() === missing && (await page.$$('.avd')).length === 0,
    )
    await setAnswers(page, { list_avds: ANDROID.list_avds })
    await page.click('text=Choisir le dossier du SDK')
    await page.waitForSelector('.avd')
    check(
      'the folder chosen: the banner goes and the devices show, before any save',
      !(await page.isVisible('.banner-error')) &&
        (await page.$$('.avd')).length === 3 &&
        (await callsOf(page, 'save_settings')).length === 0,
    )
    await setAnswers(page, { pick_path: null })
    await waitBetweenPresses(page)
    const asked = (await callsOf(page, 'list_avds')).length
    await page.click('text=Choisir le dossier du SDK')
    await waitCalls(page, 'pick_path', 2)
    await page.waitForTimeout(100)
    check('a cancelled chooser looks at nothing again', (await callsOf(page, 'list_avds')).length === asked)
    await context.close()
  },

  async 'Android: each tool failure shows its hint, with the output folded away'() {
    const { page, context } = await open(ANDROID, 'Android')
    await page.waitForSelector('.avd')
    for (const [hint, output] of HINTS) {
      await setAnswers(page, { delete_avd: { error: toolFailure(hint, output) } })
      await waitBetweenPresses(page)
      await page.click('[aria-label="Supprimer Tablette"]')
      await page.waitForSelector('.banner-error .detail')
      const shown = await page.$eval('.banner-error', (b) => ({
        message: b.firstChild.textContent.trim(),
        summary: b.querySelector('summary').textContent,
        open: b.querySelector('details').open,
        detail: b.querySelector('pre').textContent,
      }))
      check(
        `hint "${hint.slice(0, 24)}…"`,
        shown.message === hint &&
          shown.summary === 'Détail technique' &&
          !shown.open &&
          shown.detail === `/opt/sdk/cmdline-tools/latest/bin/avdmanager a échoué (code 1) :\n${output}`,
        JSON.stringify(shown),
      )
      check(
        'the row is usable again',
        (await page.getAttribute('[aria-label="Supprimer Tablette"]', 'aria-busy')) === null,
      )
      await setAnswers(page, { delete_avd: null })
      await waitBetweenPresses(page)
      await page.click('[aria-label="Supprimer Tablette"]')
      await page.waitForSelector('.banner-error', { state: 'detached' })
    }
    await setAnswers(page, { stop_avd: { error: 'SDK Android introuvable : configure son chemin dans Paramètres' } })
    await page.click('[aria-label="Arrêter Pixel_7"]')
    await page.waitForSelector('.banner-error')
    check(
      'a message without a blank line has no detail block',
      (await page.textContent('.banner-error')).trim() ===
        'SDK Android introuvable : configure son chemin dans Paramètres' &&
        !(await page.isVisible('.banner-error details')),
    )
    await context.close()
  },

  async 'Android: a failed load shows only the banner; a failed refresh keeps the page'() {
    let { page, context } = await open({ ...ANDROID, get_settings: { error: 'Réglages illisibles' } }, 'Android')
    await page.waitForSelector('.banner-error')
    check(
      'get_settings failure: banner only',
      (await page.textContent('.android')).trim() === 'Réglages illisibles' && !(await page.isVisible('.page-header')),
    )
    await context.close()
    ;({ page, context } = await open(
      { ...ANDROID, list_avds: { error: toolFailure(HINTS[0][0], HINTS[0][1]) } },
      'Android',
    ))
    await page.waitForSelector('.banner-error')
    check('refresh failure: page under the banner', await page.isVisible('text=Machines virtuelles'))
    await context.close()
  },

  async 'Android: starting waits for the device, busy rows ignore clicks'() {
    const { page, context } = await open({ ...ANDROID, running_avds: [] }, 'Android')
    await page.waitForSelector('[aria-label="Lancer Pixel_7"]')
    await page.evaluate(() => (window.__held.launch_avd = true))
    await page.click('[aria-label="Lancer Pixel_7"]')
    await waitCalls(page, 'launch_avd', 1)
    const busy = await page.$$eval('.avd:first-child button', (buttons) =>
      buttons.map((b) => b.getAttribute('aria-busy') === 'true'),
    )
    check('every button of a busy row is busy', busy.every(Boolean) && busy.length === 2, JSON.stringify(busy))
    check(
      '… and the pressed one keeps the focus',
      await page.evaluate(() => document.activeElement?.getAttribute('aria-label') === 'Lancer Pixel_7'),
    )
    check('other rows stay usable', (await page.getAttribute('[aria-label="Lancer Tablette"]', 'aria-busy')) === null)
    await page.$eval('[aria-label="Lancer Pixel_7"]', (b) => b.click())
    await page.evaluate(() => window.__release('launch_avd'))
    const before = (await callsOf(page, 'running_avds')).length
    await waitCalls(page, 'running_avds', before + 1)
    await setAnswers(page, { running_avds: ['Pixel_7'] })
    await page.waitForSelector('[aria-label="Arrêter Pixel_7"]:not([aria-busy])', { timeout: 4000 })
    check('a second start of a busy device is dropped', (await callsOf(page, 'launch_avd')).length === 1)
    check(
      'the start button, now the stop button, still has the focus',
      await page.evaluate(() => document.activeElement?.getAttribute('aria-label') === 'Arrêter Pixel_7'),
    )
    check('the wait refreshed the whole list', (await callsOf(page, 'list_avds')).length >= 3)
    await context.close()
  },

  async 'Android: the running list is polled, quietly, and not while a device is busy'() {
    const { page, context } = await open(ANDROID, 'Android')
    await page.waitForSelector('[aria-label="Lancer Tablette"]')
    const listed = (await callsOf(page, 'list_avds')).length
    await setAnswers(page, { running_avds: ['Tablette'] })
    await page.waitForSelector('[aria-label="Arrêter Tablette"]', { timeout: 8000 })
    check(
      'the poll asks only for the running list',
      (await callsOf(page, 'list_avds')).length === listed && (await page.isVisible('[aria-label="Lancer Pixel_7"]')),
    )

    await setAnswers(page, { running_avds: { error: 'adb: server not running' } })
    let polls = (await callsOf(page, 'running_avds')).length
    await waitCalls(page, 'running_avds', polls + 1)
    await page.waitForTimeout(100)
    check(
      'a failed poll is silent and keeps the list',
      !(await page.isVisible('.banner-error')) && (await page.isVisible('[aria-label="Arrêter Tablette"]')),
    )

    await page.evaluate(() => (window.__held.delete_avd = true))
    await page.click('[aria-label="Supprimer Nu"]')
    polls = (await callsOf(page, 'running_avds')).length
    await page.waitForTimeout(5600)
    check('no poll while a device is busy', (await callsOf(page, 'running_avds')).length === polls)
    await page.evaluate(() => window.__release('delete_avd'))
    await context.close()
  },

  async 'Android: dropped APK files'() {
    const { page, context } = await open(ANDROID, 'Android')
    await page.waitForSelector('.avd')
    await page.evaluate(() =>
      window.__emit('kestrova://drag-drop', {
        type: 'drop',
        paths: ['/dl/readme.txt', '/dl/Jeu.APK', '/dl/autre.apk'],
      }),
    )
    await page.waitForSelector('.toast-success')
    check(
      'only the first APK, on the first running device',
      JSON.stringify(await callsOf(page, 'install_apk')) === JSON.stringify([{ name: 'Pixel_7', path: '/dl/Jeu.APK' }]),
    )
    check('success toast', (await page.textContent('.toast-success .toast-msg')) === 'APK installé sur Pixel_7.')
    await page.evaluate(() => window.__emit('kestrova://drag-drop', { type: 'over', paths: ['/dl/x.apk'] }))
    await setAnswers(page, { running_avds: [], install_apk: { error: 'adb: device offline' } })
    await page.click('[aria-label="Arrêter Pixel_7"]')
    await page.waitForSelector('[aria-label="Lancer Pixel_7"]')
    await page.evaluate(() => window.__emit('kestrova://drag-drop', { type: 'drop', paths: ['/dl/x.apk'] }))
    await page.waitForSelector('.banner-error')
    check(
      'no device running: the hint, nothing installed',
      (await page.textContent('.banner-error')).trim() ===
        "Glisse un .apk sur la fenêtre ou utilise le bouton (l'AVD doit être démarré)." &&
        (await callsOf(page, 'install_apk')).length === 1,
    )
    await context.close()
  },

  async 'Android: the create form'() {
    const { page, context } = await open(ANDROID, 'Android')
    await page.waitForSelector('.avd')
    const create = 'button:has-text("Créer")'
    await page.fill('input[placeholder="Nom"]', '   ')
    await page.selectOption('select.device', 'pixel_7')
    await page.selectOption('select.image', 'system-images;android-33;google_apis;x86_64')
    check('blank name: Créer disabled', await page.isDisabled(create))
    await page.press('input[placeholder="Nom"]', 'Enter')
    check('Enter with a blank name does nothing', (await callsOf(page, 'create_avd')).length === 0)

    await page.fill('input[placeholder="Nom"]', ' Mon AVD ')
    await page.selectOption('select.image', 'system-images;android-34;google_apis_playstore;x86_64')
    check(
      'image not installed: install button, Créer disabled',
      (await page.isVisible("text=Installer l'image d'abord")) && (await page.isDisabled(create)),
    )
    await page.evaluate(() => (window.__held.install_system_image = true))
    await page.click("text=Installer l'image d'abord")
    await page.waitForSelector('button:has-text("Installation...")[aria-busy="true"]')
    const images = ANDROID.list_system_images.map((i) => (i.description === 'Play x86' ? { ...i, installed: true } : i))
    await setAnswers(page, { list_system_images: images })
    await page.evaluate(() => window.__release('install_system_image'))
    await page.waitForSelector(`${create}:enabled`)
    check('installed after the refresh: Créer enabled', !(await page.isVisible("text=Installer l'image d'abord")))
    const focused = () =>
      page.evaluate(() => `${document.activeElement?.tagName} ${document.activeElement?.textContent.trim()}`)
    check('… and focused, in the place of the button gone', (await focused()) === 'BUTTON Créer', await focused())

    await page.evaluate(() => (window.__held.create_avd = true))
    await page.press('input[placeholder="Nom"]', 'Enter')
    await page.waitForSelector('button:has-text("Création...")[aria-busy="true"]')
    await page.evaluate(() => window.__release('create_avd'))
    await page.waitForFunction(() => document.querySelector('input[placeholder="Nom"]').value === '')
    check(
      'create_avd with the trimmed name',
      JSON.stringify((await callsOf(page, 'create_avd'))[0]) ===
        JSON.stringify({
          name: 'Mon AVD',
          package: 'system-images;android-34;google_apis_playstore;x86_64',
          deviceId: 'pixel_7',
        }),
    )
    check(
      'form emptied',
      (await page.inputValue('select.device')) === '' && (await page.inputValue('select.image')) === '',
    )

    await page.fill('input[placeholder="Nom"]', 'Arm')
    await page.selectOption('select.device', 'pixel_7')
    await page.selectOption('select.image', 'system-images;android-34;google_apis_playstore;arm64-v8a')
    check(
      'incompatible image: warning, Créer disabled',
      (await page.isVisible('.incompatible')) &&
        (await page.isDisabled(create)) &&
        (await page.textContent('.incompatible')).trim() ===
          "Cette image système ne correspond pas à l'architecture de ce PC — l'émulateur refusera de démarrer (échec immédiat, pas juste lent). Choisis une image Intel/AMD x86_64.",
    )
    await setAnswers(page, { create_avd: { error: 'Nom invalide : caractères non autorisés' } })
    await page.selectOption('select.image', 'system-images;android-33;google_apis;x86_64')
    await page.fill('input[placeholder="Nom"]', 'é')
    // Créer read "Création..." a moment ago: a press now would be taken for a stray one.
    await waitBetweenPresses(page)
    await page.click(create)
    await page.waitForSelector('.banner-error')
    check(
      'creation failure: banner, form kept',
      (await page.textContent('.banner-error')).trim() === 'Nom invalide : caractères non autorisés' &&
        (await page.inputValue('input[placeholder="Nom"]')) === 'é',
    )
    await context.close()
  },
}

// --- controllers ----------------------------------------------------------------------------------

const PAD_SETTINGS = {
  folders: ['/jeux'],
  gamepad_deadzone: null,
  gamepad_swap_ab: false,
  disable_sdl_tweaks: false,
  sdl_mappings: '',
  sdl_mappings_file: null,
}

const controllerScenarios = {
  async 'controllers: no pad, and the settings still save'() {
    const { page, context } = await open({ get_settings: PAD_SETTINGS }, 'Manettes')
    await page.waitForSelector('.deadzone')
    check('count line 0', (await page.textContent('.count')) === '0 manette(s) connectée(s)')
    check(
      'no-controller banner',
      await page.isVisible('text=Aucune manette détectée. Branche-la (USB/Bluetooth) puis appuie sur un bouton.'),
    )
    check('no dead zone stored: 35 %', (await page.textContent('.deadzone-value')) === '35 %')
    check('no mappings file', (await page.inputValue('.mappings-file')) === 'Non configuré')
    check('SDL box ticked when the tweaks are on', await page.isChecked('.sdl'))

    // Each save sends the fields changed on the page. The dead zone shown (35 %) but never
    // stored is the slider's default: it goes with the first save.
    await page.click('.swap')
    await waitCalls(page, 'save_settings', 1)
    const saved = await lastSaved(page)
    check(
      'swap saves itself with the dead zone',
      same(saved, { gamepad_deadzone: 0.35, gamepad_swap_ab: true }),
      JSON.stringify(saved),
    )
    await page.click('.sdl')
    await waitCalls(page, 'save_settings', 2)
    check(
      'unticking SDL stores disable_sdl_tweaks true, alone',
      same(await lastSaved(page), { disable_sdl_tweaks: true }),
    )

    await page.focus('.mappings')
    await page.focus('.deadzone')
    await page.waitForTimeout(100)
    check('leaving the mappings unchanged sends nothing', (await callsOf(page, 'save_settings')).length === 2)

    for (const [value, shown] of [
      ['0.05', '5 %'],
      ['0.7', '70 %'],
    ]) {
      await page.$eval(
        '.deadzone',
        (slider, v) => {
          slider.value = v
          slider.dispatchEvent(new Event('input'))
          slider.dispatchEvent(new Event('change'))
        },
        value,
      )
      check(`slider ${value} shows ${shown}`, (await page.textContent('.deadzone-value')) === shown)
    }
    await waitCalls(page, 'save_settings', 4)
    check('released slider saves its value', same(await lastSaved(page), { gamepad_deadzone: 0.7 }))

    await page.evaluate(() => (window.__answers['plugin:dialog|open'] = '/home/moi/gamecontrollerdb.txt'))
    await page.click('text=Fichier gamecontrollerdb.txt')
    await waitCalls(page, 'save_settings', 5)
    const dialog = (await callsOf(page, 'plugin:dialog|open'))[0].options
    check(
      'file chooser for gamecontrollerdb',
      dialog.filters[0].name === 'gamecontrollerdb' && dialog.filters[0].extensions[0] === 'txt',
    )
    check('chosen file saved', (await lastSaved(page)).sdl_mappings_file === '/home/moi/gamecontrollerdb.txt')

    await setAnswers(page, { save_settings: { error: 'Réglage invalide : gamepad_deadzone' } })
    await page.click('.swap')
    await page.waitForSelector('.toast-error')
    await page.waitForFunction(() => document.querySelector('.swap').checked === true)
    check(
      'failed save: error toast, the box shows what is stored',
      (await page.textContent('.toast-error .toast-msg')) === 'Réglage invalide : gamepad_deadzone',
    )
    await context.close()
  },

  async 'controllers: mappings still being typed are saved when Ctrl+1 leaves the page'() {
    const { page, context } = await open({ get_settings: PAD_SETTINGS }, 'Manettes')
    await page.waitForSelector('.mappings')
    await page.fill('.mappings', 'abc123')
    await page.keyboard.press('Control+1')
    await page.waitForSelector('.toolbar')
    await waitCalls(page, 'save_settings', 1)
    check(
      'the typed mappings saved, with the dead zone shown',
      same(await lastSaved(page), { gamepad_deadzone: 0.35, sdl_mappings: 'abc123' }),
      JSON.stringify(await lastSaved(page)),
    )
    await context.close()
  },

  async 'controllers: live view of odd pads, rumble test'() {
    const { page, context } = await open({ get_settings: { ...PAD_SETTINGS, gamepad_deadzone: 0.35 } }, 'Manettes')
    await page.waitForSelector('.deadzone')
    await page.evaluate(() => {
      window.__pads = [
        window.__pad(0, 'Microsoft X-Box 360 pad (STANDARD GAMEPAD Vendor: 045e Product: 028e)', {
          buttons: 20,
          axes: [],
          pressed: [0],
          rumble: 'fails',
        }),
        null,
        window.__pad(2, 'Wireless Controller (STANDARD GAMEPAD Vendor: 054c Product: 09cc)', {
          axes: [0.2, 0, 1, 0, ...Array(36).fill(0.5)],
          rumble: 'ok',
        }),
        window.__pad(3, 'Mystery stick', { buttons: 0, axes: [] }),
      ]
    })
    await page.waitForFunction(() => document.querySelectorAll('.pad').length === 3)
    check('count line', (await page.textContent('.count')) === '3 manette(s) connectée(s)')
    check('no banner with pads', !(await page.isVisible('text=Aucune manette détectée')))
    const heads = await texts(page, '.pad-head b')
    check(
      'family labels',
      JSON.stringify(heads) === JSON.stringify(['Xbox 360', 'DualShock 4', 'Manette générique']),
      heads.join('|'),
    )
    const xboxLeds = await texts(page, '.pad:nth-of-type(1) .btn-led')
    check(
      'xbox: buttons from 17 on are numbered',
      xboxLeds.length === 20 &&
        xboxLeds[0] === 'A' &&
        xboxLeds[16] === 'Xbox' &&
        xboxLeds.slice(17).join(',') === '#17,#18,#19',
      xboxLeds.join(','),
    )
    check(
      'pressed button is on',
      await page.$eval('.pad .btn-led', (led) => led.classList.contains('on') && getComputedStyle(led).opacity === '1'),
    )
    check(
      'released button dimmed',
      await page.$eval('.pad .btn-led:nth-child(2)', (led) => getComputedStyle(led).opacity === '0.5'),
    )
    const zeroAxes = await page.$$eval('.pad:nth-of-type(1) .dot', (dots) =>
      dots.map((d) => d.style.left + d.style.top),
    )
    check(
      'no axes: every dot centred',
      zeroAxes.every((p) => p === '50%50%'),
      zeroAxes.join(','),
    )
    const ps = await page.$$eval('.pad:nth-of-type(2) .dot', (dots) =>
      dots.map((d) => `${d.style.left} ${d.style.top}`),
    )
    check(
      'stick inside the dead zone: raw off centre, effective centred; full right: both at the edge',
      JSON.stringify(ps) === JSON.stringify(['59% 50%', '50% 50%', '95% 50%', '95% 50%']),
      JSON.stringify(ps),
    )
    check(
      'tips by family',
      JSON.stringify(await texts(page, '.tip')) ===
        JSON.stringify([
          'Xbox : compatible nativement (XInput). En Bluetooth, mets le firmware à jour.',
          "PS4/PS5 : en USB ou Bluetooth. Sous Windows, si l'émulateur ne la voit pas, ferme DS4Windows/Steam ou active leur émulation Xbox.",
        ]),
    )
    check('a pad without buttons shows none', (await page.$$('.pad:nth-of-type(3) .btn-led')).length === 0)
    const generic = page.locator('.pad', { hasText: 'Mystery stick' }).locator('.pad-head button')
    check(
      'no actuator: rumble disabled with the reason',
      (await generic.isDisabled()) &&
        (await generic.getAttribute('title')) === 'Vibration non disponible sur ce périphérique',
    )

    await page.locator('.pad', { hasText: 'DualShock 4' }).locator('.pad-head button').click()
    await page.waitForFunction(() => window.__rumbles.length === 1)
    const played = await page.evaluate(() => window.__rumbles[0])
    check(
      'rumble plays on the pad with that index',
      played.index === 2 &&
        played.type === 'dual-rumble' &&
        played.params.duration === 400 &&
        played.params.strongMagnitude === 0.8,
    )
    await page.locator('.pad', { hasText: 'Xbox 360' }).locator('.pad-head button').click()
    await page.waitForSelector('.toast-warn')
    check(
      'failed rumble: warning toast',
      (await page.textContent('.toast-warn .toast-msg')) === 'Vibration non disponible sur ce périphérique',
    )

    await page.$eval('.deadzone', (slider) => {
      slider.value = '0.1'
      slider.dispatchEvent(new Event('input'))
    })
    await page.waitForFunction(() => document.querySelectorAll('.pad:nth-of-type(2) .dot')[1].style.left !== '50%')
    check('moving the slider changes the live view before saving', (await callsOf(page, 'save_settings')).length === 0)

    await page.evaluate(() => (window.__pads = []))
    await page.waitForSelector('text=Aucune manette détectée. Branche-la (USB/Bluetooth) puis appuie sur un bouton.')
    check('unplugged: back to the banner', (await page.textContent('.count')) === '0 manette(s) connectée(s)')
    await context.close()
  },
}

// --- display ----------------------------------------------------------------------------------------

const DISPLAY_SETTINGS = {
  folders: ['/jeux'],
  resolution_preset: '1080p',
  resolution_custom: null,
  vsync: null,
  speed_limit_percent: 100,
  aspect_ratio: null,
}
const MONITORS = {
  monitors: [
    { name: 'DP-1', width: 2560, height: 1440, refresh_hz: 143.91 },
    { name: 'HDMI-1', width: 1920, height: 1080 },
    { name: 'eDP-1', width: 1920, height: 1200, refresh_hz: 0 },
  ],
  max_refresh_hz: 143.91,
}

const displayScenarios = {
  async 'display: monitors, choices stored as the backend expects'() {
    const { page, context } = await open({ get_settings: DISPLAY_SETTINGS, display_info: MONITORS }, 'Affichage')
    await page.waitForSelector('.mons li')
    const lines = await page.$$eval('.mons li', (items) => items.map((i) => i.textContent.replace(/\s+/g, ' ').trim()))
    check(
      'monitor lines',
      JSON.stringify(lines) ===
        JSON.stringify([
          'DP-1 — 2560×1440 144 Hz',
          'HDMI-1 — 1920×1080 fréquence inconnue',
          'eDP-1 — 1920×1200 fréquence inconnue',
        ]),
      JSON.stringify(lines),
    )
    const hot = await page.$$eval('.mons .pill', (pills) => pills.map((p) => p.classList.contains('hot')))
    check('only the fast monitor is hot', JSON.stringify(hot) === '[true,false,false]')
    check(
      'stored values shown',
      (await page.inputValue('.preset')) === '1080p' &&
        (await page.inputValue('.speed')) === '100' &&
        (await page.inputValue('.vsync')) === '' &&
        (await page.inputValue('.aspect')) === '',
    )
    check(
      'preset texts',
      JSON.stringify(await texts(page, '.preset option')) ===
        JSON.stringify([
          'Auto (taille de la fenêtre)',
          'Native',
          '720p (2x)',
          '1080p — Full HD (3x)',
          '1440p — 2K (4x)',
          '2160p — 4K (6x)',
          'Maximum (8x)',
          'Personnalisée',
        ]),
    )
    check('no V-Sync line with V-Sync default', !(await page.isVisible('.vsync-hint')))

    const choices = [
      ['.preset', '', 'resolution_preset', null],
      ['.speed', '0', 'speed_limit_percent', 0],
      ['.speed', '', 'speed_limit_percent', null],
      ['.speed', '100', 'speed_limit_percent', 100],
      ['.vsync', 'on', 'vsync', true],
      ['.vsync', '', 'vsync', null],
      ['.aspect', 'stretch', 'aspect_ratio', 'stretch'],
      ['.aspect', '4:3', 'aspect_ratio', '4:3'],
      ['.vsync', 'off', 'vsync', false],
    ]
    for (const [index, [select, value, key, stored]] of choices.entries()) {
      await page.selectOption(select, value)
      await waitCalls(page, 'save_settings', index + 1)
      const saved = await lastSaved(page)
      check(
        `${select} "${value}" stores ${JSON.stringify(stored)}, alone`,
        same(saved, { [key]: stored }),
        JSON.stringify(saved),
      )
    }
    check(
      'V-Sync off on a 144 Hz display: the hint line',
      (await page.textContent('.vsync-hint')).trim() === 'V-Sync ↔ 144 Hz',
    )
    check('settings reloaded after each save', (await callsOf(page, 'get_settings')).length >= 1 + choices.length)

    check('no multiplier field before custom', !(await page.isVisible('.custom-scale')))
    await page.selectOption('.preset', 'custom')
    await page.waitForSelector('.custom-scale')
    check('custom with no stored multiplier: empty field', (await page.inputValue('.custom-scale')) === '')
    await page.fill('.custom-scale', '4')
    await page.press('.custom-scale', 'Tab')
    await waitCalls(page, 'save_settings', choices.length + 2)
    check('multiplier stored as a number', (await lastSaved(page)).resolution_custom === 4)

    // A multiplier the backend would refuse is named on the page and never sent; every other
    // choice still saves, with the multiplier last stored, also once a preset hides the field.
    const problem = (shown) => `Multiplicateur (1–8) : nombre entier de 1 à 8 attendu (${shown}).`
    for (const [typed, shown] of [
      ['2.5', '« 2.5 »'],
      ['0', '« 0 »'],
      ['9', '« 9 »'],
      ['-1', '« -1 »'],
    ]) {
      const saves = (await callsOf(page, 'save_settings')).length
      await page.fill('.custom-scale', typed)
      await page.press('.custom-scale', 'Tab')
      await page.waitForSelector(`.toast-error:has-text("${problem(shown)}")`)
      check(
        `multiplier "${typed}": named on the page, nothing sent`,
        (await page.textContent('.display .problem')) === problem(shown) &&
          (await page.getAttribute('.custom-scale', 'aria-invalid')) === 'true' &&
          (await callsOf(page, 'save_settings')).length === saves,
      )
      await page.click('.toast-error .toast-x')
    }
    await page.selectOption('.aspect', '16:9')
    await waitCalls(page, 'save_settings', choices.length + 3)
    check('another choice saves without the refused multiplier', same(await lastSaved(page), { aspect_ratio: '16:9' }))
    await page.selectOption('.preset', '720p')
    await waitCalls(page, 'save_settings', choices.length + 4)
    check(
      'a preset hiding the bad field saves',
      same(await lastSaved(page), { resolution_preset: '720p' }) && !(await page.isVisible('.display .problem')),
    )
    await page.selectOption('.preset', 'custom')
    check(
      'the bad value comes back with the field',
      (await page.inputValue('.custom-scale')) === '-1' && (await page.isVisible('.display .problem')),
    )
    await page.fill('.custom-scale', '8')
    await page.press('.custom-scale', 'Tab')
    await waitCalls(page, 'save_settings', choices.length + 6)
    check(
      'a good value saves and clears the message',
      (await lastSaved(page)).resolution_custom === 8 && !(await page.isVisible('.display .problem')),
    )
    // Emptied again, the field means absent, as before anything was typed: the backend's default.
    await page.fill('.custom-scale', '')
    await page.press('.custom-scale', 'Tab')
    await waitCalls(page, 'save_settings', choices.length + 7)
    check(
      'an emptied multiplier saves absent, nothing refused',
      (await lastSaved(page)).resolution_custom === null &&
        !(await page.isVisible('.display .problem')) &&
        (await page.getAttribute('.custom-scale', 'aria-invalid')) === 'false',
    )

    // Text that stands for no number leaves the emptied field's value empty: the browser fires no
    // change event when it is left, and it is refused all the same, quoted, and never sent.
    await page.focus('.custom-scale')
    await page.keyboard.type('--2')
    await page.press('.custom-scale', 'Tab')
    await page.waitForSelector(`.toast-error:has-text("${problem('« --2 »')}")`)
    check(
      'multiplier "--2" in the emptied field: named on the page, quoted, nothing sent',
      (await page.textContent('.display .problem')) === problem('« --2 »') &&
        (await page.$eval('.custom-scale', (input) => input.validity.badInput)) &&
        (await callsOf(page, 'save_settings')).length === choices.length + 7,
    )

    await setAnswers(page, { save_settings: { error: 'disque plein' } })
    await page.selectOption('.vsync', 'on')
    await page.waitForSelector('.toast-error:has-text("disque plein")')
    await page.waitForFunction(() => document.querySelector('.vsync').value === 'off')
    check(
      'a refused save is told, the choice shows what is stored, and the page stays usable',
      await page.isEnabled('.preset'),
    )
    await context.close()
  },

  // What the page says itself comes from the dictionary: in English, all of it is English.
  async 'display in English: its own messages too'() {
    const { page, context } = await open(
      {
        get_settings: { ...DISPLAY_SETTINGS, language: 'en', resolution_preset: 'custom' },
        display_info: { monitors: [] },
      },
      'Display',
    )
    await page.waitForSelector('.custom-scale')
    check('no monitor, said in English', (await page.textContent('.no-monitor')).trim() === 'No display detected.')
    const problem = 'Multiplier (1–8): a whole number from 1 to 8 is expected ("12").'
    await page.fill('.custom-scale', '12')
    await page.press('.custom-scale', 'Tab')
    await page.waitForSelector('.toast-error')
    check(
      'an out-of-range multiplier, named in English on the page and in its message',
      (await page.textContent('.display .problem')) === problem &&
        (await page.textContent('.toast-error .toast-msg')) === problem,
      `${await page.textContent('.display .problem')} | ${await page.textContent('.toast-error .toast-msg')}`,
    )
    await context.close()
  },

  async 'display: no monitor, no display info, no settings'() {
    let { page, context } = await open({ get_settings: DISPLAY_SETTINGS, display_info: { monitors: [] } }, 'Affichage')
    await page.waitForSelector('.preset')
    check('empty monitor list says so', (await page.textContent('.no-monitor')).trim() === 'Aucun écran détecté.')
    await context.close()

    ;({ page, context } = await open(
      { get_settings: DISPLAY_SETTINGS, display_info: { error: 'xrandr introuvable' } },
      'Affichage',
    ))
    await page.waitForSelector('.preset')
    check(
      'display_info failure: no monitor list, settings work',
      !(await page.isVisible('.mons')) && !(await page.isVisible('.toast')),
    )
    await context.close()

    ;({ page, context } = await open({ display_info: MONITORS }, 'Affichage'))
    await page.evaluate(() => (window.__answers.get_settings = { error: 'base verrouillée' }))
    await page.click('.side .nav-item:has-text("Systèmes")')
    await page.click('.side .nav-item:has-text("Affichage")')
    await page.waitForTimeout(200)
    check(
      'settings failure: title and note only',
      (await page.isVisible('.display .banner')) &&
        !(await page.isVisible('.grid')) &&
        !(await page.isVisible('.mons')) &&
        (await callsOf(page, 'display_info')).length === 1,
    )
    await context.close()
  },
}

await runScenarios({ ...androidScenarios, ...controllerScenarios, ...displayScenarios }, async () => {
  await browser.close()
  server.close()
})
