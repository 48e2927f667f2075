// Shared by the page checks: serves the built interface over HTTP on 127.0.0.1 and starts
// Debian's Chromium through playwright-core.
import { createServer } from 'node:http'
import { mkdtempSync, rmSync } from 'node:fs'
import { readFile } from 'node:fs/promises'
import { createRequire } from 'node:module'
import os from 'node:os'
import path from 'node:path'
import { AFTER_SETTLE_MS } from '../support/press-gate.mjs'

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' }

// headers(type) gives extra headers per file; onRequest sees every path asked for.
export async function serveDist(distDir, { headers = () => ({}), onRequest = () => {} } = {}) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1')
    onRequest(url.pathname)
    const file = url.pathname === '/' ? '/index.html' : url.pathname
    try {
      const body = await readFile(path.join(distDir, path.normalize(file)))
      const type = TYPES[path.extname(file)] ?? 'application/octet-stream'
      res.writeHead(200, { 'Content-Type': type, ...headers(type) }).end(body)
    } catch {
      res.writeHead(404).end()
    }
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() }
}

// extraArgs: more switches, such as --disable-webgl for a browser without WebGL.
// Chromium writes its crash reports' settings and GLib's settings cache below the home, whatever
// its profile folder: it gets a home of its own, removed when it closes or this process ends.
export async function launchChromium(uiDir, extraArgs = []) {
  const { chromium } = createRequire(path.resolve(uiDir, 'package.json'))('playwright-core')
  const home = mkdtempSync(path.join(os.tmpdir(), 'kestrova-chromium-'))
  const remove = () => rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 })
  process.on('exit', remove)
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: `${home}/config`,
      XDG_CACHE_HOME: `${home}/cache`,
      XDG_DATA_HOME: `${home}/data`,
    },
  })
  browser.on('disconnected', remove)
  return browser
}

// Runs in the page before the interface: answers commands from `answers` (a value, or
// {error} for a rejection; absent commands are "not found" like the real dispatcher), records
// every call, and keeps event subscriptions so the test can send events.
export function installBridge({ answers, storage }) {
  for (const [key, value] of Object.entries(storage ?? {})) localStorage.setItem(key, value)
  window.__calls = []
  window.__listeners = []
  window.__download = null
  window.webkit = {
    messageHandlers: {
      kestrova: {
        postMessage: async (text) => {
          const { cmd, args } = JSON.parse(text)
          window.__calls.push({ cmd, args })
          if (cmd === 'plugin:event|listen') {
            window.__listeners.push({ event: args.event, handler: args.handler })
            return { ok: true, value: window.__listeners.length }
          }
          if (cmd === 'plugin:event|unlisten') return { ok: true, value: null }
          if (cmd === 'plugin:updater|download_and_install') {
            return new Promise((resolve) => {
              window.__download = { channel: args.onEvent, finish: () => resolve({ ok: true, value: null }) }
            })
          }
          // A test may answer a command itself, later or from its arguments.
          const hooked = window.__answer?.(cmd, args)
          if (hooked !== undefined) return hooked
          if (!(cmd in answers)) return { ok: false, error: `Command ${cmd} not found` }
          const answer = answers[cmd]
          if (answer && typeof answer === 'object' && 'error' in answer && Object.keys(answer).length === 1)
            return { ok: false, error: answer.error }
          return { ok: true, value: answer }
        },
      },
    },
  }
  window.__emit = (event, payload) => {
    for (const listener of window.__listeners.filter((l) => l.event === event))
      window.__KESTROVA_IPC__.deliver(listener.handler, { event, id: 1, payload })
  }
}

// Lets a moment pass after a press, so that the next press is one of its own: the page takes a
// second press soon after the first, at the same place or on a button that just changed, for
// the second half of a double click.
export const waitBetweenPresses = (page) => page.waitForTimeout(AFTER_SETTLE_MS)

// The second click of a double click where the pointer is, as the display counts it (`detail`
// 2). `mouse.click` with a count would send a first click again before it.
export async function secondClick(page) {
  await page.mouse.down({ clickCount: 2 })
  await page.mouse.up({ clickCount: 2 })
}

// An impatient user's clicks on one spot, `gapMs` apart: the browser counts them as one
// multi-click (`detail` 1, 2, 3, …), as the display does within its double-click time (400 ms),
// and as clicks of their own beyond it.
export async function clickInARow(page, locator, times, gapMs) {
  await locator.scrollIntoViewIfNeeded()
  const box = await locator.boundingBox()
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2]
  await page.mouse.move(x, y)
  // One press and release each, counted as the display counts them.
  for (let click = 1; click <= times; click += 1) {
    if (click > 1) await page.waitForTimeout(gapMs)
    const clickCount = gapMs < 400 ? click : 1
    await page.mouse.down({ clickCount })
    await page.mouse.up({ clickCount })
  }
}

// Checks of one test file: each failed one is printed with its detail.
let passed = 0
let failures = 0
export function check(name, condition, detail = '') {
  if (condition) passed += 1
  else {
    failures += 1
    console.log(`FAIL ${name}${detail ? `: ${detail}` : ''}`)
  }
}

// Runs each named scenario in turn (one that throws fails with its error), says ok or FAIL and
// its time for each, then runs `cleanup`, prints the counts and exits with the outcome.
export async function runScenarios(scenarios, cleanup) {
  try {
    // ONLY=text runs just the scenarios whose name holds it, when working on one.
    const only = process.env.ONLY
    for (const [name, run] of Object.entries(scenarios)) {
      if (only && !name.includes(only)) continue
      const before = failures
      const started = Date.now()
      try {
        await run()
      } catch (error) {
        check(name, false, String(error))
      }
      console.log(`${failures === before ? 'ok  ' : 'FAIL'} ${name} (${Date.now() - started} ms)`)
    }
  } finally {
    await cleanup()
  }
  console.log(`${passed} passed, ${failures} failed`)
  process.exit(failures === 0 ? 0 : 1)
}
