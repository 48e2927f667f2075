// The library page in Chromium with 50,000 games against the same page with 100: how long
// after the games arrive the page answers input, how long a keystroke in the library search
// and in the command palette takes to show its result, how long a change of sort, grouping or
// card size takes, what a scan's reload and a game's exit cost, the longest frame gap during
// each, and the script heap over a session of such work. Prints each figure, the baseline and
// their ratio.
// usage: node library_page_bench.mjs UI_DIR DIST_DIR
import { installBridge, launchChromium, serveDist, waitBetweenPresses } from '../tests/ui/harness.mjs'

const [uiDir, distDir] = process.argv.slice(2)
const BIG = 50000
const SMALL = 100
const RUNS = Number(process.env.RUNS ?? 3)
const SESSION_ROUNDS = Number(process.env.SESSION_ROUNDS ?? 6)
const TYPED = 'zel 4'
const SETTLE_MS = 1500

// A deterministic library that looks like a real one: varied words, accents, numbers, tags.
function library(size) {
  const words = [
    'Zelda',
    'Mario',
    'Pokémon',
    'Metroid',
    'Kirby',
    'Fire',
    'Emblem',
    'Étoile',
    'Légende',
    'Donkey',
    'Kong',
    'Party',
    'Kart',
    'Racing',
    'Soccer',
    'Tennis',
    'Golf',
    'Sonic',
    'Aventure',
    'Chrono',
    'Trigger',
    'Final',
    'Quest',
  ]
  const systems = ['ds', 'gamecube_wii', 'ps2', 'psp', 'gba', 'snes']
  let seed = 42
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed % n
  }
  return Array.from({ length: size }, (_, i) => {
    const title = `${words[random(words.length)]} ${words[random(words.length)]} ${random(100)}`
    return {
      id: i + 1,
      title,
      system: systems[random(systems.length)],
      path: `/jeux/${systems[random(systems.length)]}/${title.replace(/ /g, '_')}_${i}.iso`,
      cover_path: null,
      metadata_checked: true,
      missing: random(50) === 0,
      favorite: random(10) === 0,
      play_count: random(20),
      play_time_secs: random(100000),
      last_played: random(3) === 0 ? 1700000000 + random(1000000) : null,
      added_at: 1600000000 + i,
      kind: null,
      game_id: `G${random(100000)}`,
      size_bytes: random(1 << 30),
      title_locked: false,
      rating: random(6),
      notes: null,
      tags: random(4) === 0 ? ['RPG', 'Multijoueur'].slice(0, 1 + random(2)) : [],
      launch_args: null,
      year: 1990 + random(30),
      genres: random(2) ? 'Action, Aventure' : null,
      developer: random(2) ? 'Nintendo' : null,
      summary: null,
      resolution: null,
    }
  })
}

const server = await serveDist(distDir)
const browser = await launchChromium(uiDir, ['--js-flags=--expose-gc', '--enable-precise-memory-info'])

