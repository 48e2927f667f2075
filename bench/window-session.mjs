// The real window with a large library over a long session of search, sort, grouping and scans,
// under software rendering: the web process's memory at the start of the session and at its
// end, after the same settling pause. The baseline is the session's own start.
// usage: node window-session.mjs KESTROVA KESTROVA_CMD   (on a display, in a D-Bus session)
import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises'
import { importLibrary } from '../tests/window/library-export.mjs'
import { betweenPresses, makeHome, sleep, startDriver } from '../tests/window/webdriver.mjs'

const [program, commandTool] = process.argv.slice(2)
const GAMES = Number(process.env.GAMES ?? 50000)
const SESSION_MINUTES = Number(process.env.SESSION_MINUTES ?? 10)
const SETTLE_MS = 15000

async function webProcess(driverPid) {
  const found = []
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    const match = /^(\d+) \((.*)\) \S+ (\d+)/.exec(await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => ''))
    if (match) found.push({ pid: Number(match[1]), name: match[2], parent: Number(match[3]) })
  }
  const window = found.find((p) => p.parent === driverPid && p.name === 'kestrova')
  return found.find((p) => p.parent === window?.pid && p.name.startsWith('WebKitWebProces'))?.pid
}

const residentMiB = async (pid) =>
  Number(/^VmRSS:\s+(\d+)/m.exec(await readFile(`/proc/${pid}/status`, 'utf8'))[1]) / 1024

// One round of what a user does: a search typed and cleared, every sort, grouping on and off,
// and a scan with its reloads.
async function round(driver) {
  for (const text of ['l', 'lé', 'lég', 'légende 12', '']) {
    await driver.run(
      `const f = document.querySelector('.search .field'); f.value = ${JSON.stringify(text)}; f.dispatchEvent(new Event('input', { bubbles: true }))`,
    )
    await sleep(150)
  }
  for (const key of ['recent', 'played', 'playtime', 'added', 'size', 'rating', 'year', 'title']) {
    await driver.run(
      `const s = document.querySelector('.toolbar select'); s.value = ${JSON.stringify(key)}; s.dispatchEvent(new Event('change'))`,
    )
    await sleep(200)
  }
  // The second press of the chip waits out the press gate, which takes two close together for one.
  for (let i = 0; i < 2; i += 1) {
    await driver.run("[...document.querySelectorAll('.chips .chip')].at(-1).click()")
    await betweenPresses()
  }
  await driver.click('.page-header .btn-primary')
  await sleep(300)
  await driver.waitFor(
    "return document.querySelector('.page-header .btn-primary')?.getAttribute('aria-busy') !== 'true'",
    'the scan',
    120000,
  )
}

const home = await makeHome('kestrova-session-')
// No accessibility bus: its registration can time out on a bare session.
home.env.NO_AT_BRIDGE = '1'
try {
  const dataDir = `${home.env.XDG_DATA_HOME}/com.orvandel.kestrova`
  await mkdir(dataDir, { recursive: true })
  await writeFile(`${dataDir}/settings.json`, JSON.stringify({ folders: [home.root] }))
  const { listText } = await importLibrary(home, commandTool, GAMES, 2)
  const driver = await startDriver(program, home.env, `${home.root}/shots`)
  await driver.waitFor("return document.querySelector('.game-card') !== null", 'the first card', 120000)
  const pid = await webProcess(driver.pid)
  // The first round brings every part of the page into use; the session is measured from there.
  await round(driver)
  await sleep(SETTLE_MS)
  const start = await residentMiB(pid)
  const end = Date.now() + SESSION_MINUTES * 60000
  let rounds = 0
  while (Date.now() < end) {
    await round(driver)
    rounds += 1
  }
  await sleep(SETTLE_MS)
  const last = await residentMiB(pid)
  const growth = ((last - start) / start) * 100
  console.log(
    `web process memory over ${SESSION_MINUTES} minutes at ${GAMES} games (${rounds} rounds of search, sort, grouping and a scan): ` +
      `${start.toFixed(0)} MiB after the first round, ${last.toFixed(0)} MiB at the end, growth ${growth.toFixed(1)} % (target <= 10; list ${(Buffer.byteLength(listText) / 1e6).toFixed(1)} MB)`,
  )
  await driver.close()
} finally {
  await home.remove()
}
