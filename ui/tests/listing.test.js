// The library's lists: orders, filter, sections, letters and tags, including the caches that
// must notice a renamed or re-tagged game.
import { describe, expect, it } from 'vitest'
import {
  compareAsciiTitles,
  continueCandidates,
  titleCollator,
  filterActive,
  filterGames,
  filterWithTexts,
  groupBySystem,
  letterIndex,
  letterOf,
  libraryTags,
  pickRandom,
  prepareTitleOrder,
  recentlyAddedCandidates,
  sortGames,
  titleOrder,
} from '../src/library/listing.js'
import { searchText } from '../src/library/search.js'

const game = (id, title, fields = {}) => ({ id, title, system: 'ds', path: `/j/${id}`, tags: [], ...fields })
const ids = (games) => games.map((g) => g.id)

describe('sortGames', () => {
  it('orders titles by number runs, ignoring case and accents, stable on ties', () => {
    const games = [game(1, 'Mario 10'), game(2, 'école'), game(3, 'Mario 2'), game(4, 'Ecole'), game(5, 'ECOLE')]
    expect(ids(sortGames(games, 'title'))).toEqual([2, 4, 5, 3, 1])
    expect(ids(sortGames(games, 'unknown'))).toEqual([2, 4, 5, 3, 1])
  })

  it.each([
    ['recent', 'last_played'],
    ['played', 'play_count'],
    ['playtime', 'play_time_secs'],
    ['added', 'added_at'],
    ['size', 'size_bytes'],
    ['rating', 'rating'],
    ['year', 'year'],
  ])('%s: %s descending, absent as 0, ties by title', (key, field) => {
    const games = [
      game(1, 'B'),
      game(2, 'A', { [field]: 5 }),
      game(3, 'C', { [field]: 9 }),
      game(4, 'A bis', { [field]: 5 }),
    ]
    expect(ids(sortGames(games, key))).toEqual([3, 2, 4, 1])
  })

  it('orders a big library with many equal values as field then title would', () => {
    const games = Array.from({ length: 3000 }, (_, i) =>
      game(i + 1, `Jeu ${(i * 37) % 500}`, {
        play_count: (i * 7) % 13,
        size_bytes: i % 5 ? 2 ** 36 + ((i * 11) % 97) : null,
      }),
    )
    const byTitle = ids(sortGames(games, 'title'))
    const rank = new Map(byTitle.map((id, place) => [id, place]))
    for (const [key, field] of [
      ['played', 'play_count'],
      ['size', 'size_bytes'],
    ]) {
      const expected = games
        .slice()
        .sort((a, b) => (Number(b[field]) || 0) - (Number(a[field]) || 0) || rank.get(a.id) - rank.get(b.id))
      expect(ids(sortGames(games, key))).toEqual(ids(expected))
    }
  })

  it('sees a rename in the same list', () => {
    const games = [game(1, 'A'), game(2, 'B')]
    expect(ids(sortGames(games, 'title'))).toEqual([1, 2])
    games[0].title = 'C'
    expect(ids(sortGames(games, 'title'))).toEqual([2, 1])
  })
})

describe('compareAsciiTitles', () => {
  it('agrees with the collator on random ASCII titles', () => {
    const alphabet = 'abcxyzABZ0123456789  -_:.,!?\'"()&#+/~@'
    let seed = 7
    const random = (n) => {
      seed = (seed * 1103515245 + 12345) % 2147483648
      return seed % n
    }
    const title = () =>
      Array.from({ length: 1 + random(8) }, () => alphabet[random(alphabet.length)])
        .join('')
        .toLowerCase()
    const disagreements = []
    for (let n = 0; n < 20000; n += 1) {
      const a = title()
      const b = random(4) === 0 ? a.slice(0, random(a.length + 1)) + title() : title()
      if (Math.sign(compareAsciiTitles(a, b)) !== Math.sign(titleCollator.compare(a, b))) disagreements.push([a, b])
    }
    expect(disagreements.slice(0, 5)).toEqual([])
  })

  it('sorts a mix of plain and accented titles as the collator does', () => {
    const titles = [
      'Zoé 10',
      'zoe 9',
      'Élan',
      'elan',
      'Œuvre',
      'Straße',
      'Ørsted',
      '10 Pin',
      '2 Fast',
      'abc-d',
      'abc d',
      'Æon',
      'ａｂ',
    ]
    const games = titles.map((title, i) => game(i, title))
    const expected = games.slice().sort((a, b) => titleCollator.compare(a.title, b.title) || a.id - b.id)
    expect(ids(sortGames(games, 'title'))).toEqual(ids(expected))
  })
})