// Runs in the page. `list_games` answers a fresh parse of the library's text, as the bridge
// hands it over; the first answer waits until the test releases it, once the page has settled,
// and notes when it was handed over, then the first moment the main thread is free with the
// whole list shown. Also the page's timing helpers: an action's time to the next frame after
// its work (layout included), with the longest frame gap around it.
function pageHelpers(size) {
  let held = true
  window.__answer = (cmd) => {
    if (cmd === 'scan_library')
      return { ok: true, value: { added: 0, known: size, skipped: 0, missing_files: 0, missing_folders: [] } }
    if (cmd !== 'list_games') return undefined
    if (!held) return { ok: true, value: JSON.parse(window.__text) }
    return new Promise((resolve) => {
      window.__release = () => {
        held = false
        const first = JSON.parse(window.__text)
        window.__start = window.__gaps(
          () =>
            new Promise((shown) => {
              window.__dataAt = performance.now()
              resolve({ ok: true, value: first })
              const poll = () => {
                const count = document.querySelector('.chips .count')?.textContent.trim()
                if (count === `${size} jeu(x)` && document.querySelector('.game-grid [data-game]')) {
                  window.__readyAt = performance.now()
                  shown()
                } else setTimeout(poll, 0)
              }
              setTimeout(poll, 0)
            }),
        )
      }
    })
  }
  // The longest gap between two animation frames while `watch` runs.
  window.__gaps = async (watch) => {
    let last = performance.now()
    let worst = 0
    let on = true
    const tick = () => {
      const now = performance.now()
      worst = Math.max(worst, now - last)
      last = now
      if (on) requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)
    const result = await watch()
    on = false
    return { result, gap: Math.max(worst, performance.now() - last) }
  }
  const nextFrame = (start) =>
    new Promise((resolve) =>
      requestAnimationFrame(() => {
        void document.body.offsetHeight
        const time = performance.now() - start
        setTimeout(() => resolve(time), 0)
      }),
    )
  window.__timed = (name) =>
    window.__gaps(() => {
      const start = performance.now()
      window.__actions[name]()
      return nextFrame(start)
    })
  const chip = (text) => [...document.querySelectorAll('.chips .chip')].find((c) => c.textContent.includes(text))
  const set = (selector, value, event) => {
    const element = document.querySelector(selector)
    element.value = value
    element.dispatchEvent(new Event(event))
  }
  window.__actions = {
    sortPlayed: () => set('.toolbar select[aria-label="Tri"]', 'played', 'change'),
    sortTitle: () => set('.toolbar select[aria-label="Tri"]', 'title', 'change'),
    group: () => chip('Grouper').click(),
    size200: () => set('.toolbar .size', '200', 'input'),
    size130: () => set('.toolbar .size', '130', 'input'),
  }
  // Until the scan button reads as idle again.
  const scanDone = () =>
    new Promise((resolve) => {
      const poll = () =>
        document.querySelector('.header-actions .btn-primary:not([aria-busy="true"])') ? resolve() : setTimeout(poll, 5)
      setTimeout(poll, 5)
    })
  window.__scan = () =>
    window.__gaps(async () => {
      const start = performance.now()
      window.__emit('library-changed', null)
      await scanDone()
      return performance.now() - start
    })
  // A game ends after a session long enough to count, with the counters the backend recorded;
  // the page settles for half a second.
  window.__exit = (id) =>
    window.__gaps(async () => {
      const start = performance.now()
      const recorded = { play_count: 1, play_time_secs: 120, last_played: Math.floor(Date.now() / 1000) }
      window.__emit('game-exited', { game_id: id, secs: 120, failed: false, detail: '', recorded })
      const time = await nextFrame(start)
      await new Promise((resolve) => setTimeout(resolve, 500))
      return time
    })
  window.__parse = () => {
    const start = performance.now()
    JSON.parse(window.__text)
    return performance.now() - start
  }
}

// Each keystroke of TYPED into the field: from its key event to the frame after the page has
// shown the new result, layout included.
async function typeTimed(page, selector) {
  await page.evaluate((css) => {
    window.__keys = []
    document.querySelector(css).addEventListener(
      'keydown',
      () => {
        const pressed = performance.now()
        requestAnimationFrame(() => {
          void document.body.offsetHeight
          window.__keys.push(performance.now() - pressed)
        })
      },
      { capture: true },
    )
  }, selector)
  await page.focus(selector)
  for (const [i, key] of [...TYPED].entries()) {
    await page.keyboard.press(key === ' ' ? 'Space' : key)
    await page.waitForFunction((n) => window.__keys.length === n, i + 1)
    await page.waitForTimeout(50)
  }
  return page.evaluate(() => window.__keys)
}

async function openPage(text, size) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'fr-FR' })
  const page = await context.newPage()
  await page.addInitScript(installBridge, {
    answers: { get_settings: { folders: ['/jeux'] }, list_systems: [], running_games: [], engines_status: {} },
    storage: { 'kestrova.sort': 'title', 'kestrova.grouped': '0', 'kestrova.cardSize': '130' },
  })
  await page.addInitScript(pageHelpers, size)
  await page.goto(`${server.origin}/`, { timeout: 120000 })
  await page.waitForFunction(() => window.__release !== undefined, null, { timeout: 120000 })
  // The library's text reaches the page before the clock starts, as the bridge would hold it;
  // the first answer is parsed before the clock too, each later one when it is asked for.
  await page.evaluate((value) => (window.__text = value), text)
  await page.waitForTimeout(SETTLE_MS)
  await page.evaluate(() => window.__release())
  await page.waitForFunction(() => window.__readyAt !== undefined, null, { timeout: 120000 })
  return { page, context }
}

const settle = (page) => page.waitForTimeout(SETTLE_MS)

