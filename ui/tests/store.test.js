// The store against a stand-in bridge: the order in which each action calls its commands, the
// toasts it leaves, the optimistic changes undone on failure, and the event handlers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import programFields from '../src/programFields.json'

const calls = []
let answers = {}
const callbacks = new Map() // event name → page callback id

window.webkit = {
  messageHandlers: {
    kestrova: {
      postMessage: async (text) => {
        const { cmd, args } = JSON.parse(text)
        calls.push(cmd)
        if (cmd === 'plugin:event|listen') {
          callbacks.set(args.event, args.handler)
          return { ok: true, value: callbacks.size }
        }
        const answer = answers[cmd]
        if (answer === undefined) return { ok: false, error: `Command ${cmd} not found` }
        try {
          const value = typeof answer === 'function' ? answer(args) : answer
          return { ok: true, value }
        } catch (error) {
          return { ok: false, error: String(error) }
        }
      },
    },
  },
}

const store = await import('../src/store.js')
const { SORT_KEYS, continueCandidates, sortGames } = await import('../src/library/listing.js')
const { appState } = store
const { localeState } = await import('../src/i18n/index.js')
const { navOptions } = await import('../src/nav/gamepad.js')

const emit = (event, payload) => window.__KESTROVA_IPC__.deliver(callbacks.get(event), { event, id: 1, payload })
const toasts = () => appState.toasts.map(({ message, kind }) => [kind, message])
const settle = () => new Promise((resolve) => setTimeout(resolve, 0))
const game = (id, fields = {}) => ({ id, title: `Jeu ${id}`, system: 'ds', favorite: false, rating: 0, ...fields })

const SCAN = { added: 2, known: 5, skipped: 0, missing_files: 1, missing_folders: [] }

beforeEach(() => {
  calls.length = 0
  localeState.locale = 'fr'
  answers = {
    get_settings: { folders: ['/jeux'], language: 'fr' },
    list_systems: [{ id: 'ds', label: 'Nintendo DS' }],
    list_games: [game(1), game(2)],
    running_games: [],
    pending_stops: [],
    engines_status: { ds: true },
    scan_library: SCAN,
    enrich_missing_metadata: { updated: 0, not_found: 0, failed: 0 },
  }
  Object.assign(appState, {
    games: [game(1), game(2)],
    running: [],
    settings: { folders: ['/jeux'] },
    toasts: [],
    scanning: false,
    detailId: null,
  })
})

afterEach(() => {
  vi.useRealTimers()
})

describe('start-up', () => {
  it('loads in order, subscribes once, and is ready even when the settings cannot be read', async () => {
    answers.get_settings = () => {
      throw 'settings.json illisible'
    }
    await store.initApp()
    // Sent in this order; the emulators' state may answer while the events are subscribed.
    expect(calls.slice(0, 4)).toEqual(['get_settings', 'list_systems', 'list_games', 'running_games'])
    expect(calls.slice(4).sort()).toEqual(['engines_status', 'pending_stops', ...Array(5).fill('plugin:event|listen')])
    expect([...callbacks.keys()]).toEqual([
      'game-started',
      'game-exited',
      'library-changed',
      'scan-progress',
      'metadata-progress',
    ])
    expect(appState.ready).toBe(true)
    expect(appState.settings).toEqual({ folders: ['/jeux'] }) // left as it was
    expect(document.documentElement.dataset.theme).toBe('dark')
    expect(toasts()).toEqual([])

    calls.length = 0
    await store.initApp()
    expect(calls).not.toContain('plugin:event|listen')
  })

  it('shows the library while the settings still wait for the secret store', async () => {
    let answerSettings
    answers.get_settings = () => new Promise((resolve) => (answerSettings = resolve))
    answers.list_games = [game(7)]
    appState.ready = false
    const started = store.initApp()
    await vi.waitFor(() => expect(appState.ready).toBe(true))
    expect(appState.games.map((g) => g.id)).toEqual([7])
    expect([...callbacks.keys()]).toContain('game-exited')
    answerSettings({ folders: ['/jeux'], language: 'en' })
    await started
    expect(localeState.locale).toBe('en')
  })

  it('reports a failed library load as a toast, and a command not built yet as nothing', async () => {
    answers.list_games = () => {
      throw 'base de données verrouillée'
    }
    delete answers.running_games
    delete answers.engines_status
    await store.initApp()
    expect(toasts()).toEqual([['error', 'base de données verrouillée']])

    answers.list_games = []
    appState.toasts = []
    await store.refreshLibrary()
    expect(appState.running).toEqual([])
    expect(appState.engines).toEqual({})
    expect(toasts()).toEqual([])
  })
})

