// The library search: every word, anywhere in the game's searchable fields, ignoring accents
// and case.
import { describe, expect, it } from 'vitest'
import { firstMatches, fold, matchesSearch } from '../src/library/search.js'
import { filterGames } from '../src/library/listing.js'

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

describe('firstMatches (the palette)', () => {
  const library = Array.from({ length: 30 }, (_, i) => ({
    id: i + 1,
    title: i % 3 === 0 ? `Pokémon ${i}` : `Zelda ${i}`,
    path: `/jeux/${i % 2 ? 'ds' : 'gba'}/${i}.rom`,
    tags: i === 4 ? ['Course'] : [],
    developer: i % 5 === 0 ? 'Game Freak' : null,
  }))
  const ids = (games) => games.map((g) => g.id)

  it('the first matches in the list order, stopping at the limit; none for an empty search', () => {
    expect(ids(firstMatches(library, 'zelda', 3))).toEqual([2, 3, 5])
    expect(firstMatches(library, 'zelda', 12)).toHaveLength(12)
    expect(firstMatches(library, '   ', 12)).toEqual([])
  })

  it.each(['pokemon', 'POKÉMON 1', 'ds zelda', 'course', 'freak', 'gba 2', 'absent'])(
    '%j: the same games as the library search',
    (search) => {
      expect(ids(firstMatches(library, search, Infinity))).toEqual(ids(filterGames(library, { search })))
    },
  )

  it('finds a game by the title it was renamed to', () => {
    const games = [{ id: 1, title: 'Ancien', path: '/a' }]
    expect(firstMatches(games, 'nouveau', 12)).toEqual([])
    games[0].title = 'Nouveau'
    expect(ids(firstMatches(games, 'nouveau', 12))).toEqual([1])
  })
})
