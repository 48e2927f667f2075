// Texts and languages: the current language, the lookup `t` with its French fallback and
// "{name}" placeholders, and the formats that the screens share (durations, sizes, dates,
// the region of a disc id).
import { reactive } from 'vue'
import { DICTIONARY } from './dictionary.js'

export { DICTIONARY }

export const localeState = reactive({ locale: 'fr' })

export const LANGUAGES = [
  { id: 'fr', label: 'Français' },
  { id: 'en', label: 'English' },
]

// The setting when it names a dictionary, else the browser's language ("en…" is English,
// anything else French).
export function pickLocale(language, browserLanguage = globalThis.navigator?.language) {
  if (language && Object.hasOwn(DICTIONARY, language)) return language
  const browser = String(browserLanguage || 'fr').toLowerCase()
  return browser.startsWith('en') ? 'en' : 'fr'
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g

// Fills "{name}" with params[name]; an absent or null value leaves the placeholder visible.
export function fill(text, params = {}) {
  return text.replace(PLACEHOLDER, (whole, name) => {
    const value = params[name]
    return value === undefined || value === null ? whole : String(value)
  })
}

// The text of `key` in the current language, else in French, else the key itself.
export function t(key, params = {}) {
  const table = DICTIONARY[localeState.locale] ?? DICTIONARY.fr
  const text = Object.hasOwn(table, key) ? table[key] : Object.hasOwn(DICTIONARY.fr, key) ? DICTIONARY.fr[key] : key
  return fill(text, params)
}

// A play time: "jamais" (through the lookup), "< 1 min", "42 min" or "1 h 02".
export function formatDuration(seconds, lookup = (key) => key) {
  const n = Math.max(0, Math.floor(Number(seconds) || 0))
  if (n === 0) return lookup('never')
  if (n < 60) return '< 1 min'
  const h = Math.floor(n / 3600)
  const m = Math.floor((n % 3600) / 60)
  return h > 0 ? `${h} h ${String(m).padStart(2, '0')}` : `${m} min`
}

const SIZE_UNITS = ['size.bytes', 'size.kilo', 'size.mega', 'size.giga', 'size.tera']

// A file size in binary units, with the unit names of the language and a decimal point.
export function formatSize(bytes) {
  if (bytes === undefined || bytes === null || Number.isNaN(Number(bytes)) || Number(bytes) < 0) return '—'
  let value = Number(bytes)
  let unit = 0
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024
    unit += 1
  }
  const number = unit === 0 ? String(value) : value >= 100 ? value.toFixed(0) : value.toFixed(1)
  return t(SIZE_UNITS[unit], { n: number })
}

// A short date as the platform writes it for the locale ("12 mars 2026", "Mar 12, 2026").
export function formatDate(unixSeconds, locale = 'fr') {
  if (!unixSeconds) return '—'
  return new Date(Number(unixSeconds) * 1000).toLocaleDateString(locale, {
    year: 'numeric',
    month: 'short',
    day: 'numeric',
  })
}

export const REGIONS = {
  E: 'region.usa',
  P: 'region.europe',
  J: 'region.japan',
  K: 'region.korea',
  U: 'region.australia',
  D: 'region.germany',
  F: 'region.france',
  I: 'region.italy',
  S: 'region.spain',
  X: 'region.europe',
  Y: 'region.europe',
  W: 'region.taiwan',
}

// The region of a GameCube or Wii id, read from its fourth character, in the user's language;
// null when unknown.
export function regionOf(gameId) {
  if (!gameId || String(gameId).length < 4) return null
  const region = REGIONS[String(gameId)[3].toUpperCase()]
  return region ? t(region) : null
}
