// The systems hub and the emulator page in Chromium, with a stand-in for the window's bridge
// whose answers can be held back: each scenario checks what the backend is asked, in which
// order and with which arguments, and what the page shows while a command runs and after.
// usage: node engine-pages-check.mjs UI_DIR DIST_DIR
import { launchChromium, serveDist, check, runScenarios, waitBetweenPresses } from './harness.mjs'

const [uiDir, distDir] = process.argv.slice(2)

// Runs in the page before the interface. `window.__answers` maps a command to its answer (a
// value, or {error} for a rejection; absent commands are "not found" like the real dispatcher)
// and may be changed by the test; a command listed in `window.__held` waits until the test
// calls `window.__release(cmd)`, which then answers from `window.__answers`.
function installBridge(answers) {
  window.__answers = answers
  window.__held = new Set()
  window.__waiting = []
  window.__calls = []
  window.__listeners = []
  const reply = (cmd) => {
    if (!(cmd in window.__answers)) return { ok: false, error: `Command ${cmd} not found` }
    const answer = window.__answers[cmd]
    if (answer && typeof answer === 'object' && 'error' in answer && Object.keys(answer).length === 1)
      return { ok: false, error: answer.error }
    return { ok: true, value: answer }
  }
  window.__release = (cmd) => {
    const index = window.__waiting.findIndex((w) => w.cmd === cmd)
    window.__waiting.splice(index, 1)[0].resolve(reply(cmd))
  }
  window.webkit = {
    messageHandlers: {
      kestrova: {
        postMessage: async (text) => {
          const { cmd, args } = JSON.parse(text)
          window.__calls.push({ cmd, args })
          if (cmd === 'plugin:event|listen') {
            window.__listeners.push({ event: args.event, handler: args.handler, live: true })
            return { ok: true, value: window.__listeners.length }
          }
          if (cmd === 'plugin:event|unlisten') {
            window.__listeners[args.eventId - 1].live = false
            return { ok: true, value: null }
          }
          if (window.__held.has(cmd)) return new Promise((resolve) => window.__waiting.push({ cmd, resolve }))
          return reply(cmd)
        },
      },
    },
  }
  window.__emit = (event, payload) => {
    for (const listener of window.__listeners.filter((l) => l.event === event && l.live))
      window.__KESTROVA_IPC__.deliver(listener.handler, { event, id: 1, payload })
  }
}

const SYSTEMS = [
  {
    id: 'ds',
    label: 'Nintendo DS',
    emulator: 'melonDS',
    can_install: true,
    bios_files: ['bios7.bin', 'bios9.bin', 'firmware.bin'],
    download_page: 'https://melonds.example/',
  },
  {
    id: 'gba',
    label: 'Game Boy Advance',
    emulator: 'mGBA',
    can_install: true,
    bios_files: ['gba_bios.bin'],
    download_page: 'https://mgba.example/downloads',
  },
  {
    id: 'ps2',
    label: 'PlayStation 2',
    emulator: 'PCSX2',
    can_install: false,
    bios_files: [],
    download_page: 'https://pcsx2.example/',
  },
  {
    id: 'switch',
    label: 'Nintendo Switch',
    emulator: 'Ryujinx',
    can_install: false,
    bios_files: ['prod.keys'],
    download_page: 'https://switch.example/',
  },
  {
    id: 'ps5',
    label: 'PlayStation 5',
    emulator: 'shadPS5',
    can_install: false,
    experimental: true,
    bios_files: [],
    download_page: 'https://ps5.example/',
  },
]

const BASE = {
  get_settings: {
    folders: ['/jeux'],
    melonds_path: '/emu/melonDS',
    melonds_args: '--fs',
    engine_paths: { ps2: '/emu/pcsx2' },
    engine_args: { gba: '-f' },
  },
  list_systems: SYSTEMS,
  list_games: [
    { id: 1, title: 'Mario', system: 'ds', tags: [] },
    { id: 2, title: 'Zelda', system: 'ds', missing: true, tags: [] },
    { id: 3, title: 'Ratchet', system: 'ps2', tags: [] },
  ],
  running_games: [],
  engines_status: { ds: true, ps2: true },
  'plugin:updater|check': null,
  'plugin:window|set_size': null,
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b)

const server = await serveDist(distDir)
const browser = await launchChromium(uiDir)