describe('filterGames', () => {
  const games = [
    game(1, 'Pokémon Platine', { game_id: 'CPUF', tags: ['RPG'], rating: 4, favorite: true }),
    game(2, 'Zelda', { system: 'gamecube_wii', developer: 'Nintendo', missing: true, tags: ['rpg'] }),
    game(3, 'Mario', { genres: 'Plateforme', rating: 2 }),
  ]
  it.each([
    [{ search: 'pokemon' }, [1]],
    [{ search: 'platine POKÉ' }, [1]],
    [{ search: 'cpuf' }, [1]],
    [{ search: 'nintendo' }, [2]],
    [{ search: 'plateforme' }, [3]],
    [{ search: '/j/3' }, [3]],
    [{ search: 'mario zelda' }, []],
    [{ system: 'gamecube_wii' }, [2]],
    [{ system: 'all' }, [1, 2, 3]],
    [{ favoritesOnly: true }, [1]],
    [{ missingOnly: true }, [2]],
    [{ tag: 'Rpg' }, [1, 2]],
    [{ minRating: 3 }, [1]],
    [{ minRating: 2, search: 'mario' }, [3]],
  ])('%j → %j', (filters, expected) => {
    expect(ids(filterGames(games, filters))).toEqual(expected)
    // The page searches the sorted games' texts side by side, then only those it kept.
    const texts = games.map(searchText)
    const first = filterWithTexts(games, texts, filters)
    expect(ids(first.games)).toEqual(expected)
    expect(first.texts).toEqual(filters.search ? first.games.map(searchText) : null)
    if (first.texts) expect(ids(filterWithTexts(first.games, first.texts, filters).games)).toEqual(expected)
  })

  it('searches the new title and tags after an edit', () => {
    const edited = game(9, 'Ancien', { tags: [] })
    expect(filterGames([edited], { search: 'nouveau' })).toEqual([])
    edited.title = 'Nouveau'
    expect(ids(filterGames([edited], { search: 'nouveau' }))).toEqual([9])
    edited.tags = ['Course']
    expect(ids(filterGames([edited], { search: 'course' }))).toEqual([9])
  })

  it('counts the system choice as no filter', () => {
    expect(filterActive({ system: 'ds', search: '', minRating: 0 })).toBe(false)
    expect(filterActive({ search: 'a' })).toBe(true)
    expect(filterActive({ minRating: 1 })).toBe(true)
    expect(filterActive({ tag: 'x' })).toBe(true)
  })
})

describe('sections', () => {
  it('continue: played, present games of the system, newest first, eight at most', () => {
    const games = Array.from({ length: 12 }, (_, i) => game(i + 1, `J${i}`, { last_played: i < 10 ? 100 + i : 0 }))
    games[9].missing = true
    games[8].system = 'ps2'
    expect(ids(continueCandidates(games, 'all'))).toEqual([9, 8, 7, 6, 5, 4, 3, 2])
    expect(ids(continueCandidates(games, 'ds'))).toEqual([8, 7, 6, 5, 4, 3, 2, 1])
    expect(ids(continueCandidates(games, 'ps2'))).toEqual([9])
  })

  it('recently added: only in a library of more than 12 games, whatever the system', () => {
    const games = Array.from({ length: 12 }, (_, i) => game(i + 1, `J${i}`, { added_at: i }))
    expect(recentlyAddedCandidates(games, 'all')).toEqual([])
    games.push(game(13, 'Autre', { system: 'ps2', added_at: 1 }))
    expect(ids(recentlyAddedCandidates(games, 'ps2'))).toEqual([13])
    expect(recentlyAddedCandidates(games, 'all')).toHaveLength(8)
  })

  it('groups follow the order of the list', () => {
    const groups = groupBySystem([game(1, 'a', { system: 'ps2' }), game(2, 'b'), game(3, 'c', { system: 'ps2' })])
    expect(groups.map((g) => [g.system, ids(g.games)])).toEqual([
      ['ps2', [1, 3]],
      ['ds', [2]],
    ])
  })
})

describe('letters and tags', () => {
  it.each([
    ['Éclair', 'E'],
    ['zelda', 'Z'],
    ['3D', '#'],
    ['', '#'],
    ['🎮 Jeu', '#'],
    ['Ωmega', '#'],
  ])('%j files under %s', (title, letter) => {
    expect(letterOf(title)).toBe(letter)
  })

  it('lists each letter once with its first game', () => {
    const games = [game(1, '1942'), game(2, 'Éclair'), game(3, 'Echo'), game(4, '2048')]
    expect(letterIndex(games).map((e) => [e.letter, e.game.id])).toEqual([
      ['#', 1],
      ['E', 2],
    ])
  })

  it('keeps the first spelling of a tag and sorts them', () => {
    expect(
      libraryTags([
        game(1, 'a', { tags: ['rpg', 'Zen'] }),
        game(2, 'b', { tags: ['RPG', 'action'] }),
        game(3, 'c', { tags: null }),
      ]),
    ).toEqual(['action', 'rpg', 'Zen'])
  })

  it('picks a random present game, or none', () => {
    expect(pickRandom([game(1, 'a', { missing: true })])).toBeNull()
    expect(pickRandom([game(1, 'a', { missing: true }), game(2, 'b')], () => 0.99).id).toBe(2)
  })
})

describe('prepareTitleOrder', () => {
  it('orders a big library in slices exactly as the sort does', async () => {
    const words = ['Zelda', 'école', 'Ecole', 'Mario', 'Pokémon', 'Kirby']
    const games = Array.from({ length: 9000 }, (_, i) =>
      game(i + 1, `${words[(i * 7) % words.length]} ${(i * 13) % 120}`),
    )
    const expected = ids(sortGames(games, 'title'))
    titleOrder([game(0, 'Autre')]) // the order kept is another list's
    const copy = games.map((g) => ({ ...g }))
    await prepareTitleOrder(copy, 0)
    expect(titleOrder(copy).order.map((index) => copy[index].id)).toEqual(expected)
  })
})