describe('settings', () => {
  it.each([
    ['#3B82F6', '#3B82F6'],
    ['#10b981', '#10b981'],
    ['3b82f6', ''],
    ['#abc', ''],
    ['', ''],
    ['#12345g', ''],
    ['red;background:url(x)', ''],
  ])('accent %j applies as %j', (accent, expected) => {
    store.applySettings({ accent, theme: 'light', language: 'en', gamepad_deadzone: 0.2, gamepad_swap_ab: true })
    const style = document.documentElement.style
    expect(style.getPropertyValue('--accent')).toBe(expected)
    expect(style.getPropertyValue('--accent-muted')).toBe(
      expected ? `color-mix(in srgb, ${expected} 30%, var(--surface))` : '',
    )
    expect(document.documentElement.dataset.theme).toBe('light')
    expect(document.documentElement.lang).toBe('en')
    expect(localeState.locale).toBe('en')
    expect(navOptions).toEqual({ deadzone: 0.2, swapAB: true })
  })

  it('defaults the theme to dark and the dead zone to 0.35', () => {
    store.applySettings({})
    expect(document.documentElement.dataset.theme).toBe('dark')
    expect(navOptions).toEqual({ deadzone: 0.35, swapAB: false })
  })
})

describe('runScan', () => {
  const ORDER = [
    'scan_library',
    'list_games',
    'running_games',
    'engines_status',
    'enrich_missing_metadata',
    'list_games',
    'running_games',
    'engines_status',
  ]

  it('scans, reloads, enriches and reloads again, with its result toasts', async () => {
    answers.scan_library = { ...SCAN, skipped: 3 }
    answers.enrich_missing_metadata = { updated: 4, not_found: 0, failed: 1 }
    await store.runScan()
    expect(calls).toEqual(ORDER)
    expect(toasts()).toEqual([
      ['success', 'Scan terminé : 2 nouveau(x), 5 déjà connu(s), 1 introuvable(s).'],
      ['info', '3 fichier(s) .iso ignoré(s) (pas des disques GameCube/Wii).'],
      ['warn', 'Jaquettes : 4 trouvée(s), 1 à réessayer (réseau).'],
    ])
    expect(appState.scanning).toBe(false)
    expect(appState.meta.active).toBe(false)
  })

  it('quiet: only missing folders and enrichment failures speak', async () => {
    answers.scan_library = { ...SCAN, skipped: 3, missing_folders: ['/a', '/b'] }
    answers.enrich_missing_metadata = () => {
      throw 'réseau indisponible'
    }
    await store.runScan(true)
    expect(toasts()).toEqual([
      ['error', 'Dossier(s) introuvable(s) : /a, /b'],
      ['error', 'réseau indisponible'],
    ])
  })

  it('a quiet scan with nothing new says nothing, and enrichment not built yet is skipped', async () => {
    delete answers.enrich_missing_metadata
    await store.runScan(true)
    expect(toasts()).toEqual([])
    expect(calls.filter((c) => c === 'list_games')).toHaveLength(2)
  })

  it('a failed scan shows its text for 8 s and a second scan meanwhile is dropped', async () => {
    vi.useFakeTimers()
    answers.scan_library = () => {
      throw 'Dossier illisible'
    }
    const first = store.runScan()
    const second = store.runScan()
    await first
    await second
    expect(calls).toEqual(['scan_library'])
    expect(toasts()).toEqual([['error', 'Dossier illisible']])
    vi.advanceTimersByTime(7999)
    expect(appState.toasts).toHaveLength(1)
    vi.advanceTimersByTime(1)
    expect(appState.toasts).toHaveLength(0)
    expect(appState.scanning).toBe(false)
  })
})