async function open(answers, pageId) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 760 }, locale: 'fr-FR' })
  const page = await context.newPage()
  page.on('pageerror', (error) => check('no page error', false, String(error)))
  await page.addInitScript(installBridge, { ...BASE, ...answers })
  await page.goto(`${server.origin}/`)
  await page.waitForFunction(() => window.__listeners.filter((l) => !l.event.startsWith('kestrova://')).length === 5)
  if (pageId === 'systems') await page.click('.side .nav-item:has-text("Systèmes")')
  else if (pageId) await page.click(`.side .nav-item:has-text("${pageId}")`)
  await page.evaluate(() => (window.__calls = []))
  return { page, context }
}

// Opens an emulator page from its card on the hub, and clears the calls made so far.
async function openSystem(answers, label) {
  const { page, context } = await open(answers, 'systems')
  await page.click(`.card:has-text("${label}")`)
  await page.waitForSelector('.engine')
  return { page, context }
}

const calls = (page, name) =>
  page.evaluate((n) => window.__calls.filter((c) => !n || c.cmd === n).map((c) => (n ? c.args : c.cmd)), name)
const commands = async (page) => (await calls(page)).filter((c) => !c.startsWith('plugin:'))
const toasts = (page) =>
  page.$$eval('.toast', (all) =>
    all.map((t) => `${t.className.replace('toast ', '')}|${t.querySelector('.toast-msg').innerText}`),
  )
const lastToast = async (page) => (await toasts(page)).at(-1)
const texts = (page, css) => page.$$eval(css, (all) => all.map((e) => e.innerText.trim()))
const settle = (page) => page.waitForTimeout(80)

