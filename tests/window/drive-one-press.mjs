// The real window: a double click (two clicks 120 ms apart at the same place), a double Enter
// and an impatient triple click (three clicks of the display 300 ms apart, which it counts as one
// triple click) on the buttons that change or start work act once, as counted where it happens —
// the stand-in emulator's starts, the archives in the backups folder, the save file a restore
// would overwrite. Enter held down on Restaurer, repeated by the display's own auto-repeat, only
// asks.
// usage: node drive-one-press.mjs KESTROVA KESTROVA_CMD HOLD_KEY CLICK_IN_A_ROW OUT_DIR
import { execFile } from 'node:child_process'
import { chmod, mkdir, readFile, readdir, writeFile } from 'node:fs/promises'
import { promisify } from 'node:util'
import { libraryExport } from './library-export.mjs'
import { ELEMENT, KEYS, betweenPresses, check, makeHome, runDrive, shownWindowId, sleep } from './webdriver.mjs'

const [program, commandTool, holdKey, clickInARow, outDir] = process.argv.slice(2)
const run = promisify(execFile)
const home = await makeHome('kestrova-one-press-')
const games = `${home.root}/games`
const launches = `${home.root}/launches`
const hold = `${home.root}/hold-game`
const save = `${games}/Duo.sav`
const backups = `${home.root}/data/com.orvandel.kestrova/backups`
const GAP_MS = 120
const TRIPLE_GAP_MS = 300

// Two games: one that the stand-in emulator runs, noting each start, until the drive lets it
// end; a DS game with its save beside it for the backups.
async function makeLibrary() {
  await mkdir(games, { recursive: true })
  const launchable = `${games}/Lanceur.gba`
  await writeFile(launchable, Buffer.alloc(1024))
  await writeFile(`${games}/Duo.nds`, Buffer.alloc(1024))
  await writeFile(save, 'partie du lundi')
  const emulator = `${home.root}/fake-mgba`
  await writeFile(emulator, `#!/bin/sh\necho start >> '${launches}'\nwhile [ -e '${hold}' ]; do sleep 0.1; done\n`)
  await chmod(emulator, 0o755)
  const [first, second] = libraryExport(2, launchable)
  const ds = { ...second, path: `${games}/Duo.nds`, system: 'ds', title: 'Duo', game_id: null }
  await writeFile(`${home.root}/export.json`, JSON.stringify([first, ds]))
  const options = { env: home.env }
  await run(commandTool, ['import_library', JSON.stringify({ path: `${home.root}/export.json` })], options)
  await run(commandTool, ['--pick', emulator, 'pick_path', JSON.stringify({ field: 'gba' })], options)
  return first.id
}

const startsCounted = async () => (await readFile(launches, 'utf8').catch(() => '')).split('\n').filter(Boolean).length
const archivesCounted = async () =>
  (await readdir(backups).catch(() => [])).filter((name) => name.endsWith('.zip')).length
const saveText = () => readFile(save, 'utf8')

