// The window closed while the page runs rounds of get_settings then save_settings: several
// closes, at different moments of the rounds, by the window manager's close button and by
// SIGTERM (as at a logout). Each time the program must end by itself, with exit code 0 and no
// signal: nothing a command still uses is torn down under it.
// usage: node drive-close-during-commands.mjs KESTROVA CLOSE_REQUEST OUT_DIR
import { execFile } from 'node:child_process'
import { chmod, mkdir, readFile, writeFile } from 'node:fs/promises'
import { promisify } from 'node:util'
import { check, makeHome, runDrive, shownWindowId, sleep } from './webdriver.mjs'

const [program, closeRequest, outDir] = process.argv.slice(2)
const run = promisify(execFile)
const CLOSES = 8

const home = await makeHome('kestrova-close-commands-')

// The driver starts this in the program's place: it notes the program's pid, then its exit status
// (128 + the signal's number when a signal ended it), and its standard error.
const wrapper = `${home.root}/kestrova-noting-exit`
await writeFile(
  wrapper,
  `#!/bin/sh
"${program}" "$@" 2>>"${home.root}/stderr" &
echo $! >"${home.root}/pid"
wait $!
echo $? >"${home.root}/status"
`,
)
await chmod(wrapper, 0o755)

// The exit status the wrapper noted, or null when the program is still running after 40 s.
async function exitStatus() {
  for (let i = 0; i < 400; i += 1) {
    const text = await readFile(`${home.root}/status`, 'utf8').catch(() => '')
    if (text.trim() !== '') return Number(text.trim())
    await sleep(100)
  }
  return null
}

// Four chains of rounds at once, so that the settings' lane always has a command running or
// waiting when the close comes.
const ROUNDS = `
  window.__rounds = 0
  const ipc = window.__KESTROVA_IPC__
  for (let chain = 0; chain < 4; chain += 1)
    (async () => {
      for (let i = 0; i < 400; i += 1) {
        const settings = await ipc.invoke('get_settings')
        await ipc.invoke('save_settings', { settings })
        window.__rounds += 1
      }
    })().catch(() => {})`

await runDrive({ home, outDir }, async (start) => {
  const dataDir = `${home.env.XDG_DATA_HOME}/com.orvandel.kestrova`
  await mkdir(dataDir, { recursive: true })
  await writeFile(`${dataDir}/settings.json`, JSON.stringify({ folders: [home.root], theme: 'light' }))

  for (let close = 1; close <= CLOSES; close += 1) {
    await writeFile(`${home.root}/status`, '')
    const driver = await start(wrapper, home.env, outDir)
    await driver.waitFor("return document.querySelectorAll('.side .nav-item').length > 0", 'the sidebar', 60000)
    await driver.run(ROUNDS)
    // From the first rounds to well into them: the close lands on a get, a save or between.
    const roundsBefore = 1 + ((close * 7) % 23)
    await driver.waitFor(`return window.__rounds >= ${roundsBefore}`, `${roundsBefore} rounds`)
    await sleep((close * 37) % 50)
    const bySignal = close % 2 === 0
    if (bySignal) {
      const pid = Number((await readFile(`${home.root}/pid`, 'utf8')).trim())
      process.kill(pid, 'SIGTERM')
    } else {
      const id = await shownWindowId()
      if (id === null) throw new Error('no window to close')
      await run(closeRequest, [id])
    }
    const status = await exitStatus()
    const how = bySignal ? 'SIGTERM' : 'the close button'
    check(
      `close ${close} (${how}, after ${roundsBefore} rounds): exit code 0`,
      status === 0,
      `status ${status}; ${(await readFile(`${home.root}/stderr`, 'utf8').catch(() => '')).slice(-2000)}`,
    )
    // A program that did not end is ended here, so that it writes nothing into the next round or
    // into the home once removed.
    if (status === null) {
      const pid = Number((await readFile(`${home.root}/pid`, 'utf8')).trim())
      try {
        process.kill(pid, 'SIGKILL')
      } catch {
        // it has ended meanwhile
      }
    }
    await driver.close()
    await writeFile(`${home.root}/stderr`, '')
  }
  const stored = JSON.parse(await readFile(`${dataDir}/settings.json`, 'utf8'))
  check(
    'the settings are whole after the closes',
    stored.theme === 'light' && stored.folders?.length === 1,
    JSON.stringify(stored),
  )
})