const scenarios = {
  async 'hub: one card per system, its emulator, state and game count; a card opens its page'() {
    const { page, context } = await open({}, 'systems')
    check(
      'heading and hints',
      same(await texts(page, '.systems h2, .systems p.muted'), [
        'Systèmes et émulateurs',
        'Choisis un système pour configurer son émulateur (détection, installation, arguments, BIOS).',
        "Télécharge et configure tous les émulateurs installables automatiquement (depuis leurs dépôts officiels). Les autres s'installent à la main depuis leur page.",
      ]),
    )
    const cards = await page.$$eval('.card', (all) =>
      all.map((c) => [
        c.querySelector('.name').textContent,
        c.querySelector(':scope > .muted').textContent,
        c.querySelector('.bottom .pill').className.includes('ok'),
        c.querySelector('.bottom .pill').textContent.trim(),
        c.querySelector('.bottom .muted').textContent,
        c.querySelector('.pill.warn')?.textContent ?? null,
      ]),
    )
    check(
      'cards in the order of the system table, missing games counted, absent state not installed',
      same(cards, [
        ['Nintendo DS', 'melonDS', true, 'Installé', '2 jeu(x)', null],
        ['Game Boy Advance', 'mGBA', false, 'Non installé', '0 jeu(x)', null],
        ['PlayStation 2', 'PCSX2', true, 'Installé', '1 jeu(x)', null],
        ['Nintendo Switch', 'Ryujinx', false, 'Non installé', '0 jeu(x)', null],
        ['PlayStation 5', 'shadPS5', false, 'Non installé', '0 jeu(x)', 'expérimental'],
      ]),
      JSON.stringify(cards),
    )
    await page.click('.card:has-text("Game Boy Advance")')
    await page.waitForSelector('.engine')
    check(
      'a card opens its emulator page',
      (await page.textContent('.main h2')) === 'Game Boy Advance— mGBA',
      await page.textContent('.main h2'),
    )
    check(
      'the sidebar does not mark the hub any more',
      !(await page.isVisible('.nav-item.active:has-text("Systèmes")')),
    )
    await context.close()
  },

  async 'install all: live emulator name, report lines as text, store reloaded, summary toast'() {
    const { page, context } = await open(
      {
        install_all_engines: [
          { system: 'ds', status: 'skipped', message: 'déjà installé' },
          { system: 'gba', status: 'ok', message: 'mGBA' },
          {
            system: 'n64',
            status: 'error',
            message: 'Téléchargement interrompu : <img src=x onerror="window.__owned=1"> <b>500</b>',
          },
          { system: 'ps2', status: 'skipped', message: 'installation manuelle : https://pcsx2.example/' },
          { system: 'ps5', status: 'skipped', message: 'expérimental : jamais installé automatiquement' },
        ],
      },
      'systems',
    )
    await page.evaluate(() => window.__held.add('install_all_engines'))
    await page.click('.install-all')
    await page.waitForFunction(() => window.__waiting.length === 1)
    // Busy rather than disabled: a disabled button would drop the keyboard's focus.
    const button = () =>
      page.$eval('.install-all', (b) => [b.textContent.trim(), b.getAttribute('aria-busy') === 'true'])
    check(
      'while it runs the button is busy and says so',
      same(await button(), ['Installation en cours...', true]),
      JSON.stringify(await button()),
    )
    check('… and keeps the focus', await page.evaluate(() => document.activeElement?.matches('.install-all')))
    await page.$eval('.install-all', (b) => b.click())
    check('a click on the busy button is ignored', (await calls(page, 'install_all_engines')).length === 1)
    await page.evaluate(() => window.__emit('install-progress', { message: 'mGBA', status: 'start', system: 'gba' }))
    check(
      'a start event names the emulator being installed',
      same(await button(), ['Installation en cours... mGBA', true]),
      JSON.stringify(await button()),
    )
    await page.evaluate(() => window.__emit('install-progress', { system: 'gba', status: 'ok', message: 'autre' }))
    check('other statuses leave the progress text', (await button())[0] === 'Installation en cours... mGBA')

    await page.evaluate(() => window.__release('install_all_engines'))
    await page.waitForSelector('.toast-warn')
    check(
      'done, the button is usable and still focused',
      same(await button(), ['Tout installer', false]) &&
        (await page.evaluate(() => document.activeElement?.matches('.install-all'))),
      JSON.stringify(await button()),
    )
    check(
      'then the settings and the engine states are read again',
      same(await commands(page), ['install_all_engines', 'get_settings', 'engines_status']),
      (await commands(page)).join(','),
    )
    check(
      'summary counts every report, as a warning when one failed',
      (await lastToast(page)) === 'toast-warn|1 installé, 1 échec',
      await lastToast(page),
    )
    const lines = await page.$$eval('.reports li', (all) => all.map((l) => [l.className, l.innerText]))
    check(
      'shown: what was done, what failed and manual installations; other skips are not',
      same(lines, [
        ['ok', 'gba — installé : mGBA'],
        ['error', 'n64 — échec : Téléchargement interrompu : <img src=x onerror="window.__owned=1"> <b>500</b>'],
        ['skipped', 'ps2 — ignoré : installation manuelle : https://pcsx2.example/'],
      ]),
      JSON.stringify(lines),
    )
    check('the system id is bold', (await page.textContent('.reports li.ok strong')) === 'gba')
    check(
      'a backend message is never markup',
      await page.evaluate(() => !document.querySelector('.reports img, .reports b') && window.__owned === undefined),
    )
    check('the button is back', same(await button(), ['Tout installer', false]))

    // The next run starts by clearing the reports; a run where nothing was to do lists nothing.
    await page.evaluate(() => {
      window.__answers.install_all_engines = [{ system: 'ds', status: 'skipped', message: 'déjà installé' }]
      window.__answers.engines_status = { ds: true, gba: true, ps2: true }
      window.__held.clear()
    })
    // The button's label changed back a moment ago: a press now would be taken for a stray one.
    await waitBetweenPresses(page)
    await page.click('.install-all')
    await page.waitForSelector('.toast-success')
    check(
      'nothing to do: both counts at 0, as a success',
      (await lastToast(page)) === 'toast-success|0 installé, 0 échec',
      await lastToast(page),
    )
    check('no report list', (await page.$$('.reports')).length === 0)
    check(
      'cards follow the reloaded engine states',
      (await page.textContent('.card:has-text("Game Boy Advance") .bottom .pill')).trim() === 'Installé',
    )
    await context.close()
  },

  async 'install all fails, or the page is left while it runs'() {
    let { page, context } = await open(
      { install_all_engines: { error: 'Impossible de lire les paramètres <script>x</script>' } },
      'systems',
    )
    await page.click('.install-all')
    await page.waitForSelector('.toast-error')
    check(
      'the error text in an error toast, as text',
      (await lastToast(page)) === 'toast-error|Impossible de lire les paramètres <script>x</script>',
      await lastToast(page),
    )
    check(
      'no summary and no reload',
      same(await commands(page), ['install_all_engines']),
      (await commands(page)).join(','),
    )
    // Its label came back: it takes presses again after its first second.
    await waitBetweenPresses(page)
    check('the button is usable again', !(await page.isDisabled('.install-all')))
    await context.close()

    ;({ page, context } = await open(
      { install_all_engines: [{ system: 'gba', status: 'ok', message: 'mGBA' }] },
      'systems',
    ))
    await page.evaluate(() => window.__held.add('install_all_engines'))
    await page.click('.install-all')
    await page.waitForFunction(() => window.__waiting.length === 1)
    await page.click('.side .nav-item:has-text("Bibliothèque")')
    const unlistened = await page.evaluate(() =>
      window.__listeners.filter((l) => l.event === 'install-progress').map((l) => l.live),
    )
    check('leaving the page drops the progress subscription', same(unlistened, [false]), JSON.stringify(unlistened))
    await page.evaluate(() => window.__release('install_all_engines'))
    await page.waitForSelector('.toast-success')
    check(
      'the installation still finishes: store reloaded and summary shown',
      (await lastToast(page)) === 'toast-success|1 installé, 0 échec' &&
        same((await commands(page)).slice(-2), ['get_settings', 'engines_status']),
      (await commands(page)).join(','),
    )
    await context.close()
  },

  async 'emulator page of a system installed by hand: refresh, buttons, BIOS folder, save'() {
    const { page, context } = await openSystem(
      {
        engines_status: { ds: true, ps2: true },
        bios_status: { required: ['gba_bios.bin'], dir: null, found: [], missing: ['gba_bios.bin'] },
        save_settings: null,
      },
      'Game Boy Advance',
    )
    await page.waitForSelector('.bios')
    check(
      'refresh: settings, engines, then the BIOS of this system',
      same(await commands(page), ['get_settings', 'engines_status', 'bios_status']) &&
        same(await calls(page, 'bios_status'), [{ system: 'gba' }]),
      (await commands(page)).join(','),
    )
    check('not installed, drawn as such', (await page.textContent('.status.off')).trim() === 'Non installé')
    check('no path reads "Non configuré"', (await page.inputValue('.path')) === 'Non configuré')
    check('the arguments of this system are read', (await page.inputValue('.args')) === '-f')
    check(
      'buttons: install, detect, download page, open, pick',
      same(await texts(page, '.actions .btn'), [
        'Installer automatiquement',
        'Détecter automatiquement',
        'Page de téléchargement',
        "Ouvrir l'émulateur",
        "Choisir l'exécutable",
      ]),
    )
    check('open is disabled while not installed', await page.isDisabled('.open'))
    check(
      'arguments placeholder',
      (await page.getAttribute('.args', 'placeholder')) ===
        'Arguments supplémentaires — Ajoutés à chaque lancement (ex. --config ...)',
    )
    check(
      'BIOS without a folder: an error, no found or missing line',
      (await page.getAttribute('.bios', 'class')).includes('banner-error') &&
        same(await texts(page, '.bios > div'), [
          'BIOS / firmware — dossier non choisi Choisir le dossier',
          'Kestrova ne fournit aucun BIOS : utilise ceux dumpés légalement depuis ta propre console.',
        ]),
      JSON.stringify(await texts(page, '.bios > div')),
    )

    // A folder chosen in the dialog is stored, then the status is asked again.
    await page.evaluate(() => {
      window.__answers['plugin:dialog|open'] = '/bios'
      window.__answers.set_bios_dir = null
      window.__answers.bios_status = {
        required: ['gba_bios.bin', 'gba_alt.bin'],
        dir: '/bios',
        found: ['gba_bios.bin'],
        missing: ['gba_alt.bin'],
      }
      window.__calls = []
    })
    await page.click('.bios .btn')
    await page.waitForSelector('.bios .line:has-text("✓")')
    check(
      'folder dialog, then set_bios_dir and bios_status',
      same(await commands(page), ['set_bios_dir', 'bios_status']) &&
        same(await calls(page, 'set_bios_dir'), [{ system: 'gba', dir: '/bios' }]),
      (await commands(page)).join(','),
    )
    check(
      'the dialog asks for one folder',
      same((await calls(page, 'plugin:dialog|open'))[0].options, { directory: true, multiple: false }),
    )
    check(
      'found and missing patterns',
      same(await texts(page, '.bios > div'), [
        'BIOS / firmware — /bios Choisir le dossier',
        '✓ gba_bios.bin ✗ manquants : gba_alt.bin',
        'Kestrova ne fournit aucun BIOS : utilise ceux dumpés légalement depuis ta propre console.',
      ]),
      JSON.stringify(await texts(page, '.bios > div')),
    )
    await page.evaluate(() => {
      window.__answers['plugin:dialog|open'] = null
      window.__calls = []
    })
    await page.click('.bios .btn')
    await settle(page)
    check('a cancelled dialog does nothing', same(await commands(page), []))

    // Saving sends the one field this page changed: the arguments of its system, trimmed, beside
    // those of the other systems as stored.
    for (const [typed, expected] of [
      ['  --fullscreen  ', '--fullscreen'],
      ['   ', undefined],
    ]) {
      await page.evaluate(() => (window.__calls = []))
      await page.fill('.args', typed)
      await page.press('.args', 'Enter')
      await page.waitForSelector('.saved')
      const [sent] = await calls(page, 'save_settings')
      check(
        `saving "${typed}"`,
        same(sent, {
          settings: { engine_args: expected === undefined ? {} : { gba: expected } },
          fields: ['engine_args'],
        }),
        JSON.stringify(sent),
      )
      check(
        `then settings and engines are read again (${typed.trim() || 'empty'})`,
        same(await commands(page), ['save_settings', 'get_settings', 'engines_status']),
      )
      check('the saved mark', (await page.textContent('.saved')) === 'Enregistré')
    }
    await page.waitForSelector('.saved', { state: 'detached', timeout: 3000 })
    check('the saved mark goes after two seconds', true)
    await page.evaluate(() => (window.__answers.save_settings = { error: 'Disque plein' }))
    await page.click('.save')
    await page.waitForSelector('.toast-error')
    check('a failed save is an error toast', (await lastToast(page)) === 'toast-error|Disque plein')
    await context.close()
  },

  async 'emulator page: install, detection, download page, and a failing release server'() {
    const { page, context } = await openSystem(
      {
        bios_status: { required: ['gba_bios.bin'], dir: '/bios', found: ['gba_bios.bin'], missing: [] },
        install_engine: {
          error: 'Téléchargement de mGBA interrompu (HTTP 500) : <b>Internal</b>\nRéessaie plus tard.',
        },
        apply_detected_engines: [
          { system: 'ds', path: '/usr/bin/melonDS', name: 'melonDS' },
          { system: 'ps2', path: '/usr/bin/pcsx2', name: 'PCSX2' },
        ],
        open_url: { error: "Impossible d'ouvrir le navigateur" },
      },
      'Game Boy Advance',
    )
    await page.waitForSelector('.bios')
    check(
      'BIOS complete: not an error, found only',
      !(await page.getAttribute('.bios', 'class')).includes('banner-error') &&
        (await page.textContent('.bios .line')) === '✓ gba_bios.bin',
    )

    await page.evaluate(() => window.__held.add('install_engine'))
    await page.click('.install')
    await page.waitForFunction(() => window.__waiting.length === 1)
    check(
      'installing: the button says so and is busy, with the focus',
      (await page.textContent('.install')).trim() === 'Installation...' &&
        (await page.getAttribute('.install', 'aria-busy')) === 'true' &&
        (await page.evaluate(() => document.activeElement?.matches('.install'))),
    )
    check(
      'other actions stay usable',
      !(await page.isDisabled('.detect')) && !(await page.isDisabled('.pick')) && !(await page.isDisabled('.save')),
    )
    check('install_engine names the system', same(await calls(page, 'install_engine'), [{ system: 'gba' }]))
    await page.evaluate(() => window.__release('install_engine'))
    await page.waitForSelector('.toast-error')
    const shown = await page.$eval('.toast-error .toast-msg', (m) => [m.innerText, m.querySelector('b') !== null])
    check(
      'a release server failing mid-install: its message, as text',
      same(shown, ['Téléchargement de mGBA interrompu (HTTP 500) : <b>Internal</b>\nRéessaie plus tard.', false]),
      JSON.stringify(shown),
    )
    // Its label came back: it takes presses again after its first second.
    await waitBetweenPresses(page)
    check(
      'the button is back',
      (await page.textContent('.install')).trim() === 'Installer automatiquement' &&
        !(await page.isDisabled('.install')),
    )

    await page.evaluate(() => {
      window.__answers.install_engine = null
      window.__answers.engines_status = { ds: true, gba: true, ps2: true }
      window.__answers.get_settings = {
        ...window.__answers.get_settings,
        engine_paths: { ps2: '/emu/pcsx2', gba: '/data/engines/gba/mGBA' },
      }
      window.__calls = []
    })
    await waitBetweenPresses(page)
    const storedArgs = await page.inputValue('.args')
    await page.click('.install')
    await page.waitForFunction(() => window.__waiting.length === 1)
    await page.fill('.args', '-s 2') // the focus stays in the field as the install ends
    await page.evaluate(() => window.__release('install_engine'))
    await page.waitForSelector('.toast-success')
    check('arguments typed during the install are kept', (await page.inputValue('.args')) === '-s 2')
    await page.fill('.args', storedArgs)
    await page.evaluate(() => window.__held.clear())
    check(
      'installed: refresh, then a success toast',
      (await lastToast(page)) === 'toast-success|Installé' &&
        same(await commands(page), ['install_engine', 'get_settings', 'engines_status', 'bios_status']),
      (await commands(page)).join(','),
    )
    check(
      'the new path and state show',
      (await page.inputValue('.path')) === '/data/engines/gba/mGBA' && (await page.isVisible('.status.on')),
    )
    check(
      'installed: no download page, open enabled, check offered',
      !(await page.isVisible('.download')) && !(await page.isDisabled('.open')) && (await page.isVisible('.check')),
    )

    await page.evaluate(() => (window.__calls = []))
    await page.click('.detect')
    await page.waitForSelector('.toast-success:has-text("détecté")')
    check(
      'detection counts emulators of other systems too',
      (await lastToast(page)) === 'toast-success|2 émulateur(s) détecté(s) et configuré(s).',
    )
    check(
      'detection then refreshes',
      same(await commands(page), ['apply_detected_engines', 'get_settings', 'engines_status', 'bios_status']),
    )
    await page.evaluate(() => (window.__answers.apply_detected_engines = []))
    await waitBetweenPresses(page)
    await page.click('.detect')
    await page.waitForSelector('.toast-info')
    check('nothing new detected', (await lastToast(page)) === 'toast-info|Aucun nouvel émulateur détecté.')
    await context.close()
  },

  async 'download page, and its address when no browser opens'() {
    const { page, context } = await openSystem({ open_url: null }, 'Game Boy Advance')
    await page.click('.download')
    await settle(page)
    check(
      'open_url with the download page',
      same(await calls(page, 'open_url'), [{ url: 'https://mgba.example/downloads' }]),
    )
    check('no toast when it opened', (await toasts(page)).length === 0)
    await page.evaluate(() => (window.__answers.open_url = { error: 'xdg-open introuvable' }))
    await waitBetweenPresses(page)
    await page.click('.download')
    await page.waitForSelector('.toast-info')
    check('the address in an info toast', (await lastToast(page)) === 'toast-info|https://mgba.example/downloads')
    await context.close()
  },

  async 'emulator page of an installed DS: updates, open, and arguments cleared to null'() {
    const { page, context } = await openSystem(
      {
        bios_status: { required: ['bios7.bin'], dir: null, found: [], missing: ['bios7.bin'] },
        check_engine_update: { installed: '1.0', latest: '1.0', update_available: false },
        launch_engine: null,
        save_settings: null,
      },
      'Nintendo DS',
    )
    await page.waitForSelector('.bios')
    check(
      'the fixed fields of the DS are read',
      (await page.inputValue('.path')) === '/emu/melonDS' && (await page.inputValue('.args')) === '--fs',
    )
    check(
      'buttons of an installed emulator',
      same(await texts(page, '.actions .btn'), [
        'Installer automatiquement',
        'Détecter automatiquement',
        "Ouvrir l'émulateur",
        'Vérifier les mises à jour',
        "Choisir l'exécutable",
      ]),
    )
    await page.click('.check')
    await page.waitForSelector('.toast-success')
    check(
      'up to date',
      (await lastToast(page)) === 'toast-success|melonDS est à jour (1.0).' && !(await page.isVisible('.update')),
    )

    await page.evaluate(() => {
      window.__answers.check_engine_update = { installed: '1.0', latest: '1.1', update_available: true }
      window.__answers.update_engine = { error: 'Archive illisible' }
    })
    await waitBetweenPresses(page)
    await page.click('.check')
    await page.waitForSelector('.update')
    check(
      'an update banner',
      (await page.innerText('.update')).trim() === 'Mise à jour disponible : 1.1 (installée : 1.0). Mettre à jour',
      await page.innerText('.update'),
    )
    await page.click('.update .btn')
    await page.waitForSelector('.toast-error')
    check(
      'a failed update: its error, the banner stays',
      (await lastToast(page)) === 'toast-error|Archive illisible' && (await page.isVisible('.update')),
    )
    await page.evaluate(() => {
      window.__answers.update_engine = null
      window.__calls = []
    })
    await waitBetweenPresses(page)
    await page.click('.update .btn')
    await page.waitForSelector('.toast-success:has-text("mis à jour")')
    check(
      'updated: refresh clears the banner',
      (await lastToast(page)) === 'toast-success|Émulateur mis à jour.' &&
        !(await page.isVisible('.update')) &&
        same(await calls(page, 'update_engine'), [{ system: 'ds' }]),
    )

    await page.click('.open')
    await settle(page)
    check('open starts the emulator of this system', same(await calls(page, 'launch_engine'), [{ system: 'ds' }]))

    await page.fill('.args', '')
    await page.click('.save')
    await page.waitForSelector('.saved')
    const [sent] = await calls(page, 'save_settings')
    check(
      'cleared arguments are sent as null, alone',
      same(sent, { settings: { melonds_args: null }, fields: ['melonds_args'] }),
      JSON.stringify(sent),
    )
    await context.close()
  },

  async "the update check speaks of the page's own emulator, and of a version nobody recorded"() {
    const { page, context } = await openSystem(
      {
        engines_status: { gba: true },
        bios_status: { required: ['gba_bios.bin'], dir: '/bios', found: ['gba_bios.bin'], missing: [] },
        // Installed by the system's packages: no version marker.
        check_engine_update: { installed: null, latest: '0.10.5', update_available: false },
      },
      'Game Boy Advance',
    )
    await page.click('.check')
    await page.waitForSelector('.toast')
    check(
      'unknown version: said so, with the latest',
      (await lastToast(page)) === 'toast-info|Version installée de mGBA inconnue : la dernière version est 0.10.5.' &&
        !(await page.isVisible('.update')),
      await lastToast(page),
    )
    await page.evaluate(
      () => (window.__answers.check_engine_update = { installed: '0.10.5', latest: '0.10.5', update_available: false }),
    )
    await waitBetweenPresses(page)
    await page.click('.check')
    await page.waitForSelector('.toast-success')
    check(
      'a known current version: up to date, by name',
      (await lastToast(page)) === 'toast-success|mGBA est à jour (0.10.5).',
      await lastToast(page),
    )
    await context.close()
  },

  async 'Switch keys instead of BIOS; a system without installer; an experimental one'() {
    const cases = [
      [
        { found: true, path: '/home/u/.config/Ryujinx/system/prod.keys' },
        'banner keys',
        'Clés de chiffrement trouvées : /home/u/.config/Ryujinx/system/prod.keys',
      ],
      [
        { found: false, path: null },
        'banner keys banner-error',
        'prod.keys introuvable : les jeux Switch ne démarreront pas sans les clés dumpées depuis ta console.',
      ],
    ]
    for (const [status, classes, message] of cases) {
      const { page, context } = await openSystem(
        { switch_keys_status: status, bios_status: { required: [], dir: null, found: [], missing: [] } },
        'Nintendo Switch',
      )
      await page.waitForSelector('.keys')
      check(
        `keys ${status.found ? 'found' : 'missing'}`,
        (await page.getAttribute('.keys', 'class')).includes(classes) &&
          (await page.textContent('.keys')).trim() === message,
      )
      check(
        'no BIOS query and no BIOS banner on the Switch page',
        !(await commands(page)).includes('bios_status') && !(await page.isVisible('.bios')),
      )
      check(
        'no installer: neither install nor check',
        !(await page.isVisible('.install')) && !(await page.isVisible('.check')),
      )
      await context.close()
    }

    let { page, context } = await openSystem({ switch_keys_status: { error: 'illisible' } }, 'Nintendo Switch')
    await page.waitForSelector('.config-row')
    await settle(page)
    check('a failed key query shows no banner', !(await page.isVisible('.keys')))
    await context.close()

    ;({ page, context } = await openSystem({}, 'PlayStation 5'))
    await page.waitForSelector('.config-row')
    check(
      'experimental warning',
      (await page.textContent('.banner-error')).startsWith("PlayStation 5 : l'émulation est très expérimentale") &&
        (await page.textContent('.banner-error')).includes('« PS5 emulator »'),
    )
    check(
      'no BIOS files: no BIOS query',
      !(await commands(page)).includes('bios_status') && !(await page.isVisible('.bios')),
    )
    await context.close()

    ;({ page, context } = await openSystem({ get_settings: { error: 'settings.json illisible' } }, 'PlayStation 2'))
    await page.waitForSelector('.status')
    await settle(page)
    check(
      'unreadable settings: no configuration rows, nothing said',
      (await page.$$('.config-row')).length === 0 && (await toasts(page)).length === 0,
    )
    await context.close()
  },

  async 'layout: hub cards at least 230 px wide, names broken between words only; the letter index below the engine page head'() {
    // The longest names of the system table, the experimental one with its pill.
    const systems = [
      {
        id: 'ps5',
        label: 'PlayStation 5 (expérimental)',
        emulator: 'SharpEmu / KytyPS5 (expérimental)',
        experimental: true,
        bios_files: [],
      },
      { id: 'pce', label: 'PC Engine / TurboGrafx-16', emulator: 'Mednafen', bios_files: [] },
      { id: 'psp', label: 'PlayStation Portable', emulator: 'PPSSPP', bios_files: [] },
      { id: 'megadrive', label: 'Mega Drive / Genesis', emulator: 'BlastEm', bios_files: [] },
      { id: 'gb', label: 'Game Boy / Color', emulator: 'mGBA', bios_files: [] },
    ]
    const games = Array.from({ length: 45 }, (_, i) => ({
      id: i + 1,
      title: `${String.fromCharCode(65 + (i % 26))} jeu ${i}`,
      system: 'psp',
      tags: [],
    }))
    for (const language of ['fr', 'en']) {
      const { page, context } = await open({
        list_systems: systems,
        list_games: games,
        get_settings: { ...BASE.get_settings, language },
      })
      await page.keyboard.press('Control+2')
      for (const [width, height] of [
        [1180, 760],
        [860, 560],
      ]) {
        await page.setViewportSize({ width, height })
        await page.waitForSelector('.systems .card')
        const cards = await page.$$eval('.systems .card', (all) =>
          all.map((card) => {
            const name = card.querySelector('.name')
            // A word whose letters lie on two lines was broken inside.
            const broken = [...name.textContent.matchAll(/\S+/g)]
              .filter((word) => {
                const range = document.createRange()
                range.setStart(name.firstChild, word.index)
                range.setEnd(name.firstChild, word.index + word[0].length)
                return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1
              })
              .map((word) => word[0])
            const box = card.getBoundingClientRect()
            const outside = [...card.querySelectorAll('.top > *')].filter((part) => {
              const r = part.getBoundingClientRect()
              return r.left < box.left || r.right > box.right
            }).length
            return { name: name.textContent, width: box.width, broken, outside }
          }),
        )
        check(
          `${language} ${width}: every card at least 230 px wide`,
          cards.every((card) => card.width >= 230),
          JSON.stringify(cards.map((c) => c.width)),
        )
        const wrong = cards.filter((card) => card.broken.length > 0 || card.outside > 0)
        check(
          `${language} ${width}: names break between words only and stay in their cards`,
          wrong.length === 0,
          JSON.stringify(wrong),
        )
        const pill = await page.$eval('.systems .card .pill.warn', (element) => {
          const name = element.parentElement.querySelector('.name').getBoundingClientRect()
          const own = element.getBoundingClientRect()
          return { beside: own.left >= name.right, below: own.top >= name.bottom }
        })
        check(
          `${language} ${width}: the experimental pill is beside the name or below it, never over it`,
          pill.beside || pill.below,
          JSON.stringify(pill),
        )
      }

      await page.click('.card:has-text("PlayStation Portable")')
      await page.waitForSelector('.engine .letters')
      for (const [width, height] of [
        [1180, 760],
        [860, 560],
        [1180, 400],
      ]) {
        await page.setViewportSize({ width, height })
        await settle(page)
        const boxes = await page.evaluate(() => {
          const rect = (css) => document.querySelector(css).getBoundingClientRect()
          const [head, games, letters] = [rect('.engine .head'), rect('.engine .games'), rect('.engine .letters')]
          return {
            headBottom: head.bottom,
            gamesTop: games.top,
            gamesBottom: games.bottom,
            top: letters.top,
            bottom: letters.bottom,
            right: letters.right,
            gamesRight: games.right,
          }
        })
        check(
          `${language} ${width}×${height}: the letter index stays in the games' area, below the page head`,
          boxes.top >= boxes.headBottom &&
            boxes.top >= boxes.gamesTop &&
            boxes.bottom <= boxes.gamesBottom &&
            boxes.right <= boxes.gamesRight,
          JSON.stringify(boxes),
        )
      }
      await context.close()
    }
  },

  // Arguments typed and never confirmed with Enter are kept however the page is left; what is
  // stored already is not sent again.
  async 'emulator page: arguments still in their field are saved when the page or the window is left'() {
    const { page, context } = await openSystem({ save_settings: null }, 'Game Boy Advance')
    await page.focus('.args')
    await page.click('.engine h2')
    await settle(page)
    check('a field left as stored sends nothing', same(await calls(page, 'save_settings'), []))
    const leaves = [
      ['Ctrl+1', '--typed-args', () => page.keyboard.press('Control+1')],
      ['the window closing', '--closing', () => page.evaluate(() => window.__KESTROVA_BEFORE_CLOSE__())],
      ['a click elsewhere', '--elsewhere', () => page.click('.engine h2')],
    ]
    for (const [way, typed, leave] of leaves) {
      if (!(await page.isVisible('.args'))) {
        await page.click('.side .nav-item:has-text("Systèmes")')
        await page.click('.card:has-text("Game Boy Advance")')
        await page.waitForSelector('.args')
      }
      await page.evaluate(() => (window.__calls = []))
      await page.fill('.args', typed)
      await leave()
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'save_settings'))
      const sent = (await calls(page, 'save_settings')).map((call) => call.settings.engine_args?.gba)
      check(`${way}: the arguments are saved once`, same(sent, [typed]), JSON.stringify(sent))
    }
    await context.close()
  },
}

await runScenarios(scenarios, async () => {
  await browser.close()
  server.close()
})
