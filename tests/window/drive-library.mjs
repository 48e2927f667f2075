// The library in the real window: a folder of game files scanned by the program's own
// command, one game given a cover file that the window shows through its asset scheme, the
// game's detail opened like a user would, and the game launched with a stand-in emulator.
// usage: node drive-library.mjs KESTROVA KESTROVA_CMD ICON_PNG OUT_DIR
import { execFile } from 'node:child_process'
import { chmod, copyFile, mkdir, writeFile } from 'node:fs/promises'
import { promisify } from 'node:util'
import { check, makeHome, runDrive, textWhenWritten } from './webdriver.mjs'

const [program, commandTool, iconPng, outDir] = process.argv.slice(2)
const run = promisify(execFile)

const home = await makeHome('kestrova-library-')
const command = async (name, args) =>
  JSON.parse(
    (await run(commandTool, [name, JSON.stringify(args ?? {})], { env: home.env })).stdout.trim().split('\n').at(-1),
  )

// The library: real files in a folder, scanned as a user's first scan would.
const games = `${home.root}/jeux`
await mkdir(games, { recursive: true })
const FILES = {
  'Metroid Fusion.gba': 2048,
  'Pokémon Émeraude.gba': 4096,
  'Zelda - Phantom Hourglass (Europe).nds': 8192,
}
for (const [name, size] of Object.entries(FILES)) await writeFile(`${games}/${name}`, Buffer.alloc(size))

// A stand-in emulator that notes its arguments and stays a few seconds, like a running game.
const emulator = `${home.root}/fake-mgba`
const launched = `${home.root}/launched.txt`
// The second game, started from elsewhere, stays until it is stopped.
await writeFile(
  emulator,
  `#!/bin/sh\nprintf '%s\\n' "$@" > '${launched}'\ncase "$*" in *Pok*) sleep 60 ;; *) sleep 4 ;; esac\n`,
)
await chmod(emulator, 0o755)

