// Shared by the page checks: serves the built interface over HTTP on 127.0.0.1 and starts
// Debian's Chromium through playwright-core.
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { createRequire } from 'node:module'
import path from 'node:path'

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
export function launchChromium(uiDir, extraArgs = []) {
  const { chromium } = createRequire(path.resolve(uiDir, 'package.json'))('playwright-core')
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...extraArgs],
  })
}
