// A game's exit against the library's reloads, with a stand-in backend that holds a database and
// answers `list_games` as the shell does: a parked, packed text with its digest, or "same" when
// the page names the digest of the text it would get. Whatever the order of events, the page
// ends showing what a full reload of the database shows.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { packList } from './packing.js'

let database = []
const callbacks = new Map() // event name → page callback id
const parked = new Map() // path → packed bytes
const digests = new Map() // text → digest
const sent = [] // [command, known digest]
let held = null // while set, list answers wait here: their text is read when asked, as the shell does
let failing = {} // command → error text
let stopRefused = '' // when set, stop_game refuses with this text
let exitBeforeStopAnswer = true
const stopsSent = [] // the arguments of each stop_game
let running = [] // what running_games answers
let pending = [] // what pending_stops answers
// The backend reports a run it stopped within its first seconds as failed, and that a stop was
// asked of it.
const stoppedEarly = (id) => ({
  detail: 'arrêté',
  failed: true,
  game_id: id,
  secs: 4,
  recorded: null,
  stop_asked: true,
})

function listAnswer(known) {
  const text = JSON.stringify(database)
  if (!digests.has(text)) digests.set(text, `d${digests.size + 1}`)
  const digest = digests.get(text)
  if (known === digest) return { ok: true, same: true }
  const at = `/answer/${parked.size + 1}`
  parked.set(at, packList(JSON.parse(text), 2))
  return { ok: true, at, digest, list: true }
}

const updateGame = (id, fields) => (database = database.map((game) => (game.id === id ? { ...game, ...fields } : game)))

const BACKEND = {
  list_games: (args, known) => listAnswer(known),
  // A stop may end the run before its answer is back, as the backend's monitor may report it.
  stop_game: (args) => {
    const { gameId } = args
    stopsSent.push(args)
    if (stopRefused) return { ok: false, error: stopRefused }
    if (exitBeforeStopAnswer) emit('game-exited', stoppedEarly(gameId))
    return { ok: true, value: null }
  },
  running_games: () => ({ ok: true, value: running }),
  pending_stops: () => ({ ok: true, value: pending }),
  engines_status: () => ({ ok: true, value: {} }),
  set_rating: ({ gameId, rating }) => {
    updateGame(gameId, { rating })
    return { ok: true, value: null }
  },
  'plugin:event|listen': ({ event, handler }) => {
    callbacks.set(event, handler)
    return { ok: true, value: callbacks.size }
  },
}

window.webkit = {
  messageHandlers: {
    kestrova: {
      postMessage: async (message) => {
        const { cmd, args, known } = JSON.parse(message)
        sent.push([cmd, known ?? null])
        if (failing[cmd]) return { ok: false, error: failing[cmd] }
        const reply = BACKEND[cmd]?.(args, known) ?? { ok: false, error: `Command ${cmd} not found` }
        if (cmd === 'list_games' && held) return new Promise((resolve) => held.push(() => resolve(reply)))
        return reply
      },
    },
  },
}
globalThis.fetch = async (at) => {
  const bytes = parked.get(at)
  parked.delete(at)
  return { ok: bytes !== undefined, arrayBuffer: async () => bytes.slice().buffer }
}

const store = await import('../src/store.js')
const { localeState } = await import('../src/i18n/index.js')
const { appState } = store
await store.initApp() // subscribes to the events

const emit = (event, payload) => window.__KESTROVA_IPC__.deliver(callbacks.get(event), { event, id: 1, payload })
const settle = async () => {
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setTimeout(resolve, 0))
}
// A packed list is inflated off the event loop's turns, so on a busy machine it can take longer
// than any fixed number of them: wait for what the page must come to, within a bound.
const until = (condition) => vi.waitFor(() => expect(condition()).toBe(true), { timeout: 4000, interval: 5 })
const showsDatabase = async () => {
  await vi.waitFor(() => expect(appState.games).toEqual(database), { timeout: 4000, interval: 5 })
  await settle()
}
const game = (id, fields = {}) => ({
  id,
  title: `Jeu ${id}`,
  system: 'ds',
  favorite: false,
  rating: 0,
  play_count: 2,
  play_time_secs: 100,
  last_played: 5,
  ...fields,
})
const listsRead = () => sent.filter(([cmd]) => cmd === 'list_games').length

// The backend records a play of `secs` as `record_play` does, and gives the exit's payload.
function recordPlay(id, secs) {
  const before = database.find((g) => g.id === id)
  updateGame(id, {
    play_count: before.play_count + 1,
    play_time_secs: before.play_time_secs + secs,
    last_played: 1700000000,
  })
  const { play_count, play_time_secs, last_played } = database.find((g) => g.id === id)
  return { detail: '', failed: false, game_id: id, secs, recorded: { play_count, play_time_secs, last_played } }
}

