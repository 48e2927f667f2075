// The library page in Chromium with 50,000 games against the same page with 100: how long
// after the games arrive the page answers input, and how long a search keystroke takes to
// show its result. Prints each figure, the baseline and their ratio.
// usage: node library_page_bench.mjs UI_DIR DIST_DIR
import { installBridge, launchChromium, serveDist } from '../tests/ui/harness.mjs'

const [uiDir, distDir] = process.argv.slice(2)
const BIG = 50000
const SMALL = 100
const RUNS = Number(process.env.RUNS ?? 3)
const TYPED = 'zel 4'
const SETTLE_MS = 1500

// A deterministic library that looks like a real one: varied words, accents, numbers, tags.
function library(size) {
  const words = ['Zelda', 'Mario', 'Pokémon', 'Metroid', 'Kirby', 'Fire', 'Emblem', 'Étoile', 'Légende', 'Donkey', 'Kong',
    'Party', 'Kart', 'Racing', 'Soccer', 'Tennis', 'Golf', 'Sonic', 'Aventure', 'Chrono', 'Trigger', 'Final', 'Quest']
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
const browser = await launchChromium(uiDir)

// Holds list_games until the test releases it, once the page has settled; notes when the
// answer was handed over, then the first moment the main thread is free with the whole list
// shown.
function measureStart(size) {
  window.__answer = (cmd) => {
    if (cmd !== 'list_games') return undefined
    return new Promise((resolve) => {
      window.__release = () => {
        window.__dataAt = performance.now()
        resolve({ ok: true, value: window.__games })
        const poll = () => {
          const count = document.querySelector('.chips .count')?.textContent.trim()
          if (count === `${size} jeu(x)` && document.querySelector('.game-grid [data-game]')) window.__readyAt = performance.now()
          else setTimeout(poll, 0)
        }
        setTimeout(poll, 0)
      }
    })
  }
}

async function measure(games) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'fr-FR' })
  const page = await context.newPage()
  await page.addInitScript(installBridge, {
    answers: { get_settings: { folders: ['/jeux'] }, list_systems: [], running_games: [], engines_status: {} },
  })
  await page.addInitScript(measureStart, games.length)
  await page.goto(`${server.origin}/`, { timeout: 120000 })
  await page.waitForFunction(() => window.__release !== undefined, null, { timeout: 120000 })
  // The games reach the page before the clock starts, as the bridge would hold them.
  await page.evaluate((text) => (window.__games = JSON.parse(text)), JSON.stringify(games))
  await page.waitForTimeout(SETTLE_MS)
  await page.evaluate(() => window.__release())
  await page.waitForFunction(() => window.__readyAt !== undefined, null, { timeout: 120000 })
  const start = await page.evaluate(() => window.__readyAt - window.__dataAt)
  // Keystrokes are measured once the page has settled with its games.
  await page.waitForTimeout(SETTLE_MS)

  // One keystroke: from its key event to the frame after the page has shown the new result,
  // layout included.
  await page.evaluate(() => {
    window.__keys = []
    const field = document.querySelector('.search .field')
    field.addEventListener(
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
  })
  await page.focus('.search .field')
  for (const key of TYPED) {
    await page.keyboard.press(key === ' ' ? 'Space' : key)
    await page.waitForFunction((n) => window.__keys.length === n, TYPED.indexOf(key) + 1)
    await page.waitForTimeout(50)
  }
  const keys = await page.evaluate(() => window.__keys)
  await context.close()
  return { start, keys }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]
}

try {
  const results = { [BIG]: [], [SMALL]: [] }
  const big = library(BIG)
  const small = library(SMALL)
  for (let run = 0; run < RUNS; run += 1) {
    results[SMALL].push(await measure(small))
    results[BIG].push(await measure(big))
  }
  const startOf = (size) => median(results[size].map((r) => r.start))
  const keyOf = (size) => median(results[size].flatMap((r) => r.keys))
  const worstKey = (size) => Math.max(...results[size].flatMap((r) => r.keys))
  const fmt = (ms) => `${ms.toFixed(1)} ms`
  console.log(`library page, interactive after the data: ${BIG} games ${fmt(startOf(BIG))}, ${SMALL} games ${fmt(startOf(SMALL))}, ratio ${(startOf(BIG) / startOf(SMALL)).toFixed(2)} (target: under 1000 ms)`)
  console.log(`library page, search keystroke (median of ${RUNS * TYPED.length}): ${BIG} games ${fmt(keyOf(BIG))} (worst ${fmt(worstKey(BIG))}), ${SMALL} games ${fmt(keyOf(SMALL))}, ratio ${(keyOf(BIG) / keyOf(SMALL)).toFixed(2)} (target: under 50 ms)`)
} finally {
  await browser.close()
  server.close()
}
