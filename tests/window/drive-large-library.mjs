// The real window with a large library, on the paths a user takes at once: the start, a scan
// with its reloads, a game that ends (its exit reloads what the page shows) and the command
// palette. Each must end with the whole library shown; while the list is on its way the page
// says it is loading, never that the library is empty.
// usage: node drive-large-library.mjs KESTROVA KESTROVA_CMD OUT_DIR
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { LAUNCHABLE_TITLE, exportTitle, importLibrary } from './library-export.mjs'
import { check, makeHome, runDrive } from './webdriver.mjs'

const [program, commandTool, outDir] = process.argv.slice(2)
const GAMES = 20000
const run = promisify(execFile)
const home = await makeHome('kestrova-large-')
const command = async (name, args) =>
  JSON.parse(
    (await run(commandTool, [name, JSON.stringify(args ?? {})], { env: home.env, maxBuffer: 1 << 30 })).stdout
      .trim()
      .split('\n')
      .at(-1),
  )

// Every text the library page shows in place of its games, noted at each frame from the moment
// the drive can reach the page.
const NOTE_PLACEHOLDERS = `
  window.__placeholders = new Set()
  const note = () => {
    for (const element of document.querySelectorAll('.page [class*="empty"]')) window.__placeholders.add(element.textContent.trim())
    requestAnimationFrame(note)
  }
  note()`
const EMPTY_TEXT = 'Aucun jeu ici. Ajoute un dossier dans Paramètres puis scanne la bibliothèque.'
const COUNT = `${GAMES} jeu(x)`
const countShown = "return document.querySelector('.chips .count')?.textContent"

await runDrive({ home, outDir }, async (start) => {
  // The stand-in emulator runs for a second, then ends like a game the user quits (too short a
  // play to be counted).
  const { launchable, listText } = await importLibrary(home, commandTool, GAMES, 1)
  await command('add_library_path', { path: home.root })
  const listed = JSON.parse(listText)
  check('the library holds every imported game', listed.length === GAMES, String(listed.length))
  const launchId = listed.find((game) => game.path === launchable).id

  const driver = await start(program, home.env, outDir)
  const { waitFor, run: script, screenshot } = driver
  await script(NOTE_PLACEHOLDERS)
  await waitFor(
    `return document.querySelector('.chips .count')?.textContent === '${COUNT}'`,
    'the whole library',
    120000,
  )
  check('the start shows game cards', await script("return document.querySelectorAll('.page .game-card').length > 0"))
  const placeholders = await script('return [...window.__placeholders]')
  check(
    'the page never says the library is empty while it loads',
    !placeholders.includes(EMPTY_TEXT),
    JSON.stringify(placeholders),
  )
  await screenshot('start')

  // A scan with nothing new, then its two reloads (after the scan and after the enrichment). The
  // scan may flag the imported games whose files are not there; the second reload finds the text
  // the page already holds and does not read it again.
  await script(`window.__answersRead = 0
    const fetchFirst = window.fetch
    window.fetch = (...call) => {
      if (String(call[0]).includes('/answer/')) window.__answersRead += 1
      return fetchFirst(...call)
    }`)
  await driver.click('.page-header .btn-primary')
  await waitFor(
    "return document.querySelector('.page-header .btn-primary')?.getAttribute('aria-busy') === 'true'",
    'the scan to start',
  )
  await waitFor(
    "return document.querySelector('.page-header .btn-primary')?.hasAttribute('aria-busy') === false",
    'the scan to end',
    120000,
  )
  check('after a scan the whole library is shown', (await script(countShown)) === COUNT, await script(countShown))
  const answersRead = await script('return window.__answersRead')
  check('an unchanged list is not read again', answersRead < 2, String(answersRead))
  const errors = await script(
    "return [...document.querySelectorAll('.toast-error .toast-msg')].map((t) => t.textContent)",
  )
  check('the scan reports no error', errors.length === 0, JSON.stringify(errors))

  // A game started from its card and ended by its emulator.
  const card = `.page .game-card[data-game="${launchId}"]`
  await script(
    `const field = document.querySelector('.search .field'); field.value = ${JSON.stringify(LAUNCHABLE_TITLE)}; field.dispatchEvent(new Event('input'))`,
  )
  await waitFor(`return document.querySelector('${card}') !== null`, 'the launchable game', 60000)
  await driver.click(`${card} .title`)
  await waitFor("return document.querySelector('.modal .actions .btn-primary.big') !== null", 'the detail')
  await driver.click('.modal .actions .btn-primary.big')
  await waitFor("return document.querySelector('.side .running') !== null", 'the running game', 20000)
  await waitFor("return document.querySelector('.side .running') === null", 'the game to end', 20000)
  check('the sidebar shows the game running, then not once its emulator ended', true)
  await driver.keys('\uE00C')
  await waitFor("return document.querySelector('.modal') === null", 'the detail to close')
  await script(
    "const field = document.querySelector('.search .field'); field.value = ''; field.dispatchEvent(new Event('input'))",
  )
  await waitFor(`return document.querySelector('.chips .count')?.textContent === '${COUNT}'`, 'the whole library again')
  check('after the game ended the whole library is shown', true)
  await screenshot('after-exit')

  // The palette finds one game among all and opens it.
  const wanted = exportTitle(12345)
  await driver.keys('\uE009', 'k')
  await waitFor("return document.querySelector('.palette .field') !== null", 'the palette')
  await driver.type('.palette .field', wanted)
  await waitFor(
    `return [...document.querySelectorAll('.palette li')].some((item) => item.textContent.includes(${JSON.stringify(wanted)}))`,
    'the game in the palette',
  )
  await screenshot('palette')
  await driver.keys('\uE007')
  await waitFor("return document.querySelector('.modal .name h2') !== null", 'the detail from the palette')
  check(
    'the palette opens the chosen game',
    (await driver.text('.modal .name h2')) === wanted,
    await driver.text('.modal .name h2'),
  )
})
