// The window started while the desktop's Secret Service never answers (see with-hung-secrets):
// the window still comes up with its frame and library page, and the page answers the user.
// usage: node drive-hung-secrets.mjs KESTROVA OUT_DIR
import { mkdir, writeFile } from 'node:fs/promises'
import { check, makeHome, runDrive } from './webdriver.mjs'

const [program, outDir] = process.argv.slice(2)
const home = await makeHome('kestrova-hung-secrets-')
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
})