describe('per-game actions', () => {
  it('favourite and rating change at once and come back on failure', async () => {
    let seen
    answers.set_favorite = (args) => {
      seen = appState.games[0].favorite
      throw `refusé ${args.favorite}`
    }
    await store.toggleFavorite(appState.games[0])
    expect(seen).toBe(true)
    expect(appState.games[0].favorite).toBe(false)

    appState.games[0].rating = 3
    answers.set_rating = (args) => {
      seen = args.rating
      throw 'base verrouillée'
    }
    await store.setRating(appState.games[0], 5)
    expect(seen).toBe(5)
    expect(appState.games[0].rating).toBe(3)
    expect(toasts()).toEqual([
      ['error', 'refusé true'],
      ['error', 'base verrouillée'],
    ])
  })

  it('choosing the current rating clears it', async () => {
    answers.set_rating = null
    appState.games[0].rating = 4
    await store.setRating(appState.games[0], 4)
    expect(appState.games[0].rating).toBe(0)
  })

  it('text fields change only after success, trimmed or null', async () => {
    answers.rename_game = null
    answers.set_notes = null
    answers.set_launch_args = null
    answers.set_tags = ['rpg', 'coop']
    const first = appState.games[0]
    await store.renameGame(first, '  Nouveau titre ')
    await store.setNotes(first, '   ')
    await store.setLaunchArgs(first, ' -f ')
    await store.setTags(first, ['RPG ', 'coop', 'rpg'])
    expect(first).toMatchObject({
      title: 'Nouveau titre',
      title_locked: true,
      notes: null,
      launch_args: '-f',
      tags: ['rpg', 'coop'],
    })

    answers.set_notes = () => {
      throw 'disque plein'
    }
    await store.setNotes(first, 'gardé ?')
    expect(first.notes).toBe(null)
  })

  it('a failed launch shows its text for 8 s; the running state waits for the event', async () => {
    vi.useFakeTimers()
    answers.launch_game = () => {
      throw 'Émulateur introuvable'
    }
    await store.launchGame(appState.games[0])
    await store.launchGame(null)
    expect(calls).toEqual(['launch_game'])
    expect(appState.running).toEqual([])
    vi.advanceTimersByTime(7999)
    expect(toasts()).toEqual([['error', 'Émulateur introuvable']])
    vi.advanceTimersByTime(1)
    expect(toasts()).toEqual([])
  })

  it('hiding a game removes it and closes its detail', async () => {
    answers.hide_game = null
    appState.detailId = 2
    await store.hideGame(appState.games[1])
    expect(appState.games.map((g) => g.id)).toEqual([1])
    expect(appState.detailId).toBe(null)
  })

  it('a new cover fetched again runs the enrichment and reloads', async () => {
    answers.set_game_cover = null
    await store.setCover(appState.games[0], null)
    expect(calls).toEqual([
      'set_game_cover',
      'enrich_missing_metadata',
      'list_games',
      'running_games',
      'engines_status',
    ])
    calls.length = 0
    answers.set_game_cover = '/covers/1-custom.png'
    await store.setCover(appState.games[0], '/tmp/a.png')
    expect(calls).toEqual(['set_game_cover'])
  })

  it('adding a folder toasts, reloads the settings and starts a scan; a refused folder starts none', async () => {
    answers.add_library_path = '/jeux/ds'
    await store.addFolder('/jeux/ds/rom.nds')
    await settle()
    await settle()
    expect(calls.slice(0, 3)).toEqual(['add_library_path', 'get_settings', 'scan_library'])
    expect(toasts()[0]).toEqual(['success', 'Dossier ajouté : /jeux/ds'])

    calls.length = 0
    appState.toasts = []
    answers.add_library_path = () => {
      throw "Le dossier n'existe pas"
    }
    await store.addFolder('/nulle/part')
    await settle()
    expect(calls).toEqual(['add_library_path'])
    expect(toasts()).toEqual([['error', "Le dossier n'existe pas"]])
  })
})

