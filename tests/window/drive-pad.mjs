// The gamepad in the real window, with a stand-in pad put in place of the page's
// navigator.getGamepads and its buttons pressed over time: over the game sheet, the help and
// the palette the pad moves only among the overlay's own controls, A acts only inside it, Back
// closes it, and no game behind is launched (a stand-in emulator notes every launch). Ctrl+F on
// a focused card goes to the search field and leaves the card's favourite alone; over the help
// it goes nowhere.
// usage: node drive-pad.mjs KESTROVA KESTROVA_CMD OUT_DIR
import { execFile } from 'node:child_process'
import { chmod, mkdir, readFile, writeFile } from 'node:fs/promises'
import { promisify } from 'node:util'
import { KEYS, check, makeHome, runDrive, sleep, textWhenWritten } from './webdriver.mjs'

const [program, commandTool, outDir] = process.argv.slice(2)
const run = promisify(execFile)
const SPACE = '\uE00D'
const TAB = '\uE004'

const home = await makeHome('kestrova-pad-')
const command = async (name, args, extra = []) =>
  JSON.parse(
    (await run(commandTool, [...extra, name, JSON.stringify(args ?? {})], { env: home.env })).stdout
      .trim()
      .split('\n')
      .at(-1),
  )

// Enough games for two rows of cards behind every overlay.
const games = `${home.root}/jeux`
await mkdir(games, { recursive: true })
for (let k = 1; k <= 12; k += 1)
  await writeFile(`${games}/Aventure ${String(k).padStart(2, '0')}.gba`, Buffer.alloc(1024))

