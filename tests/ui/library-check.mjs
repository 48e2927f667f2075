// The library page, its game grids and the game detail in Chromium with the stand-in bridge:
// what a user sees and what the backend is asked when they search, sort, filter, open and
// edit games, and that no game's data is ever taken as markup.
// usage: node library-check.mjs UI_DIR DIST_DIR
import {
  clickInARow,
  secondClick,
  installBridge,
  launchChromium,
  serveDist,
  check,
  runScenarios,
  waitBetweenPresses,
} from './harness.mjs'

const [uiDir, distDir] = process.argv.slice(2)

const SYSTEMS = [
  { id: 'ds', label: 'Nintendo DS' },
  { id: 'ps2', label: 'PlayStation 2' },
  { id: 'gamecube_wii', label: 'GameCube / Wii' },
  { id: 'psvita', label: 'PlayStation Vita' },
]
const BASE = {
  get_settings: { folders: ['/jeux'] },
  list_systems: SYSTEMS,
  list_games: [],
  running_games: [],
  engines_status: {},
  secrets_status: 'file',
  game_sessions: [],
  'plugin:updater|check': null,
  'plugin:window|set_size': null,
}

const game = (id, title, fields = {}) => ({
  id,
  title,
  system: 'ds',
  path: `/jeux/${id}.nds`,
  tags: [],
  favorite: false,
  missing: false,
  play_count: 0,
  play_time_secs: 0,
  added_at: 1000 + id,
  rating: 0,
  ...fields,
})

const same = (name, actual, expected) =>
  check(name, JSON.stringify(actual) === JSON.stringify(expected), JSON.stringify(actual))

const server = await serveDist(distDir)
const browser = await launchChromium(uiDir)
const COVER = `${server.origin}/favicon.png`

async function open(answers, storage = {}, viewport = { width: 1180, height: 760 }) {
  const context = await browser.newContext({ viewport, locale: 'fr-FR' })
  const page = await context.newPage()
  page.on('pageerror', (error) => check('no page error', false, String(error)))
  await page.addInitScript(installBridge, { answers: { ...BASE, ...answers }, storage })
  await page.goto(`${server.origin}/`)
  await page.waitForFunction(() => window.__listeners.filter((l) => !l.event.startsWith('kestrova://')).length === 5)
  await page.waitForSelector('.toolbar')
  return { page, context }
}

const callsOf = (page, cmd) =>
  page.evaluate((name) => window.__calls.filter((c) => c.cmd === name).map((c) => c.args), cmd)
const texts = (page, css) => page.$$eval(css, (items) => items.map((i) => i.textContent.trim()))
const mainTitles = (page) => texts(page, '.page > .game-grid .title')
const count = (page) => page.textContent('.chips .count')
// Swaps the library in a running page: the store reloads the games after the quiet scan that
// follows a change in the library folders.
const NOTHING_SCANNED = { added: 0, known: 0, skipped: 0, missing_files: 0, missing_folders: [] }
async function setLibrary(page, games) {
  await page.evaluate(
    ({ list, scanned }) => {
      window.__library = list
      window.__answer = (cmd) =>
        cmd === 'list_games'
          ? { ok: true, value: window.__library }
          : cmd === 'scan_library'
            ? { ok: true, value: scanned }
            : undefined
      window.__emit('library-changed', null)
    },
    { list: games, scanned: NOTHING_SCANNED },
  )
  await page.waitForFunction(
    (n) => document.querySelector('.chips .count')?.textContent.trim() === `${n} jeu(x)`,
    games.length,
  )
}

// Leaves the library and comes back: the page is made anew, with its stored settings.
async function revisit(page) {
  await page.click('.side .nav-item:has-text("Paramètres")')
  await page.click('.side .nav-item:has-text("Bibliothèque")')
  await page.waitForSelector('.toolbar')
}

async function openCard(page, id) {
  await page.click(`.page > .game-grid [data-game="${id}"] .title`)
  await page.waitForSelector('.modal')
}
const detailTitle = (page) => page.textContent('.modal .name h2').catch(() => null)

