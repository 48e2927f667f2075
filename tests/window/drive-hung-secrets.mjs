// The window started while the desktop's Secret Service never answers (see with-hung-secrets):
// the window still comes up with its frame and library page, and the page answers the user.
// SIGTERM while a command waits on the secret store: the program ends at once, and the commands
// the page sent behind it (a favourite, a settings save) are stored all the same.
// usage: node drive-hung-secrets.mjs KESTROVA KESTROVA_CMD OUT_DIR
import { execFile } from 'node:child_process'
import { mkdir, readFile, writeFile } from 'node:fs/promises'
import { promisify } from 'node:util'
import { libraryExport } from './library-export.mjs'
import { check, commandRunner, makeHome, runDrive, sleep } from './webdriver.mjs'

const [program, commandTool, outDir] = process.argv.slice(2)
const run = promisify(execFile)
const home = await makeHome('kestrova-hung-secrets-')
const command = commandRunner(commandTool, home)
await runDrive({ home, outDir }, async (start) => {
  // A library folder in the settings, so that the start shows the library rather than the welcome.
  const dataDir = `${home.env.XDG_DATA_HOME}/com.orvandel.kestrova`
  await mkdir(dataDir, { recursive: true })
  await writeFile(`${dataDir}/settings.json`, JSON.stringify({ folders: [home.root] }))

  const driver = await start(program, home.env, outDir)
  const { waitFor, run: script, screenshot } = driver
  await waitFor("return document.querySelector('.side .nav-item') !== null", 'the sidebar')
  await waitFor("return document.querySelector('main .page') !== null", 'the library page')
  check('the window shows its frame and the library page', true)
  // The library's list does not wait for the settings, which wait for the secret store: the
  // (empty) library is known while the settings are still on their way.
  await waitFor(
    "const grid = document.querySelector('.page > .game-grid .empty-state'); return grid !== null && !/Chargement|Loading/.test(grid.textContent)",
    'the library list',
  )
  const settingsPending = await driver.runAsync(
    "const done = arguments[0]; let answered = false; window.__KESTROVA_IPC__.invoke('get_settings').then(() => (answered = true), () => (answered = true)); setTimeout(() => done(!answered), 500)",
  )
  check('the library is listed while the settings still wait for the secret store', settingsPending === true)
  await screenshot('start')

  // The user can move between pages meanwhile.
  const pages = await script(
    "return [...document.querySelectorAll('.side .nav-item')].map((b) => b.textContent.trim())",
  )
  check('the sidebar lists the pages', pages.length > 2, JSON.stringify(pages))
  await script("document.querySelectorAll('.side .nav-item')[1].click()")
  await waitFor(
    "return document.querySelectorAll('.side .nav-item')[1].classList.contains('active')",
    'the second page',
  )
  await script("document.querySelectorAll('.side .nav-item')[0].click()")
  await waitFor(
    "return document.querySelectorAll('.side .nav-item')[0].classList.contains('active')",
    'the library again',
  )
  check('the pages answer clicks', true)
  // A command that needs neither the settings nor the secret store answers at once.
  const version = await driver.runAsync(
    "const done = arguments[0]; window.__KESTROVA_IPC__.invoke('plugin:app|version').then(done, (e) => done('rejected: ' + e))",
  )
  check('the bridge answers', typeof version === 'string' && !version.startsWith('rejected'), JSON.stringify(version))

  await driver.close()
  const rows = libraryExport(1, `${home.root}/Jeu.gba`).map((row) => ({ ...row, favorite: false }))
  await writeFile(`${home.root}/export.json`, JSON.stringify(rows))
  await command('import_library', { path: `${home.root}/export.json` })
  const [game] = await command('list_games')
  if (game.favorite) throw new Error('the game is a favourite already')

  // ---- SIGTERM while the library's and the settings' lanes wait on the secret store ----
  const again = await start(program, home.env, outDir)
  await again.waitFor("return document.querySelector('.side .nav-item') !== null", 'the sidebar')
  await again.run(`const ipc = window.__KESTROVA_IPC__
    ipc.invoke('engines_status').catch(() => {})
    ipc.invoke('set_favorite', { gameId: ${game.id}, favorite: true }).catch(() => {})
    ipc.invoke('get_settings').catch(() => {})
    ipc.invoke('save_settings', { settings: { theme: 'light' }, fields: ['theme'] }).catch(() => {})`)
  await sleep(1000)
  const { stdout: children } = await run('pgrep', ['-P', String(again.pid)])
  const pid = Number(children.trim().split('\n')[0])
  const signalled = Date.now()
  process.kill(pid, 'SIGTERM')
  let ended = false
  while (!ended && Date.now() - signalled < 15000) {
    try {
      process.kill(pid, 0)
      await sleep(100)
    } catch {
      ended = true
    }
  }
  check('SIGTERM ends the program at once', ended, `${(Date.now() - signalled) / 1000} s`)
  const [stored] = await command('list_games')
  check('the favourite sent behind the lookup is stored', stored.favorite === true, JSON.stringify(stored.favorite))
  const settings = JSON.parse(await readFile(`${dataDir}/settings.json`, 'utf8'))
  check('the settings saved behind the lookup are stored', settings.theme === 'light', JSON.stringify(settings))
  const log = await readFile(`${dataDir}/kestrova.log`, 'utf8').catch(() => '')
  const line = 'Fin du programme : « engines_status » interrompue en attente de la réponse du trousseau de secrets'
  check(`the log says: ${line}`, log.includes(line), log.slice(-1000))
})