async function measure(text, size) {
  const { page, context } = await openPage(text, size)
  const start = await page.evaluate(async () => ({
    time: window.__readyAt - window.__dataAt,
    gap: (await window.__start).gap,
  }))
  const figures = { start }
  await settle(page)
  figures.search = await typeTimed(page, '.search .field')
  await page.fill('.search .field', '')
  await settle(page)
  // Each action waits out the press gate's settle time after the one before: two presses of one
  // chip close together are one gesture to the gate, which ignores the second.
  const timed = async (name) => {
    const { result, gap } = await page.evaluate((n) => window.__timed(n), name)
    await waitBetweenPresses(page)
    return { time: result, gap }
  }
  figures.sort = [await timed('sortPlayed'), await timed('sortTitle')]
  figures.group = [await timed('group'), await timed('group')]
  figures.size = [await timed('size200'), await timed('size130')]
  await settle(page)
  const scan = await page.evaluate(() => window.__scan())
  figures.scan = { time: scan.result, gap: scan.gap }
  figures.parse = await page.evaluate(() => window.__parse())
  await settle(page)
  const exit = await page.evaluate(() => window.__exit(1))
  figures.exit = { time: exit.result, gap: exit.gap }
  await page.keyboard.press('Control+k')
  await page.waitForSelector('.palette .field')
  figures.palette = await typeTimed(page, '.palette .field')
  await context.close()
  return figures
}

// The script heap after a collection, once the library is shown and again after rounds of
// search, sort, grouping and scans.
async function session(text, size) {
  const { page, context } = await openPage(text, size)
  const heap = async () => {
    await page.evaluate(() => window.gc())
    await page.waitForTimeout(200)
    await page.evaluate(() => window.gc())
    return page.evaluate(() => performance.memory.usedJSHeapSize)
  }
  await settle(page)
  const before = await heap()
  for (let round = 0; round < SESSION_ROUNDS; round += 1) {
    await page.fill('.search .field', 'zel')
    await page.fill('.search .field', 'zelda 4')
    await page.fill('.search .field', '')
    for (const name of ['sortPlayed', 'group', 'sortTitle', 'group']) {
      await page.evaluate((n) => window.__timed(n), name)
      if (name === 'group') await waitBetweenPresses(page)
    }
    await page.evaluate(() => window.__scan())
    await page.evaluate((id) => window.__exit(id), round + 1)
  }
  await settle(page)
  const after = await heap()
  await context.close()
  return { before, after }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]
}
const fmt = (ms) => `${ms.toFixed(1)} ms`

try {
  const results = { [BIG]: [], [SMALL]: [] }
  const texts = { [BIG]: JSON.stringify(library(BIG)), [SMALL]: JSON.stringify(library(SMALL)) }
  for (let run = 0; run < RUNS; run += 1) {
    results[SMALL].push(await measure(texts[SMALL], SMALL))
    results[BIG].push(await measure(texts[BIG], BIG))
  }
  const all = (size, pick) => results[size].flatMap(pick)
  const line = (label, pick, target) => {
    const big = median(all(BIG, pick).map((f) => f.time ?? f))
    const small = median(all(SMALL, pick).map((f) => f.time ?? f))
    const worst = Math.max(...all(BIG, pick).map((f) => f.time ?? f))
    const gaps = all(BIG, pick)
      .map((f) => f.gap)
      .filter((g) => g !== undefined)
    const gap = gaps.length ? `, longest frame gap ${fmt(Math.max(...gaps))}` : ''
    console.log(
      `library page, ${label}: ${BIG} games ${fmt(big)} (worst ${fmt(worst)}${gap}), ${SMALL} games ${fmt(small)}, ratio ${(big / small).toFixed(2)} (target: ${target})`,
    )
  }
  line('interactive after the data', (r) => [r.start], 'under 1000 ms, no frame gap over 100 ms')
  line('search keystroke', (r) => r.search, 'under 50 ms')
  line('palette keystroke', (r) => r.palette, 'under 50 ms')
  line('sort change', (r) => r.sort, 'under 150 ms')
  line('grouping change', (r) => r.group, 'under 150 ms')
  line('card size change', (r) => r.size, 'under 150 ms')
  line('game exit', (r) => [r.exit], 'no frame gap over 100 ms')
  const scan = median(all(BIG, (r) => [r.scan.time]))
  const parse = median(all(BIG, (r) => [r.parse]))
  const scanGap = Math.max(...all(BIG, (r) => [r.scan.gap]))
  console.log(
    `library page, a scan's two reloads at ${BIG} games: ${fmt(scan)} against parsing the list once ${fmt(parse)}, ratio ${(scan / parse).toFixed(2)} (target: under 6, two reloads), longest frame gap ${fmt(scanGap)} (target: under 100 ms)`,
  )
  const memory = await session(texts[BIG], BIG)
  const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`
  console.log(
    `library page, script heap over ${SESSION_ROUNDS} rounds of search, sort, grouping, scan and a game's exit at ${BIG} games: ${mib(memory.before)} → ${mib(memory.after)}, ratio ${(memory.after / memory.before).toFixed(2)} (target: under 1.10)`,
  )
} finally {
  await browser.close()
  server.close()
}
