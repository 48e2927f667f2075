// The real window when its web process dies, as under a graphics driver's fault or the
// out-of-memory killer: the web process of this window is killed with SIGKILL while a game runs.
// The page comes back, its start reads are answered through the bridge (the scan it then sends
// finds a game added meanwhile), it shows the running game the backend still holds and hears of
// its end; the log names the reason. Killed again and again, the window gives up after three
// reloads within a minute, says so in the log, and the program keeps running.
// The web driver ends its session with its page's process, so what follows the first death is
// seen from outside: the library's database, the log and the window's pixels.
// usage: node drive-web-process.mjs KESTROVA KESTROVA_CMD OUT_DIR
import { execFile } from 'node:child_process'
import { readFile, readdir, rename, rm, writeFile } from 'node:fs/promises'
import { promisify } from 'node:util'
import { gameHold, importLibrary } from './library-export.mjs'
import { check, makeHome, runDrive, sleep } from './webdriver.mjs'

const [program, commandTool, outDir] = process.argv.slice(2)
const run = promisify(execFile)
const home = await makeHome('kestrova-web-process-')
const logFile = `${home.env.XDG_DATA_HOME}/com.orvandel.kestrova/kestrova.log`
const RELOADED = 'Processus web de la fenêtre arrêté (plantage) : la page est rechargée.'
const GIVEN_UP =
  "Processus web de la fenêtre arrêté (plantage) : déjà 3 rechargements en moins d'une minute, la page n'est plus rechargée."

// The processes under `root`, from /proc: pid → { parent, name }.
async function processes() {
  const table = new Map()
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '')
    // "pid (name) state ppid …": the name may hold spaces and brackets.
    const close = stat.lastIndexOf(')')
    if (close < 0) continue
    const name = stat.slice(stat.indexOf('(') + 1, close)
    const parent = Number(stat.slice(close + 2).split(' ')[1])
    table.set(Number(entry), { parent, name })
  }
  return table
}

async function descendants(root) {
  const table = await processes()
  const found = []
  const below = (pid) => {
    for (const [child, { parent, name }] of table)
      if (parent === pid) {
        found.push({ pid: child, name })
        below(child)
      }
  }
  below(root)
  return found
}

// The program started by this drive's web driver, and its web process (the kernel cuts the name
// to 15 characters).
const programPid = async (driverPid) => (await descendants(driverPid)).find((p) => p.name === 'kestrova')?.pid
const webProcesses = async (pid) =>
  (await descendants(pid)).filter((p) => p.name.startsWith('WebKitWebProces')).map((p) => p.pid)

async function newWebProcess(pid, killed, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs
  while (Date.now() < end) {
    const fresh = (await webProcesses(pid)).filter((other) => !killed.includes(other))
    if (fresh.length === 1) return fresh[0]
    await sleep(100)
  }
  throw new Error('no new web process')
}

// WebKit's window process aborts when a web process it is starting dies before it has said who
// it is, so a web process is only killed once it is well past that: many threads running.
async function settled(pid, timeoutMs = 60000) {
  const threads = async () =>
    Number(/Threads:\s*(\d+)/.exec(await readFile(`/proc/${pid}/status`, 'utf8').catch(() => ''))?.[1] ?? 0)
  if (!(await waitUntil(async () => (await threads()) >= 20, timeoutMs)))
    throw new Error(`web process ${pid} never settled`)
}

const logLines = async (text) =>
  (await readFile(logFile, 'utf8').catch(() => '')).split('\n').filter((line) => line.includes(text)).length
const alive = (pid) => {
  try {
    process.kill(pid, 0)
    return true
  } catch {
    return false
  }
}

// The shown Kestrova window's id, from the X server.
async function windowId() {
  const tree = (await run('xwininfo', ['-root', '-tree'])).stdout
  for (const line of tree.split('\n').filter((l) => l.includes('("kestrova" "Kestrova")'))) {
    const id = line.trim().split(' ')[0]
    const info = (await run('xwininfo', ['-id', id]).catch(() => ({ stdout: '' }))).stdout
    if (info.includes('IsViewable') && info.includes('Width: 1180')) return id
  }
  return null
}

// Whether the window shows the running game's green dot inside `rect` (the dot pulses around a
// solid centre of the style sheet's #2e9e63).
async function showsRunningDot(id, rect) {
  const crop = `${Math.ceil(rect.width)}x${Math.ceil(rect.height)}+${Math.floor(rect.x)}+${Math.floor(rect.y)}`
  const pixels = (await run('import', ['-window', id, '-crop', crop, '-depth', '8', 'txt:-'], { maxBuffer: 1 << 26 }))
    .stdout
  return pixels.includes('#2E9E63')
}

