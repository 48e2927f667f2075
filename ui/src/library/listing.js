// What the Library page shows, computed from the store's games: the sort orders, the filter,
// the sections of games to continue and recently added, grouping, letters and tags.
// Libraries reach tens of thousands of games, so the functions here work on plain (raw)
// records, keep each game's folded search text and letter in a cache, and compare titles with
// one collator whose order is computed once per set of titles.
import { fold } from './search.js'

export const SORT_KEYS = ['title', 'recent', 'played', 'playtime', 'added', 'size', 'rating', 'year']

// Descending numeric field of each sort key but `title`; absent values count as 0.
const SORT_FIELDS = {
  recent: 'last_played',
  played: 'play_count',
  playtime: 'play_time_secs',
  added: 'added_at',
  size: 'size_bytes',
  rating: 'rating',
  year: 'year',
}

export const LETTER_INDEX_MIN = 40
export const SECTION_SIZE = 8
export const RECENT_MIN_LIBRARY = 12

// Titles: base sensitivity ignores case and accents, numeric puts "2" before "10".
export const titleCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' })

// --- per-game cache -------------------------------------------------------------------------

// One entry per game record: the fields it was built from, the folded search text and the
// title's letter. An entry is rebuilt when one of its fields has changed (rename, new tags).
const cache = new WeakMap()

function tagsText(game) {
  return Array.isArray(game.tags) ? game.tags.join(' ') : ''
}

function entryOf(game) {
  const tags = tagsText(game)
  let entry = cache.get(game)
  if (
    entry === undefined ||
    entry.title !== game.title ||
    entry.gameId !== game.game_id ||
    entry.path !== game.path ||
    entry.tags !== tags ||
    entry.developer !== game.developer ||
    entry.genres !== game.genres
  ) {
    entry = {
      title: game.title,
      gameId: game.game_id,
      path: game.path,
      tags,
      developer: game.developer,
      genres: game.genres,
      text: fold([game.title ?? '', game.game_id ?? '', game.path ?? '', tags, game.developer ?? '', game.genres ?? ''].join(' ')),
      letter: null,
    }
    cache.set(game, entry)
  }
  return entry
}

// The folded text that a search is matched against.
export function searchText(game) {
  return entryOf(game).text
}

// The words of a search, folded; an empty list matches every game.
export function searchWords(search) {
  const query = fold(search).trim()
  return query ? query.split(/\s+/) : []
}

export function matchesWords(game, words) {
  if (words.length === 0) return true
  const text = searchText(game)
  return words.every((word) => text.includes(word))
}

// The first character of the title without accents, upper-cased, when it is A to Z; else "#".
export function letterOf(title) {
  const first = String(title ?? '')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .charAt(0)
    .toUpperCase()
  return first >= 'A' && first <= 'Z' && first.length === 1 ? first : '#'
}

function cachedLetter(game) {
  const entry = entryOf(game)
  if (entry.letter === null) entry.letter = letterOf(game.title)
  return entry.letter
}

// --- title order ------------------------------------------------------------------------------

let lastTitleOrder = { games: null, titles: null, ranks: null }

// Each game's position in title order (stable: equal titles keep the store's order), as a map
// from record to rank. Reused while the list and every title are the same, so a favourite
// toggle or a new sort key does not compare titles again.
export function titleRanks(games) {
  const previous = lastTitleOrder
  if (previous.games === games && previous.titles.length === games.length && games.every((game, i) => game.title === previous.titles[i]))
    return previous.ranks
  const titles = games.map((game) => String(game.title ?? ''))
  const order = titles.map((_, i) => i)
  order.sort((a, b) => titleCollator.compare(titles[a], titles[b]) || a - b)
  const ranks = new Map()
  order.forEach((index, rank) => ranks.set(games[index], rank))
  lastTitleOrder = { games, titles: games.map((game) => game.title), ranks }
  return ranks
}

// The games sorted by the sort key; ties (and every unknown key) fall back to title order.
export function sortGames(games, sortKey) {
  const ranks = titleRanks(games)
  const field = SORT_FIELDS[sortKey]
  const sorted = games.slice()
  if (!field) return sorted.sort((a, b) => ranks.get(a) - ranks.get(b))
  return sorted.sort((a, b) => (Number(b[field]) || 0) - (Number(a[field]) || 0) || ranks.get(a) - ranks.get(b))
}

// --- filter -----------------------------------------------------------------------------------

export function filterActive(filters) {
  return Boolean(
    filters.search || filters.favoritesOnly || filters.missingOnly || filters.tag || Number(filters.minRating) > 0,
  )
}

// Keeps the order of `games`. `filters`: system, search, favoritesOnly, missingOnly, tag,
// minRating.
export function filterGames(games, filters) {
  const system = filters.system && filters.system !== 'all' ? filters.system : null
  const tag = filters.tag ? String(filters.tag).toLowerCase() : null
  const minRating = Number(filters.minRating) || 0
  const words = searchWords(filters.search)
  return games.filter(
    (game) =>
      (system === null || game.system === system) &&
      (!filters.favoritesOnly || game.favorite) &&
      (!filters.missingOnly || game.missing) &&
      (tag === null || (Array.isArray(game.tags) && game.tags.some((t) => String(t).toLowerCase() === tag))) &&
      (minRating === 0 || (Number(game.rating) || 0) >= minRating) &&
      matchesWords(game, words),
  )
}

// --- sections ---------------------------------------------------------------------------------

const ofSystem = (games, system) => (system && system !== 'all' ? games.filter((game) => game.system === system) : games)

function newestFirst(games, field) {
  return games
    .map((game, index) => ({ game, index, value: Number(game[field]) || 0 }))
    .sort((a, b) => b.value - a.value || a.index - b.index)
    .slice(0, SECTION_SIZE)
    .map((item) => item.game)
}

// Games of the system, played at least once and present, most recently played first.
export function continueCandidates(games, system) {
  return newestFirst(ofSystem(games, system).filter((game) => Number(game.last_played) > 0 && !game.missing), 'last_played')
}

// Present games of the system, newest first; none while the whole library holds 12 or fewer.
export function recentlyAddedCandidates(games, system) {
  if (games.length <= RECENT_MIN_LIBRARY) return []
  return newestFirst(ofSystem(games, system).filter((game) => !game.missing), 'added_at')
}

// The shown list split by system, in the order in which the systems first occur.
export function groupBySystem(games) {
  const groups = new Map()
  for (const game of games) {
    if (!groups.has(game.system)) groups.set(game.system, [])
    groups.get(game.system).push(game)
  }
  return [...groups].map(([system, list]) => ({ system, games: list }))
}

// Distinct letters in order of first occurrence, each with its first game.
export function letterIndex(games) {
  const letters = new Map()
  for (const game of games) {
    const letter = cachedLetter(game)
    if (!letters.has(letter)) letters.set(letter, game)
  }
  return [...letters].map(([letter, game]) => ({ letter, game }))
}

// Tags as first spelt, without repeats ignoring case, in locale order.
export function libraryTags(games) {
  const seen = new Map()
  for (const game of games) {
    if (!Array.isArray(game.tags)) continue
    for (const tag of game.tags) {
      const key = String(tag).toLowerCase()
      if (!seen.has(key)) seen.set(key, String(tag))
    }
  }
  return [...seen.values()].sort((a, b) => a.localeCompare(b))
}

// Distinct systems in order of first occurrence.
export function systemsOf(games) {
  return [...new Set(games.map((game) => game.system))]
}

export function pickRandom(games, random = Math.random) {
  const present = games.filter((game) => !game.missing)
  return present.length === 0 ? null : present[Math.floor(random() * present.length)]
}
