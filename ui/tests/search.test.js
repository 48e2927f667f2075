// The library search: every word, anywhere in the game's searchable fields, ignoring accents
// and case.
import { describe, expect, it } from 'vitest'
import { fold, matchesSearch } from '../src/library/search.js'

const game = {
  title: 'Pokémon Platine',
  game_id: 'CPUF',
  path: '/jeux/ds/platine.nds',
  tags: ['RPG', 'Favori'],
  developer: 'Game Freak',
  genres: null,
}

describe('matchesSearch', () => {
  it.each([
    ['', true],
    ['   ', true],
    ['pokemon', true],
    ['POKÉMON platine', true],
    ['platine pokemon', true],
    ['cpuf', true],
    ['rpg', true],
    ['freak', true],
    ['ds/plat', true],
    ['pokemon diamant', false],
    ['zelda', false],
  ])('%j → %s', (search, expected) => {
    expect(matchesSearch(game, search)).toBe(expected)
  })

  it('folds accents away and tolerates absent fields', () => {
    expect(fold('Éléphant Ça')).toBe('elephant ca')
    expect(matchesSearch({ title: 'X' }, 'x')).toBe(true)
  })
})
