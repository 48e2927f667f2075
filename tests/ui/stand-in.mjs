// The stand-in for the window's bridge shared by the page checks, and the way every check
// opens the frame with it.
// Runs in the page before the interface: answers commands from `answers` (a value, or
// {error} for a rejection, or a function of the arguments set by the scenario; absent commands are "not found" like the real dispatcher), records
// every call, and keeps event subscriptions so the test can send events. A scenario may change
// `window.__answers` while it runs.
export function installBridge({ answers, storage }) {
  for (const [key, value] of Object.entries(storage ?? {})) localStorage.setItem(key, value)
  window.__answers = answers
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
          const answers = window.__answers
          if (!(cmd in answers)) return { ok: false, error: `Command ${cmd} not found` }
          let answer = answers[cmd]
          if (typeof answer === 'function') answer = await answer(args)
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

export const BASE = {
  get_settings: { folders: ['/jeux'] },
  list_systems: [
    { id: 'ds', label: 'Nintendo DS' },
    { id: 'ps2', label: 'PlayStation 2' },
    { id: 'gamecube_wii', label: 'GameCube / Wii' },
  ],
  list_games: [],
  running_games: [],
  engines_status: {},
  secrets_status: 'file',
  'plugin:updater|check': null,
  'plugin:window|set_size': null,
}

// Opens the frame in a new browser context with the given answers and waits for the start-up
// sequence to finish; onPageError sees every uncaught page error.
export async function openFrame(browser, origin, { answers = {}, storage = {}, onPageError }) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 760 }, locale: 'fr-FR' })
  const page = await context.newPage()
  page.on('pageerror', onPageError)
  await page.addInitScript(installBridge, { answers: { ...BASE, ...answers }, storage })
  await page.goto(`${origin}/`)
  await page.waitForSelector('.side .nav-item')
  // initApp has finished once the five backend events are subscribed.
  await page.waitForFunction(() => window.__listeners.filter((l) => !l.event.startsWith('kestrova://')).length === 5)
  return { page, context }
}