const scenarios = {
  async 'grid: cards, badges, system text, keys and clicks'() {
    const games = [
      game(1, 'Zelda', { system: 'gamecube_wii', kind: 'wii', play_time_secs: 3720, cover_path: COVER }),
      game(2, 'Metroid', { system: 'gamecube_wii', kind: 'gamecube', missing: true }),
      game(3, 'Mario', { missing: true }),
      game(4, 'Kirby', { system: 'ps2' }),
    ]
    const { page, context } = await open({
      list_games: games,
      running_games: [3],
      launch_game: null,
      set_favorite: null,
    })
    same('cards in title order', await mainTitles(page), ['Kirby', 'Mario', 'Metroid', 'Zelda'])
    same('system lines: kind, label, play time', await texts(page, '.page > .game-grid .system'), [
      'PlayStation 2',
      'Nintendo DS',
      'GameCube',
      'Wii · 1 h 02',
    ])
    const card = (id) => `.page > .game-grid [data-game="${id}"]`
    check(
      'running wins over missing, without a play button',
      (await page.textContent(`${card(3)} .badge`)) === 'En cours' &&
        (await page.$(`${card(3)} .play-overlay`)) === null,
    )
    check(
      'missing badge, no play button, dimmed',
      (await page.textContent(`${card(2)} .badge-miss`)) === 'Fichier introuvable' &&
        (await page.$(`${card(2)} .play-overlay`)) === null &&
        (await page.getAttribute(card(2), 'class')).includes('missing'),
    )
    check(
      'a cover image, lazy, with an empty alternative',
      (await page.getAttribute(`${card(1)} img.cover-img`, 'loading')) === 'lazy' &&
        (await page.getAttribute(`${card(1)} img.cover-img`, 'alt')) === '',
    )
    check('a letter tile without a cover', (await page.textContent(`${card(4)} .cover-fallback`)) === 'K')
    check(
      'every card is a focusable button for navigation',
      await page.$$eval('.page > .game-grid .game-card', (cards) =>
        cards.every(
          (c) =>
            c.hasAttribute('data-nav') &&
            c.getAttribute('role') === 'button' &&
            c.tabIndex === 0 &&
            c.getAttribute('aria-label'),
        ),
      ),
    )

    await page.click(`${card(4)} .play-overlay`, { force: true })
    same('play button launches, and does not open', await callsOf(page, 'launch_game'), [{ gameId: 4 }])
    check('no detail after the play button', !(await page.isVisible('.modal')))
    await page.click(`${card(4)} .fav`, { force: true })
    same('favourite button sends the new value', await callsOf(page, 'set_favorite'), [{ gameId: 4, favorite: true }])
    check('favourite shows at once', (await page.getAttribute(`${card(4)} .fav`, 'class')).includes('on'))
    check('no detail after the favourite button', !(await page.isVisible('.modal')))

    // A focus given by a script so soon after a press would be the program's, as if that press
    // had moved it: the card would wait its first second.
    await waitBetweenPresses(page)
    await page.focus(card(4))
    await page.keyboard.press('f')
    same('F toggles the favourite back', (await callsOf(page, 'set_favorite'))[1], { gameId: 4, favorite: false })
    await page.keyboard.press('Enter')
    check('Enter plays', (await callsOf(page, 'launch_game')).length === 2)
    const scrollBefore = await page.$eval('.page', (p) => p.scrollTop)
    await page.keyboard.press(' ')
    check('Space opens the detail', (await detailTitle(page)) === 'Kirby')
    check('Space does not scroll', (await page.$eval('.page', (p) => p.scrollTop)) === scrollBefore)
    await page.keyboard.press('Escape')
    check('Escape closes the detail', !(await page.isVisible('.modal')))

    await page.click(card(1), { button: 'right' })
    check('right click on a card opens it', (await detailTitle(page)) === 'Zelda')
    await page.click('.modal .close')
    await page.click(`${card(1)} .title`)
    check('click opens', (await detailTitle(page)) === 'Zelda')
    await page.click('.overlay', { position: { x: 5, y: 5 } })
    check('click on the backdrop closes', !(await page.isVisible('.modal')))
    await page.dblclick(`${card(1)} .title`)
    same('double click plays', (await callsOf(page, 'launch_game')).at(-1), { gameId: 1 })

    // A failing favourite is undone with the command's text.
    await page.evaluate(
      () =>
        (window.__answer = (cmd) => (cmd === 'set_favorite' ? { ok: false, error: 'Base verrouillée' } : undefined)),
    )
    await page.click(`${card(4)} .fav`, { force: true })
    await page.waitForSelector('.toast-error')
    check(
      'failed favourite rolled back with an error toast',
      !(await page.getAttribute(`${card(4)} .fav`, 'class')).includes('on') &&
        (await page.textContent('.toast-error .toast-msg')) === 'Base verrouillée',
    )
    await context.close()
  },

  async 'grid: list view from storage, play time column, covers that fail then change'() {
    let { page, context } = await open({ list_games: [game(1, 'Alpha')] })
    for (const [stored, expected] of [
      [null, 'grid'],
      ['', 'grid'],
      ['grid', 'grid'],
      ['list', 'list'],
      ['tiles', 'list'],
    ]) {
      await page.evaluate(
        (value) =>
          value === null
            ? localStorage.removeItem('kestrova.viewMode')
            : localStorage.setItem('kestrova.viewMode', value),
        stored,
      )
      await revisit(page)
      const shown = (await page.$('.grid-view')) ? 'grid' : (await page.$('.list-view')) ? 'list' : 'none'
      check(`view mode stored as ${JSON.stringify(stored)}`, shown === expected, shown)
    }
    await context.close()
    const games = [
      game(1, 'Zelda', { system: 'gamecube_wii', kind: 'wii', cover_path: `${server.origin}/gone.png` }),
      game(2, 'Mario', { play_time_secs: 125, missing: true }),
    ]
    ;({ page, context } = await open({ list_games: games, running_games: [] }, { 'kestrova.viewMode': 'list' }))
    same(
      'list rows: system label (not the kind) and the play time',
      await page.$$eval('.page > .game-grid .game-row', (rows) =>
        rows.map((r) => [...r.querySelectorAll('.system')].map((s) => s.textContent.trim())),
      ),
      [
        ['Nintendo DS', '2 min'],
        ['GameCube / Wii', 'jamais'],
      ],
    )
    check(
      'list: missing badge inline',
      (await page.textContent('.game-row .badge.badge-miss.inline')) === 'Fichier introuvable',
    )
    await page.click('.game-row[data-game="1"]', { button: 'right' })
    check('right click on a row is not handled', !(await page.isVisible('.modal')))
    await page.waitForSelector('.game-row[data-game="1"] .thumb-fallback')
    check(
      'a broken cover shows the letter',
      (await page.textContent('.game-row[data-game="1"] .thumb-fallback')) === 'Z',
    )
    await context.close()

    ;({ page, context } = await open({
      list_games: games,
      'plugin:dialog|open': '/images/neuve.png',
      set_game_cover: COVER,
    }))
    const card = '.page > .game-grid [data-game="1"]'
    await page.waitForSelector(`${card} .cover-fallback`)
    await openCard(page, 1)
    await page.click('.tools .btn:has-text("Changer la jaquette")')
    await page.waitForSelector(`${card} img.cover-img`)
    // The element is there before its picture has arrived: wait for the load, within a bound.
    const loaded = await page
      .waitForFunction(
        (selector) => {
          const img = document.querySelector(selector)
          return img && img.complete && img.naturalWidth > 0
        },
        `${card} img.cover-img`,
        { timeout: 10000 },
      )
      .then(
        () => true,
        () => false,
      )
    check('a new cover path is tried after a failure', loaded)
    same('cover dialog: one image file', (await callsOf(page, 'plugin:dialog|open'))[0].options.filters, [
      { name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif'] },
    ])
    same('chosen file sent', await callsOf(page, 'set_game_cover'), [{ gameId: 1, path: '/images/neuve.png' }])
    await context.close()
  },

  async 'library: search, sorts, filters, chips, count and stored settings'() {
    const games = [
      game(1, 'The Legend of Zelda: Ocarina of Time', {
        system: 'gamecube_wii',
        play_count: 3,
        rating: 4,
        year: 1998,
        size_bytes: 30,
      }),
      game(2, 'Pokémon Platine', {
        game_id: 'CPUF',
        tags: ['RPG'],
        developer: 'Game Freak',
        play_count: 9,
        last_played: 50,
      }),
      game(3, 'Mario 10', { genres: 'Plateforme', missing: true, favorite: true }),
      game(4, 'Mario 2', { path: '/jeux/zelda/ocarina-bonus.nds', play_time_secs: 500, tags: ['Rpg', 'Course'] }),
      game(5, 'école', { added_at: 9000 }),
      game(6, 'Ecole', { rating: 2, year: 2004 }),
    ]
    const { page, context } = await open({ list_games: games, set_favorite: null }, { 'kestrova.grouped': '0' })
    same('title order: numbers as numbers, accents and case ignored, ties in store order', await mainTitles(page), [
      'école',
      'Ecole',
      'Mario 2',
      'Mario 10',
      'Pokémon Platine',
      'The Legend of Zelda: Ocarina of Time',
    ])
    check('count', (await count(page)) === '6 jeu(x)')
    same(
      'chips: all, systems with games in table order, favourites, missing, grouping',
      await texts(page, '.chips .chip'),
      ['Tous', 'Nintendo DS', 'GameCube / Wii', 'Favoris', 'Introuvables', 'Grouper par système'],
    )
    same(
      'tag selector: first spelling, no repeats, sorted',
      await texts(page, '.toolbar select[aria-label="Toutes les étiquettes"] option'),
      ['Toutes les étiquettes', 'Course', 'RPG'],
    )
    same('rating selector', await texts(page, '.toolbar select[aria-label="Note minimale"] option'), [
      'Note minimale',
      '★',
      '★★',
      '★★★',
      '★★★★',
      '★★★★★',
    ])
    same('sort selector', await texts(page, '.toolbar select[aria-label="Tri"] option'), [
      'Titre',
      'Dernier lancement',
      'Plus lancés',
      'Temps de jeu',
      'Ajout récent',
      'Taille',
      'Note',
      'Année',
    ])
    check(
      'nothing written to storage at start',
      (await page.evaluate(() => localStorage.getItem('kestrova.sort'))) === null,
    )

    for (const [search, expected] of [
      ['zelda ocarina', ['Mario 2', 'The Legend of Zelda: Ocarina of Time']],
      ['POKEMON', ['Pokémon Platine']],
      ['cpuf', ['Pokémon Platine']],
      ['freak', ['Pokémon Platine']],
      ['plateforme', ['Mario 10']],
      ['course', ['Mario 2']],
      ['ecole', ['école', 'Ecole']],
      ['zzz', []],
    ]) {
      await page.fill('.search .field', search)
      same(`search ${search}`, await mainTitles(page), expected)
    }
    check(
      'no result text',
      (await page.textContent('.page > .game-grid .empty-state')) === 'Aucun jeu ne correspond à ta recherche.',
    )
    await page.press('.search .field', 'Escape')
    check(
      'Escape empties the search',
      (await page.inputValue('.search .field')) === '' && (await mainTitles(page)).length === 6,
    )

    for (const [key, expected] of [
      ['played', [2, 1, 5, 6, 4, 3]],
      ['playtime', [4, 5, 6, 3, 2, 1]],
      ['added', [5, 6, 4, 3, 2, 1]],
      ['rating', [1, 6, 5, 4, 3, 2]],
      ['year', [6, 1, 5, 4, 3, 2]],
      ['size', [1, 5, 6, 4, 3, 2]],
      ['recent', [2, 5, 6, 4, 3, 1]],
    ]) {
      await page.selectOption('.toolbar select[aria-label="Tri"]', key)
      same(
        `sort ${key}`,
        await page.$$eval('.page > .game-grid [data-game]', (c) => c.map((e) => Number(e.dataset.game))),
        expected,
      )
    }
    check('sort key stored', (await page.evaluate(() => localStorage.getItem('kestrova.sort'))) === 'recent')
    await page.selectOption('.toolbar select[aria-label="Tri"]', 'title')

    await page.selectOption('.toolbar select[aria-label="Toutes les étiquettes"]', 'RPG')
    same('tag filter ignores case', await mainTitles(page), ['Mario 2', 'Pokémon Platine'])
    await page.selectOption('.toolbar select[aria-label="Toutes les étiquettes"]', '')
    await page.selectOption('.toolbar select[aria-label="Note minimale"]', '2')
    same('minimum rating', await mainTitles(page), ['Ecole', 'The Legend of Zelda: Ocarina of Time'])
    await page.selectOption('.toolbar select[aria-label="Note minimale"]', '0')
    await page.click('.chip:has-text("Introuvables")')
    same('missing only', await mainTitles(page), ['Mario 10'])
    await waitBetweenPresses(page)
    await page.click('.chip:has-text("Introuvables")')
    await page.click('.chip:has-text("GameCube / Wii")')
    same('system chip', await mainTitles(page), ['The Legend of Zelda: Ocarina of Time'])
    await page.click('.chip:has-text("Tous")')

    await page.click('.chip:has-text("Favoris")')
    same('favourites only', await mainTitles(page), ['Mario 10'])
    await page.click('.page > .game-grid [data-game="3"] .fav', { force: true })
    same('un-favouriting removes it at once', await mainTitles(page), [])
    await page.click('.chip:has-text("Favoris")')

    await page.$eval('.toolbar .size', (slider) => {
      slider.value = '200'
      slider.dispatchEvent(new Event('input'))
    })
    check(
      'card size applies to the grid and is stored',
      (await page.getAttribute('.page > .game-grid .grid-view', 'style')).includes('minmax(200px, 1fr)') &&
        (await page.evaluate(() => localStorage.getItem('kestrova.cardSize'))) === '200',
    )
    await page.click('.chip:has-text("Grouper par système")')
    check('grouping stored as 1', (await page.evaluate(() => localStorage.getItem('kestrova.grouped'))) === '1')
    await context.close()

    const again = await open(
      { list_games: games },
      { 'kestrova.sort': 'played', 'kestrova.grouped': '1', 'kestrova.cardSize': '170' },
    )
    check(
      'stored settings come back',
      (await again.page.inputValue('.toolbar select[aria-label="Tri"]')) === 'played' &&
        (await again.page.isVisible('.chip.on:has-text("Grouper par système")')) &&
        (await again.page.inputValue('.toolbar .size')) === '170',
    )
    same(
      'grouping with "played" orders the systems by their most played game',
      await texts(again.page, '.page > section.recent > h3'),
      ['Continuer à jouer', 'Nintendo DS 5', 'GameCube / Wii 1'],
    )
    await again.context.close()
  },

  async 'library: sections, letter index, random game, keys, banners, scan and progress'() {
    const twelve = Array.from({ length: 12 }, (_, i) =>
      game(i + 1, `Jeu ${i + 1}`, { last_played: i < 9 ? 100 + i : 0 }),
    )
    let { page, context } = await open({ list_games: twelve })
    same(
      'continue: the 8 latest played, newest first',
      await page.$$eval('.page > section.recent:first-of-type [data-game]', (c) =>
        c.map((e) => Number(e.dataset.game)),
      ),
      [9, 8, 7, 6, 5, 4, 3, 2],
    )
    check(
      '12 games: no recently added',
      (await texts(page, '.page > section.recent > h3')).join() === 'Continuer à jouer',
    )
    await page.selectOption('.toolbar select[aria-label="Tri"]', 'recent')
    check('sort "recent" hides the continue section', (await page.$$('.page > section.recent')).length === 0)
    await page.selectOption('.toolbar select[aria-label="Tri"]', 'title')

    const thirteen = [...twelve, game(13, 'Jeu 13', { system: 'ps2' })]
    await setLibrary(page, thirteen)
    same('13 games: both sections', await texts(page, '.page > section.recent > h3'), [
      'Continuer à jouer',
      'Ajoutés récemment',
    ])
    await page.click('.chip:has-text("PlayStation 2")')
    same('recently added with a system of fewer games', await texts(page, '.page > section.recent > h3'), [
      'Ajoutés récemment',
    ])
    await page.click('.chip:has-text("Tous")')
    await page.selectOption('.toolbar select[aria-label="Tri"]', 'added')
    same('sort "added" hides recently added', await texts(page, '.page > section.recent > h3'), ['Continuer à jouer'])
    await page.selectOption('.toolbar select[aria-label="Tri"]', 'title')
    await page.fill('.search .field', 'jeu')
    check('a search hides both sections', (await page.$$('.page > section.recent')).length === 0)
    await page.fill('.search .field', '')
    await page.click('.chip:has-text("Favoris")')
    check('a filter hides both sections', (await page.$$('.page > section.recent')).length === 0)
    await waitBetweenPresses(page)
    await page.click('.chip:has-text("Favoris")')

    const titles = (n) =>
      Array.from({ length: n }, (_, i) =>
        game(i + 1, i === 0 ? 'Éclair' : i === 1 ? '3D Pinball' : `${String.fromCharCode(65 + (i % 26))}-jeu ${i}`),
      )
    await setLibrary(page, titles(39))
    check('39 games: no letter index', (await page.$('.letters')) === null)
    await setLibrary(page, titles(40))
    const letters = await texts(page, '.letters button')
    check(
      '40 games: letter index, digits under #, É under E',
      letters[0] === '#' && letters.includes('E') && letters.length === new Set(letters).size,
      letters.join(''),
    )
    await page.click('.letters button:has-text("Z")')
    await page.waitForFunction(() => document.activeElement?.dataset?.game === '26')
    check("a letter focuses the main grid's first game of that letter", true)
    await page.selectOption('.toolbar select[aria-label="Tri"]', 'played')
    check('another sort hides the index', (await page.$('.letters')) === null)
    await page.selectOption('.toolbar select[aria-label="Tri"]', 'title')
    await page.click('.chip:has-text("Grouper par système")')
    check('grouping hides the index', (await page.$('.letters')) === null)
    await waitBetweenPresses(page)
    await page.click('.chip:has-text("Grouper par système")')

    await setLibrary(page, [game(1, 'Perdu', { missing: true }), game(2, 'Absent', { missing: true })])
    check(
      'random enabled when every game is missing',
      await page.isEnabled('.header-actions .btn:has-text("Jeu au hasard")'),
    )
    await page.click('.header-actions .btn:has-text("Jeu au hasard")')
    check('… and then does nothing', !(await page.isVisible('.modal')))
    await page.fill('.search .field', 'zzz')
    check('random disabled with nothing shown', await page.isDisabled('.header-actions .btn:has-text("Jeu au hasard")'))
    await context.close()

    ;({ page, context } = await open({
      list_games: [game(1, 'Seul'), game(2, 'Perdu', { missing: true, system: 'ps2' })],
      engines_status: { ds: false, ps2: true },
    }))
    same('a banner for a system whose emulator is missing', await texts(page, '.page > .banner'), [
      'Nintendo DS introuvable — configure son chemin ou lance la détection automatique.',
    ])
    await page.keyboard.press('Control+r')
    check('Ctrl+R opens a random present game', (await detailTitle(page)) === 'Seul')
    await page.keyboard.press('Control+f')
    check(
      'Ctrl+F does nothing while the detail is open',
      await page.evaluate(() => !document.activeElement?.matches('.search .field')),
    )
    await page.keyboard.press('Escape')
    await page.keyboard.press('Control+f')
    check('Ctrl+F focuses the search', await page.evaluate(() => document.activeElement?.matches('.search .field')))
    await context.close()

    // A scan in progress, then a metadata run with its progress bar.
    ;({ page, context } = await open({
      list_games: [game(1, 'Seul')],
      enrich_missing_metadata: { updated: 1, failed: 0 },
    }))
    await page.evaluate(() => {
      window.__finishScan = null
      window.__answer = (cmd) =>
        cmd === 'scan_library'
          ? new Promise(
              (resolve) =>
                (window.__finishScan = () =>
                  resolve({
                    ok: true,
                    value: { added: 2, known: 1, skipped: 0, missing_files: 0, missing_folders: [] },
                  })),
            )
          : undefined
    })
    await page.click('.header-actions .btn-primary')
    check(
      'scan button busy while scanning, with the focus',
      (await page.textContent('.header-actions .btn-primary')).trim() === 'Scan en cours...' &&
        (await page.getAttribute('.header-actions .btn-primary', 'aria-busy')) === 'true' &&
        (await page.evaluate(() => document.activeElement?.matches('.header-actions .btn-primary'))),
    )
    await page.evaluate(() => window.__emit('scan-progress', { count: 42, file: '/jeux/a.nds' }))
    check('scan count', (await page.textContent('.header-actions .btn-primary')).trim() === 'Scan en cours... (42)')
    await page.evaluate(() => window.__emit('metadata-progress', { done: 1, total: 4, title: 'Mario' }))
    const bar = await page.$eval('.progress', (p) => ({
      text: p.textContent.trim(),
      width: p.querySelector('.bar').style.width,
      max: p.getAttribute('aria-valuemax'),
      now: p.getAttribute('aria-valuenow'),
      role: p.getAttribute('role'),
    }))
    same('metadata progress bar', bar, { text: '1 / 4 Mario', width: '25%', max: '4', now: '1', role: 'progressbar' })
    await page.evaluate(() => window.__emit('metadata-progress', { done: 4, total: 4, title: 'Mario' }))
    check('progress bar gone when done', (await page.$('.progress')) === null)
    await page.evaluate(() => window.__finishScan())
    await page.waitForSelector('.toast-success')
    check(
      'scan result told',
      (await page.textContent('.toast-success .toast-msg')) ===
        'Scan terminé : 2 nouveau(x), 1 déjà connu(s), 0 introuvable(s).',
    )
    await context.close()
  },

  async 'detail: facts, actions, edits and their failures'() {
    const zelda = game(1, 'Zelda', {
      system: 'gamecube_wii',
      kind: 'wii',
      game_id: 'GALE01',
      rating: 3,
      tags: ['Aventure'],
      notes: 'Temple',
      summary: 'Un héros.',
      year: 1998,
      developer: 'Nintendo',
      play_count: 4,
      play_time_secs: 3720,
      size_bytes: 1024,
      last_played: 0,
      added_at: 1700000000,
      resolution: '1080p',
    })
    const vita = game(2, 'Vita', { system: 'psvita' })
    const ps = game(3, 'Pieuvre', { system: 'ps2', game_id: 'SLES-50000', missing: true })
    const { page, context } = await open({
      list_games: [zelda, vita, ps],
      game_sessions: [
        { started_at: 1700000000, secs: 90 },
        ...Array.from({ length: 6 }, () => ({ started_at: 1600000000, secs: 3600 })),
      ],
      vita_installed: false,
      set_rating: null,
      rename_game: null,
      set_tags: ['Aventure', 'zelda'],
      set_notes: null,
      set_launch_args: null,
      set_game_resolution: null,
      set_favorite: null,
      hide_game: null,
      reveal_in_folder: null,
      launch_game: null,
      install_vita_package: null,
    })
    await openCard(page, 1)
    await page.waitForFunction(() => document.querySelectorAll('.modal .sessions li').length > 0)
    same('facts', await page.$$eval('.modal dl dt, .modal dl dd', (items) => items.map((i) => i.textContent.trim())), [
      'Temps de jeu',
      '1 h 02',
      'Lancements',
      '4',
      'Dernier lancement',
      '—',
      'Ajouté le',
      '14 nov. 2023',
      'Taille',
      '1.0 Ko',
      'Région',
      'USA',
      'Identifiant',
      'GALE01',
      'Fichier',
      '/jeux/1.nds',
    ])
    check('sub line: Wii', (await page.textContent('.modal .sub')) === 'Wii')
    check(
      'about: summary and meta line',
      (await page.textContent('.modal .about p')) === 'Un héros.' &&
        (await texts(page, '.modal .meta-line span')).join('|') === 'Année : 1998|Développeur : Nintendo',
    )
    same('five sessions, newest first', (await texts(page, '.modal .sessions li')).slice(0, 2), [
      '14 nov. 2023 — 1 min',
      '13 sept. 2020 — 1 h 00',
    ])
    check('only five sessions', (await page.$$('.modal .sessions li')).length === 5)
    check(
      'dialog labelled with the title',
      (await page.getAttribute('.modal', 'aria-label')) === 'Zelda' &&
        (await page.getAttribute('.modal', 'role')) === 'dialog',
    )
    check("resolution shows the game's value", (await page.inputValue('.modal select')) === '1080p')
    same('resolution choices', await texts(page, '.modal select option'), [
      'Réglage global',
      'Native',
      '720p',
      '1080p',
      '1440p (2K)',
      '2160p (4K)',
      'Maximum (8x)',
    ])

    await page.click('.stars .star:nth-child(3)')
    await page.click('.stars .star:nth-child(2)')
    same('star 3 on a 3 clears, star 2 sets 2', await callsOf(page, 'set_rating'), [
      { gameId: 1, rating: 0 },
      { gameId: 1, rating: 2 },
    ])
    same(
      'lit stars and the chosen one',
      await page.$$eval('.stars .star', (s) =>
        s.map((e) => `${e.classList.contains('on')}:${e.getAttribute('aria-checked')}`),
      ),
      ['true:false', 'true:true', 'false:false', 'false:false', 'false:false'],
    )

    for (const typed of ['Zelda', '   ', '  Zelda  ']) {
      await page.click('.modal .name .btn-icon')
      await page.fill('.modal .name .field', typed)
      await page.press('.modal .name .field', 'Enter')
    }
    check(
      'same title, blanks or added blanks send nothing',
      (await callsOf(page, 'rename_game')).length === 0 && (await page.isVisible('.modal .name h2')),
    )
    const focusedIs = (css) => page.evaluate((selector) => document.activeElement?.matches(selector) ?? false, css)
    check('Enter in the rename field leaves the focus on the edit button', await focusedIs('.modal .name .btn-icon'))
    await page.click('.modal .name .btn-icon')
    check(
      'rename field takes the focus with the title',
      await page.evaluate(
        () => document.activeElement?.matches('.modal .name .field') && document.activeElement.value === 'Zelda',
      ),
    )
    await page.keyboard.press('Escape')
    check(
      'Escape cancels renaming and keeps the sheet',
      (await page.isVisible('.modal')) && (await page.isVisible('.modal .name h2')),
    )
    check('… with the focus on the edit button', await focusedIs('.modal .name .btn-icon'))
    await page.click('.modal .name .btn-icon')
    await page.fill('.modal .name .field', '  Zelda II ')
    await page.click('.modal .name .btn:has-text("Enregistrer")')
    same('rename sends the title as typed', await callsOf(page, 'rename_game'), [{ gameId: 1, title: '  Zelda II ' }])
    check(
      '… and shows it trimmed everywhere',
      (await page.textContent('.modal .name h2')) === 'Zelda II' &&
        (await page.textContent('.page > .game-grid [data-game="1"] .title')) === 'Zelda II',
    )

    await page.fill('.modal .tag-input', '   ')
    await page.press('.modal .tag-input', 'Enter')
    await page.fill('.modal .tag-input', ' zelda ')
    await page.press('.modal .tag-input', 'Enter')
    same('blank tag sends nothing; a new one is appended', await callsOf(page, 'set_tags'), [
      { gameId: 1, tags: ['Aventure', 'zelda'] },
    ])
    same('the answer becomes the tags', await texts(page, '.modal .tag'), ['Aventure', 'zelda'])
    check('tag field emptied', (await page.inputValue('.modal .tag-input')) === '')
    check(
      'remove button labelled',
      (await page.getAttribute('.modal .tag:first-child button', 'aria-label')) === 'Retirer Aventure',
    )
    await page.evaluate(
      () => (window.__answer = (cmd, args) => (cmd === 'set_tags' ? { ok: true, value: args.tags } : undefined)),
    )
    await page.click('.modal .tag:first-child button')
    same('remove sends the others', (await callsOf(page, 'set_tags'))[1], { gameId: 1, tags: ['zelda'] })
    await page.waitForFunction(() => document.querySelectorAll('.modal .tag').length === 1)
    check("the next tag's × takes the focus", await focusedIs('.modal .tag:first-child button'))
    await page.keyboard.press('Enter')
    await page.waitForFunction(() => document.querySelectorAll('.modal .tag').length === 0)
    check('… and the tag field after the last', await focusedIs('.modal .tag-input'))

    check('notes from the game', (await page.inputValue('.modal textarea')) === 'Temple')
    await page.fill('.modal textarea', ' Boss ')
    await page.click('.modal .sub')
    same('notes sent on blur as typed', await callsOf(page, 'set_notes'), [{ gameId: 1, notes: ' Boss ' }])
    const args = '.modal .block:has(.label:text("Arguments de lancement (ce jeu)")) .field'
    await page.fill(args, '--fullscreen')
    await page.press(args, 'Enter')
    same('launch arguments sent on Enter', (await callsOf(page, 'set_launch_args'))[0], {
      gameId: 1,
      args: '--fullscreen',
    })
    await page.selectOption('.modal select', '')
    same('the global choice is sent as null', await callsOf(page, 'set_game_resolution'), [
      { gameId: 1, resolution: null },
    ])

    await page.click('.tools .btn:has-text("Afficher dans le dossier")')
    same('reveal the file', await callsOf(page, 'reveal_in_folder'), [{ path: '/jeux/1.nds' }])
    await page.click('.modal .actions .btn-primary.big')
    same('play', await callsOf(page, 'launch_game'), [{ gameId: 1 }])
    await page.evaluate(() => window.__emit('game-started', { game_id: 1 }))
    check('running game: Arrêter', (await page.textContent('.modal .actions .big')).trim() === 'Arrêter')
    check('… in the place of Jouer, with its focus', await focusedIs('.modal .actions .big'))
    await page.evaluate(
      () =>
        (window.__answer = (cmd) =>
          cmd === 'stop_game' ? { ok: false, error: "Ce jeu n'est pas en cours d'exécution" } : undefined),
    )
    await waitBetweenPresses(page)
    await page.click('.modal .actions .big')
    await page.waitForSelector('.toast-error')
    check(
      'a failed stop is told',
      (await page.textContent('.toast-error .toast-msg')) === "Ce jeu n'est pas en cours d'exécution",
    )

    await page.click('.tools .btn:has-text("Retirer de la bibliothèque")')
    check(
      'removal only arms',
      (await callsOf(page, 'hide_game')).length === 0 && (await page.isVisible('.tools .btn:has-text("Confirmer")')),
    )
    await page.click('.modal .close')
    await openCard(page, 1)
    check('closing disarms', !(await page.isVisible('.tools .btn:has-text("Confirmer")')))
    await page.click('.tools .btn:has-text("Retirer de la bibliothèque")')
    const beside = await page.$eval(
      '.page > .game-grid [data-game="1"]',
      (card) => (card.nextElementSibling ?? card.previousElementSibling).dataset.game,
    )
    await waitBetweenPresses(page)
    await page.click('.tools .btn:has-text("Confirmer")')
    check(
      'confirm hides the game and closes',
      !(await page.isVisible('.modal')) && (await page.$('.page > .game-grid [data-game="1"]')) === null,
    )
    check(
      '… and the card beside it takes the focus',
      await focusedIs(`.page > .game-grid [data-game="${beside}"]`),
      beside,
    )

    await openCard(page, 3)
    check(
      'missing game: Jouer disabled and the banner',
      (await page.isDisabled('.modal .actions .btn-primary.big')) &&
        (await page.textContent('.modal .banner-error')) === 'Fichier introuvable',
    )
    check('no region outside GameCube/Wii', !(await texts(page, '.modal dt')).includes('Région'))
    await page.keyboard.press('Escape')

    await openCard(page, 2)
    await page.waitForSelector('.modal .actions .big:has-text("Installer le paquet dans Vita3K")')
    same('Vita state asked', await callsOf(page, 'vita_installed'), [{ gameId: 2 }])
    await page.evaluate(() => {
      window.__answer = (cmd) =>
        cmd === 'install_vita_package'
          ? new Promise((resolve) => (window.__finishVita = () => resolve({ ok: true, value: null })))
          : undefined
    })
    await waitBetweenPresses(page)
    await page.click('.modal .actions .big')
    check(
      'installing: busy, with the focus',
      (await page.textContent('.modal .actions .big')).trim() === 'Installation...' &&
        (await page.getAttribute('.modal .actions .big', 'aria-busy')) === 'true' &&
        (await page.evaluate(() => document.activeElement?.matches('.modal .actions .big'))),
    )
    await page.evaluate(() => window.__finishVita())
    await page.waitForSelector('.modal .actions .big:has-text("Jouer")')
    check(
      'installed: Jouer, where the focus still is',
      await page.evaluate(
        () =>
          document.activeElement?.matches('.modal .actions .big') &&
          document.activeElement.textContent.trim() === 'Jouer',
      ),
    )
    check(
      'installed: a success toast and Jouer',
      await page.isVisible('.toast-success:has-text("Paquet installé dans Vita3K.")'),
    )
    await context.close()
  },

  async 'detail: a game that ends while its sheet is open shows its new session'() {
    const SESSION = (secs) => ({ started_at: 1700000000, secs })
    const { page, context } = await open({
      list_games: [game(1, 'Zelda', { play_count: 2 }), game(2, 'Mario')],
      game_sessions: [SESSION(600), SESSION(60)],
    })
    await openCard(page, 1)
    await page.waitForFunction(() => document.querySelectorAll('.modal .sessions li').length === 2)
    // The backend has recorded the run before it reports the exit.
    await page.evaluate(
      (sessions) => {
        window.__answer = (cmd) => (cmd === 'game_sessions' ? { ok: true, value: sessions } : undefined)
        window.__emit('game-exited', {
          game_id: 2,
          secs: 120,
          failed: false,
          detail: '',
          recorded: { play_count: 1, play_time_secs: 120, last_played: 1700000000 },
        })
      },
      [SESSION(120), SESSION(600), SESSION(60)],
    )
    await page.waitForTimeout(50)
    check("another game's exit reads nothing", (await callsOf(page, 'game_sessions')).length === 1)
    await page.evaluate(() =>
      window.__emit('game-exited', {
        game_id: 1,
        secs: 120,
        failed: false,
        detail: '',
        recorded: { play_count: 3, play_time_secs: 120, last_played: 1700000000 },
      }),
    )
    await page.waitForFunction(() => document.querySelectorAll('.modal .sessions li').length === 3)
    const facts = await page.$$eval('.modal dl dt, .modal dl dd', (items) => items.map((i) => i.textContent.trim()))
    check('launches and sessions agree', facts[facts.indexOf('Lancements') + 1] === '3', JSON.stringify(facts))
    same('the new session first', await texts(page, '.modal .sessions li'), [
      '14 nov. 2023 — 2 min',
      '14 nov. 2023 — 10 min',
      '14 nov. 2023 — 1 min',
    ])
    await context.close()
  },

  async 'detail: a stop is told at once and sent once; once its grace is over the force is offered beside it'() {
    const { page, context } = await open({ list_games: [game(1, 'Zelda'), game(2, 'Mario')], stop_game: null })
    const button = '.modal .actions .big'
    const force = '.modal .actions .force-stop'
    const label = async () => (await page.textContent(button)).trim()
    const stops = async () => (await callsOf(page, 'stop_game')).length
    await openCard(page, 1)
    await page.evaluate(() => window.__emit('game-started', { game_id: 1 }))
    await page.waitForSelector(`${button}:has-text("Arrêter")`)
    await waitBetweenPresses(page)
    await page.click(button)
    const asked = Date.now()
    check('the stop is told at once', (await label()) === 'Arrêt demandé…', await label())
    await waitBetweenPresses(page)
    await page.click(button)
    check(
      'pressed again, it sends nothing and offers no force yet',
      (await stops()) === 1 && (await label()) === 'Arrêt demandé…' && (await page.$(force)) === null,
      `${await stops()} stop(s), ${await label()}`,
    )
    await page.waitForSelector(force, { timeout: 20000 })
    same('… once the grace is over, both are offered', await texts(page, '.modal .actions .btn'), [
      'Arrêt demandé…',
      "Forcer l'arrêt",
      'Favori',
    ])
    check(
      '… counted from the stop, with the focus kept',
      Date.now() - asked >= 8000 && (await page.evaluate((css) => document.activeElement?.matches(css), button)),
    )
    await waitBetweenPresses(page)
    await page.click(force)
    same('only the force is sent after the stop', await callsOf(page, 'stop_game'), [
      { gameId: 1, force: false },
      { gameId: 1, force: true },
    ])

    // The play time of the forced run could not be recorded (a full disk): the message says so.
    await page.evaluate(() =>
      window.__emit('game-exited', {
        game_id: 1,
        secs: 30,
        failed: false,
        forced: true,
        detail: '',
        recorded: null,
        stop_asked: true,
      }),
    )
    await page.waitForSelector(`${button}:has-text("Jouer")`)
    check('no force without a run', (await page.$(force)) === null)
    same('the exit says the game was forced to stop', await texts(page, '.toast-warn .toast-msg'), [
      '« Zelda » arrêté de force — temps de jeu non enregistré.',
    ])
    await page.evaluate(() => window.__emit('game-started', { game_id: 1 }))
    await page.waitForSelector(`${button}:has-text("Arrêter")`)
    check('a new run starts with a plain stop', (await label()) === 'Arrêter')
    await context.close()
  },

  // The web process died and the window loaded the page again while a stop was pending: the
  // backend tells the page, which shows the stop as it was and sends no second one.
  async 'detail: a page loaded again shows a pending stop, sends none, and its end is no failed start'() {
    const { page, context } = await open({
      list_games: [game(1, 'Zelda'), game(2, 'Mario')],
      running_games: [1, 2],
      pending_stops: [
        { game_id: 1, asked_ms_ago: 7900 },
        { game_id: 2, asked_ms_ago: 0 },
      ],
      stop_game: null,
    })
    const button = '.modal .actions .big'
    const force = '.modal .actions .force-stop'
    await openCard(page, 1)
    const actions = await texts(page, '.modal .actions .btn')
    check(
      'the pending stop is shown, with no plain stop to press',
      actions[0] === 'Arrêt demandé…' && !actions.includes('Arrêter'),
      JSON.stringify(actions),
    )
    await waitBetweenPresses(page)
    await page.click(button)
    check('pressed, it sends nothing', (await callsOf(page, 'stop_game')).length === 0)
    // Asked 7.9 s before the page was loaded: the force comes with the 0.1 s left of the grace,
    // not after a grace of its own.
    await page.waitForSelector(force, { timeout: 3000 })
    await page.click('.modal .close')
    await openCard(page, 2)
    check('the other stop, just asked, offers no force yet', (await page.$(force)) === null)

    // Mario's emulator died of the stop within its first seconds: the backend counts it failed,
    // and says a stop was asked.
    await page.evaluate(() =>
      window.__emit('game-exited', {
        game_id: 2,
        secs: 4,
        failed: true,
        forced: false,
        detail: 'signal: 15',
        recorded: null,
        stop_asked: true,
      }),
    )
    await page.waitForSelector(`${button}:has-text("Jouer")`)
    await page.waitForTimeout(300)
    same('its end is not told as a failed start', await texts(page, '.toast-error .toast-msg'), [])
    same('nothing was sent', await callsOf(page, 'stop_game'), [])
    await context.close()
  },

  // Three clicks 300 ms apart, one triple click to the browser: the game starts, and the clicks
  // that follow find "Arrêter" in its place and stop nothing. A click of its own later does.
  async 'detail: a triple click on Jouer starts the game once and stops nothing'() {
    const { page, context } = await open({ list_games: [game(1, 'Zelda')], stop_game: null })
    await page.evaluate(() => {
      window.__answer = (cmd, args) => {
        if (cmd !== 'launch_game') return undefined
        setTimeout(() => window.__emit('game-started', { game_id: args.gameId }), 20)
        return { ok: true, value: null }
      }
    })
    await openCard(page, 1)
    await waitBetweenPresses(page)
    const button = page.locator('.modal .actions .big')
    await clickInARow(page, button, 3, 300)
    await page.waitForTimeout(300)
    check(
      'one launch, no stop, and the game runs on',
      (await callsOf(page, 'launch_game')).length === 1 &&
        (await callsOf(page, 'stop_game')).length === 0 &&
        (await button.textContent()).trim() === 'Arrêter',
      `${(await callsOf(page, 'launch_game')).length} launch(es), ${(await callsOf(page, 'stop_game')).length} stop(s)`,
    )
    await waitBetweenPresses(page)
    await button.click()
    check('a click of its own then stops it', (await callsOf(page, 'stop_game')).length === 1)
    await context.close()
  },

  // Bursts of clicks slower than a multi-click, as an impatient hand makes them: what the first
  // click put under the pointer — "Arrêter" in place of "Jouer", the removal's confirmation, the
  // sheet over a card — takes none of the clicks that follow while they keep coming.
  async 'detail: a burst of clicks reaches nothing its first click revealed'() {
    const launching = () =>
      page.evaluate(() => {
        window.__answer = (cmd, args) => {
          if (cmd !== 'launch_game') return undefined
          setTimeout(() => window.__emit('game-started', { game_id: args.gameId }), 20)
          return { ok: true, value: null }
        }
      })
    let { page, context } = await open({ list_games: [game(1, 'Zelda'), game(2, 'Metroid')], stop_game: null })
    await launching()
    for (const gap of [150, 400, 600]) {
      await openCard(page, 1)
      await waitBetweenPresses(page)
      const button = page.locator('.modal .actions .big')
      await clickInARow(page, button, 2, gap)
      await page.waitForTimeout(300)
      check(
        `Jouer, two clicks ${gap} ms apart: one launch, no stop, and "Arrêter" not ready yet`,
        (await callsOf(page, 'launch_game')).length === 1 &&
          (await callsOf(page, 'stop_game')).length === 0 &&
          (await button.textContent()).trim() === 'Arrêter' &&
          (await button.getAttribute('aria-disabled')) === 'true',
        `${(await callsOf(page, 'launch_game')).length} launch(es), ${(await callsOf(page, 'stop_game')).length} stop(s)`,
      )
      await context.close()
      ;({ page, context } = await open({ list_games: [game(1, 'Zelda'), game(2, 'Metroid')], stop_game: null }))
      await launching()
    }

    // Two clicks on a card: the first opens its sheet, the second lands on the sheet.
    for (const gap of [450, 600]) {
      await clickInARow(page, page.locator('.page > .game-grid [data-game="1"] .title'), 2, gap)
      await page.waitForTimeout(300)
      check(
        `a card clicked twice ${gap} ms apart: its sheet, and nothing pressed in it`,
        (await page.isVisible('.modal')) &&
          (await callsOf(page, 'launch_game')).length === 0 &&
          (await callsOf(page, 'hide_game')).length === 0,
        `${(await callsOf(page, 'launch_game')).length} launch(es), sheet ${await page.isVisible('.modal')}`,
      )
      await page.keyboard.press('Escape')
      await waitBetweenPresses(page)
    }
    await context.close()

    // The removal asks in its own place; the clicks that follow find the confirmation not ready,
    // however many come.
    for (const [count, gap] of [
      [3, 150],
      [3, 400],
      [5, 600],
    ]) {
      ;({ page, context } = await open({ list_games: [game(1, 'Zelda'), game(2, 'Metroid')], hide_game: null }))
      await openCard(page, 1)
      await waitBetweenPresses(page)
      const removal = page.locator('.modal .tools .btn:last-child')
      await clickInARow(page, removal, count, gap)
      await page.waitForTimeout(300)
      check(
        `Retirer de la bibliothèque, ${count} clicks ${gap} ms apart: it asks, and removes nothing`,
        (await callsOf(page, 'hide_game')).length === 0 && (await removal.textContent()).trim() === 'Confirmer',
        `${(await callsOf(page, 'hide_game')).length} removal(s)`,
      )
      await context.close()
    }
  },

  // The sheet's last button, at the default window size with everything a sheet can show: once
  // scrolled to, it lies whole inside the sheet with the sheet's margin below it; asking for the
  // confirmation, it keeps its size and place, so a second click on the same spot confirms.
  async 'detail: the removal button is whole in the sheet and keeps its place while it asks'() {
    const full = game(1, 'Zelda', {
      system: 'gamecube_wii',
      summary: 'Un héros, une épée et un royaume à sauver, raconté sur quelques lignes. '.repeat(4),
      year: 2003,
      developer: 'Studio',
      genres: 'Aventure',
      tags: ['aventure', 'favori'],
      play_count: 5,
      last_played: 1700000000,
      size_bytes: 1 << 30,
    })
    for (const [language, removal, confirm] of [
      ['fr', 'Retirer de la bibliothèque', 'Confirmer'],
      ['en', 'Remove from library', 'Confirm'],
    ]) {
      const { page, context } = await open({
        get_settings: { folders: ['/jeux'], language },
        list_games: [full],
        game_sessions: Array.from({ length: 5 }, () => ({ started_at: 1700000000, secs: 600 })),
        hide_game: null,
      })
      await openCard(page, 1)
      await page.waitForFunction(() => document.querySelectorAll('.modal .sessions li').length === 5)
      const button = page.locator('.modal .tools .btn:last-child')
      await button.scrollIntoViewIfNeeded()
      const placed = () =>
        page.evaluate(() => {
          const sheet = document.querySelector('.modal')
          const box = document.querySelector('.modal .tools .btn:last-child').getBoundingClientRect()
          const shown = sheet.getBoundingClientRect()
          return {
            rect: [box.left, box.top, box.width, box.height].map(Math.round),
            below: Math.round(shown.bottom - sheet.clientTop - box.bottom),
            text: document.querySelector('.modal .tools .btn:last-child').textContent.trim(),
          }
        })
      const before = await placed()
      check(
        `${language}: ${removal} whole in the sheet, its margin below it`,
        before.text === removal && before.below >= 16,
        JSON.stringify(before),
      )
      await button.click()
      const asking = await placed()
      check(
        `${language}: ${confirm} in the same place at the same size`,
        asking.text === confirm && JSON.stringify(asking.rect) === JSON.stringify(before.rect),
        `${JSON.stringify(before.rect)} → ${JSON.stringify(asking.rect)}`,
      )
      await waitBetweenPresses(page)
      const [x, y] = [before.rect[0] + before.rect[2] / 2, before.rect[1] + before.rect[3] / 2]
      await page.mouse.click(x, y)
      check(`${language}: a click on the spot of the first confirms`, (await callsOf(page, 'hide_game')).length === 1)
      await context.close()
    }
  },

  async 'detail: an answer for a previous game is dropped; reset cover runs the enrichment'() {
    const games = [
      game(1, 'Un', { system: 'psvita' }),
      game(2, 'Deux', { system: 'psvita' }),
      game(3, 'Trois', { cover_path: COVER }),
    ]
    const { page, context } = await open({
      list_games: games,
      set_game_cover: null,
      enrich_missing_metadata: { updated: 0, failed: 0 },
    })
    await page.evaluate(() => {
      window.__pending = []
      window.__answer = (cmd, args) =>
        cmd === 'game_sessions' || cmd === 'vita_installed'
          ? new Promise((resolve) => window.__pending.push({ cmd, id: args.gameId, resolve }))
          : undefined
    })
    await openCard(page, 1)
    await page.keyboard.press('Escape')
    await openCard(page, 2)
    await page.evaluate(() => {
      for (const p of window.__pending.filter((p) => p.id === 2))
        p.resolve({ ok: true, value: p.cmd === 'vita_installed' ? true : [{ started_at: 1700000000, secs: 600 }] })
    })
    await page.waitForSelector('.modal .sessions li')
    await page.evaluate(() => {
      for (const p of window.__pending.filter((p) => p.id === 1))
        p.resolve({
          ok: true,
          value:
            p.cmd === 'vita_installed'
              ? false
              : [
                  { started_at: 1600000000, secs: 60 },
                  { started_at: 1500000000, secs: 60 },
                ],
        })
    })
    await page.waitForTimeout(50)
    same('the sessions of the game shown stay', await texts(page, '.modal .sessions li'), ['14 nov. 2023 — 10 min'])
    check('the Vita state of the game shown stays', (await page.textContent('.modal .actions .big')).trim() === 'Jouer')
    await page.keyboard.press('Escape')
    await page.evaluate(() => (window.__answer = undefined))

    await openCard(page, 3)
    await page.click('.tools .btn:has-text("Retrouver la jaquette")')
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'list_games').length >= 2)
    const order = (await page.evaluate(() => window.__calls.map((c) => c.cmd))).filter((c) =>
      ['set_game_cover', 'enrich_missing_metadata', 'list_games'].includes(c),
    )
    same('reset cover: clear, enrich every game, reload', order.slice(1), [
      'set_game_cover',
      'enrich_missing_metadata',
      'list_games',
    ])
    same('the cover is cleared', (await callsOf(page, 'set_game_cover'))[0], { gameId: 3, path: null })
    await context.close()
  },

  async 'detail: what was typed is saved however the sheet closes, and the focus goes back'() {
    const { page, context } = await open({
      list_games: [game(1, 'Alpha'), game(2, 'Beta')],
      set_notes: null,
      set_launch_args: null,
    })
    const args = '.modal .block input.field:not(.tag-input)'
    // Typed without leaving the fields, as a user who closes the sheet straight away.
    const type = (notes, launch) =>
      page.evaluate(
        ([n, a, field]) => {
          for (const [element, value] of [
            [document.querySelector('.modal textarea'), n],
            [document.querySelector(field), a],
          ]) {
            element.value = value
            element.dispatchEvent(new Event('input'))
          }
        },
        [notes, launch, args],
      )
    const closers = {
      Escape: () => page.keyboard.press('Escape'),
      'the close button': () => page.click('.modal .close'),
      'the backdrop': () => page.mouse.click(4, 4),
      "the gamepad's back button": () =>
        page.evaluate(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))),
      'another game from the palette': async () => {
        await page.keyboard.press('Control+k')
        await page.keyboard.type('Beta')
        await page.keyboard.press('Enter')
        await page.waitForFunction(() => document.querySelector('.modal .name h2')?.textContent === 'Beta')
        await page.keyboard.press('Escape')
      },
    }
    for (const [name, close] of Object.entries(closers)) {
      await waitBetweenPresses(page)
      await page.focus('.page > .game-grid [data-game="1"]')
      await page.keyboard.press(' ')
      await page.waitForSelector('.modal')
      await type(`notes: ${name}`, `--args ${name.length}`)
      await close()
      await page.waitForSelector('.modal', { state: 'detached' })
      same(`${name}: the notes are saved`, (await callsOf(page, 'set_notes')).at(-1), {
        gameId: 1,
        notes: `notes: ${name}`,
      })
      same(`${name}: the launch arguments are saved`, (await callsOf(page, 'set_launch_args')).at(-1), {
        gameId: 1,
        args: `--args ${name.length}`,
      })
      check(
        `${name}: the focus is back on the card`,
        await page.evaluate(() => document.activeElement?.dataset.game === '1'),
      )
    }
    check(
      'nothing sent for the other game',
      (await callsOf(page, 'set_notes')).every((call) => call.gameId === 1),
    )

    await openCard(page, 1)
    check(
      'the saved notes show on reopening',
      (await page.inputValue('.modal textarea')) === 'notes: another game from the palette',
    )
    await page.fill('.modal textarea', 'vue')
    await page.click('.modal .sub')
    const sent = (await callsOf(page, 'set_notes')).length
    await page.keyboard.press('Escape')
    await page.waitForSelector('.modal', { state: 'detached' })
    check(
      'notes sent when leaving the field are not sent again on closing',
      (await callsOf(page, 'set_notes')).length === sent,
    )
    await openCard(page, 2)
    await page.keyboard.press('Escape')
    check(
      'a sheet closed untouched sends nothing',
      (await callsOf(page, 'set_notes')).length === sent && (await callsOf(page, 'set_launch_args')).length === 5,
    )

    await page.focus('.page > .game-grid [data-game="2"]')
    await page.keyboard.press('Control+k')
    check('the palette takes the focus', await page.evaluate(() => document.activeElement?.matches('.palette .field')))
    await page.keyboard.press('Escape')
    check(
      'closing the palette gives it back to the card',
      await page.evaluate(() => document.activeElement?.dataset.game === '2'),
    )
    await context.close()
  },

  async "the sheet's title and tag typed are saved however they are left; Escape cancels a new title"() {
    const { page, context } = await open({ list_games: [game(1, 'Alpha'), game(2, 'Beta')], rename_game: null })
    await page.evaluate(
      () => (window.__answer = (cmd, args) => (cmd === 'set_tags' ? { ok: true, value: args.tags } : undefined)),
    )
    const card = '.page > .game-grid [data-game="1"]'
    const openSheet = async () => {
      await page.focus(card)
      await page.keyboard.press(' ')
      await page.waitForSelector('.modal')
    }
    const typeTitle = async (title) => {
      await page.click('.modal .name .btn-icon')
      await page.fill('.modal .name .field', title)
    }
    const closed = () => page.waitForSelector('.modal', { state: 'detached' })
    const typeTag = (tag) => page.fill('.modal .tag-input', tag)
    const sent = (cmd, wanted) =>
      page.waitForFunction(
        ([name, text]) => window.__calls.some((c) => c.cmd === name && JSON.stringify(c.args).includes(text)),
        [cmd, wanted],
      )
    const fields = [
      ['a new title', typeTitle, 'rename_game'],
      ['a tag', typeTag, 'set_tags'],
    ]
    const leaves = [
      ['a click elsewhere in the sheet', () => page.click('.modal .sub')],
      ['the close button', () => page.click('.modal .close')],
      ['the window closing', () => page.evaluate(() => window.__KESTROVA_BEFORE_CLOSE__())],
    ]
    for (const [field, type, cmd] of fields) {
      for (const [way, leave] of leaves) {
        if (!(await page.isVisible('.modal'))) {
          await waitBetweenPresses(page)
          await openSheet()
        }
        const typed = `${field} — ${way}`
        await type(typed)
        await leave()
        await sent(cmd, typed)
        check(`${field}, then ${way}: saved`, true)
      }
    }
    await typeTag('tag — Escape')
    await page.keyboard.press('Escape')
    await closed()
    await sent('set_tags', 'tag — Escape')
    check('a tag, then Escape closing the sheet: saved with the notes and arguments', true)
    const renames = (await callsOf(page, 'rename_game')).length
    await waitBetweenPresses(page)
    await openSheet()
    await typeTitle('Annulé')
    await page.keyboard.press('Escape')
    check(
      'Escape in the title field keeps the sheet and the title',
      (await page.isVisible('.modal')) && (await detailTitle(page)) !== 'Annulé',
    )
    await page.click('.modal .close')
    await closed()
    await page.evaluate(() => window.__KESTROVA_BEFORE_CLOSE__())
    check(
      '… and sends nothing, however the sheet is left then',
      (await callsOf(page, 'rename_game')).length === renames,
    )
    await context.close()
  },

  // The second press of a gesture finds what the first one revealed: the card behind a sheet, the
  // help or the palette that closed, whatever a palette's entry put under the pointer. It acts on
  // nothing there; a key held down presses once.
  async 'a double press or a held key acts once, never on what its first press revealed'() {
    const games = Array.from({ length: 30 }, (_, i) => game(i + 1, `Jeu ${i + 1}`, { last_played: 1700000000 + i }))
    const { page, context } = await open(
      {
        list_games: games,
        launch_game: null,
        stop_game: null,
        hide_game: null,
        set_favorite: null,
        save_settings: null,
        library_stats: {
          total: 30,
          favorites: 0,
          missing: 0,
          play_time_secs: 0,
          total_size_bytes: 0,
          by_system: [],
          top_played: [],
          time_by_system: [],
        },
        playtime_by_day: [],
        list_backups: [],
        get_log: '',
      },
      {},
      { width: 1180, height: 1000 },
    )
    const acted = async () =>
      ['launch_game', 'stop_game', 'set_favorite', 'save_settings'].map(
        async (cmd) => `${cmd} ${(await callsOf(page, cmd)).length}`,
      )
    const nothingActed = async () => (await Promise.all(await acted())).every((line) => line.endsWith(' 0'))
    const actedText = async () => (await Promise.all(await acted())).join(', ')
    const overlayShown = () =>
      page.evaluate(() => document.querySelector('.modal, .palette, .welcome-overlay') !== null)
    const card = (id) => `.page > .game-grid [data-game="${id}"]`
    const removal = '.modal .tools .btn:last-child'
    const openSheet = async (id) => {
      await page.focus(card(id))
      await page.keyboard.press(' ')
      await page.waitForSelector('.modal')
      await waitBetweenPresses(page)
    }

    const doubleEnters = [
      [
        "the sheet's ×",
        async () => {
          await openSheet(5)
          await page.focus('.modal .close')
        },
      ],
      [
        "the help's Fermer",
        async () => {
          await page.focus(card(5))
          await page.keyboard.press('?')
          await page.focus('.welcome-overlay button:has-text("Fermer")')
        },
      ],
      [
        'a palette entry',
        async () => {
          await page.focus(card(5))
          await page.keyboard.press('Control+k')
          await page.keyboard.type('Biblio')
        },
      ],
      [
        "a removal's Confirmer",
        async () => {
          await openSheet(6)
          await page.focus(removal)
          await page.keyboard.press('Enter')
          await waitBetweenPresses(page)
        },
      ],
    ]
    for (const [name, reach] of doubleEnters) {
      await waitBetweenPresses(page)
      await reach()
      await page.keyboard.press('Enter')
      await page.keyboard.press('Enter')
      await page.waitForTimeout(300)
      check(
        `a double Enter on ${name}: the overlay closes and nothing else acts`,
        (await nothingActed()) && !(await overlayShown()),
        await actedText(),
      )
    }
    same('the confirmed removal removed its own game', await callsOf(page, 'hide_game'), [{ gameId: 6 }])

    // The sheet's dark backdrop, where a card lies under it.
    await waitBetweenPresses(page)
    await openSheet(5)
    const point = await page.evaluate(() => {
      for (const each of document.querySelectorAll('.page > .game-grid [data-game]')) {
        const box = each.getBoundingClientRect()
        const [x, y] = [box.x + box.width / 2, box.y + box.height / 2]
        if (document.elementFromPoint(x, y)?.classList.contains('overlay')) return { x, y, id: each.dataset.game }
      }
      return null
    })
    await page.mouse.click(point.x, point.y)
    await secondClick(page)
    await page.waitForTimeout(500)
    check(
      "a double click on the sheet's backdrop closes it and nothing else acts",
      (await nothingActed()) && !(await overlayShown()),
      `${await actedText()} (card ${point.id} under the pointer)`,
    )

    // A palette's entry opens a page; the second click lands on what that page shows there (a
    // recent game's card, a system's card, a setting's checkbox, at these window heights).
    const entries = [
      ['Bibliothèque', 'Biblio', 'Systèmes', 'Bibliothèque', 1000],
      ['Systèmes', 'Syst', 'Bibliothèque', 'Systèmes et émulateurs', 1000],
      ['Paramètres', '', 'Bibliothèque', 'Paramètres', 760],
    ]
    for (const [entry, typed, from, title, height] of entries) {
      await page.setViewportSize({ width: 1180, height })
      await waitBetweenPresses(page)
      await page.click(`.side .nav-item:has-text("${from}")`)
      await page.keyboard.press('Control+k')
      await page.keyboard.type(typed)
      const box = await page.locator('.palette li', { hasText: entry }).boundingBox()
      const [x, y] = [box.x + box.width / 2, box.y + box.height / 2]
      await page.mouse.click(x, y)
      await page.waitForFunction(
        (text) =>
          !document.querySelector('.palette') && document.querySelector('.main h2')?.textContent.trim() === text,
        title,
      )
      await page.waitForTimeout(100)
      const under = await page.evaluate(
        ([px, py]) =>
          document.elementFromPoint(px, py)?.closest('button, label, [role="button"]')?.textContent.trim().slice(0, 40),
        [x, y],
      )
      await secondClick(page)
      await page.waitForTimeout(500)
      check(
        `a double click on the palette's ${entry}: its page, and nothing pressed there`,
        under &&
          (await nothingActed()) &&
          !(await overlayShown()) &&
          (await page.textContent('.main h2')).trim() === title,
        `${await actedText()}, under the pointer: ${under}, page ${await page.textContent('.main h2')}`,
      )
    }

    // Held down, a key presses once: the auto-repeat that follows presses nothing.
    const hold = async (css, ms) => {
      await page.focus(css)
      await page.keyboard.down('Enter')
      for (let held = 0; held < ms; held += 40) {
        await page.waitForTimeout(40)
        await page.keyboard.down('Enter')
      }
      await page.keyboard.up('Enter')
      await page.waitForTimeout(300)
    }
    await page.click('.side .nav-item:has-text("Bibliothèque")')
    await waitBetweenPresses(page)
    await openSheet(7)
    await hold(removal, 1000)
    check(
      'Enter held on Retirer de la bibliothèque: it asks, and removes nothing',
      (await callsOf(page, 'hide_game')).length === 1 && (await page.textContent(removal)).trim() === 'Confirmer',
    )
    await waitBetweenPresses(page)
    await hold('.modal .actions .big', 800)
    same(
      'Enter held on Jouer: the game starts once, and is not stopped',
      [(await callsOf(page, 'launch_game')).length, (await callsOf(page, 'stop_game')).length],
      [1, 0],
    )
    await context.close()
  },

  async 'the sheet and the palette keep Tab and Shift+Tab inside, and give the focus back'() {
    const { page, context } = await open({
      list_games: [game(1, 'Alpha', { system: 'gamecube_wii' }), game(2, 'Beta')],
    })
    const focusedIs = (css) => page.evaluate((selector) => document.activeElement?.matches(selector) ?? false, css)
    // Presses each key and notes where the focus went: 'in' the box, or the element outside.
    const press = async (box, keys) => {
      const seen = []
      for (const key of keys) {
        await page.keyboard.press(key)
        seen.push(
          await page.evaluate((css) => {
            const element = document.activeElement
            return element?.closest(css) ? 'in' : `${element?.tagName} ${element?.textContent.trim().slice(0, 30)}`
          }, box),
        )
      }
      return seen.filter((where) => where !== 'in')
    }
    const removal = '.modal .tools .btn:last-child'

    await page.focus('.page > .game-grid [data-game="1"]')
    await page.keyboard.press(' ')
    await page.waitForSelector('.modal')
    const count = await page.$$eval('.modal button, .modal input, .modal select, .modal textarea', (all) => all.length)
    same(
      "Tab goes round the sheet's controls and never behind it",
      await press('.modal', Array(count + 3).fill('Tab')),
      [],
    )
    await page.focus('.modal .close')
    await page.keyboard.press('Shift+Tab')
    check('Shift+Tab from the first control goes to the last', await focusedIs(removal))
    await page.keyboard.press('Tab')
    check('Tab from the last control goes to the first', await focusedIs('.modal .close'))
    // As the window's web view reports Shift+Tab.
    await page.evaluate(() =>
      document.activeElement.dispatchEvent(
        new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', shiftKey: true, bubbles: true }),
      ),
    )
    check('a Shift+Tab named "Unidentified" goes round too', await focusedIs(removal))
    await page.focus('.modal')
    same(
      'Shift+Tab from the sheet itself goes round inside it',
      await press('.modal', Array(count + 3).fill('Shift+Tab')),
      [],
    )
    await page.focus('.modal')
    await page.keyboard.press('Shift+Tab')
    check('… starting from its last control', await focusedIs(removal))
    await page.keyboard.press('Enter')
    check(
      'Enter there acts in the sheet, not on the page behind',
      (await page.textContent('.main h2')) === 'Bibliothèque' &&
        (await page.isVisible('.modal .tools .btn:has-text("Confirmer")')),
    )
    check(
      'arming the removal keeps the focus on its button, now the confirmation',
      await focusedIs(`${removal}.danger`),
    )

    // The palette over the sheet holds Tab while it is open, then the sheet holds it again.
    await page.keyboard.press('Control+k')
    same(
      'Tab and Shift+Tab stay in the palette on top of the sheet',
      await press('.palette', ['Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']),
      [],
    )
    check('… on its field, its one control', await focusedIs('.palette .field'))
    await page.keyboard.press('Escape')
    check('closing the palette gives the focus back in the sheet', await focusedIs(removal))
    same('the sheet holds Tab again', await press('.modal', Array(count + 1).fill('Tab')), [])
    await page.keyboard.press('Escape')
    await page.waitForSelector('.modal', { state: 'detached' })
    check(
      'closing the sheet gives the focus back to its card',
      await page.evaluate(() => document.activeElement?.dataset.game === '1'),
    )

    // Alone, the palette holds Tab too, and Enter still chooses in it.
    await page.focus('.page > .game-grid [data-game="2"]')
    await page.keyboard.press('Control+k')
    same('Tab and Shift+Tab stay in the palette alone', await press('.palette', ['Tab', 'Shift+Tab', 'Tab']), [])
    await page.keyboard.type('Beta')
    await page.keyboard.press('Enter')
    await page.waitForSelector('.modal')
    check(
      'Enter after Tab still opens the chosen game',
      (await detailTitle(page)) === 'Beta' && !(await page.isVisible('.palette')),
    )
    await context.close()
  },

  async 'a new card size keeps the first game in view'() {
    const firstInView = (page) =>
      page.evaluate(() => {
        const top = document.querySelector('.page').getBoundingClientRect().top
        const card = [...document.querySelectorAll('.page [data-game]')].find(
          (c) => c.getBoundingClientRect().bottom > top,
        )
        return { id: card.dataset.game, offset: Math.round(card.getBoundingClientRect().top - top) }
      })
    const placeOf = (page, id) =>
      page.evaluate((game) => {
        const card = document.querySelector(`.page [data-game="${game}"]`)
        return card
          ? Math.round(card.getBoundingClientRect().top - document.querySelector('.page').getBoundingClientRect().top)
          : null
      }, id)
    const setSize = (page, size) =>
      page.$eval(
        '.size',
        (slider, value) => {
          slider.value = String(value)
          slider.dispatchEvent(new Event('input'))
        },
        size,
      )
    // A drawn-in-full library and a windowed one, scrolled into their middle; sizes up and down.
    for (const total of [120, 3000]) {
      const { page, context } = await open({
        list_games: Array.from({ length: total }, (_, i) => game(i + 1, `Jeu ${String(i + 1).padStart(4, '0')}`)),
      })
      await page.$eval('.page', (p) => (p.scrollTop = p.scrollHeight / 2))
      await page.waitForTimeout(100)
      for (const size of [220, 90, 150]) {
        const before = await firstInView(page)
        await setSize(page, size)
        await page.waitForTimeout(150)
        const place = await placeOf(page, before.id)
        check(
          `${total} games, size ${size}: game ${before.id} stays at the top of the view`,
          place !== null && Math.abs(place - Math.max(0, before.offset)) <= 2,
          `${JSON.stringify(before)} → ${place}`,
        )
      }
      await context.close()
    }
  },

  async 'while the list is on its way: a loading text in either language, never the empty library'() {
    for (const [language, loading] of [
      ['fr', 'Chargement de la bibliothèque...'],
      ['en', 'Loading the library...'],
    ]) {
      const context = await browser.newContext({ viewport: { width: 1180, height: 760 }, locale: 'fr-FR' })
      const page = await context.newPage()
      page.on('pageerror', (error) => check('no page error', false, String(error)))
      await page.addInitScript(installBridge, { answers: { ...BASE, get_settings: { folders: ['/jeux'], language } } })
      await page.addInitScript(() => {
        window.__answer = (cmd) =>
          cmd === 'list_games'
            ? new Promise((resolve) => (window.__sendList = () => resolve({ ok: true, value: window.__list })))
            : undefined
      })
      await page.goto(`${server.origin}/`)
      await page.waitForFunction(() => window.__sendList !== undefined)
      await page.waitForSelector('.page > .game-grid .empty-state')
      same(`${language}: the loading text`, await texts(page, '.page > .game-grid .empty-state'), [loading])
      await page.evaluate(
        (list) => {
          window.__list = list
          window.__sendList()
        },
        [game(1, 'Zelda')],
      )
      await page.waitForSelector('.page > .game-grid [data-game="1"]')
      check(`${language}: the games once they arrive`, (await page.$('.page > .game-grid .empty-state')) === null)
      await context.close()
    }
    // A library that is empty says so once its list has arrived.
    const { page, context } = await open({ list_games: [] })
    same('an empty library after the list', await texts(page, '.page > .game-grid .empty-state'), [
      'Aucun jeu ici. Ajoute un dossier dans Paramètres puis scanne la bibliothèque.',
    ])
    await context.close()
  },

  async "a game's exit updates that game's card alone with its recorded counters, without reloading the library"() {
    const games = Array.from({ length: 300 }, (_, i) => game(i + 1, `Jeu ${String(i + 1).padStart(3, '0')}`))
    const { page, context } = await open({ list_games: games })
    const card = (id) => `.page > .game-grid [data-game="${id}"]`
    // Cards that are drawn again would lose this mark.
    await page.$$eval('.page > .game-grid [data-game]', (cards) => cards.forEach((c) => (c.__kept = true)))
    await page.evaluate(() => window.__emit('game-started', { game_id: 2 }))
    await page.waitForSelector(`${card(2)} .badge-run`)
    const loads = (await callsOf(page, 'list_games')).length
    await page.evaluate(() => {
      const recorded = { play_count: 1, play_time_secs: 3725, last_played: Math.floor(Date.now() / 1000) }
      window.__emit('game-exited', { game_id: 2, secs: 3725, failed: false, detail: '', recorded })
    })
    await page.waitForFunction(
      (css) => document.querySelector(css)?.textContent.includes('1 h 02'),
      `${card(2)} .system`,
    )
    check(
      'the card shows its new play time and no running badge',
      (await page.textContent(`${card(2)} .system`)).trim() === 'Nintendo DS · 1 h 02' &&
        (await page.$(`${card(2)} .badge-run`)) === null,
    )
    same('the game now leads "Continuer à jouer"', await texts(page, '.page > section.recent:first-of-type .title'), [
      'Jeu 002',
    ])
    check('no reload of the library', (await callsOf(page, 'list_games')).length === loads)
    check(
      'the other cards were not drawn again',
      await page.$$eval('.page > .game-grid [data-game]', (cards) => cards.every((c) => c.__kept)),
    )
    await page.selectOption('.toolbar select[aria-label="Tri"]', 'recent')
    check('the last played sort puts it first', (await mainTitles(page))[0] === 'Jeu 002')
    await context.close()
  },

  async 'a big library draws only the cards near the view, in both views'() {
    const many = Array.from({ length: 3000 }, (_, i) => game(i + 1, `Jeu ${String(i + 1).padStart(4, '0')}`))
    for (const mode of ['grid', 'list']) {
      const { page, context } = await open({ list_games: many }, { 'kestrova.viewMode': mode })
      const drawn = () =>
        page.$$eval('.page > .game-grid [data-game]', (cards) => cards.map((c) => Number(c.dataset.game)))
      const first = await drawn()
      const filled = await page.$eval('.page', (p) => {
        const cards = p.querySelectorAll(':scope > .game-grid [data-game]')
        return cards[cards.length - 1].getBoundingClientRect().top > p.getBoundingClientRect().bottom
      })
      check(
        `${mode}: a window of cards from the first, filling the view`,
        filled && first.length < 400 && first[0] === 1,
        String(first.length),
      )
      check(`${mode}: the count is the whole list`, (await count(page)) === '3000 jeu(x)')
      await page.$eval('.page', (p) => (p.scrollTop = p.scrollHeight))
      await page.waitForFunction(() => document.querySelector('.page > .game-grid [data-game="3000"]') !== null)
      const last = await page.$eval('.page > .game-grid [data-game="3000"]', (card) => {
        const box = card.getBoundingClientRect()
        const view = document.querySelector('.page').getBoundingClientRect()
        return box.bottom <= view.bottom + 1 && box.top >= view.top
      })
      check(`${mode}: scrolled to the end, the last game is in view`, last)
      await page.$eval('.page', (p) => (p.scrollTop = 0))
      await page.fill('.search .field', 'jeu 2999')
      same(`${mode}: a search redraws from the top`, await drawn(), [2999])
      await page.fill('.search .field', '')
      await page.waitForFunction(() => document.querySelector('.page > .game-grid [data-game="1"]') !== null)
      check(`${mode}: back to the start`, (await drawn())[0] === 1)
      await context.close()
    }
    const lettered = Array.from({ length: 3000 }, (_, i) =>
      game(i + 1, `${String.fromCharCode(65 + Math.floor(i / 116))} ${i}`),
    )
    const { page, context } = await open({ list_games: lettered })
    await page.click('.letters button:has-text("Z")')
    await page.waitForFunction(() => document.activeElement?.dataset?.game === String(25 * 116 + 1))
    const placed = await page
      .waitForFunction(
        () => {
          const box = document.activeElement.getBoundingClientRect()
          return Math.abs(box.top - document.querySelector('.page').getBoundingClientRect().top) < 40
        },
        null,
        { timeout: 5000 },
      )
      .then(
        () => true,
        () => false,
      )
    check('a far letter draws its game, scrolls it to the top and focuses it', placed)
    await context.close()
  },

  async 'bad input renders as text: markup, right-to-left, long names, emoji, one game, none, lost covers'() {
    const long = 'Ω'.repeat(500)
    const games = [
      game(1, '<img src=x onerror="window.__pwned=1"><b>Gras</b>', {
        developer: '<script>window.__pwned=2</script>',
        summary: '<i>x</i>',
        tags: ['<u>t</u>'],
      }),
      game(2, 'لعبة الأبطال', { system: 'ps2' }),
      game(3, long, { cover_path: '/n/existe/plus.png' }),
      game(4, '🎮 Manette', { notes: '<b>note</b>' }),
    ]
    let { page, context } = await open({ list_games: games })
    await page.waitForTimeout(200)
    check(
      'no markup from a title is run or built',
      (await page.evaluate(() => window.__pwned)) === undefined &&
        (await page.$('.page > .game-grid .title b')) === null,
    )
    check(
      'the title is shown as written',
      (await page.textContent('.page > .game-grid [data-game="1"] .title')) === games[0].title,
    )
    check(
      'emoji tile keeps the whole character',
      (await page.textContent('.page > .game-grid [data-game="4"] .cover-fallback')) === '🎮',
    )
    check(
      'right-to-left title keeps its direction',
      (await page.$eval('.page > .game-grid [data-game="2"] .title', (t) => getComputedStyle(t).direction)) === 'rtl',
    )
    await page.waitForSelector('.page > .game-grid [data-game="3"] .cover-fallback')
    check(
      'a lost cover file shows the letter',
      (await page.textContent('.page > .game-grid [data-game="3"] .cover-fallback')) === 'Ω',
    )
    const widths = await page.$eval('.page > .game-grid [data-game="3"]', (card) => ({
      card: card.getBoundingClientRect().width,
      page: document.querySelector('.page').scrollWidth,
      view: document.querySelector('.page').clientWidth,
    }))
    check(
      'a 500-character name stays inside its card',
      widths.card < 300 && widths.page <= widths.view,
      JSON.stringify(widths),
    )
    await openCard(page, 1)
    check(
      'detail: markup stays text',
      (await page.textContent('.modal .name h2')) === games[0].title &&
        (await page.$('.modal b, .modal i, .modal u, .modal script')) === null &&
        (await page.evaluate(() => window.__pwned)) === undefined,
    )
    await page.keyboard.press('Escape')
    await openCard(page, 3)
    const sheet = await page.$eval('.modal', (m) => ({ width: m.scrollWidth, client: m.clientWidth }))
    check('detail: a long name wraps inside the sheet', sheet.width <= sheet.client, JSON.stringify(sheet))
    await context.close()

    ;({ page, context } = await open({ list_games: [game(1, 'Unique')] }))
    check('one game: one card, count 1', (await mainTitles(page)).length === 1 && (await count(page)) === '1 jeu(x)')
    await setLibrary(page, [])
    check(
      'no game: the empty text',
      (await page.textContent('.page .empty-state')) ===
        'Aucun jeu ici. Ajoute un dossier dans Paramètres puis scanne la bibliothèque.' &&
        (await count(page)) === '0 jeu(x)',
    )
    await context.close()
  },
}

await runScenarios(scenarios, async () => {
  await browser.close()
  server.close()
})
