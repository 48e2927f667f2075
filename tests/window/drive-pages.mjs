// The real program in the real window, for what only the web view shows: a game sheet closed
// with Escape keeps what was typed in it, the display page names a multiplier it cannot store
// and still saves the other choices, and at the window's smallest size and a few wider ones, in
// French and English, the sidebar tells every system apart, the systems hub keeps each card's
// content inside it and its names whole, and the engine page shows the end of a long emulator
// path and keeps its library's letter index below its head. Tab stays in an open sheet.
// usage: node drive-pages.mjs KESTROVA KESTROVA_CMD OUT_DIR
import { execFile } from 'node:child_process'
import { chmod, mkdir, writeFile } from 'node:fs/promises'
import { promisify } from 'node:util'
import { KEYS, check, makeHome, runDrive, sleep } from './webdriver.mjs'

const [program, commandTool, outDir] = process.argv.slice(2)
const run = promisify(execFile)
const SPACE = '\uE00D'
const TAB = '\uE004'
const SHIFT = '\uE008'

const home = await makeHome('kestrova-pages-')
const command = async (name, args, extra = []) =>
  JSON.parse(
    (await run(commandTool, [...extra, name, JSON.stringify(args ?? {})], { env: home.env })).stdout
      .trim()
      .split('\n')
      .at(-1),
  )

// A library with games of every system, brought in as an export, so that every system has its
// entry in the sidebar; one with a three-digit count, as big libraries have.
const systems = await command('list_systems')
const records = systems.flatMap((system) =>
  Array.from({ length: system.id === 'ps2' ? 120 : 2 }, (_, k) => ({
    id: 0,
    path: `${home.root}/jeux/${system.id}/${k}.bin`,
    system: system.id,
    title: `${system.label} ${k + 1}`,
    metadata_checked: true,
    tags: [],
  })),
)
await writeFile(`${home.root}/export.json`, JSON.stringify(records))

// An emulator deep in folders, as a user's own install often is.
const emulatorDir = `${home.root}/applications/emulateurs/playstation-2/com.example.pcsx2/versions/2.3.39/bin`
const emulator = `${emulatorDir}/pcsx2-v2.3.39-linux-appimage-x64-Qt.AppImage`
await mkdir(emulatorDir, { recursive: true })
await writeFile(emulator, '#!/bin/sh\nexit 0\n')
await chmod(emulator, 0o755)

