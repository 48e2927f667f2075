// The real window with a large library, driven over WebDriver under software rendering: each
// figure beside a baseline measured in the same run, and their ratio.
// usage: node window-bench.mjs KESTROVA KESTROVA_CMD   (on a display, in a D-Bus session)
import { execFile } from 'node:child_process'
import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises'
import { promisify } from 'node:util'
import { importLibrary } from '../tests/window/library-export.mjs'
import { betweenPresses, makeHome, sleep, startDriver } from '../tests/window/webdriver.mjs'

const [program, commandTool] = process.argv.slice(2)
const GAMES = Number(process.env.GAMES ?? 50000)
const IDLE_SECONDS = 5
// A page keeps painting for a few seconds after it has drawn its content; idle starts after that.
const SETTLE_MS = 8000
const START_TAIL_MS = 2000
// The launched game's play: ten seconds or more are recorded.
const PLAY_SECONDS = 11
const run = promisify(execFile)

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]
const ratio = (value, base) => (value / base).toFixed(2)
function report(what, value, unit, baseWhat, base, target) {
  console.log(
    `${what}: ${value.toFixed(1)} ${unit} (${baseWhat}: ${base.toFixed(1)} ${unit}), ratio ${ratio(value, base)} (target <= ${target})`,
  )
}

// --- processes ------------------------------------------------------------------------------------

async function processes() {
  const found = []
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '')
    const match = /^(\d+) \((.*)\) \S+ (\d+)/.exec(stat)
    if (match) found.push({ pid: Number(match[1]), name: match[2], parent: Number(match[3]) })
  }
  return found
}

// The program the driver started and its web process.
async function programProcesses(driverPid) {
  const all = await processes()
  const window = all.find((p) => p.parent === driverPid && p.name === 'kestrova')
  const web = window && all.find((p) => p.parent === window.pid && p.name.startsWith('WebKitWebProces'))
  return { window: window?.pid, web: web?.pid }
}

async function cpuSeconds(pid) {
  const fields = (await readFile(`/proc/${pid}/stat`, 'utf8')).split(') ')[1].split(' ')
  return (Number(fields[11]) + Number(fields[12])) / 100
}

async function memoryKb(pid, field) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8')
  return Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(status)[1])
}

async function idleCpuPercent(pid) {
  const before = await cpuSeconds(pid)
  await sleep(IDLE_SECONDS * 1000)
  return (((await cpuSeconds(pid)) - before) * 100) / IDLE_SECONDS
}

// --- in the page ----------------------------------------------------------------------------------

// Records the longest gap between animation frames from now on.
const WATCH_FRAMES = `
  const watch = window.__frames ??= { max: 0, last: performance.now() }
  watch.max = 0
  watch.last = performance.now()
  if (!watch.running) {
    watch.running = true
    const tick = (now) => { watch.max = Math.max(watch.max, now - watch.last); watch.last = now; requestAnimationFrame(tick) }
    requestAnimationFrame(tick)
  }`
const LONGEST_GAP = 'return window.__frames.max'

// One keystroke into a field: the time until the frame that shows its result has been painted.
// The words typed are numbers found in the titles, so that every keystroke changes the result.
const KEYSTROKE = `
  const [selector, text, resultSelector, done] = arguments
  const field = document.querySelector(selector)
  const shown = () => [...document.querySelectorAll(resultSelector)].map((e) => e.textContent).join('|').slice(0, 4000)
  const before = shown()
  const start = performance.now()
  field.value = text
  field.dispatchEvent(new Event('input', { bubbles: true }))
  const end = start + 5000
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))
  while (shown() === before && performance.now() < end) await painted()
  await painted()
  done(performance.now() - start)`

async function keystrokes(driver, selector, words, resultSelector) {
  const times = []
  for (const word of words)
    for (let length = 1; length <= word.length; length += 1)
      times.push(await driver.runAsync(KEYSTROKE, [selector, word.slice(0, length), resultSelector]))
  return median(times)
}

