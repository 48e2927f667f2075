// Many failing calls at once in the real window, while events arrive and the page reloads: the
// program is pointed at a release server on 127.0.0.1 that refuses every request, and "Tout
// installer" on the systems hub runs again and again with a few hundred failing commands sent
// through the page beside it, some rounds reloading the page before the answers are back. The
// window must come out of it alive and answering, every call having been answered with plain text.
// usage: node drive-stress.mjs KESTROVA OUT_DIR
import { mkdir, writeFile } from 'node:fs/promises'
import { createServer } from 'node:http'
import { ELEMENT, check, makeHome, runDrive, sleep } from './webdriver.mjs'

const [program, outDir] = process.argv.slice(2)
const ROUNDS = 10
const CALLS_PER_ROUND = 300

const home = await makeHome('kestrova-stress-')

let refused = 0
const server = createServer((request, response) => {
  refused += 1
  response.writeHead(request.url.includes('/releases/') ? 403 : 500, { 'Content-Type': 'application/json' })
  response.end('{"message":"refusé"}')
})
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
const refusing = `http://127.0.0.1:${server.address().port}`

// Failing calls of every path an answer takes: the main thread (unknown name, refused plug-in),
// the lanes of the synchronous commands (a mistyped argument), the task runtime (an engine's
// update check against the refusing server) and the shell's own workers (the self-update check).
const FAILING = [
  ['pas_une_commande', {}],
  ['plugin:process|exit', {}],
  ['get_log', { lines: 'trois cents' }],
  ['check_engine_update', { system: 'gba' }],
  ['install_engine', { system: 'pas_un_systeme' }],
  ['plugin:updater|check', {}],
]

await runDrive({ home, outDir, cleanup: () => server.close() }, async (start) => {
  // A library folder in the settings, so that the start shows the library rather than the welcome.
  const dataDir = `${home.env.XDG_DATA_HOME}/com.orvandel.kestrova`
  await mkdir(dataDir, { recursive: true })
  await writeFile(`${dataDir}/settings.json`, JSON.stringify({ folders: [home.root] }))

  const driver = await start(program, home.env, outDir, [
    '--endpoint',
    `github=${refusing}`,
    '--endpoint',
    `releases=${refusing}`,
  ])
  const { waitFor, run: script, runAsync } = driver

  const goToHub = async () => {
    await waitFor("return document.querySelectorAll('.side .nav-item').length > 0", 'the sidebar')
    const entry = await script(
      "return [...document.querySelectorAll('.side .nav-item')].find((e) => e.textContent.trim().startsWith('Systèmes')) ?? null",
    )
    if (!entry) throw new Error('no Systèmes in the sidebar')
    await driver.clickElement(entry[ELEMENT])
    await waitFor("return document.querySelector('.systems .install-all:not([aria-busy])') !== null", 'the systems hub')
  }
  // Sends the round's failing calls at once; their outcomes are gathered in window.__outcomes.
  const sendFailingCalls = () =>
    script(`
      const calls = ${JSON.stringify(FAILING)}
      window.__outcomes = null
      const sent = []
      for (let i = 0; i < ${CALLS_PER_ROUND}; i += 1) {
        const [name, args] = calls[i % calls.length]
        sent.push(window.__KESTROVA_IPC__.invoke(name, args).then(() => 'resolved', (error) => typeof error === 'string' && error !== '' ? 'text' : 'other: ' + String(error)))
      }
      Promise.all(sent).then((outcomes) => { window.__outcomes = outcomes })`)
  // Reloads before the answers are back; a script sent while the page changes may fail.
  const reload = async () => {
    await script('window.__oldPage = true; setTimeout(() => location.reload(), 0)')
    const end = Date.now() + 30000
    while (!(await script('return window.__oldPage !== true').catch(() => false))) {
      if (Date.now() > end) throw new Error('timed out waiting for the reload')
      await sleep(100)
    }
  }

  await goToHub()
  const outcomes = []
  const reports = []
  for (let round = 1; round <= ROUNDS; round += 1) {
    await driver.click('.systems .install-all')
    await sendFailingCalls()
    if (round % 2 === 0) {
      await reload()
      await goToHub()
      continue
    }
    await waitFor(
      "return document.querySelector('.systems .install-all:not([aria-busy])') !== null && document.querySelectorAll('.systems .reports li').length > 0",
      'the end of the installation',
      60000,
    )
    reports.push(await script("return [...document.querySelectorAll('.systems .reports li.error')].length"))
    outcomes.push(...(await waitFor('return window.__outcomes', "the failing calls' answers", 60000)))
  }

  check(
    'every round of "Tout installer" listed its failures',
    reports.length === ROUNDS / 2 && reports.every((count) => count > 0),
    JSON.stringify(reports),
  )
  const wrong = outcomes.filter((outcome) => outcome !== 'text')
  check(
    'every failing call was rejected with its text',
    outcomes.length === (ROUNDS / 2) * CALLS_PER_ROUND && wrong.length === 0,
    `${outcomes.length} answers, ${JSON.stringify(wrong.slice(0, 5))}`,
  )
  check('the release server was asked and refused', refused > 0, String(refused))

  // Still alive and answering, through the dispatcher and through a plug-in.
  const alive = await runAsync(`
    const done = arguments[arguments.length - 1]
    Promise.all([window.__KESTROVA_IPC__.invoke('get_log', { lines: 1 }), window.__KESTROVA_IPC__.invoke('plugin:app|version')])
      .then(([log, version]) => done({ log: typeof log, version }), (error) => done({ error: String(error) }))`)
  check(
    'the window still answers after the stress',
    alive?.log === 'string' && alive?.version === '0.9.0',
    JSON.stringify(alive),
  )
  await driver.screenshot('after-stress')
})
