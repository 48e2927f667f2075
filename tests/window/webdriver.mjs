// A small W3C WebDriver client for driving the real program through WebKitWebDriver: a
// throw-away home, the driver process, one session on the program started with
// --automation, and the element, key, script and screenshot calls the drives use.
import { execFile, spawn } from 'node:child_process'
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import { createServer } from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { promisify } from 'node:util'
import { AFTER_SETTLE_MS } from '../support/press-gate.mjs'

export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'
export const KEYS = { control: '\uE009', escape: '\uE00C', enter: '\uE007', tab: '\uE004' }
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
// A press soon after another, at the same place or on what the first one put there, is taken
// for the second half of a double press: a drive lets this moment pass between presses of its own.
export const betweenPresses = () => sleep(AFTER_SETTLE_MS)

// The drive's checks: each one is said, ok or FAIL with its detail; `finish` prints the counts
// and ends the process with the outcome.
let passed = 0
let failed = 0
export function check(name, condition, detail = '') {
  if (condition) {
    passed += 1
    console.log(`ok   ${name}`)
  } else {
    failed += 1
    console.log(`FAIL ${name}${detail ? `: ${detail}` : ''}`)
  }
}

// The text of a file another process is about to write (a stand-in emulator noting its
// arguments), or '' when it has not come within five seconds.
export async function textWhenWritten(file) {
  for (let i = 0; i < 50; i += 1) {
    const text = await readFile(file, 'utf8').catch(() => '')
    if (text) return text
    await sleep(100)
  }
  return ''
}

export function finish(outDir) {
  console.log(`${passed} passed, ${failed} failed (screenshots in ${outDir})`)
  process.exit(failed === 0 ? 0 : 1)
}

// Runs a drive's steps. They get `start`, which starts the driver as startDriver does; a step
// that throws fails the drive with a screenshot of the moment. Whatever happens the window is
// closed, `cleanup` runs and the home is removed, then the counts are printed.
export async function runDrive({ home, outDir, cleanup = () => {} }, steps) {
  let driver = null
  try {
    await steps(async (...args) => (driver = await startDriver(...args)))
  } catch (error) {
    check('the drive ran to its end', false, String(error?.stack ?? error))
    await driver?.screenshot('failure').catch(() => {})
  } finally {
    await driver?.close()
    await cleanup()
    await home.remove()
  }
  finish(outDir)
}

const freePort = () =>
  new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })

// A home of its own for the program: settings, library and the web view's storage.
export async function makeHome(prefix) {
  const root = await mkdtemp(path.join(os.tmpdir(), prefix))
  const env = {
    ...process.env,
    HOME: `${root}/home`,
    XDG_DATA_HOME: `${root}/data`,
    XDG_CONFIG_HOME: `${root}/config`,
    XDG_CACHE_HOME: `${root}/cache`,
    XDG_RUNTIME_DIR: `${root}/runtime`,
    WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1',
  }
  for (const dir of ['home', 'data', 'config', 'cache', 'runtime']) await mkdir(`${root}/${dir}`, { recursive: true })
  await chmod(`${root}/runtime`, 0o700)
  // The web view's helper processes can outlive the program by a moment and still write their
  // caches and storage here: the removal retries a folder refilled behind it, and removes it once
  // more after they have had that moment.
  const removeRoot = () => rm(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 })
  const remove = async () => {
    await removeRoot()
    await sleep(2000)
    await removeRoot()
  }
  return { root, env, remove }
}

// `args` follow --automation on the program's command line.
export async function startDriver(program, env, outDir, args = []) {
  await mkdir(outDir, { recursive: true })
  // The ports are picked free but taken only later, by the driver and by the program's inspector
  // server: with many drives at once another can take one first. That start is tried again.
  for (let attempt = 1; ; attempt += 1) {
    const started = await launchSession(program, env, args)
    if (started.created) return sessionCalls(started, outDir)
    if (!started.portTaken || attempt === 3) throw started.error
  }
}

async function launchSession(program, env, args) {
  const port = await freePort()
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'inherit', 'pipe'] })
  // The driver's and the program's messages still reach the drive's output; a port taken under
  // them is noted.
  let portTaken = false
  driver.stderr.on('data', (chunk) => {
    process.stderr.write(chunk)
    if (/Address already in use/.test(chunk)) portTaken = true
  })
  const base = `http://127.0.0.1:${port}`

  async function call(method, url, body, timeoutMs = 40000) {
    const response = await fetch(base + url, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    })
    const answer = await response.json()
    if (answer.value?.error) throw new Error(`${method} ${url}: ${answer.value.error} ${answer.value.message ?? ''}`)
    return answer.value
  }

  for (let i = 0; i < 50; i += 1) {
    try {
      await call('GET', '/status', undefined, 1000)
      break
    } catch {
      await sleep(100)
    }
  }
  // A program that never allowed automation would leave this request hanging: hence the limit.
  try {
    const created = await call(
      'POST',
      '/session',
      {
        capabilities: {
          alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation', ...args] } },
        },
      },
      60000,
    )
    return { driver, call, created }
  } catch (error) {
    driver.kill()
    return { error, portTaken }
  }
}