// One change of a control (a statement run in the page): the time until the next frame after
// the page has changed.
const change = (action) => `
  const [resultSelector, done] = arguments
  const shown = () => [...document.querySelectorAll(resultSelector)].slice(0, 50).map((e) => e.textContent).join('|')
  const before = shown()
  const start = performance.now()
  ;${action}
  const end = start + 10000
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))
  while (shown() === before && performance.now() < end) await painted()
  await painted()
  done(performance.now() - start)`

// --- the runs -------------------------------------------------------------------------------------

async function timed(work) {
  const start = performance.now()
  await work()
  return performance.now() - start
}

async function listGamesMillis(env) {
  const times = []
  for (let i = 0; i < 3; i += 1)
    times.push(await timed(() => run(commandTool, ['list_games'], { env, maxBuffer: 1 << 30 })))
  return median(times)
}

async function startWindow(home, until) {
  let driver
  const millis = await timed(async () => {
    driver = await startDriver(program, home.env, `${home.root}/shots`)
    await driver.run(WATCH_FRAMES)
    await driver.waitFor(until, 'the window', 120000)
  })
  const pids = await programProcesses(driver.pid)
  return { driver, millis, pids }
}

const SIDEBAR = "return document.querySelector('.side .nav-item') !== null"
const FIRST_CARD = "return document.querySelector('.game-card') !== null"

async function withHome(prefix, folder) {
  const home = await makeHome(prefix)
  const dataDir = `${home.env.XDG_DATA_HOME}/com.orvandel.kestrova`
  await mkdir(dataDir, { recursive: true })
  await writeFile(`${dataDir}/settings.json`, JSON.stringify({ folders: [folder ?? home.root] }))
  return home
}