await runDrive({ home, outDir }, async (start) => {
  await command('add_library_path', { path: games })
  // The emulator's path is chosen in its dialog, as a user would (saving the settings keeps the
  // stored emulator paths).
  await run(commandTool, ['--pick', emulator, 'pick_path', JSON.stringify({ field: 'gba' })], { env: home.env })
  const scan = await command('scan_library')
  check('the scan finds every file', scan.added === 3, JSON.stringify(scan))
  const listed = await command('list_games')
  const metroid = listed.find((game) => game.title === 'Metroid Fusion')

  // Covers live in the application's data folder, the one place the asset scheme serves.
  const covers = `${home.env.XDG_DATA_HOME}/com.orvandel.kestrova/covers`
  await mkdir(covers, { recursive: true })
  await copyFile(iconPng, `${covers}/${metroid.id}.png`)
  await run('sqlite3', [
    `${home.env.XDG_DATA_HOME}/com.orvandel.kestrova/library.db`,
    `UPDATE games SET cover_path = '${covers}/${metroid.id}.png' WHERE id = ${Number(metroid.id)}`,
  ])

  const driver = await start(program, home.env, outDir)
  const { waitFor, run: script, click, text, screenshot } = driver
  await waitFor("return document.querySelectorAll('.game-grid .game-card').length === 3", 'the three games')
  const titles = await script(
    "return [...document.querySelectorAll('.page > .game-grid .title')].map((t) => t.textContent)",
  )
  check(
    'the scanned games in title order',
    JSON.stringify(titles) === JSON.stringify(['Metroid Fusion', 'Pokémon Émeraude', 'Zelda - Phantom Hourglass']),
    JSON.stringify(titles),
  )
  check('the count', (await text('.chips .count')) === '3 jeu(x)')

  const card = `.page > .game-grid [data-game="${metroid.id}"]`
  await waitFor(
    `const img = document.querySelector('${card} img.cover-img'); return img !== null && img.complete`,
    'the cover',
  )
  const cover = await script(
    `const img = document.querySelector('${card} img.cover-img'); return { src: img.src, width: img.naturalWidth }`,
  )
  check(
    'the cover comes through the asset scheme',
    cover.src.startsWith('asset://') && cover.width > 0,
    JSON.stringify(cover),
  )
  const letters = await script(
    "return [...document.querySelectorAll('.page > .game-grid .cover-fallback')].map((l) => l.textContent)",
  )
  check(
    'the games without a cover show their letter',
    JSON.stringify(letters) === JSON.stringify(['P', 'Z']),
    JSON.stringify(letters),
  )
  await screenshot('library')

  await driver.type('.search .field', 'pokemon')
  await waitFor("return document.querySelectorAll('.page > .game-grid .game-card').length === 1", 'the search result')
  const found = await script("return document.querySelector('.page > .game-grid .title').textContent")
  check('a search without accents finds the accented title', found === 'Pokémon Émeraude', JSON.stringify(found))
  await script(
    "const field = document.querySelector('.search .field'); field.value = ''; field.dispatchEvent(new Event('input'))",
  )
  await waitFor(
    "return document.querySelectorAll('.page > .game-grid .game-card').length === 3",
    'the whole list again',
  )

  await click(`${card} .title`)
  await waitFor("return document.querySelector('.modal') !== null", 'the detail')
  check('the detail shows the game', (await text('.modal .name h2')) === 'Metroid Fusion')
  check('… its file', (await text('.modal dd.path')) === `${games}/Metroid Fusion.gba`)
  check(
    '… its size',
    (await script("return [...document.querySelectorAll('.modal dd')].map((d) => d.textContent)")).includes('2.0 Ko'),
  )
  await waitFor(
    "return document.querySelector('.modal .sessions') !== null || document.querySelector('.modal .block .muted') !== null",
    'the sessions',
  )
  check(
    'no sessions yet',
    (await script("return document.querySelector('.modal .block .muted')?.textContent")) ===
      'Aucune session enregistrée.',
  )
  await screenshot('detail')

  await click('.modal .actions .btn-primary.big')
  await waitFor(
    "return document.querySelector('.toast') !== null || document.querySelector('.modal .actions .big')?.textContent.includes('Arrêter')",
    'the launch',
  )
  const toasts = await script(
    "return [...document.querySelectorAll('.toast-error .toast-msg')].map((t) => t.textContent)",
  )
  if (toasts.includes('Command launch_game not found')) {
    // Launching is built in its own branch; until it lands, the page must tell the failure.
    console.log('skip the stand-in emulator: launch_game is not in this build yet')
    check('a launch that cannot run is told as an error toast', true)
  } else {
    await waitFor(
      "return document.querySelector('.modal .actions .big')?.textContent.includes('Arrêter')",
      'the running game',
      10000,
    )
    check('the running game offers Arrêter', true)
    const args = await textWhenWritten(launched)
    check('the stand-in emulator got the game file', args.includes(`${games}/Metroid Fusion.gba`), args)
  }
  await screenshot('launch')
  await driver.keys('\uE00C')
  await waitFor("return document.querySelector('.modal') === null", 'the detail to close')
  check('Escape closes the detail', true)

  // A game started by another process of the program while the window is open (a terminal's
  // kestrova-cmd, which ends at once) shows as running here too: its card, the sidebar, and its
  // sheet with the stop, which ends it.
  await waitFor("return document.querySelector('.badge-run') === null", 'the first game to end', 15000)
  const pokemon = listed.find((game) => game.title === 'Pokémon Émeraude')
  await run(commandTool, ['launch_game', JSON.stringify({ gameId: pokemon.id })], { env: home.env })
  const pokemonCard = `.page > .game-grid [data-game="${pokemon.id}"]`
  await waitFor(
    `return document.querySelector('${pokemonCard} .badge-run') !== null`,
    'the card of the game run elsewhere',
    5000,
  )
  check('a game started elsewhere shows on its card', true)
  check('… and in the sidebar', (await text('.running')).includes('1'))
  await click(`${pokemonCard} .title`)
  await waitFor(
    "return document.querySelector('.modal .actions .big')?.textContent.includes('Arrêter')",
    'the stop of the game run elsewhere',
  )
  await screenshot('run-elsewhere')
  // The press arms the button only after its first second in place.
  await new Promise((resolve) => setTimeout(resolve, 1200))
  await click('.modal .actions .big')
  await waitFor("return document.querySelector('.badge-run') === null", 'the end of the game run elsewhere', 10000)
  check('… and its stop ends it', true)
})
