// The interface's shared store: `appState`, the actions that change it (each calls its
// commands in a fixed order and shows failures as toasts), the start-up sequence, the
// backend event handlers and the periodic scan.
import { markRaw, reactive, shallowRef } from 'vue'
import * as api from './api.js'
import { localeState, pickLocale, t, formatDuration } from './i18n/index.js'
import { setNavOptions } from './nav/gamepad.js'
import { reuseRecords } from './library/records.js'
import { warmSearchTexts } from './library/search.js'
import { prepareTitleOrder } from './library/listing.js'
import { afterNextFrame } from './slices.js'
import programFields from './programFields.json'

// The library may hold tens of thousands of games: its list is held as one plain array, never
// made reactive field by field. Replacing the list is seen by whoever reads `appState.games`;
// a change to one game's fields goes through `patchGame`, which bumps `gamesRevision`.
const gamesList = shallowRef(markRaw([]))
// The games by id, built when first asked for and again for each new list.
const NO_INDEX = { list: null, byId: null }
let index = NO_INDEX

export const appState = reactive({
  ready: false,
  get games() {
    return gamesList.value
  },
  set games(list) {
    const games = Array.isArray(list) ? list : []
    if (games === gamesList.value) return
    gamesList.value = markRaw(games)
    index = NO_INDEX // the old list's records go with it
    warmSearch(games)
  },
  systems: [],
  running: [],
  settings: null,
  engines: {},
  scanning: false,
  scanCount: 0,
  meta: { done: 0, total: 0, active: false },
  toasts: [],
  detailId: null,
  welcomeDismissed: false,
  // Bumped by every change to a game's fields, so lists computed from the raw games (too many
  // to track field by field) know when to recompute.
  gamesRevision: 0,
})

const text = (error) => String(error)

// Commands of subsystems still being built are rejected by name; the store treats such a
// command as answering nothing rather than failing the whole action around it.
export function isMissingCommand(error) {
  return /^Command \S+ not found$/.test(String(error))
}

async function optional(call, fallback) {
  try {
    return await call()
  } catch (error) {
    if (isMissingCommand(error)) return fallback
    throw error
  }
}

// --- toasts ---------------------------------------------------------------------------------

let toastCounter = 0

export function showToast(message, kind = 'info', duration = 5000) {
  const id = ++toastCounter
  appState.toasts.push({ id, message: String(message), kind })
  if (duration > 0) setTimeout(() => dismissToast(id), duration)
  return id
}

export function dismissToast(id) {
  const index = appState.toasts.findIndex((toast) => toast.id === id)
  if (index >= 0) appState.toasts.splice(index, 1)
}

// --- helpers that call no command -------------------------------------------------------------

// The systems whose emulator has settings fields of its own; the others use the maps keyed by
// their id. The backend builds on the same list.
export const FIXED_ENGINE_FIELDS = programFields.ownEngineFields

export function systemLabel(id) {
  return appState.systems.find((system) => system.id === id)?.label ?? id
}

export function enginePath(settings, system) {
  const fixed = FIXED_ENGINE_FIELDS[system]
  const value = fixed ? settings?.[fixed.path] : settings?.engine_paths?.[system]
  return value ? value : null
}

export function engineArgs(settings, system) {
  const fixed = FIXED_ENGINE_FIELDS[system]
  const value = fixed ? settings?.[fixed.args] : settings?.engine_args?.[system]
  return value ?? ''
}

export function withEngineConfig(settings, system, path, args) {
  const copy = {
    ...settings,
    engine_paths: { ...(settings?.engine_paths ?? {}) },
    engine_args: { ...(settings?.engine_args ?? {}) },
  }
  const fixed = FIXED_ENGINE_FIELDS[system]
  if (fixed) {
    copy[fixed.path] = path || null
    copy[fixed.args] = args || null
    return copy
  }
  if (path) copy.engine_paths[system] = path
  else delete copy.engine_paths[system]
  if (args) copy.engine_args[system] = args
  else delete copy.engine_args[system]
  return copy
}

export function coverUrl(game) {
  const path = game?.cover_path
  if (!path) return null
  return /^https?:/i.test(path) ? path : api.assetUrl(path)
}

export function isRunning(id) {
  return appState.running.includes(id)
}