describe('backend events', () => {
  it('game-started and game-exited keep the running list and speak with their durations', async () => {
    vi.useFakeTimers()
    emit('game-started', { game_id: 1 })
    expect(toasts()).toEqual([['info', '« Jeu 1 » lancé.']])
    emit('game-started', { game_id: 1 })
    expect(appState.running).toEqual([1])
    vi.advanceTimersByTime(2499)
    expect(appState.toasts).toHaveLength(2)
    vi.advanceTimersByTime(1)
    expect(toasts()).toEqual([])

    emit('game-exited', { game_id: 1, secs: 9, failed: false, detail: '' })
    expect(appState.running).toEqual([])
    expect(toasts()).toEqual([])
    emit('game-exited', { game_id: 1, secs: 3725, failed: false, detail: '' })
    expect(toasts()).toEqual([['info', '« Jeu 1 » fermé — 1 h 02 de jeu.']])
    emit('game-exited', { game_id: 99, secs: 2, failed: true, detail: 'ligne 1\nligne 2' })
    expect(toasts()[1]).toEqual(['error', "«  » s'est arrêté immédiatement.\nligne 1\nligne 2"])
    vi.advanceTimersByTime(11999)
    expect(appState.toasts).toHaveLength(1)
    vi.advanceTimersByTime(1)
    expect(appState.toasts).toHaveLength(0)
  })

  it("a game's exit brings that game alone up to date with the counters the backend recorded", () => {
    const played = (fields) =>
      game(1, { title: 'Zelda', play_count: 2, play_time_secs: 100, last_played: 5, added_at: 1, ...fields })
    const others = () => [
      game(2, { title: 'Mario', play_count: 3, play_time_secs: 150, last_played: 9, added_at: 2 }),
      game(3, { title: 'Kirby', added_at: 3 }),
    ]
    appState.games = [played(), ...others()]
    const shown = appState.games
    const revision = appState.gamesRevision
    // What the library holds once the backend has recorded the session.
    const reloaded = [played({ play_count: 3, play_time_secs: 220, last_played: 1700000000 }), ...others()]

    const recorded = { play_count: 3, play_time_secs: 220, last_played: 1700000000 }
    emit('game-exited', { game_id: 1, secs: 120, failed: false, detail: '', recorded })
    expect(calls).toEqual([])
    expect(appState.games).toBe(shown)
    expect(appState.gamesRevision).toBe(revision + 1)
    expect(appState.games).toEqual(reloaded)
    const ids = (games) => games.map((g) => g.id)
    for (const key of SORT_KEYS) expect(ids(sortGames(appState.games, key))).toEqual(ids(sortGames(reloaded, key)))
    expect(ids(continueCandidates(appState.games, 'all'))).toEqual([1, 2])

    // Sessions under ten seconds are not recorded, failed or not; a game not listed is left alone.
    emit('game-exited', { game_id: 1, secs: 9, failed: true, detail: '' })
    emit('game-exited', { game_id: 99, secs: 600, failed: false, detail: '', recorded })
    expect(appState.games).toEqual(reloaded)
    expect(calls).toEqual([])
  })

  it('a reload that changed nothing keeps the same list; a changed game alone is replaced', async () => {
    const shown = appState.games
    await store.refreshLibrary()
    expect(appState.games).toBe(shown)
    answers.list_games = [game(1), game(2, { rating: 5 })]
    await store.refreshLibrary()
    expect(appState.games[0]).toBe(shown[0])
    expect(appState.games[1]).toEqual(game(2, { rating: 5 }))
  })

  it('progress events fill the counters; library-changed scans quietly when folders exist', async () => {
    emit('scan-progress', { count: 40, file: '/x' })
    expect(appState.scanCount).toBe(40)
    emit('metadata-progress', { done: 3, total: 10, title: 'Zelda' })
    expect(appState.meta).toEqual({ done: 3, total: 10, title: 'Zelda', active: true })
    emit('metadata-progress', { done: 10, total: 10, title: '' })
    expect(appState.meta.active).toBe(false)

    appState.settings = { folders: [] }
    emit('library-changed', null)
    await settle()
    expect(calls).toEqual([])
    appState.settings = { folders: ['/jeux'] }
    emit('library-changed', null)
    await settle()
    expect(calls[0]).toBe('scan_library')
  })

  it('changes reported while a scan runs bring one more quiet scan once it ends', async () => {
    // The metadata run is where a scan spends its minutes: the changes land in it.
    let endMetadata
    answers.enrich_missing_metadata = () => new Promise((resolve) => (endMetadata = resolve))
    const scan = store.runScan()
    await vi.waitFor(() => expect(endMetadata).toBeTypeOf('function'))
    emit('library-changed', null)
    emit('library-changed', null)
    answers.enrich_missing_metadata = { updated: 0, not_found: 0, failed: 0 }
    endMetadata({ updated: 0, not_found: 0, failed: 0 })
    await scan
    await vi.waitFor(() => expect(calls.filter((c) => c === 'enrich_missing_metadata')).toHaveLength(2))
    await vi.waitFor(() => expect(appState.scanning).toBe(false))
    await settle()
    expect(calls.filter((c) => c === 'scan_library')).toHaveLength(2)
    expect(toasts().filter(([, message]) => message.startsWith('Scan terminé'))).toHaveLength(1)
  })
})

