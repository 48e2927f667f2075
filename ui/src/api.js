// The interface's only way to the backend: one wrapper per command, event subscriptions,
// the URL of local cover files, drag and drop, and the report of uncaught page errors.
// Nothing outside this module calls `invoke` with a backend command name.
import { adoptAnswer, forgetAnswer, invoke } from './shell/ipc.js'
import { listen as listenEvent } from './shell/event.js'
import { onDragDropEvent } from './shell/webview.js'
import { convertFileSrc } from './shell/ipc.js'

export { adoptAnswer, invoke }

// Settings and secrets
export const getSettings = () => invoke('get_settings', {})
// With `fields`, only those fields of `settings` are stored; every other field keeps what is stored.
export const saveSettings = (settings, fields) => invoke('save_settings', fields ? { settings, fields } : { settings })
export const pickPath = (field) => invoke('pick_path', { field })
export const addLibraryPath = (path) => invoke('add_library_path', { path })
export const secretsStatus = () => invoke('secrets_status', {})

// Library
export const listSystems = () => invoke('list_systems', {})
export const listGames = () => invoke('list_games', {})
// The list kept from `list_games` was changed in place: its digest no longer vouches for it.
export const forgetListedGames = () => forgetAnswer('list_games', {})
export const scanLibrary = () => invoke('scan_library', {})
export const setFavorite = (gameId, favorite) => invoke('set_favorite', { gameId, favorite })
export const renameGame = (gameId, title) => invoke('rename_game', { gameId, title })
export const hideGame = (gameId) => invoke('hide_game', { gameId })
export const setRating = (gameId, rating) => invoke('set_rating', { gameId, rating })
export const setNotes = (gameId, notes) => invoke('set_notes', { gameId, notes })
export const setTags = (gameId, tags) => invoke('set_tags', { gameId, tags })
export const setLaunchArgs = (gameId, args) => invoke('set_launch_args', { gameId, args })
export const unhideAllGames = () => invoke('unhide_all_games', {})
export const cleanupMissing = () => invoke('cleanup_missing', {})
export const resetMetadata = (gameId = null) => invoke('reset_metadata', { gameId })
export const exportLibrary = (path) => invoke('export_library', { path })
export const importLibrary = (path) => invoke('import_library', { path })
export const exportCsv = (path) => invoke('export_csv', { path })
export const libraryStats = () => invoke('library_stats', {})
export const playtimeByDay = (days = 30) => invoke('playtime_by_day', { days })
export const findDuplicates = () => invoke('find_duplicates', {})
export const gameSessions = (gameId) => invoke('game_sessions', { gameId })

// Emulators
export const enginesStatus = () => invoke('engines_status', {})
export const applyDetectedEngines = () => invoke('apply_detected_engines', {})
export const installEngine = (system) => invoke('install_engine', { system })
export const installAllEngines = () => invoke('install_all_engines', {})
export const checkEngineUpdate = (system) => invoke('check_engine_update', { system })
export const updateEngine = (system) => invoke('update_engine', { system })
export const launchEngine = (system) => invoke('launch_engine', { system })
export const biosStatus = (system) => invoke('bios_status', { system })
export const setBiosDir = (system, dir) => invoke('set_bios_dir', { system, dir })
export const switchKeysStatus = () => invoke('switch_keys_status', {})

// Games
export const launchGame = (gameId) => invoke('launch_game', { gameId })
// A stop asks the emulator to end, once per run; a force kills it, and only the user sends it.
export const stopGame = (gameId, force = false) => invoke('stop_game', { gameId, force })
export const runningGames = () => invoke('running_games', {})
// The runs asked to stop and not yet ended, with how long ago: a page loaded again shows them.
export const pendingStops = () => invoke('pending_stops', {})
export const setGameResolution = (gameId, resolution) => invoke('set_game_resolution', { gameId, resolution })
export const vitaInstalled = (gameId) => invoke('vita_installed', { gameId })
export const installVitaPackage = (gameId) => invoke('install_vita_package', { gameId })
export const displayInfo = () => invoke('display_info', {})

// Metadata and covers
export const enrichMissingMetadata = () => invoke('enrich_missing_metadata', {})
export const setGameCover = (gameId, path) => invoke('set_game_cover', { gameId, path })

// Backups
export const createBackup = () => invoke('create_backup', {})
export const listBackups = () => invoke('list_backups', {})
export const restoreBackup = (name) => invoke('restore_backup', { name })
export const deleteBackup = (name) => invoke('delete_backup', { name })
export const openBackupsDir = () => invoke('open_backups_dir', {})

// Android
export const listAvds = () => invoke('list_avds', {})
export const listDeviceDefinitions = () => invoke('list_device_definitions', {})
export const listSystemImages = () => invoke('list_system_images', {})
export const runningAvds = () => invoke('running_avds', {})
export const createAvd = (name, pkg, deviceId) => invoke('create_avd', { name, package: pkg, deviceId })
export const deleteAvd = (name) => invoke('delete_avd', { name })
export const installSystemImage = (pkg) => invoke('install_system_image', { package: pkg })
export const launchAvd = (name) => invoke('launch_avd', { name })
export const stopAvd = (name) => invoke('stop_avd', { name })
export const installApk = (name, path) => invoke('install_apk', { name, path })

// Log, folders and links
export const getLog = (lines = 300) => invoke('get_log', { lines })
export const clearLog = () => invoke('clear_log', {})
export const openDataDir = () => invoke('open_data_dir', {})
export const revealInFolder = (path) => invoke('reveal_in_folder', { path })
export const openUrl = (url) => invoke('open_url', { url })
export const logClientError = (message) => invoke('log_client_error', { message })

// Subscribes to a backend event; resolves with the function that ends the subscription.
export function listen(event, handler) {
  return listenEvent(event, handler)
}

// Files and folders dropped on the window.
export function onDragDrop(handler) {
  return onDragDropEvent(handler)
}

// The asset-scheme URL under which a local cover file is shown.
export function assetUrl(path) {
  return convertFileSrc(path)
}

// Writes a text to the application log; never fails, so reporting cannot loop.
export function reportClientError(text) {
  return logClientError(text).catch(() => {})
}

export function uncaughtErrorText(event) {
  return `${event.message} @ ${event.filename ?? ''}:${event.lineno ?? ''}`
}

export function rejectionText(reason) {
  return `Promesse rejetée : ${String(reason)}`
}

// Sends every uncaught error and unhandled rejection of the page to the application log.
export function installErrorReporting(target = window) {
  target.addEventListener('error', (event) => reportClientError(uncaughtErrorText(event)))
  target.addEventListener('unhandledrejection', (event) => reportClientError(rejectionText(event.reason)))
}
