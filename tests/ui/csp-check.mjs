// Loads the built interface in headless Chromium under the window's own policy and fails on any
// content-security-policy violation, or when the interface and its 3D-logo chunk do not load.
// usage: node csp-check.mjs UI_DIR DIST_DIR PRINT_POLICY
import { execFileSync } from 'node:child_process'
import { launchChromium, serveDist } from './harness.mjs'

const [uiDir, distDir, printPolicy] = process.argv.slice(2)
const policy = execFileSync(printPolicy, { encoding: 'utf8' }).trim()

const requested = []
const server = await serveDist(distDir, {
  headers: (type) => (type === 'text/html' ? { 'Content-Security-Policy': policy } : {}),
  onRequest: (pathname) => requested.push(pathname),
})
const origin = server.origin
const browser = await launchChromium(uiDir)
const failures = []
try {
  const page = await browser.newPage()
  page.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) failures.push(`console: ${message.text()}`)
  })
  page.on('request', (request) => {
    if (!request.url().startsWith(origin) && !request.url().startsWith('data:'))
      failures.push(`left the origin: ${request.url()}`)
  })
  await page.addInitScript(() => {
    window.__violations = []
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`),
    )
  })
  await page.goto(`${origin}/`)
  await page.waitForSelector('#app nav.side .nav-item', { timeout: 20000 })
  await page.waitForFunction(() => document.querySelector('.logo3d') !== null, null, { timeout: 20000 })
  await page.waitForTimeout(500)
  const violations = await page.evaluate(() => window.__violations)
  failures.push(...violations.map((v) => `violation: ${v}`))
  if (!requested.some((p) => /^\/assets\/Logo3D-.*\.js$/.test(p))) failures.push('the 3D-logo chunk was not loaded')
  if (!requested.some((p) => /^\/assets\/index-.*\.css$/.test(p))) failures.push('the style sheet was not loaded')
} finally {
  await browser.close()
  server.close()
}
for (const failure of failures) console.log(`FAIL ${failure}`)
console.log(`${failures.length === 0 ? 1 : 0} passed, ${failures.length === 0 ? 0 : 1} failed`)
process.exit(failures.length === 0 ? 0 : 1)
