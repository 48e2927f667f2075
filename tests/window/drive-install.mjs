// An emulator installed from the systems hub in the real window, then used: the program is
// pointed at a release server on 127.0.0.1 that publishes a stand-in mGBA, the user presses
// "install all" and sees the live progress, and the game scanned beforehand is launched from
// the library with the emulator that was just installed.
// usage: node drive-install.mjs KESTROVA KESTROVA_CMD OUT_DIR
import { execFile } from 'node:child_process'
import { createHash } from 'node:crypto'
import { createServer } from 'node:http'
import { mkdir, readdir, writeFile } from 'node:fs/promises'
import { promisify } from 'node:util'
import { ELEMENT, check, makeHome, runDrive, textWhenWritten } from './webdriver.mjs'

const [program, commandTool, outDir] = process.argv.slice(2)
const run = promisify(execFile)

const home = await makeHome('kestrova-install-')
const command = async (name, args) =>
  JSON.parse(
    (await run(commandTool, [name, JSON.stringify(args ?? {})], { env: home.env })).stdout.trim().split('\n').at(-1),
  )

// The stand-in emulator notes its arguments and stays a few seconds, like a running game.
const launched = `${home.root}/launched.txt`
const APPIMAGE = 'mGBA-0.10.5-x86_64.AppImage'
const appImage = Buffer.from(`#!/bin/sh\nprintf '%s\\n' "$@" > '${launched}'\nsleep 4\n`)
const digest = `sha256:${createHash('sha256').update(appImage).digest('hex')}`

// The release service: mGBA's latest release and its file; every other emulator is unknown
// there. The download is held back a little, the time a real one takes, so the progress shows.
const DOWNLOAD_DELAY_MS = 2500
let downloads = 0
const server = createServer((request, response) => {
  const base = `http://127.0.0.1:${server.address().port}`
  if (request.url === '/repos/mgba-emu/mgba/releases/latest') {
    response.writeHead(200, { 'Content-Type': 'application/json' })
    response.end(
      JSON.stringify({
        tag_name: '0.10.5',
        name: 'mGBA 0.10.5',
        assets: [{ name: APPIMAGE, browser_download_url: `${base}/files/${APPIMAGE}`, size: appImage.length, digest }],
      }),
    )
  } else if (request.url === `/files/${APPIMAGE}`) {
    downloads += 1
    setTimeout(() => {
      response.writeHead(200, { 'Content-Type': 'application/octet-stream' })
      response.end(appImage)
    }, DOWNLOAD_DELAY_MS)
  } else {
    response.writeHead(404, { 'Content-Type': 'application/json' })
    response.end('{"message":"Not Found"}')
  }
})
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
const releases = `http://127.0.0.1:${server.address().port}`

const games = `${home.root}/jeux`
await mkdir(games, { recursive: true })
await writeFile(`${games}/Metroid Fusion.gba`, Buffer.alloc(2048))

await runDrive({ home, outDir, cleanup: () => server.close() }, async (start) => {
  await command('add_library_path', { path: games })
  const scan = await command('scan_library')
  check('the scan finds the game', scan.added === 1, JSON.stringify(scan))

  const driver = await start(program, home.env, outDir, ['--endpoint', `github=${releases}`])
  const { waitFor, run: script, click, text, screenshot } = driver
  // The sidebar grows when the emulators' states arrive: the entry is found and clicked by name.
  const goTo = async (label) => {
    const entry = await script(
      `return [...document.querySelectorAll('.side .nav-item')].find((e) => e.textContent.trim().startsWith(${JSON.stringify(label)})) ?? null`,
    )
    if (!entry) throw new Error(`no ${label} in the sidebar`)
    await driver.clickElement(entry[ELEMENT])
  }

  await waitFor("return document.querySelectorAll('.side .nav-item').length > 0", 'the sidebar')
  await goTo('Systèmes')
  await waitFor("return document.querySelector('.systems .install-all') !== null", 'the systems hub')
  const gbaPill =
    "[...document.querySelectorAll('.systems .card')].find((c) => c.querySelector('.name').textContent === 'Game Boy Advance').querySelector('.pill').textContent.trim()"
  check(
    'mGBA is not installed yet',
    (await script(`return ${gbaPill}`)) === 'Non installé',
    await script(`return ${gbaPill}`),
  )

  await click('.systems .install-all')
  await waitFor(
    "return document.querySelector('.systems .install-all').textContent.includes('mGBA')",
    'the live progress',
    20000,
  )
  check(
    'the button names the emulator being installed',
    (await text('.systems .install-all')).includes('mGBA'),
    await text('.systems .install-all'),
  )
  await screenshot('install-progress')

  await waitFor(
    "return !document.querySelector('.systems .install-all').hasAttribute('aria-busy')",
    'the end of the installation',
    60000,
  )
  const reports = await script(
    "return [...document.querySelectorAll('.systems .reports li')].map((li) => li.textContent.trim())",
  )
  check(
    'the report lists mGBA as installed',
    reports.some((line) => /^gba — .*: mGBA$/.test(line)),
    JSON.stringify(reports),
  )
  check(
    '… and the emulators the server does not have as errors',
    reports.some((line) => line.includes('GitHub')),
    JSON.stringify(reports),
  )
  await waitFor(`return ${gbaPill} === 'Installé'`, 'the card to say installed')
  check('the card says installed', true)
  check('the file was downloaded once', downloads === 1, String(downloads))
  const installedFiles = await readdir(`${home.env.XDG_DATA_HOME}/com.orvandel.kestrova/engines/gba`)
  check('the program sits in its engine folder', installedFiles.includes(APPIMAGE), JSON.stringify(installedFiles))
  const engineFolders = (await readdir(`${home.env.XDG_DATA_HOME}/com.orvandel.kestrova/engines`)).filter(
    (name) => !name.endsWith('.kestrova-lock'),
  )
  check('the installs that failed left no folder', engineFolders.join() === 'gba', JSON.stringify(engineFolders))
  await screenshot('installed')

  await goTo('Bibliothèque')
  await waitFor("return document.querySelectorAll('.page > .game-grid .game-card').length === 1", 'the library')
  await click('.page > .game-grid .game-card .title')
  await waitFor("return document.querySelector('.modal') !== null", 'the detail')
  check('the detail shows the game', (await text('.modal .name h2')) === 'Metroid Fusion')
  await click('.modal .actions .btn-primary.big')
  await waitFor(
    "return document.querySelector('.modal .actions .big')?.textContent.includes('Arrêter')",
    'the running game',
    15000,
  )
  check('the running game offers Arrêter', true)
  const args = await textWhenWritten(launched)
  check('the installed emulator got the game file', args.includes(`${games}/Metroid Fusion.gba`), args)
  await screenshot('launched')
})
