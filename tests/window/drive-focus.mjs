// The keyboard's focus in the real window after the actions that used to drop it on the page's
// body: the welcome's two buttons, page changes by shortcut, palette (also over the welcome and
// over the sheet) and system card, buttons that work for a while ("Commencer", "Tout
// installer", "Installer automatiquement", "Rechercher une mise à jour", "Scanner les
// dossiers"), a message that goes by itself, and in a game's sheet "Jouer" and "Arrêter", a
// tag's ×, a rename and a removal; a card given the focus back when its sheet closes comes into
// view. After each, the focus must be on the expected control, drawn and inside the window.
// Online services are a server on 127.0.0.1 that answers slowly and has nothing; the emulator is
// a stand-in that runs until it is stopped.
// usage: node drive-focus.mjs KESTROVA KESTROVA_CMD OUT_DIR
import { execFile } from 'node:child_process'
import { createServer } from 'node:http'
import { chmod, mkdir, writeFile } from 'node:fs/promises'
import { promisify } from 'node:util'
import { KEYS, betweenPresses, check, makeHome, runDrive, sleep } from './webdriver.mjs'

const [program, commandTool, outDir] = process.argv.slice(2)
const run = promisify(execFile)
const TAB = '\uE004'
const SPACE = '\uE00D'
const GAMES = 60

const home = await makeHome('kestrova-focus-')
const command = async (name, args, extra = []) =>
  JSON.parse(
    (await run(commandTool, [...extra, name, JSON.stringify(args ?? {})], { env: home.env })).stdout
      .trim()
      .split('\n')
      .at(-1),
  )

// Every service knows nothing. melonDS's release and the program's own update are slow to say
// so, long enough to see their buttons at work; the others answer at once.
const SLOW_MS = 3000
const server = createServer((request, response) => {
  const slow = request.url.includes('melonDS') || request.url.startsWith('/releases')
  setTimeout(
    () => {
      response.writeHead(404, { 'Content-Type': 'application/json' })
      response.end('{"message":"Not Found"}')
    },
    slow ? SLOW_MS : 50,
  )
})
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
const base = `http://127.0.0.1:${server.address().port}`
const endpoints = ['github', 'releases', 'twitch', 'igdb', 'igdb_images', 'thegamesdb', 'libretro'].flatMap((name) => [
  '--endpoint',
  `${name}=${base}/${name}`,
])

// A folder of games and an emulator for their system, brought in only after the welcome, which
// shows while the library is empty.
const gamesDir = `${home.root}/jeux`
await mkdir(gamesDir, { recursive: true })
for (let i = 1; i <= GAMES; i += 1)
  await writeFile(`${gamesDir}/Jeu ${String(i).padStart(2, '0')}.gba`, Buffer.alloc(1024))
const emulator = `${home.root}/fake-mgba`
await writeFile(emulator, '#!/bin/sh\nsleep 60\n')
await chmod(emulator, 0o755)

// Where the focus is: not the body, drawn, inside the window and not covered by something else.
// `arguments[0]` is the selector the focused element should match, `arguments[1]` its text.
const FOCUS = `
  const e = document.activeElement
  if (!e || e === document.body) return { shown: false, expected: false, what: 'the body' }
  const r = e.getBoundingClientRect()
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
  const shown = r.width > 0 && r.height > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth && e.contains(hit)
  const text = (e.getAttribute('aria-label') || e.textContent || '').trim().replace(/\\s+/g, ' ')
  const expected = e.matches(arguments[0]) && (arguments[1] === null || text.startsWith(arguments[1]))
  return { shown, expected, busy: e.getAttribute('aria-busy') === 'true', what: e.tagName + '.' + e.className + ' «' + text.slice(0, 50) + '»' }`