// The list whose search texts are all folded. They are folded in slices after each new list,
// so that neither a reload nor the first keystroke in the library or the palette waits on
// folding the whole library at once.
export const searchTextsReady = shallowRef(null)
let stopWarming = () => {}
let warming = Promise.resolve()

function warmSearch(games) {
  stopWarming()
  searchTextsReady.value = null
  let finish
  warming = new Promise((resolve) => (finish = resolve))
  const stop = warmSearchTexts(games, () => {
    searchTextsReady.value = games
    finish()
  })
  stopWarming = () => {
    stop()
    finish()
  }
}

// Resolves once the folding of search texts under way has ended (at once when none is).
export const searchTextsWarmed = () => warming

export function gameById(id) {
  const list = gamesList.value
  if (index.list !== list) index = { list, byId: new Map(list.map((game) => [game.id, game])) }
  return index.byId.get(id) ?? null
}

// For each field, a count of the changes made to it in place on some game: a list derived
// from the whole library follows only the fields it reads (`fieldsChanged`), so a favourite
// does not sort the library again, nor a game's exit filter it.
const fieldRevisions = reactive({})

// Makes the calling computed value follow in-place changes of these fields.
export function fieldsChanged(fields) {
  for (const field of fields) void fieldRevisions[field]
}

// Changes to the library that the page made or learnt of (an edit, a hidden game, a recorded
// play). A list read before the latest of them may lack it: that list is not shown, and the
// library is read again.
let knownChanges = 0

function noteLibraryChange() {
  knownChanges += 1
}

// The change goes through the record's reactive view, so the cards and the sheet that show
// this game redraw, and the revisions tell the lists computed from the whole library. The kept
// list no longer holds the text it was read from, so that text's digest stops standing for it.
export function patchGame(id, fields) {
  const game = gameById(id)
  if (game) {
    noteLibraryChange()
    api.forgetListedGames()
    Object.assign(reactive(game), fields)
    for (const field of Object.keys(fields)) fieldRevisions[field] = (fieldRevisions[field] ?? 0) + 1
    appState.gamesRevision += 1
  }
}

// A new list this long is shown in a task of its own, after a drawn frame: reading and ordering
// it took slices of work, and drawing the page for it is one more.
const SHOWN_AFTER_FRAME = 2000

// A reloaded list keeps the records that did not change, and the list itself when nothing did.
// A list with other titles is put in title order in slices before it is shown, so that sorting
// a big library does not hold the page. Nothing is shown, and false returned, when the library
// changed after `changesSeen` (the list may not hold that change).
async function setGames(list, changesSeen = knownChanges) {
  const outdated = () => changesSeen !== knownChanges
  if (outdated()) return false
  const games = reuseRecords(gamesList.value, list ?? [])
  if (games !== gamesList.value) {
    await prepareTitleOrder(games)
    if (games.length >= SHOWN_AFTER_FRAME) await afterNextFrame()
    if (outdated()) return false
  }
  // The list kept holds the answer's values, so an unchanged answer later can stand for it.
  api.adoptAnswer(list, games)
  appState.games = games
  return true
}

const trimmedOrNull = (value) => {
  const trimmed = String(value ?? '').trim()
  return trimmed === '' ? null : trimmed
}

// --- settings ---------------------------------------------------------------------------------

const ACCENT = /^#[0-9a-f]{6}$/i

export function applySettings(settings) {
  appState.settings = settings
  localeState.locale = pickLocale(settings?.language)
  const root = document.documentElement
  root.dataset.theme = settings?.theme || 'dark'
  root.lang = localeState.locale
  setNavOptions({ deadzone: settings?.gamepad_deadzone ?? 0.35, swapAB: Boolean(settings?.gamepad_swap_ab) })
  const accent = settings?.accent
  if (typeof accent === 'string' && ACCENT.test(accent)) {
    root.style.setProperty('--accent', accent)
    root.style.setProperty('--accent-muted', `color-mix(in srgb, ${accent} 30%, var(--surface))`)
  } else {
    root.style.removeProperty('--accent')
    root.style.removeProperty('--accent-muted')
  }
}

// Pages that keep a copy of the settings hear of every record read from the backend (a drop's
// new folder, another page's save). Returns the function that stops it.
const settingsListeners = new Set()

