// What the settings and display pages say, in the user's language, of a value the backend would
// refuse: a number out of its range, an empty field, text that stands for no number (quoted, or
// named so when it could not be read), a stored accent that is no colour.
import { afterEach, describe, expect, it } from 'vitest'
import { localeState } from '../src/i18n/index.js'
import { accentProblem, numberProblem, rangeProblem } from '../src/pages/settingsPage.js'
import { UNREADABLE_TEXT } from '../src/components/numberField.js'

afterEach(() => {
  localeState.locale = 'fr'
})

describe('a refused value is named in the language of the page', () => {
  it.each([
    [
      'fr',
      'Multiplicateur (1–8) : nombre entier de 1 à 8 attendu (« 12 »).',
      () => rangeProblem('Multiplicateur (1–8)', 12, 1, 8),
    ],
    [
      'en',
      'Multiplier (1–8): a whole number from 1 to 8 is expected ("12").',
      () => rangeProblem('Multiplier (1–8)', 12, 1, 8),
    ],
    [
      'fr',
      'Multiplicateur (1–8) : nombre entier de 1 à 8 attendu (champ vide).',
      () => rangeProblem('Multiplicateur (1–8)', '', 1, 8),
    ],
    [
      'en',
      'Multiplier (1–8): a whole number from 1 to 8 is expected (empty field).',
      () => rangeProblem('Multiplier (1–8)', '', 1, 8),
    ],
    [
      'fr',
      "Multiplicateur (1–8) : nombre entier de 1 à 8 attendu (texte qui n'est pas un nombre).",
      () => rangeProblem('Multiplicateur (1–8)', UNREADABLE_TEXT, 1, 8),
    ],
    [
      'en',
      'Backups to keep: a whole number of 0 or more is expected (text that is not a number).',
      () => numberProblem('Backups to keep', UNREADABLE_TEXT),
    ],
    [
      'fr',
      'Nombre de sauvegardes conservées : nombre entier positif ou nul attendu (« 2.5 »).',
      () => numberProblem('Nombre de sauvegardes conservées', 2.5),
    ],
    [
      'en',
      'Backups to keep: a whole number of 0 or more is expected ("-1").',
      () => numberProblem('Backups to keep', -1),
    ],
    [
      'fr',
      "Couleur d'accentuation enregistrée invalide (« red ») : la couleur par défaut s'applique.",
      () => accentProblem('red'),
    ],
    ['en', 'The stored accent color is not valid ("red"): the default color applies.', () => accentProblem('red')],
  ])('%s: %s', (locale, expected, problem) => {
    localeState.locale = locale
    expect(problem()).toBe(expected)
  })

  it.each([
    ['a value in range', () => rangeProblem('x', 8, 1, 8)],
    ['an absent value', () => numberProblem('x', null)],
    ['no stored accent', () => accentProblem('')],
  ])('%s is no problem', (_, problem) => {
    localeState.locale = 'en'
    expect(problem()).toBe('')
  })
})
