// Texts and formats: both dictionaries agree, lookups fall back and fill placeholders, and the
// shared formats write what the screens show.
import { afterEach, describe, expect, it } from 'vitest'
import {
  DICTIONARY,
  fill,
  formatDate,
  formatDuration,
  formatSize,
  localeState,
  pickLocale,
  regionOf,
  t,
} from '../src/i18n/index.js'

afterEach(() => {
  localeState.locale = 'fr'
})

const placeholders = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort()

describe('dictionary', () => {
  it('has the same 317 keys in the same order in both languages', () => {
    expect(Object.keys(DICTIONARY.fr)).toHaveLength(317)
    expect(Object.keys(DICTIONARY.en)).toEqual(Object.keys(DICTIONARY.fr))
  })

  it('uses the same placeholders in both languages, and no text is empty or markup', () => {
    for (const key of Object.keys(DICTIONARY.fr)) {
      expect(placeholders(DICTIONARY.en[key]), key).toEqual(placeholders(DICTIONARY.fr[key]))
      for (const text of [DICTIONARY.fr[key], DICTIONARY.en[key]]) {
        expect(text.trim(), key).not.toBe('')
        expect(text, key).not.toMatch(/<[a-z/]/i)
      }
    }
  })

  it('keeps the texts other code depends on', () => {
    expect(DICTIONARY.fr['game.exited']).toBe('« {title} » fermé — {time} de jeu.')
    expect(DICTIONARY.en['game.exited']).toBe('"{title}" closed — {time} played.')
    expect(DICTIONARY.fr['lib.scanDone']).toBe(
      'Scan terminé : {added} nouveau(x), {known} déjà connu(s), {missing} introuvable(s).',
    )
    expect(DICTIONARY.fr['palette.placeholder']).toBe('Aller à… ou lancer un jeu')
  })
})

describe('t', () => {
  it.each([
    ['a key in the current language', 'en', 'nav.library', {}, 'Library'],
    ['French is the default', 'fr', 'nav.library', {}, 'Bibliothèque'],
    ['an unknown key shows itself', 'en', 'no.such.key', {}, 'no.such.key'],
    ['zero is a value', 'fr', 'lib.count', { n: 0 }, '0 jeu(x)'],
    ['an absent value leaves the placeholder', 'fr', 'lib.count', {}, '{n} jeu(x)'],
    ['null leaves the placeholder', 'fr', 'lib.count', { n: null }, '{n} jeu(x)'],
  ])('%s', (_, locale, key, params, expected) => {
    localeState.locale = locale
    expect(t(key, params)).toBe(expected)
  })

  it('falls back to French for a key English lacks', () => {
    localeState.locale = 'en'
    const english = DICTIONARY.en['game.play']
    delete DICTIONARY.en['game.play']
    try {
      expect(t('game.play')).toBe('Jouer')
    } finally {
      DICTIONARY.en['game.play'] = english
    }
  })

  it('fills every occurrence and leaves text that only looks like a placeholder', () => {
    expect(fill('{a}-{a} {b-c} {}', { a: 'x' })).toBe('x-x {b-c} {}')
  })
})

describe('pickLocale', () => {
  it.each([
    ['fr', 'en-GB', 'fr'],
    ['en', 'fr-FR', 'en'],
    [undefined, 'en-GB', 'en'],
    [undefined, 'de-DE', 'fr'],
    ['de', 'EN-us', 'en'],
    [null, '', 'fr'],
  ])('setting %s with browser %s gives %s', (language, browser, expected) => {
    expect(pickLocale(language, browser)).toBe(expected)
  })
})

describe('formats', () => {
  it.each([
    [0, 'jamais'],
    [undefined, 'jamais'],
    [-5, 'jamais'],
    [59, '< 1 min'],
    [60, '1 min'],
    [3599, '59 min'],
    [3600, '1 h 00'],
    [3720, '1 h 02'],
    [7500, '2 h 05'],
  ])('formatDuration(%s) = %s', (seconds, expected) => {
    expect(formatDuration(seconds, t)).toBe(expected)
  })

  it('formatDuration follows the language only through the lookup', () => {
    localeState.locale = 'en'
    expect(formatDuration(0, t)).toBe('never')
    expect(formatDuration(0)).toBe('never')
  })

  it.each([
    [0, '0 o'],
    [1023, '1023 o'],
    [1024, '1.0 Ko'],
    [1536, '1.5 Ko'],
    [102400, '100 Ko'],
    [125829120, '120 Mo'],
    [5 * 1024 ** 5, '5120 To'],
    [-1, '—'],
    [null, '—'],
  ])('formatSize(%s) = %s', (bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected)
  })

  it('formatDate writes the date in the given language and a dash for none', () => {
    const when = Date.UTC(2026, 2, 12, 12) / 1000
    expect(formatDate(when, 'fr')).toBe('12 mars 2026')
    expect(formatDate(when, 'en')).toBe('Mar 12, 2026')
    expect(formatDate(0)).toBe('—')
    expect(formatDate(undefined)).toBe('—')
  })

  it.each([
    ['GALP01', 'Europe'],
    ['galj01', 'Japon'],
    ['RMCE01', 'USA'],
    ['GAL', null],
    ['GALZ01', null],
    [null, null],
  ])('regionOf(%s) = %s', (id, expected) => {
    expect(regionOf(id)).toBe(expected)
  })
})