await runDrive({ home, outDir, cleanup: () => server.close() }, async (start) => {
  await run(commandTool, ['--pick', emulator, 'pick_path', JSON.stringify({ field: 'gba' })], { env: home.env })
  const driver = await start(program, home.env, outDir, endpoints)
  const { run: script, waitFor, keys, type, screenshot } = driver

  // The focus may land a frame or an answer later: it is looked at until it is as expected.
  async function focusOn(step, selector, text = null, { busy = false } = {}) {
    const end = Date.now() + 5000
    let state
    for (;;) {
      state = await script(FOCUS, [selector, text])
      if ((state.shown && state.expected && state.busy === busy) || Date.now() > end) break
      await sleep(50)
    }
    check(
      `${step}: the focus is on ${text ?? selector}${busy ? ', busy' : ''}, in view`,
      state.shown && state.expected && state.busy === busy,
      JSON.stringify(state),
    )
  }
  const focus = (css) => script(`document.querySelector(${JSON.stringify(css)}).focus()`)
  const heading = 'main h2'
  const pageShown = (text) =>
    waitFor(`return document.querySelector('main h2')?.textContent.trim().startsWith(${JSON.stringify(text)})`, text)
  // Ctrl+K, `typed` in the palette's field and Enter, until the page whose heading starts with
  // `title` is shown.
  const choosePage = async (typed, title, palette) => {
    await keys(KEYS.control, 'k')
    await waitFor("return document.activeElement?.matches('.palette .field')", palette)
    await type('.palette .field', typed)
    await keys(KEYS.enter)
    await pageShown(title)
    // The next Enter is a press of its own, not the second of a double Enter.
    await betweenPresses()
  }
  // A script sent while the page changes may fail; it is asked again.
  async function reload() {
    await script('window.__oldPage = true; setTimeout(() => location.reload(), 0)')
    const end = Date.now() + 30000
    while (!(await script('return window.__oldPage !== true').catch(() => false))) {
      if (Date.now() > end) throw new Error('timed out waiting for the reload')
      await sleep(100)
    }
  }
  const idle = (css) =>
    waitFor(
      `const b = document.querySelector(${JSON.stringify(css)}); return b !== null && !b.hasAttribute('aria-busy')`,
      `${css} to finish`,
      60000,
    )

  // --- the welcome ----------------------------------------------------------------------------
  const welcome = () =>
    waitFor("return document.querySelector('.welcome .btn-primary') === document.activeElement", 'the welcome', 60000)
  await welcome()
  // A page chosen in the palette opened over the welcome changes the page behind it; the focus
  // goes back into the welcome, which still owns the keys.
  await choosePage('Manettes', 'Manettes', 'the palette over the welcome')
  await focusOn('a page chosen in the palette over the welcome', '.welcome .btn-primary', 'Commencer')
  await keys(KEYS.enter)
  // Its work asks for melonDS, slow to answer: meanwhile the button is busy and keeps the focus.
  await focusOn('Commencer, at work', '.welcome .btn-primary', 'Commencer', { busy: true })
  await waitFor("return document.querySelector('.welcome') === null", 'the welcome to close', 30000)
  await pageShown('Paramètres')
  await focusOn('Commencer', heading, 'Paramètres')
  await screenshot('after-start')

  await reload()
  await welcome()
  await keys(TAB)
  await keys(KEYS.enter)
  await waitFor("return document.querySelector('.welcome') === null", 'the welcome to close')
  await focusOn('Plus tard', heading, 'Bibliothèque')

  // --- page changes and the hub's and engine page's working buttons ---------------------------
  await keys(KEYS.control, '2')
  await pageShown('Systèmes')
  await focusOn('Ctrl+2', heading, 'Systèmes')

  await focus('.systems .install-all')
  await keys(KEYS.enter)
  await focusOn('Tout installer, at work', '.systems .install-all', null, { busy: true })
  await screenshot('install-all-at-work')
  await idle('.systems .install-all')
  await focusOn('Tout installer, done', '.systems .install-all', 'Tout installer')

  await script(
    "[...document.querySelectorAll('.systems .card')].find((c) => c.querySelector('.name').textContent === 'Nintendo DS').focus()",
  )
  await keys(KEYS.enter)
  await pageShown('Nintendo DS')
  await focusOn('Enter on a system card', heading, 'Nintendo DS')

  await waitFor("return document.querySelector('.engine .install') !== null", 'the engine page')
  await betweenPresses()
  await focus('.engine .install')
  await keys(KEYS.enter)
  await focusOn('Installer automatiquement, at work', '.engine .install', null, { busy: true })
  await idle('.engine .install')
  await focusOn('Installer automatiquement, done', '.engine .install', 'Installer automatiquement')

  // --- the settings page's update check -------------------------------------------------------
  await keys(KEYS.control, '6')
  await pageShown('Paramètres')
  await focusOn('Ctrl+6', heading, 'Paramètres')
  // The check ends with a message box of the desktop, which a driver cannot close: the page's
  // bridge answers it instead, and keeps its text.
  await script(`
    const handler = window.webkit.messageHandlers.kestrova
    const send = handler.postMessage.bind(handler)
    window.__messages = []
    handler.postMessage = (text) => {
      const call = JSON.parse(text)
      if (call.cmd !== 'plugin:dialog|message') return send(text)
      window.__messages.push(call.args.message)
      return Promise.resolve(JSON.stringify({ ok: true, value: 'OK' }))
    }`)
  const updateButton =
    "[...document.querySelectorAll('.settings .btn')].find((b) => b.textContent.trim() === 'Rechercher une mise à jour')"
  await waitFor(`return ${updateButton} !== undefined`, 'the update button')
  await script(`${updateButton}.focus()`)
  await keys(KEYS.enter)
  await focusOn('Rechercher une mise à jour, at work', '.settings .btn', 'Mise à jour en cours', { busy: true })
  await waitFor('return window.__messages.length > 0', 'the outcome of the check', 60000)
  await focusOn('Rechercher une mise à jour, done', '.settings .btn', 'Rechercher une mise à jour')
  check(
    '… whose outcome was told',
    (await script('return window.__messages[0]')).startsWith('Vérification impossible'),
    await script('return window.__messages[0]'),
  )

  // --- the palette ----------------------------------------------------------------------------
  await choosePage('Biblio', 'Bibliothèque', 'the palette')
  await focusOn('a page chosen in the palette', heading, 'Bibliothèque')

  // --- the scan -------------------------------------------------------------------------------
  await command('add_library_path', { path: gamesDir })
  await reload()
  const scanButton = '.header-actions .btn-primary'
  await waitFor(`return document.querySelector('${scanButton}') !== null`, 'the library')
  await focus(scanButton)
  await keys(KEYS.enter)
  await waitFor(
    `return document.querySelectorAll('.page > .game-grid .game-card').length === ${GAMES}`,
    'the scanned games',
    60000,
  )
  await idle(scanButton)
  await focusOn('Scanner les dossiers, done', scanButton, 'Scanner les dossiers')
  await betweenPresses()
  // The scan's messages go by themselves after a few seconds, here while the last one's × has
  // the focus: it goes to the × of the one before, then to the page's start. A loaded machine may
  // have let the first scan's messages go already: a scan with nothing new brings a fresh one.
  await focus(scanButton)
  await keys(KEYS.enter)
  await waitFor(
    "const x = [...document.querySelectorAll('.toast .toast-x')].at(-1); x?.focus(); return x !== undefined && document.activeElement === x",
    'a message of the scan',
    60000,
  )
  await waitFor("return document.querySelector('.toast') === null", 'the message to go', 20000)
  await focusOn('a message gone by itself while its × had the focus', heading, 'Bibliothèque')
  await idle(scanButton)

  // --- the game's sheet -----------------------------------------------------------------------
  const cards = await script(
    "return [...document.querySelectorAll('.page > .game-grid .game-card')].map((c) => c.dataset.game)",
  )
  const openSheet = async (id) => {
    // The same for the card a script gives the focus to.
    await betweenPresses()
    await script(`document.querySelector('.page > .game-grid [data-game="${id}"]').focus()`)
    await keys(SPACE)
    await waitFor("return document.querySelector('.modal') !== null", 'the sheet')
    // A focus a script gives so soon after a press would be the program's, as if the press had
    // moved it: the control it lands on would wait its first second.
    await betweenPresses()
  }
  await openSheet(cards[1])
  await focus('.modal .actions .big')
  await keys(KEYS.enter)
  await waitFor(
    "return document.querySelector('.modal .actions .big')?.textContent.trim() === 'Arrêter'",
    'the running game',
    20000,
  )
  await focusOn('Jouer', '.modal .actions .big', 'Arrêter')
  await screenshot('sheet-running')
  await betweenPresses()
  await keys(KEYS.enter)
  await waitFor(
    "return document.querySelector('.modal .actions .big')?.textContent.trim() === 'Jouer'",
    'the stopped game',
    20000,
  )
  await focusOn('Arrêter', '.modal .actions .big', 'Jouer')

  // A page chosen in the palette opened over the sheet: the focus goes back into the sheet; once
  // the sheet is closed, its card gone with the old page, to the new page's start.
  await choosePage('Manettes', 'Manettes', 'the palette over the sheet')
  await focusOn('a page chosen in the palette over the sheet', '.modal .actions .big', 'Jouer')
  await keys(KEYS.escape)
  await waitFor("return document.querySelector('.modal') === null", 'the sheet to close')
  await focusOn('the sheet closed over another page', heading, 'Manettes')
  await keys(KEYS.control, '1')
  await pageShown('Bibliothèque')
  await openSheet(cards[1])

  await type('.modal .tag-input', `un${KEYS.enter}`)
  await type('.modal .tag-input', `deux${KEYS.enter}`)
  await waitFor("return document.querySelectorAll('.modal .tag').length === 2", 'the two tags')
  await focus('.modal .tag:first-child button')
  // The field's Enter was a press: the × is pressed a moment later, as a user's own press.
  await betweenPresses()
  await keys(KEYS.enter)
  await waitFor("return document.querySelectorAll('.modal .tag').length === 1", 'a tag removed')
  await focusOn("Enter on a tag's ×", '.modal .tag button', 'Retirer deux')
  await betweenPresses()
  await keys(KEYS.enter)
  await waitFor("return document.querySelectorAll('.modal .tag').length === 0", 'the last tag removed')
  await focusOn("Enter on the last tag's ×", '.modal .tag-input')

  await betweenPresses()
  await focus('.modal .name .btn-icon')
  await keys(KEYS.enter)
  await waitFor("return document.activeElement?.matches('.modal .name .field')", 'the title field')
  await type('.modal .name .field', ` bis${KEYS.enter}`)
  await waitFor("return document.querySelector('.modal .name h2')?.textContent.endsWith(' bis')", 'the new title')
  await focusOn('a rename confirmed with Enter', '.modal .name .btn-icon')

  const removeButton = "[...document.querySelectorAll('.modal .tools .btn')].at(-1)"
  await script(`${removeButton}.focus()`)
  await betweenPresses()
  await keys(KEYS.enter)
  await focusOn('Retirer de la bibliothèque', '.modal .tools .btn', 'Confirmer')
  const beside = await script(
    `return document.querySelector('.page > .game-grid [data-game="${cards[1]}"]').nextElementSibling.dataset.game`,
  )
  await betweenPresses()
  await keys(KEYS.enter)
  await waitFor("return document.querySelector('.modal') === null", 'the sheet to close')
  check(
    'the game is gone from the list',
    await script(`return document.querySelector('[data-game="${cards[1]}"]') === null`),
  )
  await focusOn('Confirmer', `.page > .game-grid [data-game="${beside}"]`)
  await screenshot('after-removal')

  // --- a card whose list scrolled away while its sheet was open -------------------------------
  const last = cards.at(-1)
  await script(`document.querySelector('.page > .game-grid [data-game="${last}"]').scrollIntoView()`)
  await openSheet(last)
  await script(
    "for (const element of [document.scrollingElement, ...document.querySelectorAll('main, main *')]) if (element.scrollTop > 0) element.scrollTop = 0",
  )
  const hidden = await script(
    `const r = document.querySelector('[data-game="${last}"]').getBoundingClientRect(); return r.top > innerHeight || r.bottom < 0`,
  )
  check('the last card is out of view behind the sheet', hidden)
  await keys(KEYS.escape)
  await waitFor("return document.querySelector('.modal') === null", 'the sheet to close')
  await focusOn('the sheet closed', `[data-game="${last}"]`)
  await screenshot('card-back-in-view')

  // --- a card that leaves the favourites' view with its "f" -----------------------------------
  const card = (id) => `.page > .game-grid [data-game="${id}"]`
  for (const id of [cards[2], cards[3]]) {
    await focus(card(id))
    await keys('f')
    await betweenPresses()
  }
  await script(
    "[...document.querySelectorAll('.chips .chip')].find((chip) => chip.textContent.includes('Favoris')).focus()",
  )
  await keys(KEYS.enter)
  await waitFor("return document.querySelectorAll('.page > .game-grid .game-card').length === 2", 'the favourites')
  await betweenPresses()
  await focus(card(cards[2]))
  await keys('f')
  await focusOn('"f" in the favourites\' view', card(cards[3]))
  await betweenPresses()
  await keys('f')
  await focusOn('"f" on the last favourite', heading, 'Bibliothèque')
  await screenshot('favourites-emptied')
})