function sessionCalls({ driver, call, created }, outDir) {
  const session = created.sessionId
  const s = (url) => `/session/${session}${url}`
  const find = async (css) => (await call('POST', s('/element'), { using: 'css selector', value: css }))[ELEMENT]
  const run = (script, args = []) => call('POST', s('/execute/sync'), { script, args })
  let shot = 0

  return {
    session,
    pid: driver.pid,
    capabilities: created.capabilities,
    find,
    findAll: async (css) =>
      (await call('POST', s('/elements'), { using: 'css selector', value: css })).map((e) => e[ELEMENT]),
    text: async (css) => call('GET', s(`/element/${await find(css)}/text`)),
    click: async (css) => call('POST', s(`/element/${await find(css)}/click`), {}),
    clickElement: (element) => call('POST', s(`/element/${element}/click`), {}),
    type: async (css, text) => call('POST', s(`/element/${await find(css)}/value`), { text }),
    run,
    runAsync: (script, args = []) => call('POST', s('/execute/async'), { script, args }),
    // A list of input sources' actions, as the W3C actions call takes them.
    perform: (actions) => call('POST', s('/actions'), { actions }),
    keys: (...values) =>
      call('POST', s('/actions'), {
        actions: [
          {
            type: 'key',
            id: 'keyboard',
            actions: [
              ...values.map((v) => ({ type: 'keyDown', value: v })),
              ...[...values].reverse().map((v) => ({ type: 'keyUp', value: v })),
            ],
          },
        ],
      }),
    // Runs `script` until it gives something truthy, and gives that.
    async waitFor(script, what, timeoutMs = 30000) {
      const end = Date.now() + timeoutMs
      while (Date.now() < end) {
        const result = await run(script)
        if (result) return result
        await sleep(100)
      }
      throw new Error(`timed out waiting for ${what}`)
    },
    async screenshot(name) {
      await sleep(150)
      const png = await call('GET', s('/screenshot'))
      shot += 1
      await writeFile(path.join(outDir, `${String(shot).padStart(2, '0')}-${name}.png`), Buffer.from(png, 'base64'))
    },
    async close() {
      await call('DELETE', `/session/${session}`).catch(() => {})
      const exited = new Promise((resolve) => (driver.exitCode !== null ? resolve() : driver.once('exit', resolve)))
      driver.kill()
      await Promise.race([exited, sleep(5000)])
    },
    kill: () => driver.kill(),
  }
}

const execute = promisify(execFile)

// The id of the program's shown window on the display, or null when none is shown.
export async function shownWindowId() {
  const ids = (await windowTree())
    .split('\n')
    .filter((line) => line.includes('("kestrova" "Kestrova")'))
    .map((line) => line.trim().split(' ')[0])
  for (const id of ids) {
    // A window that went meanwhile is not shown.
    const info = await execute('xwininfo', ['-id', id]).then(
      ({ stdout: text }) => text,
      () => '',
    )
    if (info.includes('IsViewable')) return id
  }
  return null
}

// The display's window tree, as xwininfo prints it. xwininfo gives up when a window it is walking
// through goes meanwhile (a menu, a tooltip, another program's window), which a busy display does
// now and then: it is asked again.
async function windowTree() {
  for (let attempt = 1; ; attempt++) {
    try {
      return (await execute('xwininfo', ['-root', '-tree'])).stdout
    } catch (error) {
      if (attempt === 5) throw error
      await sleep(100)
    }
  }
}

// Runs one command through kestrova-cmd on the home's data folder and gives its result.
export function commandRunner(commandTool, home) {
  return async (name, args) =>
    JSON.parse(
      (await execute(commandTool, [name, JSON.stringify(args ?? {})], { env: home.env })).stdout
        .trim()
        .split('\n')
        .at(-1),
    )
}

// The settings as stored, once `ready` holds for them or after five seconds.
export async function storedSettings(command, ready) {
  let settings = null
  for (let i = 0; i < 50; i += 1) {
    settings = await command('get_settings')
    if (ready(settings)) break
    await sleep(100)
  }
  return settings
}