beforeEach(async () => {
  held = null
  failing = {}
  stopRefused = ''
  exitBeforeStopAnswer = true
  stopsSent.length = 0
  appState.toasts.splice(0)
  database = [game(1), game(2)]
  await store.refreshLibrary()
  sent.length = 0
})

describe("a game's exit", () => {
  // [case, what happens, the list reads it may take at most]
  const CASES = [
    [
      'with a reload on its way that was read before the play was recorded',
      async () => {
        updateGame(2, { rating: 4 }) // changed from outside: the reload brings a new list
        held = []
        const reload = store.refreshLibrary()
        await until(() => held.length > 0)
        const answerReadBefore = held.shift()
        held = null
        emit('game-exited', recordPlay(1, 120))
        answerReadBefore()
        await reload
      },
      2,
    ],
    [
      'whose play the backend could not record, the database unchanged',
      async () => {
        emit('game-exited', { detail: '', failed: false, game_id: 1, secs: 120, recorded: null })
        await settle()
      },
      1,
    ],
    [
      'whose play could not be recorded, after a change from outside',
      async () => {
        updateGame(2, { rating: 3 })
        emit('game-exited', { detail: '', failed: false, game_id: 1, secs: 120, recorded: null })
        await settle()
      },
      1,
    ],
    [
      'after a rating set here and set back from outside, so the text read last is read again',
      async () => {
        await store.setRating(appState.games[0], 5)
        updateGame(1, { rating: 0 })
        emit('game-exited', { detail: '', failed: false, game_id: 2, secs: 120, recorded: null })
        await settle()
      },
      1,
    ],
    [
      'recorded while a reload read after the record is on its way',
      async () => {
        const exit = recordPlay(1, 60)
        held = []
        const reload = store.refreshLibrary()
        await until(() => held.length > 0)
        const answerReadAfter = held.shift()
        held = null
        emit('game-exited', exit)
        answerReadAfter()
        await reload
      },
      2,
    ],
  ]

  it.each(CASES)('%s shows what a full reload shows', async (_, happen, maxReads) => {
    await happen()
    await showsDatabase()
    expect(appState.games).toEqual(database)
    expect(listsRead()).toBeLessThanOrEqual(maxReads)
    expect(appState.running).toEqual([])
  })

  it('whose play could not be recorded keeps the held list when the answer is the same', async () => {
    const shown = appState.games
    emit('game-exited', { detail: '', failed: false, game_id: 1, secs: 120, recorded: null })
    await settle()
    expect(sent).toEqual([['list_games', digests.get(JSON.stringify(database))]])
    expect(appState.games).toBe(shown)
    expect(appState.games).toEqual(database)
  })

  it('a short run changes nothing and reads nothing', async () => {
    const shown = appState.games
    emit('game-exited', { detail: 'erreur', failed: true, game_id: 1, secs: 3, recorded: null })
    await settle()
    expect(sent).toEqual([])
    expect(appState.games).toBe(shown)
  })
})

describe("a short run's end", () => {
  const failedAlone = (id) =>
    emit('game-exited', { detail: 'erreur', failed: true, game_id: id, secs: 3, recorded: null })
  const FAILURE = "« Jeu 1 » s'est arrêté immédiatement.\nerreur"
  beforeEach(() => {
    localeState.locale = 'fr'
  })
  // [case, what happens, the error toasts shown]
  const CASES = [
    ['that failed by itself is told as a failure', async () => failedAlone(1), [FAILURE]],
    ['stopped from the page is no failure', async () => store.stopGame(appState.games[0]), []],
    ['stopped before the page was loaded again is no failure', async () => emit('game-exited', stoppedEarly(1)), []],
    [
      'stopped from the page, then run again and failed by itself, is told',
      async () => {
        await store.stopGame(appState.games[0])
        emit('game-started', { game_id: 1 })
        failedAlone(1)
      },
      [FAILURE],
    ],
    [
      'whose stop was refused, then failed by itself, is told',
      async () => {
        stopRefused = "Ce jeu n'est pas en cours."
        await store.stopGame(appState.games[0])
        failedAlone(1)
      },
      ["Ce jeu n'est pas en cours.", FAILURE],
    ],
    [
      'stopped from the page, its exit after the answer, is no failure; another game failing meanwhile is told',
      async () => {
        exitBeforeStopAnswer = false
        await store.stopGame(appState.games[1])
        failedAlone(1)
        emit('game-exited', stoppedEarly(2))
      },
      [FAILURE],
    ],
  ]

  it.each(CASES)('%s', async (_, happen, errors) => {
    await happen()
    await settle()
    expect(appState.toasts.filter((toast) => toast.kind === 'error').map((toast) => toast.message)).toEqual(errors)
    expect(appState.running).toEqual([])
  })
})