await runDrive({ home, outDir }, async (start) => {
  check(
    'the export is imported',
    (await command('import_library', { path: `${home.root}/export.json` })) === records.length,
  )
  await command('pick_path', { field: 'ps2' }, ['--pick', emulator])

  const driver = await start(program, home.env, outDir)
  const { run: script, waitFor, keys, type, screenshot } = driver
  const toasts = () => script("return [...document.querySelectorAll('.toast-msg')].map((t) => t.textContent)")
  const go = (label) =>
    script(`[...document.querySelectorAll('.side .nav-item')].find((e) => e.textContent.trim() === '${label}').click()`)
  const choose = (css, value) =>
    script(`const s = document.querySelector('${css}'); s.value = '${value}'; s.dispatchEvent(new Event('change'))`)
  const gameOf = async (id) => (await command('list_games')).find((game) => game.id === id)
  // The emulators' notices can arrive after the games and push the grid down, and a grid out of
  // view draws no card: the grid is brought into view until the card looked for is drawn.
  const cardInView = (css, what) =>
    waitFor(
      `const grid = document.querySelector('.page > .game-grid'); grid?.scrollIntoView(); return grid?.querySelector('${css}')?.dataset.game`,
      what,
    )

  // --- the sheet closed with Escape -------------------------------------------------------------
  const id = Number(await cardInView('.game-card', 'the games'))
  const openSheet = async () => {
    await cardInView(`[data-game="${id}"]`, 'the card')
    await script(`document.querySelector('.page > .game-grid [data-game="${id}"]').focus()`)
    await keys(SPACE)
    await waitFor("return document.querySelector('.modal') !== null", 'the sheet')
  }
  const closeSheet = async () => {
    await keys(KEYS.escape)
    await waitFor("return document.querySelector('.modal') === null", 'the sheet to close')
  }
  const argsField = '.modal .block input.field:not(.tag-input)'
  await openSheet()
  await type('.modal textarea', 'Boss final : 3 cœurs')
  await closeSheet()
  await sleep(300)
  check(
    'notes typed then Escape are stored',
    (await gameOf(id)).notes === 'Boss final : 3 cœurs',
    JSON.stringify((await gameOf(id)).notes),
  )
  const focused =
    "const e = document.activeElement; return `${e?.tagName}.${e?.className} ${e?.dataset?.game ?? ''} ${e?.isConnected}`"
  check(
    'the focus is back on the card',
    await script(`return document.activeElement?.dataset.game === '${id}'`),
    await script(focused),
  )
  await openSheet()
  check(
    'the sheet shows them again',
    (await script("return document.querySelector('.modal textarea').value")) === 'Boss final : 3 cœurs',
  )
  await type(argsField, '--fullscreen --nogui')
  await closeSheet()
  await sleep(300)
  check(
    'launch arguments typed then Escape are stored',
    (await gameOf(id)).launch_args === '--fullscreen --nogui',
    JSON.stringify((await gameOf(id)).launch_args),
  )
  check('no error on the way', (await toasts()).length === 0, JSON.stringify(await toasts()))

  // --- Tab and Shift+Tab stay in the sheet ----------------------------------------------------
  await openSheet()
  const controls = await script(
    "return document.querySelectorAll('.modal button, .modal input, .modal select, .modal textarea').length",
  )
  const left = []
  for (const key of [...Array(controls + 2).fill([TAB]), ...Array(controls + 2).fill([SHIFT, TAB])]) {
    await keys(...key)
    const outside = await script(
      "const e = document.activeElement; return e?.closest('.modal') ? null : `${e?.tagName} ${e?.textContent.trim().slice(0, 30)}`",
    )
    if (outside) left.push(outside)
  }
  check('Tab and Shift+Tab go round the sheet and never reach the page behind', left.length === 0, JSON.stringify(left))
  await screenshot('sheet-after-tabs')
  await closeSheet()
  check(
    '… and closing it gives the focus back to the card',
    await script(`return document.activeElement?.dataset.game === '${id}'`),
  )

  // --- the display page's multiplier ----------------------------------------------------------
  await go('Affichage')
  await waitFor("return document.querySelector('.display .preset') !== null", 'the display page')
  await choose('.display .preset', 'custom')
  await waitFor("return document.querySelector('.custom-scale') !== null", 'the multiplier field')
  await sleep(300)
  check('the custom preset is stored', (await command('get_settings')).resolution_preset === 'custom')
  await type('.custom-scale', '2.5')
  await keys(TAB)
  const refusal = 'Multiplicateur (1–8) : nombre entier de 1 à 8 attendu (« 2.5 »).'
  await waitFor(
    `return [...document.querySelectorAll('.toast-msg')].some((t) => t.textContent === '${refusal}')`,
    'the message',
  )
  check(
    'the page names the field',
    (await script("return document.querySelector('.display .problem')?.textContent")) === refusal,
  )
  await screenshot('display-bad-multiplier')
  await choose('.display .vsync', 'off')
  await sleep(400)
  await choose('.display .preset', '1080p')
  await sleep(400)
  const stored = await command('get_settings')
  check(
    'later choices are stored despite the bad field',
    stored.vsync === false && stored.resolution_preset === '1080p',
    JSON.stringify(stored),
  )
  check(
    'the multiplier is left as it was',
    stored.resolution_custom === undefined || stored.resolution_custom === null,
    JSON.stringify(stored.resolution_custom),
  )
  check(
    'no reader error reaches the user',
    (await toasts()).every((t) => t === refusal),
    JSON.stringify(await toasts()),
  )

  // Check boxes, sliders and selects in the theme's colours and the accent (seen on screenshots).
  await go('Manettes')
  await waitFor("return document.querySelector('input[type=range]') !== null", 'the controllers page')
  await screenshot('controllers')
  await go('Paramètres')
  await waitFor("return document.querySelector('input[type=checkbox]') !== null", 'the settings page')
  await screenshot('settings')

  // --- layouts at the smallest window and wider, in both languages ---------------------------
  // The program restores the remembered window size at start; a reload makes it do so.
  // Now and then the new page does not find the size written just before the reload (the old
  // page records its own size shortly after each resize, and WebKit stores on its own time), and
  // restores the size before. Only in that case the size is written and the page reloaded again.
  async function reloadAt(width, height = 560) {
    const wanted = JSON.stringify({ w: width, h: height })
    for (let attempt = 1; ; attempt += 1) {
      await script(
        `window.__oldPage = true; localStorage.setItem('kestrova.window', ${JSON.stringify(wanted)}); setTimeout(() => location.reload(), 0)`,
      )
      // On a busy machine the reload can come late: the old page must be gone before the new one
      // is looked at. A script sent while the page changes may fail; it is asked again.
      const end = Date.now() + 30000
      for (;;) {
        if (await script('return window.__oldPage !== true').catch(() => false)) break
        if (Date.now() > end) throw new Error('timed out waiting for the reload')
        await sleep(100)
      }
      // The library, then every system's entry in the sidebar, the fixed pages around them.
      await waitFor("return document.querySelectorAll('.side .nav-item').length === 29 + 6", 'the frame again')
      try {
        await waitFor(`return window.innerWidth === ${width}`, `a window ${width} wide`, 10000)
        return
      } catch (error) {
        const stored = await script("return localStorage.getItem('kestrova.window')").catch(() => null)
        if (stored !== wanted && attempt < 3) {
          console.log(`note the new page found ${stored} stored instead of ${wanted}: written again`)
          continue
        }
        // What the page had and had stored, so that a failure says which side fell short.
        const size = await script('return `${window.innerWidth}x${window.innerHeight}`').catch(() => 'unknown')
        throw new Error(`${error.message} (the page is ${size}, stored ${stored})`, { cause: error })
      }
    }
  }

  for (const [language, hub] of [
    ['fr', 'Systèmes'],
    ['en', 'Systems'],
  ]) {
    if (language === 'en')
      await command('save_settings', { settings: { ...(await command('get_settings')), language: 'en' } })
    for (const width of [860, 1000, 1180, 1400]) {
      await reloadAt(width)
      await go(hub)
      await waitFor("return document.querySelectorAll('.systems .card').length === 29", 'the systems hub')
      const outside = await script(`return [...document.querySelectorAll('.systems .card')].flatMap((card) => {
        const box = card.getBoundingClientRect()
        return [...card.querySelectorAll('.top > *, .bottom > *')]
          .filter((part) => { const r = part.getBoundingClientRect(); return r.left < box.left || r.right > box.right - 1 || part.scrollWidth > part.clientWidth + 1 })
          .map((part) => card.querySelector('.name').textContent + ': ' + part.textContent.trim())
      })`)
      check(`${language} ${width}: every card's content fits its card`, outside.length === 0, JSON.stringify(outside))
      // A word whose letters lie on two lines was broken inside.
      const cards = await script(`return [...document.querySelectorAll('.systems .card')].map((card) => {
        const name = card.querySelector('.name')
        const broken = [...name.textContent.matchAll(/\\S+/g)].filter((word) => {
          const range = document.createRange()
          range.setStart(name.firstChild, word.index)
          range.setEnd(name.firstChild, word.index + word[0].length)
          return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1
        }).map((word) => word[0])
        return { name: name.textContent, width: card.getBoundingClientRect().width, broken }
      })`)
      check(
        `${language} ${width}: every card at least 230 px wide`,
        cards.every((card) => card.width >= 230),
        JSON.stringify(cards.map((card) => card.width)),
      )
      const broken = cards.filter((card) => card.broken.length > 0)
      check(`${language} ${width}: names break between words only`, broken.length === 0, JSON.stringify(broken))
      if (width === 1180) {
        await script(
          "[...document.querySelectorAll('.systems .card')].find((c) => c.querySelector('.pill.warn')).scrollIntoView({ block: 'center' })",
        )
        await screenshot(`hub-${language}-1180`)
      }
      if (width === 860) {
        await script(
          "[...document.querySelectorAll('.systems .card')].find((c) => c.querySelector('.pill.warn')).scrollIntoView({ block: 'center' })",
        )
        await screenshot(`hub-${language}-860`)
      }
    }

    await reloadAt(860)
    const labels = await script(`return [...document.querySelectorAll('.side .nav-item')].map((item) => {
      const label = item.querySelector('.nav-label')
      item.dispatchEvent(new PointerEvent('pointerenter'))
      const cut = label.scrollWidth > label.clientWidth + 1 || label.scrollHeight > label.clientHeight + 1
      return { text: label.textContent.trim(), cut, title: item.getAttribute('title'), lines: Math.round(label.clientHeight / parseFloat(getComputedStyle(label).lineHeight)) }
    })`)
    const wrong = labels.filter((entry) => (entry.cut ? entry.title !== entry.text : entry.title !== null))
    check(
      `${language}: a name cut short carries its whole name as tooltip, others none`,
      wrong.length === 0,
      JSON.stringify(wrong),
    )
    const playstations = labels.filter((entry) => entry.text.startsWith('PlayStation') && !entry.text.includes('('))
    check(
      `${language}: the PlayStation entries show their whole names`,
      playstations.length === 6 && playstations.every((entry) => !entry.cut),
      JSON.stringify(playstations),
    )
    console.log(
      `     ${language}: cut at 860: ${JSON.stringify(labels.filter((entry) => entry.cut).map((entry) => entry.text))}`,
    )
    await screenshot(`sidebar-${language}-860`)
    await script("const side = document.querySelector('.side'); side.scrollTop = side.scrollHeight")
    await screenshot(`sidebar-end-${language}-860`)

    await go(hub)
    await waitFor("return document.querySelectorAll('.systems .card').length === 29", 'the systems hub')
    await script(
      "[...document.querySelectorAll('.systems .card')].find((c) => c.querySelector('.name').textContent === 'PlayStation 2').click()",
    )
    await waitFor("return document.querySelector('.engine .path') !== null", 'the engine page')
    await sleep(200)
    const field =
      await script(`const f = document.querySelector('.engine .path'); const row = f.parentElement.getBoundingClientRect()
      return { value: f.value, title: f.title, atEnd: f.scrollLeft > 0 && Math.abs(f.scrollLeft + f.clientWidth - f.scrollWidth) <= 2,
        width: Math.round(f.getBoundingClientRect().width), row: Math.round(row.width) }`)
    check(
      `${language}: the path field holds the whole path, as its tooltip too`,
      field.value === emulator && field.title === emulator,
      JSON.stringify(field),
    )
    check(`${language}: the path field shows the path's end`, field.atEnd, JSON.stringify(field))
    check(`${language}: the path field takes its row's whole width`, field.width === field.row, JSON.stringify(field))
    // 120 games of this system: the embedded library shows its letter index.
    await waitFor("return document.querySelector('.engine .letters') !== null", 'the letter index')
    const index = await script(`const rect = (css) => document.querySelector(css).getBoundingClientRect()
      const [head, games, letters] = [rect('.engine .head'), rect('.engine .games'), rect('.engine .letters')]
      return { headBottom: head.bottom, gamesBottom: games.bottom, top: letters.top, bottom: letters.bottom }`)
    check(
      `${language}: the letter index stays below the page head, in the games' area`,
      index.top >= index.headBottom && index.bottom <= index.gamesBottom,
      JSON.stringify(index),
    )
    await screenshot(`engine-${language}-860`)
  }
})
