// Loads the built interface in headless Chromium under the window's own policy and fails on any
// content-security-policy violation, or when the interface and its 3D-logo chunk do not load.
// usage: node csp-check.mjs UI_DIR DIST_DIR PRINT_POLICY
import { execFileSync } from 'node:child_process'
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { createRequire } from 'node:module'
import path from 'node:path'

const [uiDir, distDir, printPolicy] = process.argv.slice(2)
const { chromium } = createRequire(path.join(uiDir, 'package.json'))('playwright-core')
const policy = execFileSync(printPolicy, { encoding: 'utf8' }).trim()
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' }

const requested = []
const server = createServer(async (req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1')
  requested.push(url.pathname)
  const file = url.pathname === '/' ? '/index.html' : url.pathname
  try {
    const body = await readFile(path.join(distDir, path.normalize(file)))
    const type = types[path.extname(file)] ?? 'application/octet-stream'
    const headers = { 'Content-Type': type }
    if (type === 'text/html') headers['Content-Security-Policy'] = policy
    res.writeHead(200, headers).end(body)
  } catch {
    res.writeHead(404).end()
  }
})
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
const origin = `http://127.0.0.1:${server.address().port}`

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
})
const failures = []
try {
  const page = await browser.newPage()
  page.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) failures.push(`console: ${message.text()}`)
  })
  page.on('request', (request) => {
    if (!request.url().startsWith(origin) && !request.url().startsWith('data:')) failures.push(`left the origin: ${request.url()}`)
  })
  await page.addInitScript(() => {
    window.__violations = []
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`))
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
