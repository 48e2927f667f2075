// What the application frame derives from the store: the sidebar's entries, the palette's
// pages, the welcome condition, and the remembered window size.
import { toRaw } from 'vue'
import { appState } from './store.js'
import { t } from './i18n/index.js'

export const SYSTEM_ICONS = { gamecube_wii: 'dolphin', ds: 'melonds', switch: 'switch' }

// The help's list: the key as written on the keyboard (a named key in the user's language) and
// what it does.
export function shortcuts() {
  return [
    ['Ctrl+F', t('lib.search')],
    ['Ctrl+R', t('lib.random')],
    ['Ctrl+K', t('palette.placeholder')],
    ['Ctrl+1…6', t('nav.library')],
    [t('key.enter'), t('game.play')],
    [t('key.space'), t('game.about')],
    ['F', t('game.favorite')],
    [t('key.escape'), t('common.close')],
    ['?', t('shortcuts.help')],
  ]
}

// Ctrl/Cmd+1 to 6.
export const NUMBERED_PAGES = ['library', 'systems', 'android', 'controllers', 'display', 'settings']

// The page a Ctrl/Cmd+digit press asks for, or null. The digit row is matched by its physical
// key as well as by its character: on AZERTY the unshifted row gives "&", "é", "\"", …, never
// the digits themselves, while the numeric keypad gives digits under codes of its own.
export function numberedPage(event) {
  const rowDigit = /^Digit(\d)$/.exec(event.code ?? '')?.[1]
  return pageOfDigit(rowDigit) ?? pageOfDigit(event.key)
}

function pageOfDigit(digit) {
  return /^\d$/.test(digit ?? '') ? (NUMBERED_PAGES[Number(digit) - 1] ?? null) : null
}

export function navEntries(state = appState) {
  const counts = new Map()
  // Counted on the plain records: a game's system never changes in place, and walking a big
  // library through the store's proxies costs more than the count itself.
  for (const game of toRaw(state.games)) counts.set(game.system, (counts.get(game.system) ?? 0) + 1)
  const systems = state.systems
    .filter((system) => (counts.get(system.id) ?? 0) > 0 || state.engines[system.id] === true)
    .map((system) => ({
      id: 'system:' + system.id,
      label: system.label,
      icon: SYSTEM_ICONS[system.id] ?? 'console',
      count: counts.get(system.id) ?? 0,
    }))
  return [
    { id: 'library', label: t('nav.library'), icon: 'library', count: state.games.length },
    ...systems,
    { id: 'systems', label: t('nav.systems'), icon: 'console', count: 0 },
    { id: 'android', label: 'Android', icon: 'android', count: 0 },
    { id: 'controllers', label: t('nav.controllers'), icon: 'gamepad', count: 0 },
    { id: 'display', label: t('nav.display'), icon: 'monitor', count: 0 },
  ]
}

export function paletteEntries(state = appState) {
  return [...navEntries(state), { id: 'settings', label: t('nav.settings'), icon: 'settings', count: 0 }]
}

export function welcomeShown(state = appState) {
  return (
    state.ready &&
    state.settings !== null &&
    !state.welcomeDismissed &&
    (state.settings.folders?.length ?? 0) === 0 &&
    state.games.length === 0
  )
}

// Dropped paths that are library folders (or files whose folder is added); ".apk" files are
// the Android page's.
export function droppedFolders(paths) {
  return (paths ?? []).filter((path) => !String(path).toLowerCase().endsWith('.apk'))
}

export const WINDOW_KEY = 'kestrova.window'
export const MIN_WIDTH = 860
export const MIN_HEIGHT = 560

// The stored size when it is one the window may take, else null. A corrupt entry counts as
// none, so that the next resize writes a good one over it.
export function storedWindowSize(text) {
  if (!text) return null
  let size
  try {
    size = JSON.parse(text)
  } catch {
    return null
  }
  return size && size.w >= MIN_WIDTH && size.h >= MIN_HEIGHT ? { w: size.w, h: size.h } : null
}
