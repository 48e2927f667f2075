// The command layer: every wrapper sends its command name and argument keys, the defaults
// hold, rejections keep the backend's text, and page errors reach the log without looping.
import { beforeEach, describe, expect, it, vi } from 'vitest'

const sent = []
let answer = () => ({ ok: true, value: null })

window.webkit = {
  messageHandlers: {
    kestrova: {
      postMessage: vi.fn(async (text) => {
        const call = JSON.parse(text)
        sent.push(call)
        return answer(call)
      }),
    },
  },
}

const api = await import('../src/api.js')

beforeEach(() => {
  sent.length = 0
  answer = () => ({ ok: true, value: null })
})

// [wrapper, arguments given, command, arguments sent]
const CASES = [
  ['getSettings', [], 'get_settings', {}],
  [
    'saveSettings',
    [{ theme: 'light' }, ['theme']],
    'save_settings',
    { settings: { theme: 'light' }, fields: ['theme'] },
  ],
  ['pickPath', ['ps2'], 'pick_path', { field: 'ps2' }],
  ['addLibraryPath', ['/g'], 'add_library_path', { path: '/g' }],
  ['secretsStatus', [], 'secrets_status', {}],
  ['listSystems', [], 'list_systems', {}],
  ['listGames', [], 'list_games', {}],
  ['scanLibrary', [], 'scan_library', {}],
  ['setFavorite', [3, true], 'set_favorite', { gameId: 3, favorite: true }],
  ['renameGame', [3, 'T'], 'rename_game', { gameId: 3, title: 'T' }],
  ['hideGame', [3], 'hide_game', { gameId: 3 }],
  ['setRating', [3, 4], 'set_rating', { gameId: 3, rating: 4 }],
  ['setNotes', [3, 'n'], 'set_notes', { gameId: 3, notes: 'n' }],
  ['setTags', [3, ['a']], 'set_tags', { gameId: 3, tags: ['a'] }],
  ['setLaunchArgs', [3, '-f'], 'set_launch_args', { gameId: 3, args: '-f' }],
  ['unhideAllGames', [], 'unhide_all_games', {}],
  ['cleanupMissing', [], 'cleanup_missing', {}],
  ['resetMetadata', [], 'reset_metadata', { gameId: null }],
  ['exportLibrary', ['/x.json'], 'export_library', { path: '/x.json' }],
  ['importLibrary', ['/x.json'], 'import_library', { path: '/x.json' }],
  ['exportCsv', ['/x.csv'], 'export_csv', { path: '/x.csv' }],
  ['libraryStats', [], 'library_stats', {}],
  ['playtimeByDay', [], 'playtime_by_day', { days: 30 }],
  ['findDuplicates', [], 'find_duplicates', {}],
  ['gameSessions', [3], 'game_sessions', { gameId: 3 }],
  ['enginesStatus', [], 'engines_status', {}],
  ['applyDetectedEngines', [], 'apply_detected_engines', {}],
  ['installEngine', ['ds'], 'install_engine', { system: 'ds' }],
  ['installAllEngines', [], 'install_all_engines', {}],
  ['checkEngineUpdate', ['ds'], 'check_engine_update', { system: 'ds' }],
  ['updateEngine', ['ds'], 'update_engine', { system: 'ds' }],
  ['launchEngine', ['ds'], 'launch_engine', { system: 'ds' }],
  ['biosStatus', ['ps2'], 'bios_status', { system: 'ps2' }],
  ['setBiosDir', ['ps2', '/b'], 'set_bios_dir', { system: 'ps2', dir: '/b' }],
  ['switchKeysStatus', [], 'switch_keys_status', {}],
  ['launchGame', [3], 'launch_game', { gameId: 3 }],
  ['stopGame', [3, true], 'stop_game', { gameId: 3, force: true }],
  ['runningGames', [], 'running_games', {}],
  ['pendingStops', [], 'pending_stops', {}],
  ['setGameResolution', [3, '1080p'], 'set_game_resolution', { gameId: 3, resolution: '1080p' }],
  ['vitaInstalled', [3], 'vita_installed', { gameId: 3 }],
  ['installVitaPackage', [3], 'install_vita_package', { gameId: 3 }],
  ['displayInfo', [], 'display_info', {}],
  ['enrichMissingMetadata', [], 'enrich_missing_metadata', {}],
  ['setGameCover', [3, null], 'set_game_cover', { gameId: 3, path: null }],
  ['createBackup', [], 'create_backup', {}],
  ['listBackups', [], 'list_backups', {}],
  ['restoreBackup', ['b.zip'], 'restore_backup', { name: 'b.zip' }],
  ['deleteBackup', ['b.zip'], 'delete_backup', { name: 'b.zip' }],
  ['openBackupsDir', [], 'open_backups_dir', {}],
  ['listAvds', [], 'list_avds', {}],
  ['listDeviceDefinitions', [], 'list_device_definitions', {}],
  ['listSystemImages', [], 'list_system_images', {}],
  ['runningAvds', [], 'running_avds', {}],
  ['createAvd', ['P', 'sys;x', 'pixel'], 'create_avd', { name: 'P', package: 'sys;x', deviceId: 'pixel' }],
  ['deleteAvd', ['P'], 'delete_avd', { name: 'P' }],
  ['installSystemImage', ['sys;x'], 'install_system_image', { package: 'sys;x' }],
  ['launchAvd', ['P'], 'launch_avd', { name: 'P' }],
  ['stopAvd', ['P'], 'stop_avd', { name: 'P' }],
  ['installApk', ['P', '/a.apk'], 'install_apk', { name: 'P', path: '/a.apk' }],
  ['getLog', [], 'get_log', { lines: 300 }],
  ['clearLog', [], 'clear_log', {}],
  ['openDataDir', [], 'open_data_dir', {}],
  ['revealInFolder', ['/g/a.iso'], 'reveal_in_folder', { path: '/g/a.iso' }],
  ['openUrl', ['https://x'], 'open_url', { url: 'https://x' }],
  ['logClientError', ['m'], 'log_client_error', { message: 'm' }],
]