export function onSettingsLoaded(listener) {
  settingsListeners.add(listener)
  return () => settingsListeners.delete(listener)
}

export async function loadSettings() {
  applySettings(await api.getSettings())
  for (const listener of settingsListeners) listener(appState.settings)
  return appState.settings
}

// --- library ----------------------------------------------------------------------------------

export async function refreshEngines() {
  try {
    appState.engines = (await api.enginesStatus()) ?? {}
  } catch {
    appState.engines = {}
  }
}

// Reads the library until a list read after every change the page knows of is shown. A list
// asked for again names the digest of the last one read: when nothing changed since, the
// answer is short and the held list is shown.
async function loadGames() {
  for (;;) {
    const changesSeen = knownChanges
    if (await setGames(await api.listGames(), changesSeen)) return
  }
}

async function readRunning() {
  appState.running = (await optional(api.runningGames, [])) ?? []
}

async function refreshRunningAndEngines() {
  await readRunning()
  await refreshEngines()
}

export async function refreshLibrary() {
  await loadGames()
  await refreshRunningAndEngines()
}

const hasFolders = () => (appState.settings?.folders?.length ?? 0) > 0

// A scan walks the folders once, early, and then spends minutes on metadata: a change the
// watcher reports meanwhile may be past the walk, so it earns one more scan once this one ends.
let changedDuringScan = false

export async function runScan(quiet = false) {
  if (appState.scanning) return
  appState.scanning = true
  appState.scanCount = 0
  changedDuringScan = false
  try {
    const result = await api.scanLibrary()
    const missingFolders = result?.missing_folders ?? []
    if (missingFolders.length > 0)
      showToast(t('lib.foldersMissing', { folders: missingFolders.join(', ') }), 'error', 9000)
    if (!quiet) {
      showToast(
        t('lib.scanDone', { added: result.added, known: result.known, missing: result.missing_files }),
        'success',
      )
      if (result.skipped) showToast(t('lib.scanSkipped', { n: result.skipped }), 'info')
    }
    await refreshLibrary()
    appState.meta.active = true
    try {
      const enriched = await optional(api.enrichMissingMetadata, null)
      if (!quiet && (enriched?.updated || enriched?.failed))
        showToast(
          t('lib.metaDone', { updated: enriched.updated, failed: enriched.failed }),
          enriched.failed ? 'warn' : 'success',
        )
    } catch (error) {
      showToast(text(error), 'error')
    } finally {
      appState.meta.active = false
    }
    await refreshLibrary()
  } catch (error) {
    showToast(text(error), 'error', 8000)
  } finally {
    appState.scanning = false
  }
  if (changedDuringScan && hasFolders()) runScan(true)
}

// --- per-game actions ---------------------------------------------------------------------------

export async function launchGame(game) {
  if (!game) return
  try {
    await api.launchGame(game.id)
  } catch (error) {
    showToast(text(error), 'error', 8000)
  }
}

// An emulator asked to stop is given all the time it needs (it may be writing its saves, or
// asking its own question, which its user may answer "No"). A stop is sent once: many emulators
// take a second one as "stop now", so while it is pending the sheet shows it and sends nothing,
// and the backend sends nothing either, whoever asks. Once it has gone unanswered for the grace,
// the game's sheet also offers to force its end, the only call that kills. A page loaded again
// learns from the backend which stops are pending and how long ago they were asked.
const STOP_GRACE_MS = 8000
const graceTimers = new Map() // game id → the timer of its stop's grace
const stopping = reactive(new Set())
const forceable = reactive(new Set())

export const isStopping = (id) => stopping.has(id)
export const canForceStop = (id) => forceable.has(id)

function startGrace(id, remaining = STOP_GRACE_MS) {
  clearTimeout(graceTimers.get(id))
  forceable.delete(id)
  const timer = setTimeout(
    () => {
      graceTimers.delete(id)
      if (appState.running.includes(id)) forceable.add(id)
    },
    Math.max(0, remaining),
  )
  graceTimers.set(id, timer)
}

function forgetStop(id) {
  clearTimeout(graceTimers.get(id))
  graceTimers.delete(id)
  stopping.delete(id)
  forceable.delete(id)
}