const empty = await withHome('kestrova-bench-empty-')
const full = await withHome('kestrova-bench-full-')
try {
  // The large library; one game can be launched with a stand-in emulator that ends after a play
  // long enough to be recorded.
  const { launchable, listText: listJson } = await importLibrary(full, commandTool, GAMES, PLAY_SECONDS)
  const jsonMb = Buffer.byteLength(listJson) / 1e6
  const launchId = JSON.parse(listJson).find((game) => game.path === launchable).id
  const listMs = await listGamesMillis(full.env)
  console.log(
    `library: ${GAMES} games, list_games answer ${jsonMb.toFixed(1)} MB, kestrova-cmd list_games ${listMs.toFixed(0)} ms`,
  )

  // Baseline: the empty profile's start to the sidebar, its idle cost and its memory.
  const bare = await startWindow(empty, SIDEBAR)
  // The start's frames are watched a little beyond its condition, to the logo's first frame.
  await sleep(START_TAIL_MS)
  const emptyGap = await bare.driver.run(LONGEST_GAP)
  await sleep(SETTLE_MS)
  const emptyIdle = await idleCpuPercent(bare.pids.web)
  const emptyWebKb = await memoryKb(bare.pids.web, 'VmRSS')
  await bare.driver.close()

  const big = await startWindow(full, FIRST_CARD)
  const driver = big.driver
  report(
    `start to first game card at ${GAMES} games`,
    big.millis,
    'ms',
    'empty-profile start to sidebar + list_games',
    bare.millis + listMs,
    1.5,
  )
  await sleep(START_TAIL_MS)
  console.log(
    `  longest frame gap after the page loaded: ${(await driver.run(LONGEST_GAP)).toFixed(0)} ms (empty profile: ${emptyGap.toFixed(0)} ms; target <= 100)`,
  )
  await sleep(SETTLE_MS)
  const fullIdle = await idleCpuPercent(big.pids.web)
  console.log(
    `idle web process: ${emptyIdle.toFixed(1)} % of a core empty, ${fullIdle.toFixed(1)} % at ${GAMES} games (target <= 5)`,
  )
  const fullWebKb = await memoryKb(big.pids.web, 'VmRSS')
  const webAboveMb = (fullWebKb - emptyWebKb) / 1024
  console.log(
    `web process memory at ${GAMES} games above empty: ${webAboveMb.toFixed(0)} MiB = ${((webAboveMb * 1.048576) / jsonMb).toFixed(2)} x the list's JSON (target <= 6)`,
  )

  // A scan with nothing new, and the reloads that follow it; the window process's peak meanwhile.
  await writeFile(`/proc/${big.pids.window}/clear_refs`, '5')
  const windowBeforeKb = await memoryKb(big.pids.window, 'VmRSS')
  await driver.run(WATCH_FRAMES)
  const scanMs = await timed(async () => {
    await driver.click('.page-header .btn-primary')
    await driver.waitFor(
      "return document.querySelector('.page-header .btn-primary')?.getAttribute('aria-busy') !== 'true'",
      'the scan',
      120000,
    )
  })
  const gapScan = await driver.run(LONGEST_GAP)
  const peakMb = ((await memoryKb(big.pids.window, 'VmHWM')) - windowBeforeKb) / 1024
  report('scan with nothing new and its reloads', scanMs, 'ms', 'list_games', listMs, 3)
  console.log(`  longest frame gap: ${gapScan.toFixed(0)} ms (target <= 100)`)
  console.log(
    `window process peak during the reload, above its level before: ${peakMb.toFixed(1)} MiB = ${((peakMb * 1.048576) / jsonMb).toFixed(2)} x the list's JSON (target <= 3)`,
  )

  // A game's exit, its play recorded, brings the page up to date.
  await driver.run(WATCH_FRAMES)
  await driver.runAsync(
    "const done = arguments[1]; window.__KESTROVA_IPC__.invoke('launch_game', { gameId: arguments[0] }).then(() => done(true), (e) => done(String(e)))",
    [launchId],
  )
  await sleep((PLAY_SECONDS + 4) * 1000)
  console.log(`a game's exit: longest frame gap ${(await driver.run(LONGEST_GAP)).toFixed(0)} ms (target <= 100)`)

  // Sort and grouping.
  const cards = '.page .game-card .title'
  await driver.run(WATCH_FRAMES)
  const sortMs = []
  for (const key of ['recent', 'title'])
    sortMs.push(
      await driver.runAsync(
        change(
          `const s = document.querySelector('.toolbar select'); s.value = ${JSON.stringify(key)}; s.dispatchEvent(new Event('change'))`,
        ),
        [cards],
      ),
    )
  const groupMs = []
  for (let i = 0; i < 2; i += 1) {
    // Two presses of one chip close together are one gesture to the press gate, which ignores the
    // second: the user's second press comes later.
    if (i > 0) await betweenPresses()
    groupMs.push(
      await driver.runAsync(change("[...document.querySelectorAll('.chips .chip')].at(-1).click()"), [
        '.page h3, .page .game-card .title',
      ]),
    )
  }
  console.log(
    `sort: ${sortMs.map((ms) => ms.toFixed(0)).join(', ')} ms; grouping on, off: ${groupMs.map((ms) => ms.toFixed(0)).join(', ')} ms (target <= 150); longest frame gap ${(await driver.run(LONGEST_GAP)).toFixed(0)} ms`,
  )

  // Keystrokes: the library search, then the command palette.
  const search = await keystrokes(driver, '.search .field', ['12345', '4321', '987'], '.chips .count')
  await driver.run(
    "document.querySelector('.search .field').value = ''; document.querySelector('.search .field').dispatchEvent(new Event('input'))",
  )
  await driver.keys('\uE009', 'k')
  await driver.waitFor("return document.querySelector('.palette .field') !== null", 'the palette')
  const palette = await keystrokes(driver, '.palette .field', ['23456', '6543', '876'], '.palette li')
  console.log(
    `keystroke to painted frame, median: library search ${search.toFixed(0)} ms, command palette ${palette.toFixed(0)} ms (target <= 50)`,
  )
  await driver.close()
} finally {
  await empty.remove()
  await full.remove()
}
