// The 3D logo in the built interface: three.js only in the logo's own script file, that file
// asked for after the frame's first paint, the turning mark with WebGL, and the letter tile
// without WebGL, after a lost context, and in the theme's and accent's colours.
// usage: node logo-check.mjs UI_DIR DIST_DIR
import { readFile, readdir } from 'node:fs/promises'
import path from 'node:path'
import { launchChromium, serveDist, check, runScenarios } from './harness.mjs'
import { openFrame } from './quiet-bridge.mjs'

const [uiDir, distDir] = process.argv.slice(2)

// Strings every build of three.js carries, whatever the minifier does to names.
const THREE_MARKERS = ['__THREE__', 'WebGLRenderer', 'THREE.']

const server = await serveDist(distDir)
const withWebGL = await launchChromium(uiDir)
const withoutWebGL = await launchChromium(uiDir, ['--disable-webgl', '--disable-3d-apis'])

const tile = (page) =>
  page.$eval('.side-head .logo-tile', (element) => {
    const style = getComputedStyle(element)
    const box = element.getBoundingClientRect()
    return {
      text: element.textContent,
      size: `${box.width}x${box.height}`,
      radius: style.borderRadius,
      weight: style.fontWeight,
      font: style.fontSize,
      colour: style.color,
      background: style.backgroundColor,
    }
  })

const scenarios = {
  async 'the main script holds no three.js; the logo file does'() {
    const index = await readFile(path.join(distDir, 'index.html'), 'utf8')
    const entry = index.match(/<script[^>]+src="\/(assets\/[^"]+\.js)"/)?.[1]
    const scripts = (await readdir(path.join(distDir, 'assets'))).filter((name) => name.endsWith('.js'))
    const logo = scripts.find((name) => name.startsWith('Logo3D-'))
    check('the page loads one entry script', entry !== undefined, index)
    check('the logo has its own script file', logo !== undefined, scripts.join(','))
    const main = await readFile(path.join(distDir, entry), 'utf8')
    const chunk = await readFile(path.join(distDir, 'assets', logo), 'utf8')
    check(
      'no three.js in the main script',
      THREE_MARKERS.every((m) => !main.includes(m)),
      THREE_MARKERS.filter((m) => main.includes(m)).join(','),
    )
    check(
      'three.js in the logo file',
      THREE_MARKERS.every((m) => chunk.includes(m)),
    )
    check('the page does not preload the logo file', !index.includes('Logo3D'))
  },

  async 'with WebGL: the mark turns after the first paint; a lost context leaves the tile'() {
    const { page, context } = await openFrame(withWebGL, server.origin, { check })
    await page.waitForSelector('.side-head canvas.logo3d')
    const order = await page.evaluate(() => {
      const paint = performance.getEntriesByName('first-contentful-paint')[0]
      const chunk = performance.getEntriesByType('resource').find((e) => /\/Logo3D-[^/]*\.js$/.test(e.name))
      return { paint: paint?.startTime, chunk: chunk?.startTime }
    })
    check(
      'the logo file is asked for after the first paint',
      order.paint !== undefined && order.chunk >= order.paint,
      JSON.stringify(order),
    )
    const canvas = await page.$eval('.side-head canvas.logo3d', (c) => {
      const box = c.getBoundingClientRect()
      const gl = c.getContext('webgl2')
      return {
        size: `${box.width}x${box.height}`,
        display: getComputedStyle(c).display,
        live: gl !== null && !gl.isContextLost(),
      }
    })
    check(
      'a live 40 × 40 canvas',
      canvas.size === '40x40' && canvas.display === 'block' && canvas.live,
      JSON.stringify(canvas),
    )
    check('no tile while the mark turns', (await page.$('.logo-tile')) === null)

    await page.$eval('.side-head canvas.logo3d', (c) => {
      const lose = c.getContext('webgl2').getExtension('WEBGL_lose_context')
      window.__restoreLogo = () => lose.restoreContext()
      lose.loseContext()
    })
    await page.waitForSelector('.side-head .logo-tile')
    check('the tile replaces the canvas', (await page.$('canvas.logo3d')) === null && (await tile(page)).text === ' K ')
    await page.evaluate(() => window.__restoreLogo())
    await page.waitForTimeout(300)
    check(
      'a restored context does not bring the mark back',
      (await page.$('canvas.logo3d')) === null && (await page.$('.logo-tile')) !== null,
    )
    await context.close()
  },

  async 'without WebGL: the tile, in the theme and accent colours'() {
    const cases = [
      ['dark theme, default accent', {}, 'rgb(124, 111, 238)', 'rgb(58, 47, 110)'],
      ['light theme, default accent', { theme: 'light' }, 'rgb(106, 90, 224)', 'rgb(227, 224, 251)'],
      ['chosen accent', { accent: '#10B981' }, 'rgb(16, 185, 129)', null],
    ]
    for (const [name, settings, colour, background] of cases) {
      const { page, context } = await openFrame(withoutWebGL, server.origin, { check, settings })
      await page.waitForSelector('.side-head .logo-tile')
      // The accent is applied once the settings are read, which may come after the tile.
      await page
        .waitForFunction((c) => getComputedStyle(document.querySelector('.logo-tile')).color === c, colour, {
          timeout: 3000,
        })
        .catch(() => {})
      const shown = await tile(page)
      check(`${name}: no canvas`, (await page.$('canvas.logo3d')) === null)
      check(
        `${name}: the 40 × 40 letter tile`,
        shown.text === ' K ' &&
          shown.size === '40x40' &&
          shown.radius === '10px' &&
          shown.weight === '700' &&
          shown.font === '16px',
        JSON.stringify(shown),
      )
      check(
        `${name}: tile colours`,
        shown.colour === colour && (background === null || shown.background === background),
        JSON.stringify(shown),
      )
      if (background === null) {
        // 30 % of the accent mixed into the surface: the background moves towards the accent.
        const [r, g, b] = shown.background.match(/[\d.]+/g).map(Number)
        check(`${name}: muted accent background`, g > r && g > b, shown.background)
      }
      await context.close()
    }
  },

  async 'a logo file that cannot be loaded leaves its place empty'() {
    const { page, context } = await openFrame(withWebGL, server.origin, {
      check,
      route: (p) => p.route(/\/Logo3D-[^/]*\.js$/, (r) => r.abort()),
    })
    await page.waitForTimeout(500)
    check('no canvas, no tile', (await page.$('.side-head canvas, .side-head .logo-tile')) === null)
    check(
      'the frame still works',
      (await page.textContent('.side-head .brand')) === 'Kestrova' && (await page.$$('.side .nav-item')).length > 1,
    )
    await page.click('.side .nav-item:has-text("Paramètres")')
    check('pages still open', (await page.textContent('.main h2')) === 'Paramètres')
    await context.close()
  },
}

await runScenarios(scenarios, async () => {
  await withWebGL.close()
  await withoutWebGL.close()
  server.close()
})