export async function stopGame(game) {
  const id = game.id
  if (stopping.has(id)) return
  stopping.add(id)
  try {
    await api.stopGame(id)
    if (appState.running.includes(id)) startGrace(id)
  } catch (error) {
    stopping.delete(id)
    showToast(text(error), 'error')
  }
}

export async function forceStop(game) {
  try {
    await api.stopGame(game.id, true)
  } catch (error) {
    showToast(text(error), 'error')
  }
}

// The stops pending in the backend, each with what is left of its grace. Read after the running
// games, whose list the grace's end looks at.
async function restorePendingStops() {
  const pending = (await optional(api.pendingStops, [])) ?? []
  for (const { game_id: id, asked_ms_ago: askedAgo } of pending) {
    if (!appState.running.includes(id) || stopping.has(id)) continue
    stopping.add(id)
    startGrace(id, STOP_GRACE_MS - (Number(askedAgo) || 0))
  }
}

export async function toggleFavorite(game) {
  const previous = game.favorite
  patchGame(game.id, { favorite: !previous })
  try {
    await api.setFavorite(game.id, !previous)
  } catch (error) {
    patchGame(game.id, { favorite: previous })
    showToast(text(error), 'error')
  }
}

export async function renameGame(game, title) {
  try {
    await api.renameGame(game.id, title)
    patchGame(game.id, { title: String(title).trim(), title_locked: true })
  } catch (error) {
    showToast(text(error), 'error')
  }
}

export async function setCover(game, path) {
  try {
    const stored = await api.setGameCover(game.id, path ?? null)
    patchGame(game.id, { cover_path: stored ?? null })
    if (!path) {
      await optional(api.enrichMissingMetadata, null)
      await refreshLibrary()
    }
  } catch (error) {
    showToast(text(error), 'error')
  }
}

export async function setRating(game, rating) {
  const previous = game.rating
  const next = rating === previous ? 0 : rating
  patchGame(game.id, { rating: next })
  try {
    await api.setRating(game.id, next)
  } catch (error) {
    patchGame(game.id, { rating: previous })
    showToast(text(error), 'error')
  }
}

export async function setNotes(game, notes) {
  try {
    await api.setNotes(game.id, notes)
    patchGame(game.id, { notes: trimmedOrNull(notes) })
  } catch (error) {
    showToast(text(error), 'error')
  }
}

export async function setTags(game, tags) {
  try {
    const stored = await api.setTags(game.id, tags)
    patchGame(game.id, { tags: stored ?? [] })
  } catch (error) {
    showToast(text(error), 'error')
  }
}

export async function setLaunchArgs(game, args) {
  try {
    await api.setLaunchArgs(game.id, args)
    patchGame(game.id, { launch_args: trimmedOrNull(args) })
  } catch (error) {
    showToast(text(error), 'error')
  }
}

export async function addFolder(path) {
  try {
    const stored = await api.addLibraryPath(path)
    showToast(t('toast.folderAdded', { path: stored }), 'success')
    await loadSettings()
    runScan(false)
  } catch (error) {
    showToast(text(error), 'error')
  }
}

export async function hideGame(game) {
  try {
    await api.hideGame(game.id)
    noteLibraryChange()
    // Taken from the list shown, and again from the next one when another change came first.
    let shown = false
    while (!shown) shown = await setGames(appState.games.filter((other) => other.id !== game.id))
    if (appState.detailId === game.id) appState.detailId = null
  } catch (error) {
    showToast(text(error), 'error')
  }
}

// --- backend events ------------------------------------------------------------------------------

function onGameStarted({ payload }) {
  const id = payload?.game_id
  forgetStop(id) // a new run: no stop asked of it yet
  if (!appState.running.includes(id)) appState.running.push(id)
  const game = gameById(id)
  if (game) showToast(t('game.started', { title: game.title }), 'info', 2500)
}

// Views that show one game's own records (the sheet's recent sessions) hear of its exits, which
// arrive once the backend has recorded the run. Returns the function that stops it.
const exitListeners = new Set()

export function onGameExit(listener) {
  exitListeners.add(listener)
  return () => exitListeners.delete(listener)
}

const EXIT_MESSAGES = {
  closed: { recorded: 'game.exited', unrecorded: 'game.exitedUnrecorded' },
  forced: { recorded: 'game.exitedForced', unrecorded: 'game.exitedForcedUnrecorded' },
}