async function waitUntil(condition, timeoutMs) {
  const end = Date.now() + timeoutMs
  while (Date.now() < end) {
    if (await condition()) return true
    await sleep(200)
  }
  return false
}

const listed = async () =>
  JSON.parse(
    (await run(commandTool, ['list_games'], { env: home.env, maxBuffer: 1 << 26 })).stdout.trim().split('\n').at(-1),
  )

let kestrova = null
await runDrive(
  { home, outDir, cleanup: () => kestrova && alive(kestrova) && process.kill(kestrova, 'SIGTERM') },
  async (start) => {
    await importLibrary(home, commandTool, 3, 1)
    const settingsFile = `${home.env.XDG_DATA_HOME}/com.orvandel.kestrova/settings.json`
    const settings = JSON.parse(await readFile(settingsFile, 'utf8'))
    // No folder watcher: only a scan the page sends finds a file added later.
    await writeFile(settingsFile, JSON.stringify({ ...settings, folders: [home.root], disable_watch: true }))
    const driver = await start(program, home.env, outDir)
    const { waitFor, run: script, runAsync, screenshot } = driver
    kestrova = await programPid(driver.pid)
    check('the program runs under the web driver', Boolean(kestrova))
    await waitFor("return document.querySelector('.chips .count')?.textContent === '3 jeu(x)'", 'the library', 60000)
    const first = await newWebProcess(kestrova, [])
    await settled(first)

    // A game that runs until the drive lets it end: the backend holds it across the reload.
    await writeFile(gameHold(home), '')
    const launched = await runAsync(
      "const done = arguments[0]; window.__KESTROVA_IPC__.invoke('launch_game', { gameId: 1 }).then(() => done('ok'), (e) => done(String(e)))",
    )
    check('a game is launched', launched === 'ok', launched)
    await waitFor("return document.querySelector('.side .running') !== null", 'the running game', 20000)
    const rect = await script(
      "const r = document.querySelector('.side .running').getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }",
    )
    const id = await windowId()
    check(
      'the running game shows as a green dot in the window',
      Boolean(id) && (await waitUntil(() => showsRunningDot(id, rect), 10000)),
    )
    await screenshot('before')
    // The next start of the page scans its folder and finds a new game there.
    await writeFile(`${home.root}/later.gba`, Buffer.alloc(1024))
    await writeFile(
      `${settingsFile}.new`,
      JSON.stringify({ ...JSON.parse(await readFile(settingsFile, 'utf8')), auto_scan: true }),
    )
    await rename(`${settingsFile}.new`, settingsFile)

    process.kill(first, 'SIGKILL')
    const killed = [first]
    const second = await newWebProcess(kestrova, killed)
    check('a new web process replaces the one killed', second !== first && alive(kestrova))
    const scanned = await waitUntil(
      async () => (await listed()).some((game) => game.path === `${home.root}/later.gba`),
      90000,
    )
    check('the page is loaded again, its reads are answered and its scan finds the new game', scanned)
    check('the log names the reason', (await logLines(RELOADED)) === 1)
    check('the game still running shows after the reload', await waitUntil(() => showsRunningDot(id, rect), 30000))
    await run('import', ['-window', id, `${outDir}/02-reloaded.png`])
    await rm(gameHold(home))
    check(
      "the reloaded page hears of the game's end",
      await waitUntil(async () => !(await showsRunningDot(id, rect)), 30000),
    )

    // Two more deaths are reloaded; the next one within the minute is not. A slow machine may
    // let the first reload leave the minute: the window then reloads once more.
    let kills = 1
    while ((await logLines(GIVEN_UP)) === 0 && kills < 6) {
      const current = await newWebProcess(kestrova, killed)
      await settled(current)
      process.kill(current, 'SIGKILL')
      killed.push(current)
      kills += 1
      await waitUntil(async () => (await logLines(RELOADED)) + (await logLines(GIVEN_UP)) >= kills, 20000)
    }
    check(
      'after three reloads within a minute the window gives up, and says so in the log',
      (await logLines(GIVEN_UP)) === 1 && kills <= 5,
      `${kills} deaths`,
    )
    await sleep(2000)
    check(
      'no web process is started after that, and the program keeps running',
      (await webProcesses(kestrova)).filter((pid) => !killed.includes(pid)).length === 0 && alive(kestrova),
    )
    // What the window shows in place of the page, to be looked at.
    await run('import', ['-window', id, `${outDir}/03-given-up.png`])
  },
)
