// The settings page in Chromium with the stand-in bridge of harness.mjs: what it asks the backend in which
// order, what it saves, and what it shows for good and bad input.
// usage: node settings-check.mjs UI_DIR DIST_DIR
import {
  clickInARow,
  secondClick,
  installBridge,
  launchChromium,
  serveDist,
  check,
  runScenarios,
  waitBetweenPresses,
} from './harness.mjs'

const [uiDir, distDir] = process.argv.slice(2)

const SECRET = 'TOPSECRET-7f3a'
const game = (id, title) => ({ id, title, system: 'ds', path: `/jeux/${id}.nds`, tags: [] })

// A library with a little of everything, so the page loads fully.
const PAGE = {
  list_systems: [{ id: 'ds', label: 'Nintendo DS' }],
  list_games: [],
  running_games: [],
  engines_status: {},
  'plugin:updater|check': null,
  'plugin:window|set_size': null,
  get_settings: { folders: ['/jeux'], auto_scan_minutes: 5, igdb_client_id: 'client-1', igdb_client_secret: SECRET },
  library_stats: {
    total: 3,
    favorites: 1,
    missing: 0,
    play_time_secs: 7200,
    total_size_bytes: 1073741824,
    by_system: [],
    top_played: [
      ['Zelda', 5400],
      ['Mario', 1800],
    ],
    time_by_system: [],
  },
  playtime_by_day: [
    ['2026-12-01', 1],
    ['2026-12-02', 7200],
  ],
  list_backups: [
    { name: 'kestrova-saves-a.zip', size_bytes: 2048, created_at: 1 },
    { name: 'kestrova-saves-b.zip', size_bytes: 4096, created_at: 2 },
  ],
  secrets_status: 'vault',
  get_log: 'démarrage',
  save_settings: null,
  log_client_error: null,
}

const server = await serveDist(distDir)
const browser = await launchChromium(uiDir)
let consoleLines = []

async function openSettings(answers = {}) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 760 }, locale: 'fr-FR' })
  const page = await context.newPage()
  page.on('pageerror', (error) => check('no page error', false, String(error)))
  page.on('console', (message) => consoleLines.push(message.text()))
  await page.addInitScript(installBridge, { answers: { ...PAGE, ...answers } })
  // Answers the scenario changes while it runs; like the backend, a save lays the fields it names
  // onto what is stored, and the next load of the settings reads that.
  await page.addInitScript(
    (initial) => {
      window.__answers = {}
      window.__answer = (cmd, args) => {
        if (cmd === 'save_settings' && !('save_settings' in window.__answers)) {
          const stored = window.__answers.get_settings ?? initial
          const changed = args.fields
            ? Object.fromEntries(args.fields.map((key) => [key, args.settings[key] ?? null]))
            : args.settings
          window.__answers.get_settings = { ...(args.fields ? stored : {}), ...changed }
        }
        if (!(cmd in window.__answers)) return undefined
        const value = window.__answers[cmd]
        if (value && typeof value === 'object' && 'error' in value && Object.keys(value).length === 1)
          return { ok: false, error: value.error }
        return { ok: true, value }
      }
    },
    { ...PAGE, ...answers }.get_settings,
  )
  await page.goto(`${server.origin}/`)
  await page.waitForSelector('.side .nav-item')
  // initApp has finished once the five backend events are subscribed.
  await page.waitForFunction(() => window.__listeners.filter((l) => !l.event.startsWith('kestrova://')).length === 5)
  if (await page.isVisible('.welcome-overlay')) await page.click('.welcome-overlay >> text=Plus tard')
  await page.click('.side .nav-item:last-of-type')
  await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'get_log'))
  return { page, context }
}

const commands = (page) => page.evaluate(() => window.__calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:')))
const callsOf = (page, cmd) =>
  page.evaluate((name) => window.__calls.filter((c) => c.cmd === name).map((c) => c.args), cmd)
const waitCalls = (page, cmd, n) =>
  page.waitForFunction(([name, count]) => window.__calls.filter((c) => c.cmd === name).length >= count, [cmd, n])
const lastSaved = async (page) => (await callsOf(page, 'save_settings')).at(-1)?.settings
const lastFields = async (page) => (await callsOf(page, 'save_settings')).at(-1)?.fields
const stored = (page) => page.evaluate(() => window.__answers.get_settings)
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b)
const answer = (page, cmd, value) => page.evaluate(([name, v]) => (window.__answers[name] = v), [cmd, value])
const toastTexts = (page) => page.$$eval('.toast-msg', (items) => items.map((i) => i.textContent))
const waitToast = (page, text) =>
  page.waitForFunction((t) => [...document.querySelectorAll('.toast-msg')].some((m) => m.textContent === t), text)
const checkbox = (page, label) => page.locator('label.check', { hasText: label }).locator('input')

