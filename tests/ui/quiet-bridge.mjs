// Opens the built frame in a fresh browser context with a stand-in for the window's bridge that
// answers the start-up commands with a library folder and no games, so that nothing but the
// frame is on screen.
const START_ANSWERS = {
  list_systems: [],
  list_games: [],
  running_games: [],
  engines_status: {},
  'plugin:updater|check': null,
}

function installBridge(answers) {
  window.webkit = {
    messageHandlers: {
      kestrova: {
        postMessage: async (text) => {
          const { cmd } = JSON.parse(text)
          if (cmd === 'plugin:event|listen') return { ok: true, value: 1 }
          if (cmd in answers) return { ok: true, value: answers[cmd] }
          return { ok: true, value: null }
        },
      },
    },
  }
}

// settings: extra settings values; route(page): may intercept requests before the page loads;
// check(name, ok, detail): told of every uncaught page error.
export async function openFrame(browser, origin, { settings = {}, route, check } = {}) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 760 }, locale: 'fr-FR' })
  const page = await context.newPage()
  if (check) page.on('pageerror', (error) => check('no page error', false, String(error)))
  await page.addInitScript(installBridge, { ...START_ANSWERS, get_settings: { folders: ['/jeux'], ...settings } })
  if (route) await route(page)
  await page.goto(`${origin}/`)
  await page.waitForSelector('.side .nav-item')
  return { page, context }
}
