// The 3D logo's cost on the frame's first paint: the built interface against the same files with
// the logo's script file replaced by an empty component, opened alternately in Chromium, each in
// a fresh context. Prints the medians of the first contentful paint and their ratio, and checks
// on every run with the logo that its file was asked for only after that paint.
// usage: node logo-bench.mjs UI_DIR DIST_DIR [RUNS]
import { readdir } from 'node:fs/promises'
import path from 'node:path'
import { launchChromium, serveDist } from '../tests/ui/harness.mjs'
import { openFrame } from '../tests/ui/quiet-bridge.mjs'

const [uiDir, distDir, runsArg] = process.argv.slice(2)
const runs = Number(runsArg ?? 15)

const logoFile = (await readdir(path.join(distDir, 'assets'))).find((name) => /^Logo3D-.*\.js$/.test(name))
if (!logoFile) {
  console.error('logo-bench: no logo script file in', distDir)
  process.exit(1)
}
const EMPTY_LOGO = 'export default { name: "Logo3D", render: () => null }\n'

const server = await serveDist(distDir)
const browser = await launchChromium(uiDir)

// Milliseconds from navigation to the first contentful paint, and whether the logo's file was
// asked for before it.
async function firstPaint(withLogo) {
  const { page, context } = await openFrame(browser, server.origin, {
    route: withLogo
      ? undefined
      : (p) => p.route(`**/assets/${logoFile}`, (r) => r.fulfill({ contentType: 'text/javascript', body: EMPTY_LOGO })),
  })
  const logoShown = withLogo ? '.side-head canvas, .side-head .logo-tile' : null
  if (logoShown) await page.waitForSelector(logoShown)
  await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0)
  const timing = await page.evaluate(() => ({
    paint: performance.getEntriesByName('first-contentful-paint')[0].startTime,
    logo: performance.getEntriesByType('resource').find((e) => /\/Logo3D-[^/]*\.js$/.test(e.name))?.startTime,
  }))
  await context.close()
  return { paint: timing.paint, early: timing.logo !== undefined && timing.logo < timing.paint }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

let early = 0
const withLogo = []
const without = []
try {
  await firstPaint(true) // warm the browser's own caches
  for (let i = 0; i < runs; i += 1) {
    without.push((await firstPaint(false)).paint)
    const run = await firstPaint(true)
    withLogo.push(run.paint)
    if (run.early) early += 1
  }
} finally {
  await browser.close()
  server.close()
}
const ours = median(withLogo)
const bare = median(without)
console.log(
  `frame first paint with the 3D logo: ${ours.toFixed(0)} ms (same frame without it: ${bare.toFixed(0)} ms), ratio ${(ours / bare).toFixed(2)} (target <= 1.1)`,
)
console.log(`logo file asked for after the first paint in ${runs - early} of ${runs} runs (target: all)`)
process.exit(early === 0 ? 0 : 1)