const scenarios = {
  async 'load order, dashboard, credentials masked, saves and previews'() {
    consoleLines = []
    const { page, context } = await openSettings()
    // After the six commands of the start-up.
    const order = (await commands(page)).slice(6)
    check(
      'page load in order, then the log',
      JSON.stringify(order) ===
        JSON.stringify([
          'get_settings',
          'library_stats',
          'playtime_by_day',
          'list_backups',
          'secrets_status',
          'get_log',
        ]),
      order.join(','),
    )
    check(
      '30 days and 300 lines asked',
      (await callsOf(page, 'playtime_by_day'))[0].days === 30 && (await callsOf(page, 'get_log'))[0].lines === 300,
    )
    check('title kept', (await page.textContent('.main h2')) === 'Paramètres')
    check('vault line', (await page.textContent('.vault')) === 'Clés API stockées dans le coffre du système.')
    check(
      'dashboard line',
      (await page.textContent('.stats-line')) === '3 jeux · 1 favoris · 2 h 00 de jeu · Espace occupé : 1.0 Go',
      await page.textContent('.stats-line'),
    )
    const top = await page.$$eval('.top li', (items) => items.map((i) => i.textContent))
    check('most played in order', JSON.stringify(top) === JSON.stringify(['Zelda1 h 30', 'Mario30 min']), top.join('|'))
    const bars = await page.$$eval('.bars .bar', (items) => items.map((b) => [b.style.height, b.title]))
    check(
      'one second still gets a 6 % bar',
      JSON.stringify(bars) ===
        JSON.stringify([
          ['6%', '2026-12-01 — < 1 min'],
          ['100%', '2026-12-02 — 2 h 00'],
        ]),
      JSON.stringify(bars),
    )
    check(
      'chart is an image labelled',
      (await page.getAttribute('.bars', 'aria-label')) === 'Temps de jeu sur 30 jours',
    )

    const swatches = await page.$$eval('.swatch', (items) => items.map((s) => s.getAttribute('aria-checked')))
    check(
      'no accent: the first swatch is chosen',
      JSON.stringify(swatches) === JSON.stringify(['true', 'false', 'false', 'false', 'false', 'false']),
      swatches.join(','),
    )

    const types = await page.$$eval('.meta input', (items) => items.map((i) => `${i.type}:${i.autocomplete}`))
    check(
      'credentials masked, no completion',
      JSON.stringify(types) === JSON.stringify(['password:off', 'password:off', 'password:off']),
      types.join(','),
    )
    await page.click('.reveal')
    check(
      'Afficher shows them in clear',
      (await page.$$eval('.meta input', (items) => items.map((i) => i.type))).every((t) => t === 'text') &&
        (await page.textContent('.reveal')) === 'Masquer',
    )
    await waitBetweenPresses(page)
    await page.click('.reveal')

    // A credential typed, then a box ticked: leaving the field saves the credential, then the box
    // saves itself; neither save carries a field the user did not change.
    await page.fill('.meta input >> nth=2', 'tgdb-typed')
    check('typing a credential saves nothing', (await callsOf(page, 'save_settings')).length === 0)
    await waitBetweenPresses(page)
    await checkbox(page, 'Lancer les jeux en plein écran').check()
    await waitCalls(page, 'save_settings', 2)
    const [keySave] = await callsOf(page, 'save_settings')
    check(
      'leaving the field saves the typed key alone',
      same(keySave.settings, { thegamesdb_api_key: 'tgdb-typed' }) && same(keySave.fields, ['thegamesdb_api_key']),
      JSON.stringify(keySave),
    )
    const saved = await lastSaved(page)
    const changedByTheBox = Object.keys(saved).filter((key) => key !== 'thegamesdb_api_key')
    check(
      'the box saves itself, with at most the typed key beside it',
      same(changedByTheBox, ['fullscreen']) &&
        saved.fullscreen === true &&
        [undefined, 'tgdb-typed'].includes(saved.thegamesdb_api_key),
      JSON.stringify(saved),
    )
    await page.waitForSelector('.saved')
    check('saved mark labelled', (await page.getAttribute('.saved', 'aria-label')) === 'Enregistré')
    await page.waitForSelector('.saved', { state: 'detached', timeout: 5000 })
    check('saved mark gone after 2 s', true)
    check('after a save: settings reloaded', (await commands(page)).filter((c) => c === 'get_settings').length === 4)

    await page.click('.swatch >> nth=2')
    await waitCalls(page, 'save_settings', 3)
    check('a swatch stores its colour', (await lastSaved(page)).accent === '#10b981')
    const accent = await page.evaluate(() => document.documentElement.style.getPropertyValue('--accent'))
    check('the accent shows', accent === '#10b981', accent)

    await page.selectOption('select >> nth=0', 'light')
    await waitCalls(page, 'save_settings', 4)
    check(
      'light theme previewed and stored',
      (await lastSaved(page)).theme === 'light' &&
        (await page.evaluate(() => document.documentElement.dataset.theme)) === 'light',
    )
    await page.selectOption('select >> nth=0', '')
    await waitCalls(page, 'save_settings', 5)
    check('Sombre (défaut) stores a null theme', (await lastSaved(page)).theme === null)

    const pairs = [
      ['Vérifier les mises à jour automatiquement', true, 'auto_update', false],
      ['Surveiller les dossiers', true, 'disable_watch', true],
      ['Réduire dans la barre système', false, 'close_to_tray', true],
      ['cold boot', false, 'android_cold_boot', true],
      ['Scanner automatiquement au démarrage', false, 'auto_scan', true],
    ]
    for (const [label, shown, key, stored] of pairs) {
      const box = checkbox(page, label)
      check(`box ${label} shown ${shown}`, (await box.isChecked()) === shown)
      const before = (await callsOf(page, 'save_settings')).length
      await box.click()
      await waitCalls(page, 'save_settings', before + 1)
      check(
        `box ${label} stores ${key}=${stored}`,
        (await lastSaved(page))[key] === stored,
        JSON.stringify((await lastSaved(page))[key]),
      )
    }

    await page.fill('.minutes', '30')
    await page.locator('.minutes').dispatchEvent('change')
    await page.waitForFunction(
      () => window.__calls.filter((c) => c.cmd === 'save_settings').at(-1).args.settings.auto_scan_minutes === 30,
    )
    check('minutes stored as a number', true)

    await answer(page, 'plugin:dialog|message', 'OK')
    await page.click('button:has-text("Rechercher une mise à jour")')
    await waitCalls(page, 'plugin:dialog|message', 1)
    check(
      'manual update check says it is up to date',
      (await callsOf(page, 'plugin:dialog|message'))[0].message === 'Kestrova est à jour.',
    )
    // A failed check names its reason once.
    const failures = [
      ["Couldn't resolve host name", "Vérification impossible : Couldn't resolve host name"],
      ['Manifeste de mise à jour incomplet', 'Vérification impossible : Manifeste de mise à jour incomplet'],
    ]
    for (const [index, [reason, shown]] of failures.entries()) {
      await answer(page, 'plugin:updater|check', { error: reason })
      await waitBetweenPresses(page)
      await page.click('button:has-text("Rechercher une mise à jour")')
      await waitCalls(page, 'plugin:dialog|message', 2 + index)
      const told = (await callsOf(page, 'plugin:dialog|message'))[1 + index]
      check(
        `failed check: ${shown}`,
        told.message === shown && told.title === 'Mise à jour' && told.kind === 'error',
        JSON.stringify(told),
      )
    }

    await page.selectOption('select >> nth=1', 'en')
    await page.waitForSelector('h3:has-text("Appearance")')
    check('English at once', (await page.textContent('.save')) === 'Save')

    const logged = JSON.stringify(await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'log_client_error')))
    check('secret never reaches the log', !logged.includes(SECRET) && !consoleLines.some((l) => l.includes(SECRET)))
    await context.close()
  },

  async 'bad input: numbers keep what was typed, a stored bad accent is named'() {
    const { page, context } = await openSettings({
      get_settings: { folders: [], accent: 'red', auto_scan_minutes: 5, backup_keep: 10 },
    })
    check(
      'bad accent named',
      (await page.textContent('.problem')) ===
        "Couleur d'accentuation enregistrée invalide (« red ») : la couleur par défaut s'applique.",
    )
    check(
      'the default swatch shows as chosen',
      (await page.getAttribute('.swatch >> nth=0', 'aria-checked')) === 'true',
    )
    check('no folder text', await page.isVisible('text=Aucun dossier configuré.'))
    check('no stored language selects no option', (await page.$eval('select >> nth=1', (s) => s.selectedIndex)) === -1)

    const cases = [
      [
        '.minutes',
        '-3',
        'Re-scanner toutes les (minutes, 0 = jamais) : nombre entier positif ou nul attendu (« -3 »).',
      ],
      [
        '.minutes',
        '1.5',
        'Re-scanner toutes les (minutes, 0 = jamais) : nombre entier positif ou nul attendu (« 1.5 »).',
      ],
      [
        '.minutes',
        '99999999999',
        'Re-scanner toutes les (minutes, 0 = jamais) : nombre entier positif ou nul attendu (« 99999999999 »).',
      ],
      ['.keep', '-1', 'Nombre de sauvegardes conservées : nombre entier positif ou nul attendu (« -1 »).'],
    ]
    for (const [field, typed, message] of cases) {
      await page.fill(field, typed)
      await page.locator(field).dispatchEvent('change')
      await waitToast(page, message)
      check(`${field} "${typed}": kept as typed`, (await page.inputValue(field)) === typed)
      check(
        `${field} "${typed}": said under the field`,
        (await page.$$eval('[role=alert].problem', (items) => items.map((i) => i.textContent))).includes(message),
      )
      check(`${field} "${typed}": nothing sent`, (await callsOf(page, 'save_settings')).length === 0)
      await page.fill(field, field === '.minutes' ? '5' : '10')
    }
    // A box ticked beside a refused number is stored on its own; the number stays refused.
    const keepProblem = 'Nombre de sauvegardes conservées : nombre entier positif ou nul attendu (« 2.5 »).'
    await page.fill('.keep', '2.5')
    await page.locator('.keep').dispatchEvent('change')
    await waitToast(page, keepProblem)
    await checkbox(page, 'Lancer les jeux en plein écran').check()
    await waitCalls(page, 'save_settings', 1)
    check(
      'the box is stored alone',
      same(await lastSaved(page), { fullscreen: true }) &&
        (await stored(page)).fullscreen === true &&
        (await stored(page)).backup_keep === 10,
      JSON.stringify(await lastSaved(page)),
    )
    check(
      '… shown ticked, the refused number still shown with its reason',
      (await checkbox(page, 'Lancer les jeux en plein écran').isChecked()) &&
        (await page.inputValue('.keep')) === '2.5' &&
        (await page.$$eval('[role=alert].problem', (items) => items.map((i) => i.textContent))).includes(keepProblem),
    )
    await page.fill('.keep', '3')
    await page.locator('.keep').dispatchEvent('change')
    await waitCalls(page, 'save_settings', 2)
    check(
      'corrected: the number saves alone',
      same(await lastSaved(page), { backup_keep: 3 }) && (await stored(page)).fullscreen === true,
    )

    // A field emptied again means absent, as before anything was typed: the backend's default.
    // Every later save goes through.
    for (const [field, key, box] of [
      ['.minutes', 'auto_scan_minutes', 'Surveiller les dossiers'],
      ['.keep', 'backup_keep', 'cold boot'],
    ]) {
      const saves = (await callsOf(page, 'save_settings')).length
      await page.fill(field, '')
      await page.locator(field).dispatchEvent('change')
      await waitCalls(page, 'save_settings', saves + 1)
      check(
        `${field} emptied: saved absent, nothing refused`,
        (await lastSaved(page))[key] === null && !(await page.isVisible('[role=alert].problem')),
        JSON.stringify(await lastSaved(page)),
      )
      await checkbox(page, box).click()
      await waitCalls(page, 'save_settings', saves + 2)
      check(
        `${field} emptied: a later save goes through`,
        !(key in (await lastSaved(page))) &&
          (await stored(page))[key] === null &&
          (await page.inputValue(field)) === '',
      )
    }

    // A save the backend refuses: the page shows what is stored, never a change that is not.
    await answer(page, 'save_settings', { error: 'Impossible d’écrire settings.json : disque plein' })
    await page.fill('.minutes', '45')
    await page.locator('.minutes').dispatchEvent('change')
    await waitToast(page, 'Impossible d’écrire settings.json : disque plein')
    check('a refused number shows the stored value again', (await page.inputValue('.minutes')) === '')
    const saves = (await callsOf(page, 'save_settings')).length
    await checkbox(page, 'Réduire dans la barre système').click()
    await waitCalls(page, 'save_settings', saves + 1)
    await page.waitForFunction(
      () =>
        [...document.querySelectorAll('label.check')]
          .find((l) => l.textContent.includes('Réduire dans la barre système'))
          .querySelector('input').checked === false,
    )
    check('a refused box shows unticked again', same(await lastFields(page), ['close_to_tray']))
    await page.selectOption('select >> nth=0', 'light')
    await waitCalls(page, 'save_settings', saves + 2)
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
    check('a refused theme is no longer shown', (await page.inputValue('select >> nth=0')) === '')
    await context.close()
  },

  async 'a page left by a shortcut saves the number still in its field, or says why not'() {
    const { page, context } = await openSettings({
      get_settings: { folders: ['/jeux'], auto_scan_minutes: null, backup_keep: null },
    })
    // On AZERTY the digit row gives "&", "é", … without Shift: the page is chosen by the key's place.
    const azerty = (key, code) => () =>
      page.evaluate(
        ([k, c]) =>
          document.activeElement.dispatchEvent(
            new KeyboardEvent('keydown', { key: k, code: c, ctrlKey: true, bubbles: true, cancelable: true }),
          ),
        [key, code],
      )
    const cases = [
      ['Ctrl+1', '.minutes', '7', () => page.keyboard.press('Control+1'), 'Bibliothèque', ['auto_scan_minutes', 7]],
      ['AZERTY Ctrl+é', '.keep', '3', azerty('é', 'Digit2'), 'Systèmes et émulateurs', ['backup_keep', 3]],
      ['AZERTY Ctrl+&', '.keep', '-1', azerty('&', 'Digit1'), 'Bibliothèque', null],
    ]
    for (const [name, field, typed, press, reached, stored] of cases) {
      if (!(await page.isVisible(field))) {
        await page.click('.side .nav-item:has-text("Paramètres")')
        await page.waitForSelector(field)
      }
      const saves = (await callsOf(page, 'save_settings')).length
      await page.fill(field, typed)
      await press()
      await page.waitForFunction((title) => document.querySelector('.main h2')?.textContent.trim() === title, reached)
      check(`${name}: the page changed`, !(await page.isVisible(field)))
      if (stored) {
        await waitCalls(page, 'save_settings', saves + 1)
        check(
          `${name}: ${typed} saved`,
          (await lastSaved(page))[stored[0]] === stored[1],
          JSON.stringify(await lastSaved(page)),
        )
      } else {
        await waitToast(page, 'Nombre de sauvegardes conservées : nombre entier positif ou nul attendu (« -1 »).')
        check(`${name}: a refused value is not sent`, (await callsOf(page, 'save_settings')).length === saves)
      }
    }
    await context.close()
  },

  // Typed key by key, text that the page would write otherwise ("1e3" for 1000) stays as typed
  // until the field is left: WebKit fires no change event for a field whose text the page wrote
  // over while it was typed in, and the caret the write puts at the end takes the next key there
  // ("1e3" written as "1000", then "10000" for "1e30").
  async 'a number typed as 1e3 is kept as typed and stored as the number it stands for, however the field is left'() {
    const { page, context } = await openSettings({
      get_settings: { folders: ['/jeux'], auto_scan_minutes: null, backup_keep: null },
    })
    const ctrl1 = ['Ctrl+1', () => page.keyboard.press('Control+1')]
    const tab = ['Tab', () => page.keyboard.press('Tab')]
    const tooLarge = [
      '1e+30',
      'Re-scanner toutes les (minutes, 0 = jamais) : nombre entier positif ou nul attendu (« 1e+30 »).',
    ]
    const cases = [
      ['.minutes', 'auto_scan_minutes', '1e3', ctrl1, 1000],
      ['.minutes', 'auto_scan_minutes', '2e1', tab, 20],
      ['.keep', 'backup_keep', '3e1', ctrl1, 30],
      ['.keep', 'backup_keep', '4.0', tab, 4],
      ['.minutes', 'auto_scan_minutes', '1e30', tab, tooLarge],
    ]
    for (const [field, key, typed, [way, leave], outcome] of cases) {
      const name = `${field} "${typed}", then ${way}`
      if (!(await page.isVisible(field))) {
        await page.click('.side .nav-item:has-text("Paramètres")')
        await page.waitForSelector(field)
      }
      await page.fill(field, '')
      await page.locator(field).dispatchEvent('change')
      await page.waitForFunction((k) => window.__answers.get_settings?.[k] == null, key)
      const saves = (await callsOf(page, 'save_settings')).length
      await page.focus(field)
      await page.keyboard.type(typed)
      check(`${name}: shown as typed`, (await page.inputValue(field)) === typed, await page.inputValue(field))
      await leave()
      if (typeof outcome === 'number') {
        await waitCalls(page, 'save_settings', saves + 1)
        check(
          `${name}: ${outcome} stored`,
          (await stored(page))[key] === outcome,
          JSON.stringify(await lastSaved(page)),
        )
        if (way === 'Tab')
          check(`${name}: shown as stored once left`, (await page.inputValue(field)) === String(outcome))
      } else {
        const [shown, message] = outcome
        await waitToast(page, message)
        check(`${name}: refused, nothing sent`, (await callsOf(page, 'save_settings')).length === saves)
        check(
          `${name}: shown as the number the message names`,
          (await page.inputValue(field)) === shown,
          await page.inputValue(field),
        )
      }
    }
    await context.close()
  },

  // Text that stands for no number gives the field an empty value (its validity's badInput says
  // why): typed into an emptied field, it changes no value, and the browser fires no change event
  // when the field is left. Chromium takes "--5", "1e" or "+" (letters it drops): each is refused
  // with a message quoting it, however the field is left, and stays in the field; nothing is sent.
  async 'text that stands for no number is refused, quoted, however the field is left'() {
    const { page, context } = await openSettings({
      get_settings: { folders: ['/jeux'], auto_scan_minutes: null, backup_keep: 5 },
    })
    const minutes = ['.minutes', 'Re-scanner toutes les (minutes, 0 = jamais)']
    const keep = ['.keep', 'Nombre de sauvegardes conservées']
    const tab = ['Tab', () => page.keyboard.press('Tab'), true]
    const palette = async () => {
      await page.keyboard.press('Control+k')
      await page.click('.palette li:has-text("Bibliothèque")')
    }
    const cases = [
      [minutes, '--5', tab],
      [minutes, '1e', ['Ctrl+1', () => page.keyboard.press('Control+1'), false]],
      [minutes, '+', ['the sidebar', () => page.click('.side .nav-item:has-text("Bibliothèque")'), false]],
      [minutes, '1-', ['the palette', palette, false]],
      [minutes, '--', ['the window closing', () => page.evaluate(() => window.__KESTROVA_BEFORE_CLOSE__()), true]],
      // The stored 5 replaced: the browser's own change event, and still one message.
      [keep, '2-', tab],
    ]
    for (const [[field, label], typed, [way, leave, stays]] of cases) {
      const name = `${field} "${typed}", then ${way}`
      const message = `${label} : nombre entier positif ou nul attendu (« ${typed} »).`
      if (!(await page.isVisible(field))) {
        await page.click('.side .nav-item:has-text("Paramètres")')
        await page.waitForSelector(field)
      }
      const saves = (await callsOf(page, 'save_settings')).length
      await page.focus(field)
      await page.keyboard.press('Control+a')
      await page.keyboard.type(typed)
      const problems = () => page.$$eval('[role=alert].problem', (items) => items.map((i) => i.textContent))
      check(`${name}: quoted under the field as typed`, (await problems()).includes(message), await problems())
      await leave()
      await waitToast(page, message)
      await page.waitForTimeout(200)
      check(
        `${name}: refused once, nothing sent`,
        (await toastTexts(page)).filter((text) => text === message).length === 1 &&
          (await callsOf(page, 'save_settings')).length === saves,
        JSON.stringify(await toastTexts(page)),
      )
      if (stays)
        check(
          `${name}: the text stays in the field, with its message`,
          (await page.$eval(field, (input) => input.validity.badInput)) && (await problems()).includes(message),
        )
    }
    check(
      'nothing stored, and nothing called empty',
      (await callsOf(page, 'save_settings')).length === 0 &&
        !(await toastTexts(page)).some((text) => text.includes('champ vide')),
    )
    await context.close()

    const english = await openSettings({ get_settings: { folders: ['/jeux'], language: 'en' } })
    await english.page.focus('.minutes')
    await english.page.keyboard.type('--5')
    await english.page.keyboard.press('Tab')
    await waitToast(
      english.page,
      'Re-scan every (minutes, 0 = never): a whole number of 0 or more is expected ("--5").',
    )
    check('in English too', (await callsOf(english.page, 'save_settings')).length === 0)
    await english.context.close()
  },

  async 'folders: added once, removed by position, saved without the mark'() {
    const { page, context } = await openSettings({
      get_settings: { folders: ['/jeux', '/roms'] },
      'plugin:dialog|open': '/jeux',
    })
    await page.click('button:has-text("Ajouter un dossier")')
    await waitCalls(page, 'plugin:dialog|open', 1)
    const options = (await callsOf(page, 'plugin:dialog|open'))[0].options
    check('a folder picker', options.directory === true && options.multiple === false)
    await page.waitForTimeout(100)
    check('a folder already listed is not added', (await callsOf(page, 'save_settings')).length === 0)
    await answer(page, 'plugin:dialog|open', '/jeux/ds')
    await waitBetweenPresses(page)
    await page.click('button:has-text("Ajouter un dossier")')
    await waitCalls(page, 'save_settings', 1)
    check(
      'new folder appended and saved',
      JSON.stringify((await lastSaved(page)).folders) === JSON.stringify(['/jeux', '/roms', '/jeux/ds']),
    )
    check(
      'shown in the list',
      JSON.stringify(await page.$$eval('.folder-path', (i) => i.slice(0, 3).map((x) => x.textContent))) ===
        JSON.stringify(['/jeux', '/roms', '/jeux/ds']),
    )
    check('no saved mark for folders', !(await page.isVisible('.saved')))
    await page.click('.folders li >> nth=1 >> button:has-text("Retirer")')
    await waitCalls(page, 'save_settings', 2)
    check(
      'removed by position',
      JSON.stringify((await lastSaved(page)).folders) === JSON.stringify(['/jeux', '/jeux/ds']),
    )
    await answer(page, 'plugin:dialog|open', null)
    await waitBetweenPresses(page)
    await page.click('button:has-text("Ajouter un dossier")')
    await page.waitForTimeout(100)
    check('a cancelled picker does nothing', (await callsOf(page, 'save_settings')).length === 2)
    await context.close()
  },

  // Folders added while the page is open (a drop on the window, kestrova-cmd in a terminal) show
  // in its list, and the page's own saves keep them.
  async 'a folder added elsewhere shows on the open page and is kept by its saves'() {
    const { page, context } = await openSettings({
      get_settings: { folders: ['/jeux'], fullscreen: false },
      add_library_path: '/déposé',
      scan_library: { added: 0, known: 0, missing_files: 0, missing_folders: [] },
    })
    const shown = () => page.$$eval('.folders:not(.backups) .folder-path', (items) => items.map((i) => i.textContent))
    const listed = (folder) =>
      page.waitForFunction(
        (f) => [...document.querySelectorAll('.folders:not(.backups) .folder-path')].some((p) => p.textContent === f),
        folder,
      )

    await answer(page, 'get_settings', { folders: ['/jeux', '/déposé'], fullscreen: false })
    await page.evaluate(() => window.__emit('kestrova://drag-drop', { type: 'drop', paths: ['/déposé'] }))
    await waitToast(page, 'Dossier ajouté : /déposé')
    await listed('/déposé')
    check('a folder dropped on the window shows in the list', same(await shown(), ['/jeux', '/déposé']))

    // From a terminal nothing tells the window: a credential typed meanwhile stays as typed, the
    // box ticked is stored alone, the folder stays stored and shows once the save reads it back.
    await answer(page, 'get_settings', { folders: ['/jeux', '/déposé', '/terminal'], fullscreen: false })
    await page.fill('.meta input >> nth=0', 'typed-id')
    await checkbox(page, 'Lancer les jeux en plein écran').check()
    await waitCalls(page, 'save_settings', 2)
    const changed = [...new Set((await callsOf(page, 'save_settings')).flatMap((call) => call.fields))].sort()
    check(
      'the saves send what the page changed: the credential as it is left, then the box',
      same(changed, ['fullscreen', 'igdb_client_id']),
      JSON.stringify(changed),
    )
    check(
      'the folder added from the terminal is still stored',
      same((await stored(page)).folders, ['/jeux', '/déposé', '/terminal']),
    )
    await listed('/terminal')
    check('… and shows', same(await shown(), ['/jeux', '/déposé', '/terminal']))

    // Back to the window after it was left: the page looks again, and keeps an edit not yet saved.
    await page.fill('.meta input >> nth=2', 'tgdb-typed')
    await answer(page, 'get_settings', {
      ...(await stored(page)),
      folders: ['/jeux', '/déposé', '/terminal', '/retour'],
    })
    await page.evaluate(() => {
      window.dispatchEvent(new Event('blur'))
      window.dispatchEvent(new Event('focus'))
    })
    await listed('/retour')
    check(
      'coming back to the window shows a folder added meanwhile',
      (await page.inputValue('.meta input >> nth=2')) === 'tgdb-typed',
    )

    // A removal on the page removes that folder from the list as stored now.
    await answer(page, 'get_settings', {
      ...(await stored(page)),
      folders: ['/jeux', '/déposé', '/terminal', '/retour', '/dernier'],
    })
    await page.click('.folders li >> nth=0 >> button:has-text("Retirer")')
    // The press also leaves the typed credential, which saves itself.
    await waitCalls(page, 'save_settings', 4)
    const removal = (await callsOf(page, 'save_settings')).find((call) => call.fields.includes('folders'))
    check(
      'a removal keeps the folders added elsewhere',
      same(removal?.settings.folders, ['/déposé', '/terminal', '/retour', '/dernier']),
      JSON.stringify(removal),
    )
    await context.close()
  },

  async 'library tools: dialogs, counts, duplicates, covers again'() {
    const zelda = game(1, 'Zelda')
    const zeldaCopy = { ...game(2, 'Zelda'), path: '/jeux/copie/1.nds' }
    const { page, context } = await openSettings({
      list_games: [zelda, zeldaCopy],
      'plugin:dialog|save': null,
      'plugin:dialog|open': '/tmp/bibli.json',
      export_library: 12,
      import_library: 3,
      export_csv: 12,
      cleanup_missing: 2,
      unhide_all_games: 4,
      find_duplicates: [[zelda, zeldaCopy]],
      hide_game: null,
      reset_metadata: null,
      enrich_missing_metadata: { error: 'IGDB injoignable' },
    })
    await page.click('button:has-text("Exporter la bibliothèque")')
    await waitCalls(page, 'plugin:dialog|save', 1)
    await page.waitForTimeout(100)
    check('cancelled export writes nothing', (await callsOf(page, 'export_library')).length === 0)
    const saveOptions = (await callsOf(page, 'plugin:dialog|save'))[0].options
    check(
      'export dialog',
      saveOptions.defaultPath === 'kestrova-library.json' &&
        JSON.stringify(saveOptions.filters) === '[{"name":"JSON","extensions":["json"]}]',
    )

    await answer(page, 'plugin:dialog|save', '/tmp/bibli.json')
    await waitBetweenPresses(page)
    await page.click('button:has-text("Exporter la bibliothèque")')
    await waitToast(page, '12 jeu(x) exporté(s).')
    check('export path', (await callsOf(page, 'export_library'))[0].path === '/tmp/bibli.json')

    await page.click('button:has-text("Exporter en CSV")')
    await waitCalls(page, 'export_csv', 1)
    check(
      'CSV dialog',
      (await callsOf(page, 'plugin:dialog|save'))[2].options.defaultPath === 'kestrova-library.csv' &&
        (await callsOf(page, 'plugin:dialog|save'))[2].options.filters[0].name === 'CSV',
    )

    const loads = async () => (await commands(page)).filter((c) => c === 'library_stats').length
    for (const [button, toast, reload] of [
      ['Importer une bibliothèque', '3 jeu(x) importé(s).', 2],
      ['Retirer les jeux introuvables', '2 entrée(s) retirée(s).', 3],
      ['Restaurer les jeux retirés', '4 jeu(x) restauré(s).', 4],
    ]) {
      await page.click(`button:has-text("${button}")`)
      await waitToast(page, toast)
      await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'library_stats').length === n, reload)
      check(`${button}: toast and page load`, (await loads()) === reload)
    }
    const importDialog = (await callsOf(page, 'plugin:dialog|open'))[0].options
    check(
      'import dialog is a single JSON file',
      importDialog.directory === false && importDialog.multiple === false && importDialog.filters[0].name === 'JSON',
    )

    await page.click('button:has-text("Rechercher les doublons")')
    await page.waitForSelector('.dupe-group')
    const rows = await page.$$eval('.dupe .dupe-text', (items) => items.map((i) => i.textContent))
    check(
      'duplicate rows',
      JSON.stringify(rows) === JSON.stringify(['Zelda — /jeux/1.nds', 'Zelda — /jeux/copie/1.nds']),
      rows.join('|'),
    )
    await answer(page, 'find_duplicates', [])
    await page.click('.dupe >> nth=1 >> button')
    await page.waitForSelector('text=Aucun doublon trouvé.')
    check(
      'remove hides that game and searches again',
      (await callsOf(page, 'hide_game'))[0].gameId === 2 && (await callsOf(page, 'find_duplicates')).length === 2,
    )

    await page.click('button:has-text("Retélécharger toutes les jaquettes")')
    await waitToast(page, 'IGDB injoignable')
    check(
      'covers again: reset for every game then enrich',
      (await callsOf(page, 'reset_metadata'))[0].gameId === null &&
        (await callsOf(page, 'enrich_missing_metadata')).length >= 1,
    )

    await answer(page, 'export_library', { error: 'Permission refusée : /tmp/bibli.json' })
    await page.click('button:has-text("Exporter la bibliothèque")')
    await waitToast(page, 'Permission refusée : /tmp/bibli.json')
    check('a failed tool shows its error', (await page.$$('.toast-error')).length >= 1)
    await context.close()
  },

  async 'backups: restore takes two clicks on the same row'() {
    const { page, context } = await openSettings({ restore_backup: 4, delete_backup: null, create_backup: 2 })
    const rows = await page.$$eval('.backups li .folder-path', (items) => items.map((i) => i.textContent))
    check(
      'backup rows with sizes',
      JSON.stringify(rows) === JSON.stringify(['kestrova-saves-a.zip · 2.0 Ko', 'kestrova-saves-b.zip · 4.0 Ko']),
      rows.join('|'),
    )
    const restoreButton = (n) => page.locator('.backups li').nth(n).locator('button').first()
    await restoreButton(0).click()
    check(
      'first click asks',
      (await restoreButton(0).textContent()).trim() === 'Confirmer' &&
        (await page.textContent('.confirm')) === 'Restaurer ? Les fichiers actuels sont conservés en .kestrova-bak.',
    )
    await restoreButton(1).click()
    check(
      'a click on another row moves the question',
      (await restoreButton(0).textContent()).trim() === 'Restaurer' &&
        (await restoreButton(1).textContent()).trim() === 'Confirmer',
    )
    check('nothing restored yet', (await callsOf(page, 'restore_backup')).length === 0)
    await waitBetweenPresses(page)
    await restoreButton(1).click()
    await waitToast(page, '4 fichier(s) restauré(s).')
    check(
      'second click restores that one',
      (await callsOf(page, 'restore_backup'))[0].name === 'kestrova-saves-b.zip' && !(await page.isVisible('.confirm')),
    )

    await answer(page, 'list_backups', [])
    await page.locator('.backups li').nth(0).locator('button:has-text("Retirer")').click()
    await page.waitForSelector('text=Aucune sauvegarde.')
    check(
      'remove without confirmation, then the list again',
      (await callsOf(page, 'delete_backup'))[0].name === 'kestrova-saves-a.zip',
    )

    await page.click('button:has-text("Sauvegarder maintenant")')
    await waitToast(page, 'Sauvegarde créée : 2 fichier(s).')
    await answer(page, 'create_backup', { error: 'Aucun fichier de sauvegarde trouvé' })
    await waitBetweenPresses(page)
    await page.click('button:has-text("Sauvegarder maintenant")')
    await waitToast(page, 'Aucun fichier de sauvegarde trouvé')
    check('backup failure shown', true)
    await context.close()
  },

  // The page's own gate, with a real mouse and keyboard: the second press of the gesture finds
  // a button that changed or a row that moved up, and does nothing. The presses follow each
  // other as fast as the browser takes them: on a loaded machine a pause between them could
  // outlast the gesture (the window's drive makes them 120 ms apart inside the driver).
  async 'backups: a double click or a double Enter is one press'() {
    const doubleClick = async (page, button) => {
      await button.scrollIntoViewIfNeeded()
      const box = await button.boundingBox()
      const [x, y] = [box.x + box.width / 2, box.y + box.height / 2]
      await page.mouse.click(x, y)
      await secondClick(page)
    }
    const doubleEnter = async (page, button) => {
      // A focus given by a script soon after a press would be the program's, as if that press had
      // moved it: the button would wait its first second.
      await waitBetweenPresses(page)
      await button.focus()
      await page.keyboard.press('Enter')
      await page.keyboard.press('Enter')
    }
    for (const [way, press] of [
      ['a double click', doubleClick],
      ['a double Enter', doubleEnter],
    ]) {
      const { page, context } = await openSettings({ restore_backup: 1, delete_backup: null, create_backup: 1 })
      const firstRow = page.locator('.backups li').nth(0)
      await press(page, page.locator('button:has-text("Sauvegarder maintenant")'))
      await waitToast(page, 'Sauvegarde créée : 1 fichier(s).')
      await waitBetweenPresses(page)
      // Counted before the toasts go.
      const made = (await toastTexts(page)).filter((text) => text.startsWith('Sauvegarde créée')).length
      await press(page, firstRow.locator('button').first())
      await waitBetweenPresses(page)
      await answer(page, 'list_backups', [PAGE.list_backups[1]])
      await press(page, firstRow.locator('button:has-text("Retirer")'))
      await page.waitForFunction(() => document.querySelectorAll('.backups li').length === 1)
      await waitBetweenPresses(page)
      check(
        `${way}: one archive made and said once`,
        (await callsOf(page, 'create_backup')).length === 1 && made === 1,
        String(made),
      )
      check(
        `${way}: the restore only asks`,
        (await callsOf(page, 'restore_backup')).length === 0 && (await page.isVisible('.confirm')),
      )
      check(
        `${way}: its own row removed, not the one that moved up`,
        JSON.stringify(await callsOf(page, 'delete_backup')) === JSON.stringify([{ name: 'kestrova-saves-a.zip' }]) &&
          (await page.$$('.toast-error')).length === 0,
        JSON.stringify(await callsOf(page, 'delete_backup')),
      )
      await context.close()
    }
  },

  // Three clicks 300 ms apart, counted by the browser as one triple click: the third comes after
  // the gate's time from the first, yet still belongs to the gesture.
  async 'backups: a triple click is one press, in both languages'() {
    for (const [language, restore, confirm] of [
      ['fr', 'Restaurer', 'Confirmer'],
      ['en', 'Restore', 'Confirm'],
    ]) {
      const { page, context } = await openSettings({
        get_settings: { ...PAGE.get_settings, language },
        restore_backup: 1,
        create_backup: 1,
      })
      const restoreButton = page.locator('.backups li').nth(0).locator('button').first()
      check(`${language}: the row offers to restore`, (await restoreButton.textContent()).trim() === restore)
      await clickInARow(page, restoreButton, 3, 300)
      await page.waitForTimeout(300)
      check(
        `${language}: a triple click on ${restore} only asks`,
        (await callsOf(page, 'restore_backup')).length === 0 && (await restoreButton.textContent()).trim() === confirm,
        `${(await callsOf(page, 'restore_backup')).length} restore(s)`,
      )
      await waitBetweenPresses(page)
      await clickInARow(page, page.locator('.backup-row .btn-primary'), 3, 300)
      await page.waitForTimeout(300)
      check(
        `${language}: a triple click on the backup button makes one archive`,
        (await callsOf(page, 'create_backup')).length === 1,
        `${(await callsOf(page, 'create_backup')).length} archive(s)`,
      )
      await context.close()
    }
  },

  // Bursts of clicks slower than a multi-click, as an impatient hand makes them: the
  // confirmation the first click put in place, and the row that slid up under the pointer, wait
  // their first second and take none of the clicks that follow (the row, when the shorter list
  // leaves it there; else the page around it); a click of its own later acts.
  async 'backups: a burst of clicks reaches nothing its first click revealed, in both languages'() {
    const rows = ['a', 'b', 'c', 'd'].map((letter, index) => ({
      name: `kestrova-saves-${letter}.zip`,
      size_bytes: 2048,
      created_at: index,
    }))
    for (const [language, confirm] of [
      ['fr', 'Confirmer'],
      ['en', 'Confirm'],
    ]) {
      for (const gap of [150, 400, 600]) {
        const { page, context } = await openSettings({
          get_settings: { ...PAGE.get_settings, language },
          list_backups: rows,
          restore_backup: 1,
          delete_backup: null,
        })
        const row = (n) => page.locator('.backups li').nth(n)
        // When the clicks really came, for a failure's detail: a loaded machine spreads them.
        await page.evaluate(() =>
          window.addEventListener(
            'mousedown',
            (event) => (window.__downs ??= []).push(Math.round(event.timeStamp)),
            true,
          ),
        )
        const downs = () => page.evaluate(() => JSON.stringify(window.__downs))
        await clickInARow(page, row(0).locator('button').first(), 3, gap)
        await page.waitForTimeout(300)
        check(
          `${language}, three clicks ${gap} ms apart on the restore: it only asks, and shows it is not ready`,
          (await callsOf(page, 'restore_backup')).length === 0 &&
            (await row(0).locator('button').first().textContent()).trim() === confirm &&
            (await row(0).locator('button').first().getAttribute('aria-disabled')) === 'true',
          `${(await callsOf(page, 'restore_backup')).length} restore(s), clicks at ${await downs()}`,
        )
        await answer(page, 'list_backups', rows.slice(1))
        await clickInARow(page, row(0).locator('button').last(), 3, gap)
        await page.waitForTimeout(300)
        check(
          `${language}, three clicks ${gap} ms apart on a row's removal: that row only`,
          JSON.stringify(await callsOf(page, 'delete_backup')) === JSON.stringify([{ name: rows[0].name }]),
          `${JSON.stringify(await callsOf(page, 'delete_backup'))}, clicks at ${await downs()}`,
        )
        if (gap === 600) {
          await answer(page, 'list_backups', rows.slice(2))
          await waitBetweenPresses(page)
          await row(0).locator('button').last().click()
          await page.waitForTimeout(300)
          check(
            `${language}: a click of its own later removes the row that slid up`,
            (await callsOf(page, 'delete_backup')).at(-1)?.name === rows[1].name,
            `${JSON.stringify(await callsOf(page, 'delete_backup'))}, clicks at ${await downs()}`,
          )
        }
        await context.close()
      }
    }
  },

  async 'the log is text: markup and control characters are never rendered'() {
    const hostile = '<img src=x onerror="window.__xss=1"><b>gras</b>\u001b[31mrouge\u001b[0m\r\nfin\u0000\tok'
    const { page, context } = await openSettings({ get_log: hostile, clear_log: null })
    const shown = await page.$eval('.log', (log) => ({ text: log.textContent, elements: log.children.length }))
    check(
      'markup shown as text',
      shown.elements === 0 && shown.text.startsWith('<img src=x onerror="window.__xss=1"><b>gras</b>'),
      JSON.stringify(shown),
    )
    check(
      'control characters made visible',
      shown.text.endsWith('␛[31mrouge␛[0m\nfin␀\tok'),
      JSON.stringify(shown.text),
    )
    check('no script ran', (await page.evaluate(() => window.__xss)) === undefined)
    check(
      'hints under the log',
      (await page.textContent('.hints')).includes('Ctrl+F rechercher · Ctrl+R jeu au hasard · Échap fermer') &&
        (await page.textContent('.hints')).includes('Astuce : glisse un dossier'),
    )
    await answer(page, 'get_log', 'nouvelle ligne')
    await page.click('button:has-text("Actualiser")')
    await page.waitForFunction(() => document.querySelector('.log')?.textContent === 'nouvelle ligne')
    check('refresh asks 300 lines again', (await callsOf(page, 'get_log')).at(-1).lines === 300)
    await page.click('button:has-text("Vider")')
    await page.waitForSelector('text=Le journal est vide.')
    check('clear empties the box', (await callsOf(page, 'clear_log')).length === 1)
    await context.close()
  },

  async 'a failed load: banner, no saves, retry'() {
    const { page, context } = await openSettings({ library_stats: { error: 'base de données verrouillée' } })
    check(
      'banner with the text',
      (await page.textContent('.banner-error .banner-text')) === 'base de données verrouillée',
    )
    check('form shown under it, save disabled', (await page.isVisible('.swatch')) && (await page.isDisabled('.save')))
    await checkbox(page, 'Lancer les jeux en plein écran').check()
    await page.waitForTimeout(100)
    check('automatic saves skipped', (await callsOf(page, 'save_settings')).length === 0)
    await answer(page, 'library_stats', PAGE.library_stats)
    await page.click('button:has-text("Réessayer")')
    await page.waitForSelector('.banner-error', { state: 'detached' })
    check('retry loads and enables the save', !(await page.isDisabled('.save')))
    check(
      "… and the focus, its button gone, is on the page's heading",
      await page.evaluate(() => document.activeElement === document.querySelector('.main h2')),
    )
    await context.close()

    const failed = await openSettings({ get_settings: { folders: [] } })
    await answer(failed.page, 'get_settings', { error: 'settings.json illisible' })
    await failed.page.click('.side .nav-item:has-text("Bibliothèque")')
    await failed.page.click('.side .nav-item:has-text("Paramètres")')
    await failed.page.waitForSelector('.banner-error')
    check(
      'no settings: banner only',
      (await failed.page.textContent('.banner-text')) === 'settings.json illisible' &&
        !(await failed.page.isVisible('.swatch')),
    )
    await failed.context.close()
  },

  async 'credentials still in their field are saved when the page or the window is left'() {
    const { page, context } = await openSettings()
    const field = (label) => `.meta label:has-text("${label}") input`
    const cases = [
      ['IGDB Client ID', 'igdb_client_id', 'typed-id', 'Ctrl+1', () => page.keyboard.press('Control+1')],
      [
        'IGDB Client Secret',
        'igdb_client_secret',
        'typed-secret',
        'the window closing',
        () => page.evaluate(() => window.__KESTROVA_BEFORE_CLOSE__()),
      ],
      ['TheGamesDB API Key', 'thegamesdb_api_key', 'typed-key', 'Ctrl+1', () => page.keyboard.press('Control+1')],
    ]
    for (const [label, key, typed, way, leave] of cases) {
      if (!(await page.isVisible(field(label)))) {
        await page.click('.side .nav-item:has-text("Paramètres")')
        await page.waitForSelector(field(label))
      }
      const saves = (await callsOf(page, 'save_settings')).length
      await page.fill(field(label), typed)
      await leave()
      await waitCalls(page, 'save_settings', saves + 1)
      check(
        `${label}, then ${way}: stored`,
        (await lastSaved(page))?.[key] === typed,
        JSON.stringify(await lastSaved(page)),
      )
    }
    await context.close()
  },

  // The keyboard's own repeat, as a key held down sends it: the first keydown arms the restore,
  // the repeats that follow confirm nothing.
  async 'Enter held on Restaurer asks once and restores nothing'() {
    const { page, context } = await openSettings({ restore_backup: 1 })
    const restore = page.locator('.backups li').nth(0).locator('button').first()
    // A focus given by a script soon after the page's opening click would be the program's.
    await waitBetweenPresses(page)
    await restore.focus()
    await page.keyboard.down('Enter')
    for (let repeat = 0; repeat < 12; repeat += 1) {
      await page.waitForTimeout(40)
      await page.keyboard.down('Enter')
    }
    await page.keyboard.up('Enter')
    await page.waitForTimeout(300)
    check(
      'held: the restore only asks',
      (await callsOf(page, 'restore_backup')).length === 0 && (await restore.textContent()).trim() === 'Confirmer',
    )
    await waitBetweenPresses(page)
    await page.keyboard.press('Enter')
    await waitToast(page, '1 fichier(s) restauré(s).')
    check('a press of its own then confirms', (await callsOf(page, 'restore_backup')).length === 1)
    await context.close()
  },

  // The welcome's start opens this page: a double click's second click lands on whatever the
  // settings page shows where "Commencer" was, and presses nothing there.
  async "a double click on the welcome's Commencer presses nothing on the page it opens"() {
    const context = await browser.newContext({ viewport: { width: 1180, height: 760 }, locale: 'fr-FR' })
    const page = await context.newPage()
    page.on('pageerror', (error) => check('no page error', false, String(error)))
    await page.addInitScript(installBridge, {
      answers: {
        ...PAGE,
        get_settings: { folders: [] },
        apply_detected_engines: [{ system: 'ds' }],
        install_engine: null,
      },
    })
    await page.goto(`${server.origin}/`)
    const start = page.locator('.welcome-overlay button:has-text("Commencer")')
    await start.waitFor()
    const box = await start.boundingBox()
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2]
    await page.mouse.click(x, y)
    await page.waitForFunction(
      () =>
        document.querySelector('.main h2')?.textContent.trim() === 'Paramètres' &&
        document.querySelector('label.check'),
    )
    const under = await page.evaluate(
      ([px, py]) => document.elementFromPoint(px, py)?.closest('label, button')?.textContent.trim(),
      [x, y],
    )
    await secondClick(page)
    await page.waitForTimeout(300)
    check(
      'the second click pressed nothing on the settings page',
      (await callsOf(page, 'save_settings')).length === 0,
      `under the pointer: ${under}; saved ${JSON.stringify(await callsOf(page, 'save_settings'))}`,
    )
    check('… where a control lies under the pointer', Boolean(under), String(under))
    await context.close()
  },
}

await runScenarios(scenarios, async () => {
  await browser.close()
  server.close()
})
