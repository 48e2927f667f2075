// The real window: a game ends while the library is being read again. The settings page's
// "Restaurer les jeux retirés" reloads a list that changed (a game was hidden, another rated
// from outside); that list, read before the play was recorded, reaches the page only after the
// game's exit. The game's sheet must end showing the launches the database holds, and keep them.
// Played again with nothing else going on, the exit shows its launches without reading the list.
// usage: node drive-exit-reload.mjs KESTROVA KESTROVA_CMD OUT_DIR
import { execFile } from 'node:child_process'
import { rm, writeFile } from 'node:fs/promises'
import { promisify } from 'node:util'
import { LAUNCHABLE_TITLE, gameHold, importLibrary } from './library-export.mjs'
import { KEYS, check, makeHome, runDrive, sleep } from './webdriver.mjs'

const [program, commandTool, outDir] = process.argv.slice(2)
const GAMES = 2000
// Long enough to count as play; the first play also lasts until the drive lets it end.
const PLAY_SECONDS = 11
const run = promisify(execFile)
const home = await makeHome('kestrova-exit-reload-')
const command = async (name, args) =>
  JSON.parse(
    (await run(commandTool, [name, JSON.stringify(args ?? {})], { env: home.env, maxBuffer: 1 << 30 })).stdout
      .trim()
      .split('\n')
      .at(-1),
  )

// Long answers read by the page wait while `__holding` is set, until `__release` lets them go.
const HOLD_ANSWERS = `
  window.__held = []
  window.__holding = true
  window.__answersRead = 0
  const fetchFirst = window.fetch
  window.fetch = (...call) => {
    if (!String(call[0]).includes('/answer/')) return fetchFirst(...call)
    window.__answersRead += 1
    if (!window.__holding) return fetchFirst(...call)
    return new Promise((resolve) => window.__held.push(resolve)).then(() => fetchFirst(...call))
  }
  window.__release = () => {
    window.__holding = false
    for (const resolve of window.__held.splice(0)) resolve()
  }`
const LAUNCHES =
  "return [...document.querySelectorAll('.modal dt')].find((dt) => dt.textContent.trim() === 'Lancements')?.nextElementSibling?.textContent"
const CLICK_RESTORE =
  "const button = [...document.querySelectorAll('.btn')].find((b) => b.textContent.trim() === 'Restaurer les jeux retirés'); button?.click(); return Boolean(button)"

await runDrive({ home, outDir }, async (start) => {
  const { launchable, listText } = await importLibrary(home, commandTool, GAMES, PLAY_SECONDS)
  await command('add_library_path', { path: home.root })
  const listed = JSON.parse(listText)
  const launchId = listed.find((game) => game.path === launchable).id
  const [hidden, rated] = listed.filter((game) => game.id !== launchId)
  await command('hide_game', { gameId: hidden.id })
  const storedLaunches = async () => (await command('list_games')).find((game) => game.id === launchId).play_count

  const driver = await start(program, home.env, outDir)
  const { waitFor, run: script, screenshot } = driver
  await waitFor(
    `return document.querySelector('.chips .count')?.textContent === '${GAMES - 1} jeu(x)'`,
    'the library',
    60000,
  )

  const card = `.page .game-card[data-game="${launchId}"]`
  const openSheet = async () => {
    await script(
      `const field = document.querySelector('.search .field'); field.value = ${JSON.stringify(LAUNCHABLE_TITLE)}; field.dispatchEvent(new Event('input'))`,
    )
    await waitFor(`return document.querySelector('${card}') !== null`, 'the launchable game')
    await driver.click(`${card} .title`)
    await waitFor("return document.querySelector('.modal .actions .btn-primary.big') !== null", 'the sheet')
  }
  await openSheet()
  const launchesBefore = await script(LAUNCHES)
  await writeFile(gameHold(home), '')
  await driver.click('.modal .actions .btn-primary.big')
  await waitFor("return document.querySelector('.side .running') !== null", 'the running game', 20000)
  await driver.keys(KEYS.escape)
  await waitFor("return document.querySelector('.modal') === null", 'the sheet to close')

  // While the game runs: another game's rating changes from outside, then the hidden games come
  // back from the settings page, whose reload is held on its way to the page.
  await driver.keys(KEYS.control, '6')
  await waitFor(
    "return [...document.querySelectorAll('.btn')].some((b) => b.textContent.trim() === 'Restaurer les jeux retirés')",
    'the settings page',
  )
  await command('set_rating', { gameId: rated.id, rating: rated.rating === 5 ? 1 : 5 })
  await script(HOLD_ANSWERS)
  check('the restore button is there', await script(CLICK_RESTORE))
  await waitFor('return window.__held.length > 0', 'the reload to be on its way')
  check(
    'the game still runs while the reload is on its way',
    await script("return document.querySelector('.side .running') !== null"),
  )
  await rm(gameHold(home))
  await waitFor("return document.querySelector('.side .running') === null", 'the game to end', 30000)
  await sleep(300) // the exit's event is handled before the held list arrives
  await script('window.__release()')

  const stored = await storedLaunches()
  check(
    'the play is recorded in the database',
    stored === Number(launchesBefore) + 1,
    `${launchesBefore} then ${stored}`,
  )
  await driver.keys(KEYS.control, '1')
  await waitFor("return document.querySelector('.search .field') !== null", 'the library page')
  await script(
    "const field = document.querySelector('.search .field'); field.value = ''; field.dispatchEvent(new Event('input'))",
  )
  await waitFor(
    `return document.querySelector('.chips .count')?.textContent === '${GAMES} jeu(x)'`,
    'the restored library',
    30000,
  )
  await openSheet()
  const shown = await waitFor(
    `const text = ${LAUNCHES.slice('return '.length)}; return text === '${stored}' && text`,
    'the sheet to show the recorded launches',
    10000,
  ).catch(() => script(LAUNCHES))
  check('the sheet shows the launches the database holds', shown === String(stored), `shown ${shown}, stored ${stored}`)
  await sleep(2000)
  check('and keeps them', (await script(LAUNCHES)) === String(stored), `${await script(LAUNCHES)}`)
  await screenshot('after-exit')

  // Played again with nothing else going on: the exit brings the recorded launches without
  // reading the library.
  await script('window.__answersRead = 0')
  await driver.click('.modal .actions .btn-primary.big')
  await waitFor("return document.querySelector('.side .running') !== null", 'the running game', 20000)
  await waitFor("return document.querySelector('.side .running') === null", 'the game to end', 30000)
  const again = await waitFor(
    `const text = ${LAUNCHES.slice('return '.length)}; return text === '${stored + 1}' && text`,
    'the launches of the second play',
    10000,
  ).catch(() => script(LAUNCHES))
  check(
    'a second play shows its launches at once',
    again === String(stored + 1) && (await storedLaunches()) === stored + 1,
    `shown ${again}`,
  )
  check(
    'and reads no list',
    (await script('return window.__answersRead')) === 0,
    String(await script('return window.__answersRead')),
  )
})