// A stand-in emulator that notes the game of every launch.
const emulator = `${home.root}/fake-mgba`
const launched = `${home.root}/launched.txt`
await writeFile(emulator, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${launched}'\nsleep 2\n`)
await chmod(emulator, 0o755)
const launches = () => readFile(launched, 'utf8').catch(() => '')

// The stand-in pad: a standard-mapping controller whose pressed buttons the drive sets.
const PAD = `
  window.__padButtons = new Set()
  const pad = () => ({
    id: 'Xbox 360 Controller (XInput STANDARD GAMEPAD)', index: 0, connected: true, mapping: 'standard',
    timestamp: performance.now(), axes: [0, 0, 0, 0],
    buttons: Array.from({ length: 17 }, (_, i) => ({ pressed: window.__padButtons.has(i), value: window.__padButtons.has(i) ? 1 : 0 })),
  })
  navigator.getGamepads = () => [pad()]
  // The page's poll loop reads the pad once a frame, in a frame callback asked for before this
  // one: the button is seen pressed in exactly one frame, then released, whatever the load.
  window.__press = (button, done) => {
    window.__padButtons.add(button)
    requestAnimationFrame(() => {
      window.__padButtons.delete(button)
      requestAnimationFrame(() => done())
    })
  }
`
const BUTTON = { a: 0, b: 1, up: 12, down: 13, left: 14, right: 15 }

await runDrive({ home, outDir }, async (start) => {
  await command('add_library_path', { path: games })
  await command('pick_path', { field: 'gba' }, ['--pick', emulator])
  check('the scan finds every file', (await command('scan_library')).added === 12)

  const driver = await start(program, home.env, outDir)
  const { run: script, waitFor, keys, screenshot } = driver
  await waitFor("return document.querySelectorAll('.page > .game-grid .game-card').length === 12", 'the games')
  await script(PAD)

  const press = (name) => driver.runAsync('window.__press(arguments[0], arguments[1])', [BUTTON[name]])
  const focusedIn = (css) =>
    script(
      `return document.activeElement?.closest('${css}') !== null && document.activeElement !== document.querySelector('${css}')`,
    )
  const focusedText = () =>
    script(
      "const e = document.activeElement; return `${e?.tagName} ${(e?.getAttribute('aria-label') ?? e?.textContent ?? '').trim().slice(0, 30)}`",
    )
  const pageScroll = () =>
    script("return [document.scrollingElement.scrollTop, document.querySelector('.main')?.scrollTop ?? 0]")
  const sheetTitle = () => script("return document.querySelector('.modal')?.getAttribute('aria-label') ?? null")
  const noLaunchSince = async (what) => {
    await sleep(1500)
    const text = await launches()
    check(`${what}: no game is launched`, text === '', JSON.stringify(text))
  }
  const firstCard = '.page > .game-grid .game-card'

  // --- the sheet ------------------------------------------------------------------------------
  await script(`document.querySelector('${firstCard}').focus()`)
  const shownTitle = await script(`return document.querySelector('${firstCard} .title').textContent`)
  await keys(SPACE)
  await waitFor("return document.querySelector('.modal') !== null", 'the sheet')
  await keys(TAB)
  const scrolledBefore = await pageScroll()
  const stops = []
  for (const direction of ['down', 'right', 'right', 'down']) {
    await press(direction)
    stops.push([direction, await focusedIn('.modal'), await focusedText()])
  }
  console.log(`the pad's stops in the sheet: ${JSON.stringify(stops)}`)
  check(
    "the pad's moves stay among the sheet's controls",
    stops.every(([, inside]) => inside),
    JSON.stringify(stops),
  )
  check('… and the page behind does not scroll', JSON.stringify(await pageScroll()) === JSON.stringify(scrolledBefore))
  await screenshot('sheet-after-pad-moves')
  const pressed = await focusedText()
  const favouritesBefore = (await command('list_games')).filter((game) => game.favorite).map((game) => game.title)
  await press('a')
  await sleep(500)
  check(
    'A leaves the focus in the sheet, which still shows its game',
    (await focusedIn('.modal')) && (await sheetTitle()) === shownTitle,
    `${await focusedText()} / ${await sheetTitle()}`,
  )
  const favouritesAfter = (await command('list_games')).filter((game) => game.favorite).map((game) => game.title)
  const launchedText = await launches()
  console.log(
    `A pressed "${pressed}": launched ${JSON.stringify(launchedText)}, favourites ${JSON.stringify(favouritesAfter)}`,
  )
  check(
    "A acts on the sheet's own game only",
    launchedText
      .split('\n')
      .filter(Boolean)
      .every((line) => line.includes(`/${shownTitle}.gba`)) &&
      favouritesAfter.every((title) => title === shownTitle || favouritesBefore.includes(title)),
    `${launchedText} ${JSON.stringify(favouritesAfter)}`,
  )
  await screenshot('sheet-after-a')
  // Back is Escape where the focus is: the title's field opened by A is left first.
  await press('b')
  check(
    'Back first leaves the field A opened, in the sheet',
    await script(
      "return document.querySelector('.modal') !== null && document.querySelector('.modal .name input') === null",
    ),
    await focusedText(),
  )
  await script("document.querySelector('.modal .actions .btn-primary.big').focus()")
  await press('a')
  const played = (await textWhenWritten(launched)).split('\n').filter(Boolean)
  check(
    'A on "Jouer" launches the sheet\'s own game and no other',
    played.length === 1 && played[0].endsWith(`/${shownTitle}.gba`),
    JSON.stringify(played),
  )
  await press('b')
  await waitFor("return document.querySelector('.modal') === null", 'Back to close the sheet', 5000)
  check('Back closes the sheet', true)
  await sleep(2500) // the sheet's own game ends
  await writeFile(launched, '')

  // --- the help ---------------------------------------------------------------------------------
  await script(`document.querySelector('${firstCard}').focus()`)
  await keys('?')
  const help = '.welcome[aria-label]'
  await waitFor(`return document.querySelector('${help}') !== null`, 'the help')
  await press('right')
  check('d-pad right keeps the focus in the help', await focusedIn(help), await focusedText())
  await screenshot('help-after-pad-move')
  await keys(KEYS.control, 'f')
  check(
    'Ctrl+F leaves the focus in the help, not in the search field behind',
    await focusedIn(help),
    await focusedText(),
  )
  await press('a')
  await waitFor(`return document.querySelector('${help}') === null`, "A on the help's close button", 5000)
  check("A presses the help's own button and closes it", true)
  await noLaunchSince('A over the help')
  await keys('?')
  await waitFor(`return document.querySelector('${help}') !== null`, 'the help again')
  await press('b')
  await waitFor(`return document.querySelector('${help}') === null`, 'Back to close the help', 5000)
  check('Back closes the help', true)

  // --- the palette ------------------------------------------------------------------------------
  await keys(KEYS.control, 'k')
  await waitFor("return document.activeElement?.matches('.palette .field')", 'the palette')
  await press('down')
  check(
    "d-pad down keeps the focus in the palette's field",
    await script("return document.activeElement?.matches('.palette .field')"),
    await focusedText(),
  )
  check(
    '… and moves its choice down',
    await script("return document.querySelectorAll('.palette li')[1]?.classList.contains('on')"),
  )
  await screenshot('palette-after-pad-move')
  await press('b')
  await waitFor("return document.querySelector('.palette') === null", 'Back to close the palette', 5000)
  check('Back closes the palette', true)
  await noLaunchSince('the pad over the palette')

  // --- Ctrl+F on a focused card -----------------------------------------------------------------
  const card = await script(
    `const card = document.querySelector('${firstCard}'); card.focus(); return Number(card.dataset.game)`,
  )
  const favourite = async () => (await command('list_games')).find((game) => game.id === card).favorite
  const before = await favourite()
  await keys(KEYS.control, 'f')
  await sleep(500)
  check(
    'Ctrl+F on a card goes to the search field',
    await script("return document.activeElement?.matches('.search .field')"),
    await focusedText(),
  )
  check("… and leaves the card's favourite as it was", (await favourite()) === before)
})
