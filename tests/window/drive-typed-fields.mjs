// The real program in the real window, where a field taken away with the page is never blurred:
// text still in a page's field (the controllers' mappings, an emulator's launch arguments, a
// number) when Ctrl+1 changes the page, when the window is closed, or when the program gets
// SIGTERM (a logout), is in the settings afterwards.
// usage: node drive-typed-fields.mjs KESTROVA KESTROVA_CMD CLOSE_REQUEST OUT_DIR
import { execFile } from 'node:child_process'
import { mkdir } from 'node:fs/promises'
import { promisify } from 'node:util'
import { KEYS, check, commandRunner, makeHome, runDrive, shownWindowId, sleep, storedSettings } from './webdriver.mjs'

const [program, commandTool, closeRequest, outDir] = process.argv.slice(2)
const run = promisify(execFile)

const home = await makeHome('kestrova-typed-')
const command = commandRunner(commandTool, home)

await runDrive({ home, outDir }, async (start) => {
  // A library folder, so that the welcome stays away and the shortcuts reach the pages.
  await mkdir(`${home.root}/jeux`)
  await command('add_library_path', { path: `${home.root}/jeux` })
  const driver = await start(program, home.env, outDir)
  const { run: script, waitFor, keys, type } = driver
  const go = (label) =>
    script(`[...document.querySelectorAll('.side .nav-item')].find((e) => e.textContent.trim() === '${label}').click()`)
  await waitFor("return document.querySelectorAll('.side .nav-item').length > 0", 'the sidebar', 60000)

  go('Manettes')
  await waitFor("return document.querySelector('.mappings') !== null", 'the controllers page')
  await type('.mappings', 'abc123')
  await keys(KEYS.control, '1')
  await waitFor("return document.querySelector('.toolbar') !== null", 'the library')
  const mapped = await storedSettings(command, (settings) => settings.sdl_mappings === 'abc123')
  check('mappings typed, then Ctrl+1: stored', mapped.sdl_mappings === 'abc123', JSON.stringify(mapped.sdl_mappings))

  // The emulator's launch arguments, which Enter or the page's button used to be the only ways to save.
  go('Systèmes')
  await waitFor(
    "return [...document.querySelectorAll('.card')].some((card) => card.textContent.includes('Game Boy Advance'))",
    'the systems page',
  )
  await script(
    "[...document.querySelectorAll('.card')].find((card) => card.textContent.includes('Game Boy Advance')).click()",
  )
  await waitFor("return document.querySelector('.args') !== null", 'the emulator page')
  await type('.args', '--typed-args')
  await keys(KEYS.control, '1')
  await waitFor("return document.querySelector('.toolbar') !== null", 'the library')
  const argued = await storedSettings(command, (settings) => settings.engine_args?.gba === '--typed-args')
  check(
    'launch arguments typed, then Ctrl+1: stored',
    argued.engine_args?.gba === '--typed-args',
    JSON.stringify(argued.engine_args),
  )

  // A number written otherwise than the page would write it ("1e3" for 1000) is stored as the
  // number it stands for, however the field is left.
  const clearMinutes = () =>
    script(
      "const field = document.querySelector('.minutes'); field.value = ''; field.dispatchEvent(new Event('input'))",
    )
  const leaves = [
    ['1e3', 1000, 'Ctrl+1', () => keys(KEYS.control, '1')],
    ['2e1', 20, 'Tab', () => keys(KEYS.tab)],
  ]
  for (const [typed, number, way, leave] of leaves) {
    go('Paramètres')
    await waitFor("return document.querySelector('.minutes') !== null", 'the settings page')
    await clearMinutes()
    await type('.minutes', typed)
    await leave()
    const left = await storedSettings(command, (settings) => settings.auto_scan_minutes === number)
    check(
      `minutes "${typed}", then ${way}: ${number} stored`,
      left.auto_scan_minutes === number,
      JSON.stringify(left.auto_scan_minutes),
    )
  }

  go('Paramètres')
  await waitFor("return document.querySelector('.minutes') !== null", 'the settings page')
  await clearMinutes()
  await type('.minutes', '7')
  const id = await shownWindowId()
  check('the window is found', id !== null)
  await run(closeRequest, [id])
  const closed = await storedSettings(command, (settings) => settings.auto_scan_minutes === 7)
  check(
    'minutes typed, then the window closed: stored',
    closed.auto_scan_minutes === 7,
    JSON.stringify(closed.auto_scan_minutes),
  )
  let gone = false
  for (let i = 0; i < 50 && !gone; i += 1) {
    gone = (await shownWindowId()) === null
    if (!gone) await sleep(100)
  }
  check('the window went', gone)
  await driver.close()

  // A logout: SIGTERM ends the program as a close does, the typed text saved first.
  const again = await start(program, home.env, outDir)
  await again.waitFor("return document.querySelectorAll('.side .nav-item').length > 0", 'the sidebar', 60000)
  await again.run(
    `[...document.querySelectorAll('.side .nav-item')].find((e) => e.textContent.trim() === 'Paramètres').click()`,
  )
  // Once the page shows the 7 stored above, the field is emptied.
  await again.waitFor("return document.querySelector('.minutes')?.value === '7'", 'the settings page')
  await again.run(
    "const field = document.querySelector('.minutes'); field.value = ''; field.dispatchEvent(new Event('input'))",
  )
  await again.type('.minutes', '9')
  const { stdout: children } = await run('pgrep', ['-P', String(again.pid)])
  const pid = Number(children.trim().split('\n')[0])
  process.kill(pid, 'SIGTERM')
  const terminated = await storedSettings(command, (settings) => settings.auto_scan_minutes === 9)
  check(
    'minutes typed, then SIGTERM: stored',
    terminated.auto_scan_minutes === 9,
    JSON.stringify(terminated.auto_scan_minutes),
  )
  let ended = false
  for (let i = 0; i < 200 && !ended; i += 1) {
    try {
      process.kill(pid, 0)
    } catch {
      ended = true
    }
    if (!ended) await sleep(100)
  }
  check('the program ended after SIGTERM', ended)
})