function onGameExited({ payload }) {
  const id = payload?.game_id
  appState.running = appState.running.filter((running) => running !== id)
  const title = gameById(id)?.title ?? ''
  forgetStop(id)
  // The backend reports a run that a stop ended within its first seconds as failed; the backend
  // also tells whether a stop or a force had been asked, which this page may have done before it
  // was loaded again. Such an end is the user's choice, never a failed start.
  const forced = payload?.forced === true
  const stopAsked = payload?.stop_asked === true || forced
  if (payload?.failed && !stopAsked) {
    const detail = payload.detail ? '\n' + payload.detail : ''
    showToast(t('game.failed', { title }) + detail, 'error', 12000)
  } else if (forced || (payload?.secs ?? 0) >= 10) {
    const unrecorded = payload?.recorded === null
    const message = EXIT_MESSAGES[forced ? 'forced' : 'closed'][unrecorded ? 'unrecorded' : 'recorded']
    showToast(t(message, { title, time: formatDuration(payload.secs, t) }), forced ? 'warn' : 'info')
  }
  // A run of ten seconds or more is recorded as play. The backend sends the game's counters as
  // the database holds them once recorded: that one record is brought up to date rather than
  // the whole library read. Without them the play may or may not be in the database, and the
  // library as read now tells (a short answer when it did not change).
  if ((Number(payload?.secs) || 0) > 9) {
    noteLibraryChange()
    const recorded = payload?.recorded
    if (recorded !== null && typeof recorded === 'object') {
      const { play_count, play_time_secs, last_played } = recorded
      patchGame(id, { play_count, play_time_secs, last_played })
    } else {
      loadGames().catch(() => {})
    }
  }
  for (const listener of exitListeners) listener(id)
}

function onLibraryChanged() {
  if (appState.scanning) changedDuringScan = true
  else if (hasFolders()) runScan(true)
}

function onScanProgress({ payload }) {
  appState.scanCount = payload?.count ?? 0
}

function onMetadataProgress({ payload }) {
  const done = payload?.done ?? 0
  const total = payload?.total ?? 0
  appState.meta = { done, total, title: payload?.title, active: done < total }
}

// --- start-up and the periodic scan --------------------------------------------------------------

let subscribed = false

export async function initApp() {
  // The first reads go out together, in this order: the settings carry the credentials, whose
  // first read waits as long as the desktop's secret store takes to answer, and the library must
  // not wait with them.
  const settingsRead = loadSettings().catch(() => {
    localeState.locale = pickLocale(undefined)
    document.documentElement.dataset.theme = 'dark'
    document.documentElement.lang = localeState.locale
  })
  const systemsRead = api.listSystems().then(
    (systems) => (appState.systems = systems ?? []),
    (error) => showToast(text(error), 'error'),
  )
  // The emulators' state reads the settings too, so the library is shown without waiting for it.
  let othersRead = Promise.resolve()
  try {
    await loadGames()
    othersRead = (async () => {
      await readRunning()
      await restorePendingStops()
      await refreshEngines()
    })().catch((error) => showToast(text(error), 'error'))
  } catch (error) {
    showToast(text(error), 'error')
  }
  await systemsRead
  appState.ready = true
  if (!subscribed) {
    subscribed = true
    const handlers = [
      ['game-started', onGameStarted],
      ['game-exited', onGameExited],
      ['library-changed', onLibraryChanged],
      ['scan-progress', onScanProgress],
      ['metadata-progress', onMetadataProgress],
    ]
    for (const [event, handler] of handlers) {
      try {
        await api.listen(event, handler)
      } catch {
        // Without the event the page still works; it only misses live updates.
      }
    }
  }
  await Promise.all([settingsRead, othersRead])
  if (appState.settings?.auto_scan && hasFolders()) runScan(true)
  restartAutoScan()
}

let autoScanTimer = null

export function restartAutoScan() {
  if (autoScanTimer !== null) clearInterval(autoScanTimer)
  autoScanTimer = null
  const minutes = Number(appState.settings?.auto_scan_minutes ?? 0)
  if (!(minutes >= 1)) return
  autoScanTimer = setInterval(() => {
    if (document.hidden || appState.scanning || appState.running.length > 0 || !hasFolders()) return
    runScan(true)
  }, minutes * 60000)
}