describe('restartAutoScan', () => {
  it.each([
    ['absent', undefined, false],
    ['0', 0, false],
    ['below 1', 0.5, false],
    ['2 minutes', 2, true],
  ])('%s minutes: a timer %s', async (_, minutes, runs) => {
    vi.useFakeTimers()
    appState.settings = { folders: ['/jeux'], auto_scan_minutes: minutes }
    store.restartAutoScan()
    vi.advanceTimersByTime(120000)
    expect(calls.includes('scan_library')).toBe(runs)
    appState.settings = { folders: ['/jeux'] }
    store.restartAutoScan()
  })

  it('a tick while a game runs starts no scan', () => {
    vi.useFakeTimers()
    appState.settings = { folders: ['/jeux'], auto_scan_minutes: 1 }
    appState.running = [1]
    store.restartAutoScan()
    vi.advanceTimersByTime(60000)
    expect(calls).toEqual([])
    appState.settings = {}
    store.restartAutoScan()
  })
})

describe('helpers', () => {
  it('engine paths and arguments live in fixed fields for three systems, in maps for the rest', () => {
    const settings = { melonds_path: '/bin/melonds', engine_paths: { ps2: '/bin/pcsx2' }, engine_args: { ps2: '-x' } }
    expect(store.enginePath(settings, 'ds')).toBe('/bin/melonds')
    expect(store.enginePath(settings, 'ps2')).toBe('/bin/pcsx2')
    expect(store.enginePath(settings, 'switch')).toBe(null)
    expect(store.engineArgs(settings, 'ps2')).toBe('-x')
    expect(store.engineArgs(settings, 'ds')).toBe('')

    const changed = store.withEngineConfig(settings, 'ps2', '', '')
    expect(changed.engine_paths).toEqual({})
    expect(settings.engine_paths).toEqual({ ps2: '/bin/pcsx2' })
    expect(store.withEngineConfig(settings, 'ds', '', '-f')).toMatchObject({ melonds_path: null, melonds_args: '-f' })
  })

  it('a system with fields of its own in the list of program fields the backend reads uses them', () => {
    for (const [system, own] of Object.entries(programFields.ownEngineFields)) {
      const inMaps = { engine_paths: { [system]: '/bin/in-map' }, engine_args: { [system]: '-m' } }
      const settings = { ...inMaps, [own.path]: '/bin/own', [own.args]: '-o' }
      expect(store.enginePath(settings, system)).toBe('/bin/own')
      expect(store.engineArgs(settings, system)).toBe('-o')
      expect(store.withEngineConfig(settings, system, '/bin/new', '-n')).toEqual({
        ...inMaps,
        [own.path]: '/bin/new',
        [own.args]: '-n',
      })
    }
  })

  it('cover addresses: web as is, local through the asset scheme, none as null', () => {
    expect(store.coverUrl({ cover_path: 'HTTPS://x/y.png' })).toBe('HTTPS://x/y.png')
    expect(store.coverUrl({ cover_path: '/c/1.png' })).toBe('asset://localhost/%2Fc%2F1.png')
    expect(store.coverUrl({ cover_path: '' })).toBe(null)
  })
})