describe("a run's end message", () => {
  const counters = { play_count: 3, play_time_secs: 220, last_played: 1700000000 }
  // [language, what the backend recorded, the message]
  const CASES = [
    ['fr', counters, '« Jeu 1 » fermé — 2 min de jeu.'],
    ['fr', null, '« Jeu 1 » fermé — temps de jeu non enregistré.'],
    ['en', null, '"Jeu 1" closed — play time not recorded.'],
  ]
  it.each(CASES)('in %s, with %j recorded', async (locale, recorded, message) => {
    localeState.locale = locale
    emit('game-exited', { detail: '', failed: false, forced: false, game_id: 1, secs: 120, recorded })
    await settle()
    localeState.locale = 'fr'
    expect(appState.toasts.map((toast) => toast.message)).toEqual([message])
  })

  // A forced end is told as such, whichever page asked for it: the backend reports it. A killed
  // emulator counts as failed when its run was short, which a force is not.
  const FORCED = [
    ['fr', counters, 120, false, '« Jeu 1 » arrêté de force — 2 min de jeu.'],
    ['fr', null, 4, true, '« Jeu 1 » arrêté de force — temps de jeu non enregistré.'],
    ['en', counters, 120, false, '"Jeu 1" forced to stop — 2 min played.'],
    ['en', null, 120, false, '"Jeu 1" forced to stop — play time not recorded.'],
  ]
  it.each(FORCED)('forced, in %s, with %j recorded after %ss', async (locale, recorded, secs, failed, message) => {
    localeState.locale = locale
    emit('game-exited', { detail: 'signal: 9', failed, forced: true, game_id: 1, secs, recorded })
    await settle()
    localeState.locale = 'fr'
    expect(appState.toasts.map((toast) => [toast.kind, toast.message])).toEqual([['warn', message]])
  })
})

describe('a stop of a running game', () => {
  const zelda = () => appState.games[0]
  beforeEach(() => {
    exitBeforeStopAnswer = false
    emit('game-started', { game_id: 1 })
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
  })
  afterEach(async () => {
    vi.useRealTimers()
    emit('game-exited', { detail: '', failed: false, forced: false, game_id: 1, secs: 3, recorded: null })
    await settle()
  })

  it('is told at once, sent once, and offers the force once the grace has passed since it was asked', async () => {
    const asking = store.stopGame(zelda())
    expect(store.isStopping(1)).toBe(true)
    await asking
    await vi.advanceTimersByTimeAsync(5000)
    // Asked again while it is pending: nothing is sent, and the grace runs on.
    await store.stopGame(zelda())
    await vi.advanceTimersByTimeAsync(2900)
    expect(store.canForceStop(1)).toBe(false)
    await vi.advanceTimersByTimeAsync(100)
    expect(store.canForceStop(1)).toBe(true)
    await store.stopGame(zelda())
    expect(store.canForceStop(1)).toBe(true)
    await store.forceStop(zelda())
    expect(stopsSent.map((args) => args.force)).toEqual([false, true])
    expect(store.isStopping(1)).toBe(true)
  })

  it('refused leaves the game as it was, so that it may be asked again', async () => {
    stopRefused = "Impossible d'arrêter le processus 12"
    await store.stopGame(zelda())
    expect(store.isStopping(1)).toBe(false)
    stopRefused = ''
    await store.stopGame(zelda())
    expect(store.isStopping(1)).toBe(true)
    expect(stopsSent.length).toBe(2)
    await vi.advanceTimersByTimeAsync(8000)
    expect(store.canForceStop(1)).toBe(true)
  })

  it('ends with the exit, and the next run starts with no stop asked', async () => {
    await store.stopGame(zelda())
    await vi.advanceTimersByTimeAsync(8000)
    emit('game-exited', { detail: '', failed: false, forced: false, game_id: 1, secs: 30, recorded: null })
    emit('game-started', { game_id: 1 })
    await vi.advanceTimersByTimeAsync(8000)
    expect([store.isStopping(1), store.canForceStop(1)]).toEqual([false, false])
  })
})

// The web process died and the window loaded the page again: the page learns from the backend
// which stops are pending, shows them, offers the force once what is left of the grace has
// passed, and sends no second stop.
describe('a page loaded again', () => {
  beforeEach(() => {
    emit('game-started', { game_id: 1 })
    emit('game-started', { game_id: 2 })
    running = [1, 2]
    pending = [
      { game_id: 1, asked_ms_ago: 7700 },
      { game_id: 2, asked_ms_ago: 100 },
    ]
  })
  afterEach(async () => {
    running = []
    pending = []
    for (const id of [1, 2])
      emit('game-exited', { detail: '', failed: false, forced: false, game_id: id, secs: 3, recorded: null })
    await settle()
  })

  it('shows the pending stops with what is left of their grace, and sends none again', async () => {
    await store.initApp()
    expect([store.isStopping(1), store.isStopping(2)]).toEqual([true, true])
    expect(store.canForceStop(1)).toBe(false)
    await until(() => store.canForceStop(1))
    expect(store.canForceStop(2)).toBe(false)
    await store.stopGame(appState.games[0])
    await store.stopGame(appState.games[1])
    expect(stopsSent).toEqual([])
  })
})