describe('command wrappers', () => {
  it('cover the 66 commands the interface uses, once each', () => {
    expect(CASES).toHaveLength(66)
    expect(new Set(CASES.map((c) => c[2])).size).toBe(66)
  })

  it.each(CASES)('%s sends its name and argument keys', async (wrapper, given, command, args) => {
    await api[wrapper](...given)
    expect(sent).toEqual([{ cmd: command, args }])
  })

  it('resolves with the result and rejects with the backend text unchanged', async () => {
    answer = () => ({ ok: true, value: [1, 2] })
    await expect(api.runningGames()).resolves.toEqual([1, 2])
    answer = () => ({ ok: false, error: 'Jeu introuvable' })
    await expect(api.launchGame(9)).rejects.toBe('Jeu introuvable')
    await expect(api.launchGame(9).catch((e) => String(e))).resolves.toBe('Jeu introuvable')
  })
})

describe('assetUrl', () => {
  it('encodes the whole path into the asset scheme', () => {
    expect(api.assetUrl('/home/a b/covers/1.png')).toBe('asset://localhost/%2Fhome%2Fa%20b%2Fcovers%2F1.png')
  })
})

describe('error reporting', () => {
  it('formats uncaught errors and rejections', () => {
    expect(api.uncaughtErrorText({ message: 'x is undefined', filename: 'app.js', lineno: 12 })).toBe(
      'x is undefined @ app.js:12',
    )
    expect(api.uncaughtErrorText({ message: 'boom', filename: '', lineno: 0 })).toBe('boom @ :0')
    expect(api.rejectionText(new Error('raté'))).toBe('Promesse rejetée : Error: raté')
    expect(api.rejectionText('texte')).toBe('Promesse rejetée : texte')
  })

  it('sends page errors to log_client_error and swallows its failure', async () => {
    const target = new EventTarget()
    api.installErrorReporting(target)
    answer = () => ({ ok: false, error: 'backend gone' })
    const error = new Event('error')
    Object.assign(error, { message: 'boom', filename: 'main.js', lineno: 4 })
    target.dispatchEvent(error)
    const rejection = new Event('unhandledrejection')
    rejection.reason = 'refus'
    target.dispatchEvent(rejection)
    await new Promise((resolve) => setTimeout(resolve, 10))
    expect(sent).toEqual([
      { cmd: 'log_client_error', args: { message: 'boom @ main.js:4' } },
      { cmd: 'log_client_error', args: { message: 'Promesse rejetée : refus' } },
    ])
  })
})

describe('listen', () => {
  it('subscribes with the target Any and delivers JSON payloads until unlistened', async () => {
    answer = (call) => ({ ok: true, value: call.cmd === 'plugin:event|listen' ? 7 : null })
    const seen = []
    const unlisten = await api.listen('game-started', (event) => seen.push(event.payload))
    const listenCall = sent[0]
    expect(listenCall.cmd).toBe('plugin:event|listen')
    expect(listenCall.args.event).toBe('game-started')
    expect(listenCall.args.target).toEqual({ kind: 'Any' })
    window.__KESTROVA_IPC__.deliver(listenCall.args.handler, { event: 'game-started', id: 7, payload: { game_id: 3 } })
    expect(seen).toEqual([{ game_id: 3 }])
    await unlisten()
    expect(sent[1]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'game-started', eventId: 7 } })
    window.__KESTROVA_IPC__.deliver(listenCall.args.handler, { payload: { game_id: 4 } })
    expect(seen).toHaveLength(1)
  })
})
