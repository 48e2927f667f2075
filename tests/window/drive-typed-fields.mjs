// The real program in the real window, where a field taken away with the page is never blurred:
// text still in a page's field (the controllers' mappings, an emulator's launch arguments, a
// number) when Ctrl+1 changes the page, when the window is closed, or when the program gets
// SIGTERM (a logout), is in the settings afterwards. Text in a number field that stands for no
// number is refused with a message quoting it, and the settings stay as they were.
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
  const { run: script, waitFor, keys, type, screenshot } = driver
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

  // Text that stands for no number, which WebKit takes as typed ("abc", "0x10", "١٢"), gives the
  // field an empty value: typed into the field of a stored empty setting, leaving it changes no
  // value and WebKit fires no change event. It is refused all the same, with a message naming
  // the field and quoting the text, which stays in the field; the settings stay as they are. Over
  // a stored number too, whose field the browser does report changed.
  const storeMinutes = async (minutes, language = 'fr') =>
    command('save_settings', { settings: { ...(await command('get_settings')), auto_scan_minutes: minutes, language } })
  // The settings page opened afresh, which reads the stored settings, their language included.
  const reopenSettings = async (minutes, heading) => {
    await script("document.querySelector('.side .nav-item').click()")
    await waitFor("return document.querySelector('.toolbar') !== null", 'the library')
    await script("document.querySelector('.side .nav-item:last-of-type').click()")
    await waitFor(
      `return document.querySelector('.minutes')?.value === '${minutes ?? ''}' &&
        document.querySelector('.page.settings h3')?.textContent === '${heading}'`,
      'the settings page',
    )
  }
  const toasts = () => script("return [...document.querySelectorAll('.toast-msg')].map((toast) => toast.textContent)")
  // Every message shown from now on, also one gone again by the time it is looked at.
  const watchToasts = () =>
    script(`window.shownToasts = []
      window.toastWatch ??= new MutationObserver(() => {
        for (const toast of document.querySelectorAll('.toast-msg'))
          if (!window.shownToasts.includes(toast.textContent)) window.shownToasts.push(toast.textContent)
      })
      window.toastWatch.observe(document.body, { childList: true, subtree: true, characterData: true })`)
  const refusals = [
    ['0x10', null, 'Ctrl+1', () => keys(KEYS.control, '1')],
    ['abc', null, 'Tab', () => keys(KEYS.tab)],
    ['١٢', null, 'Tab', () => keys(KEYS.tab)],
    ['abc', 20, 'Tab', () => keys(KEYS.tab)],
    ['0x10', null, 'Tab', () => keys(KEYS.tab), 'en'],
  ]
  const shotName = { '0x10': 'hex', abc: 'letters', '١٢': 'arabic-indic-digits' }
  for (const [typed, storedBefore, way, leave, language = 'fr'] of refusals) {
    const name = `${language}: minutes "${typed}" over ${storedBefore ?? 'an empty setting'}, then ${way}`
    const message =
      language === 'fr'
        ? `Re-scanner toutes les (minutes, 0 = jamais) : nombre entier positif ou nul attendu (« ${typed} »).`
        : `Re-scan every (minutes, 0 = never): a whole number of 0 or more is expected ("${typed}").`
    await storeMinutes(storedBefore, language)
    await reopenSettings(storedBefore, language === 'fr' ? 'Apparence' : 'Appearance')
    await watchToasts()
    await script("document.querySelector('.minutes').focus()")
    await keys(KEYS.control, 'a')
    await type('.minutes', typed)
    const field = await script(`const field = document.querySelector('.minutes')
      return { value: field.value, badInput: field.validity.badInput, note: document.querySelector('[role=alert].problem')?.textContent }`)
    check(
      `${name}: WebKit takes the text, its value empty`,
      field.value === '' && field.badInput,
      JSON.stringify(field),
    )
    check(`${name}: quoted under the field as typed`, field.note === message, JSON.stringify(field.note))
    await leave()
    await waitFor(
      `return [...document.querySelectorAll('.toast-msg')].some((toast) => toast.textContent === ${JSON.stringify(message)})`,
      `the message for "${typed}"`,
      10000,
    ).catch(() => {})
    await screenshot(
      `refused-${language}-${shotName[typed]}-${way === 'Tab' ? 'tab' : 'ctrl1'}-over-${storedBefore ?? 'empty'}`,
    )
    const shown = await toasts()
    const seen = await script('return window.shownToasts')
    check(`${name}: refused, quoted`, shown.filter((text) => text === message).length === 1, JSON.stringify(shown))
    check(
      `${name}: never called empty`,
      !seen.some((text) => /champ vide|empty field/.test(text)),
      JSON.stringify(seen),
    )
    if (way === 'Tab')
      check(
        `${name}: the text stays in the field`,
        await script("return document.querySelector('.minutes').validity.badInput"),
      )
    // A save would have been sent at once: a moment for it to land.
    await sleep(500)
    const after = await command('get_settings')
    check(
      `${name}: the settings unchanged`,
      (after.auto_scan_minutes ?? null) === storedBefore,
      JSON.stringify(after.auto_scan_minutes),
    )
    // The message goes before the next case.
    await script("document.querySelectorAll('.toast .toast-x').forEach((close) => close.click())")
  }
  await storeMinutes(null)
  await reopenSettings(null, 'Apparence')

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