await runDrive({ home, outDir }, async (start) => {
  const launchId = await makeLibrary()
  await writeFile(hold, '')
  const driver = await start(program, home.env, outDir)
  const { waitFor, run: script, screenshot } = driver
  await waitFor("return document.querySelector('.chips .count')?.textContent === '2 jeu(x)'", 'the library', 60000)

  const doubleClick = async (css) => {
    await script(`document.querySelector(${JSON.stringify(css)}).scrollIntoView({ block: 'center' })`)
    // The pointer goes where the button is drawn: once the scrolled view has been drawn again.
    await sleep(300)
    const element = await driver.find(css)
    const click = [
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ]
    await driver.perform([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: { [ELEMENT]: element }, x: 0, y: 0 },
          ...click,
          { type: 'pause', duration: GAP_MS },
          ...click,
        ],
      },
    ])
  }
  const doubleEnter = async (css) => {
    await script(`document.querySelector(${JSON.stringify(css)}).focus()`)
    // A focus given by a script is the program's, as if a press had moved it there: the user's own
    // Tab would not make the button wait its first second.
    await betweenPresses()
    const enter = [
      { type: 'keyDown', value: KEYS.enter },
      { type: 'keyUp', value: KEYS.enter },
    ]
    await driver.perform([
      { type: 'key', id: 'keyboard', actions: [...enter, { type: 'pause', duration: GAP_MS }, ...enter] },
    ])
  }
  // Three clicks of the display itself where the button is drawn (the web view fills the window);
  // the page notes how the display counted them.
  const tripleClick = async (css) => {
    await script(`document.querySelector(${JSON.stringify(css)}).scrollIntoView({ block: 'center' })`)
    // A script's scroll is no hand's: what it brings under the resting pointer waits its second.
    await betweenPresses()
    const [x, y] = await script(
      `const box = document.querySelector(${JSON.stringify(css)}).getBoundingClientRect(); window.__counts = []; return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)]`,
    )
    await script(
      "if (!window.__countsNoted) { window.__countsNoted = true; window.addEventListener('mousedown', (event) => window.__counts.push(event.detail), true) }",
    )
    await run(clickInARow, [await shownWindowId(), String(x), String(y), '3', String(TRIPLE_GAP_MS)])
    await sleep(200)
    const counts = await script('return window.__counts')
    check(
      'the display counts three clicks as one triple click',
      JSON.stringify(counts) === '[1,2,3]',
      JSON.stringify(counts),
    )
  }
  // An impatient hand slower than a multi-click: clicks of the display `gap` ms apart where the
  // button is drawn, whatever comes there meanwhile.
  const clicksInARow = async (css, count, gap) => {
    await script(`document.querySelector(${JSON.stringify(css)}).scrollIntoView({ block: 'center' })`)
    // A script's scroll is no hand's: what it brings under the resting pointer waits its second.
    await betweenPresses()
    const [x, y] = await script(
      `const box = document.querySelector(${JSON.stringify(css)}).getBoundingClientRect(); return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)]`,
    )
    await run(clickInARow, [await shownWindowId(), String(x), String(y), String(count), String(gap)])
  }
  const PRESSES = { 'a double click': doubleClick, 'a double Enter': doubleEnter, 'a triple click': tripleClick }
  const errorsShown = () =>
    script("return [...document.querySelectorAll('.toast-error .toast-msg')].map((toast) => toast.textContent)")
  const textOf = (css) => script(`return document.querySelector(${JSON.stringify(css)})?.textContent.trim()`)
  const running = () => script("return document.querySelector('.side .running') !== null")

  // The sheet's Jouer and Arrêter: one button whose label and action change under the press.
  await driver.click(`.page .game-card[data-game="${launchId}"] .title`)
  const playButton = '.modal .actions .big'
  await waitFor(`return document.querySelector('${playButton}') !== null`, 'the sheet')
  for (const [way, press] of Object.entries(PRESSES)) {
    const before = await startsCounted()
    await press(playButton)
    await waitFor("return document.querySelector('.side .running') !== null", 'the running game', 20000)
    await sleep(1500)
    check(
      `Jouer, ${way}: one launch, and the game runs on`,
      (await startsCounted()) === before + 1 && (await running()) && (await textOf(playButton)) === 'Arrêter',
      `${(await startsCounted()) - before} launch(es), running ${await running()}`,
    )
    await press(playButton)
    await waitFor("return document.querySelector('.side .running') === null", 'the game to stop', 20000)
    await sleep(1500)
    check(
      `Arrêter, ${way}: stopped and not launched again, with nothing said`,
      (await startsCounted()) === before + 1 && !(await running()) && (await errorsShown()).length === 0,
      `${(await startsCounted()) - before} launch(es), running ${await running()}, ${await errorsShown()}`,
    )
  }
  // Two clicks 600 ms apart: the second comes while "Arrêter" is new under the pointer.
  {
    const before = await startsCounted()
    await betweenPresses()
    await clicksInARow(playButton, 2, 600)
    await waitFor("return document.querySelector('.side .running') !== null", 'the running game', 20000)
    await sleep(1500)
    check(
      'Jouer, two clicks 600 ms apart: one launch, and the game runs on',
      (await startsCounted()) === before + 1 && (await running()),
      `${(await startsCounted()) - before} launch(es), running ${await running()}`,
    )
    await driver.click(playButton)
    await waitFor("return document.querySelector('.side .running') === null", 'the game to stop', 20000)
  }
  await screenshot('sheet')
  await driver.keys(KEYS.escape)
  await waitFor("return document.querySelector('.modal') === null", 'the sheet to close')

  await script(
    "[...document.querySelectorAll('.side .nav-item')].find((item) => item.textContent.includes('Paramètres')).click()",
  )
  const backupNow = '.backup-row .btn-primary'
  // The page has read its backups once its log shows: a press before may see its list replaced.
  await waitFor("return document.querySelector('.log')?.textContent.includes('Lancement')", 'the settings page', 30000)
  const rowsShown = () => script("return document.querySelectorAll('.backups li').length")
  const doneToasts = () =>
    script(
      "return [...document.querySelectorAll('.toast-msg')].filter((toast) => toast.textContent.startsWith('Sauvegarde créée')).length",
    )

  // "Sauvegarder maintenant": one archive per gesture. Archives are named by the second, so each
  // gesture starts in a second of its own.
  for (const [way, press] of Object.entries(PRESSES)) {
    const before = await archivesCounted()
    await sleep(1100)
    await press(backupNow)
    await waitFor(
      `return document.querySelectorAll('.backups li').length === ${before + 1}`,
      'the new archive in the list',
      20000,
    )
    await sleep(1500)
    check(
      `Sauvegarder maintenant, ${way}: one archive, said once`,
      (await archivesCounted()) === before + 1 && (await doneToasts()) === 1 && (await errorsShown()).length === 0,
      `${(await archivesCounted()) - before} archive(s), ${await doneToasts()} message(s)`,
    )
    await script("document.querySelectorAll('.toast-x').forEach((close) => close.click())")
  }
  await sleep(1100)
  await driver.click(backupNow)
  const gestures = Object.keys(PRESSES).length
  await waitFor(
    `return document.querySelectorAll('.backups li').length === ${gestures + 1}`,
    'one more archive from a lone click',
    20000,
  )
  check('a lone click later makes its archive', (await archivesCounted()) === gestures + 1)

  // "Restaurer" asks first; the second press of the gesture is not the confirmation.
  const restoreOf = (row) => `.backups li:nth-child(${row}) button:nth-of-type(1)`
  for (const [row, [way, press]] of Object.entries(PRESSES).entries()) {
    await writeFile(save, `partie modifiée ${row}`)
    await betweenPresses()
    await press(restoreOf(row + 1))
    await sleep(1000)
    check(
      `Restaurer, ${way}: asks and overwrites nothing`,
      (await saveText()) === `partie modifiée ${row}` &&
        (await textOf(restoreOf(row + 1))) === 'Confirmer' &&
        (await textOf('.confirm'))?.startsWith('Restaurer ?'),
      `save "${await saveText()}", button "${await textOf(restoreOf(row + 1))}"`,
    )
  }
  await driver.click(restoreOf(gestures))
  await waitFor(
    "return [...document.querySelectorAll('.toast-msg')].some((toast) => toast.textContent === '1 fichier(s) restauré(s).')",
    'the restore',
    20000,
  )
  check('a press on the confirmation once it is read restores', (await saveText()) === 'partie du lundi')
  await screenshot('restore')

  // Bursts slower than a multi-click: the confirmation the first click puts under the pointer
  // takes none of the clicks that follow it, and shows that it is not ready yet.
  for (const [count, gap] of [
    [3, 400],
    [3, 600],
  ]) {
    await writeFile(save, `partie de rafale ${gap}`)
    await betweenPresses()
    const clicks = clicksInARow(restoreOf(1), count, gap)
    if (gap === 400) {
      await waitFor(
        `const button = document.querySelector(${JSON.stringify(restoreOf(1))}); return button.textContent.trim() === 'Confirmer' && button.hasAttribute('data-arming')`,
        'the arming confirmation',
      )
      await screenshot('restore-arming')
    }
    await clicks
    await sleep(1000)
    check(
      `Restaurer, ${count} clicks ${gap} ms apart: asks and overwrites nothing`,
      (await saveText()) === `partie de rafale ${gap}` && (await textOf(restoreOf(1))) === 'Confirmer',
      `save "${await saveText()}", button "${await textOf(restoreOf(1))}"`,
    )
    // Another row's question takes the place of this one's.
    await betweenPresses()
    await driver.click(restoreOf(2))
  }
  await writeFile(save, 'partie du lundi')

  // A row's "Retirer": its own archive only, although the next row moves up under the press
  // (the mouse) or takes the focus (Enter).
  const removeOf = (row) => `.backups li:nth-child(${row}) button:nth-of-type(2)`
  for (const [way, press] of Object.entries(PRESSES)) {
    const before = await archivesCounted()
    const names = await script(
      "return [...document.querySelectorAll('.backups li .folder-path')].map((path) => path.textContent)",
    )
    await betweenPresses()
    await press(removeOf(1))
    await waitFor(`return document.querySelectorAll('.backups li').length === ${before - 1}`, 'the row to go', 20000)
    await sleep(1000)
    check(
      `Retirer, ${way}: one archive removed, without an error`,
      (await archivesCounted()) === before - 1 &&
        (await rowsShown()) === before - 1 &&
        (await errorsShown()).length === 0,
      `${before - (await archivesCounted())} removed of ${names.join(', ')}, ${await errorsShown()}`,
    )
  }
  await screenshot('backups')

  // Three clicks 600 ms apart on the first row's "Retirer": each next row slides up under the
  // pointer, and arms there.
  for (let made = 0; made < 3; made += 1) {
    const before = await archivesCounted()
    await sleep(1100)
    await driver.click(backupNow)
    await waitFor(`return document.querySelectorAll('.backups li').length === ${before + 1}`, 'a new archive', 20000)
  }
  {
    const before = await archivesCounted()
    await betweenPresses()
    const clicks = clicksInARow(removeOf(1), 3, 600)
    await waitFor(`return document.querySelectorAll('.backups li').length === ${before - 1}`, 'the row to go', 20000)
    await waitFor(
      `return document.querySelector(${JSON.stringify(removeOf(1))}).hasAttribute('data-arming')`,
      'the row that slid up, arming',
    )
    await screenshot('row-arming')
    await clicks
    await sleep(1500)
    check(
      'Retirer, three clicks 600 ms apart: one archive removed',
      (await archivesCounted()) === before - 1 &&
        (await rowsShown()) === before - 1 &&
        (await errorsShown()).length === 0,
      `${before - (await archivesCounted())} removed, ${await errorsShown()}`,
    )
  }

  // Enter held for a second and a half on the last archive's Restaurer: the key goes down once and
  // the display repeats it (after 660 ms, then 25 times a second) until it comes up.
  const restoresDone = () =>
    script(
      "return [...document.querySelectorAll('.toast-msg')].filter((toast) => toast.textContent.endsWith('restauré(s).')).length",
    )
  await script("document.querySelectorAll('.toast-x').forEach((close) => close.click())")
  await writeFile(save, 'partie tenue')
  // The display repeats a held key: counted in a scratch text area, where a held Enter goes on
  // typing, so that the check below is one of a key really held.
  await script(
    "const area = document.createElement('textarea'); area.id = 'held-probe'; document.body.append(area); window.__repeats = 0; area.addEventListener('keydown', (event) => { if (event.repeat) window.__repeats += 1 }); area.focus()",
  )
  await run(holdKey, [await shownWindowId(), 'Return', '1000'])
  await sleep(500)
  const repeats = await script(
    "const count = window.__repeats; document.getElementById('held-probe').remove(); return count",
  )
  await betweenPresses()
  const restoreDone = await restoresDone()
  await script(`document.querySelector(${JSON.stringify(restoreOf(1))}).focus()`)
  await run(holdKey, [await shownWindowId(), 'Return', '1500'])
  await sleep(1500)
  check(
    'Enter held on Restaurer: repeated by the display, it asks, and restores nothing',
    repeats > 0 &&
      (await saveText()) === 'partie tenue' &&
      (await textOf(restoreOf(1))) === 'Confirmer' &&
      (await restoresDone()) === restoreDone,
    `${repeats} repeat(s), save "${await saveText()}", button "${await textOf(restoreOf(1))}", ${(await restoresDone()) - restoreDone} restore(s)`,
  )
  await screenshot('held-restore')
  await driver.keys(KEYS.enter)
  await waitFor(
    "return [...document.querySelectorAll('.toast-msg')].some((toast) => toast.textContent.endsWith('restauré(s).'))",
    'the restore',
    20000,
  )
  await sleep(1000)
  check(
    '… and a press of its own then restores, once',
    (await saveText()) === 'partie du lundi' && (await restoresDone()) === restoreDone + 1,
    `${(await restoresDone()) - restoreDone} restore(s)`,
  )
})
