// What the Library page shows, computed from the store's games: the sort orders, the filter,
// the sections of games to continue and recently added, grouping, letters and tags.
// Libraries reach tens of thousands of games, so the functions here work on plain (raw)
// records, search the folded texts that the search module keeps with each record, keep each
// title's letter in a cache, and compare titles with one collator whose order is computed once
// per set of titles.
import { quickFold, searchText, searchWords, containsAll } from './search.js'
import { slices } from '../slices.js'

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

// The fields of a game that each derived list reads, so that a change to another field of one
// game leaves the list as it is.
export const SEARCH_FIELDS = ['title', 'game_id', 'path', 'tags', 'developer', 'genres']
export const SECTION_FIELDS = {
  continue: ['last_played', 'missing', 'system'],
  recent: ['added_at', 'missing', 'system'],
}

export function sortFields(sortKey) {
  return SORT_FIELDS[sortKey] ? ['title', SORT_FIELDS[sortKey]] : ['title']
}

// The fields a filter reads, beside those of the order it filters.
export function filterFields(filters) {
  const fields = []
  if (filters.system && filters.system !== 'all') fields.push('system')
  if (filters.favoritesOnly) fields.push('favorite')
  if (filters.missingOnly) fields.push('missing')
  if (filters.tag) fields.push('tags')
  if (Number(filters.minRating) > 0) fields.push('rating')
  if (String(filters.search ?? '').trim()) fields.push(...SEARCH_FIELDS)
  return fields
}

export const LETTER_INDEX_MIN = 40
export const SECTION_SIZE = 8
export const RECENT_MIN_LIBRARY = 12

// Titles: base sensitivity ignores case and accents, numeric puts "2" before "10".
export const titleCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' })

// The first character of the title without accents, upper-cased, when it is A to Z; else "#".
export function letterOf(title) {
  const first = String(title ?? '')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .charAt(0)
    .toUpperCase()
  return first >= 'A' && first <= 'Z' && first.length === 1 ? first : '#'
}

const UPPER = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'
const ALL_LETTERS = UPPER.length + 1 // and "#"
// Letters of titles that are not plain ASCII, by title; emptied when it grows past any one
// library's worth, so the titles of lists long gone are not kept for the page's life.
const letters = new Map()
const LETTERS_KEPT = 20000

function cachedLetter(game) {
  const title = String(game.title ?? '')
  const code = title.charCodeAt(0)
  if (code >= 0x61 && code <= 0x7a) return UPPER[code - 0x61]
  if (code >= 0x41 && code <= 0x5a) return UPPER[code - 0x41]
  if (code < 0x80 || Number.isNaN(code)) return '#'
  let letter = letters.get(title)
  if (letter === undefined) {
    letter = letterOf(title)
    if (letters.size >= LETTERS_KEPT) letters.clear()
    letters.set(title, letter)
  }
  return letter
}

// --- title order ------------------------------------------------------------------------------

// Comparing 50,000 titles through the collator takes about a third of a second, most of it in
// the calls themselves. Titles that fold to printable ASCII are compared here instead, with
// each character's place taken from the collator once; digit runs compare by value as the
// numeric collation does. Any other title goes through the collator.
const PRINTABLE = /^[\x20-\x7e]*$/
const asciiRanks = (() => {
  const chars = Array.from({ length: 0x7f - 0x20 }, (_, i) => String.fromCharCode(0x20 + i).toLowerCase())
  const order = [...new Set(chars)].sort(titleCollator.compare)
  const ranks = new Int32Array(0x80).fill(-2)
  let rank = 0
  order.forEach((char, i) => {
    if (i > 0 && titleCollator.compare(order[i - 1], char) !== 0) rank += 1
    ranks[char.charCodeAt(0)] = rank
  })
  for (let code = 0x41; code <= 0x5a; code += 1) ranks[code] = ranks[code + 0x20]
  return ranks
})()
const digitPlace = asciiRanks[0x30]

const isDigit = (code) => code >= 0x30 && code <= 0x39

// Compares two folded printable-ASCII titles as the collator would.
export function compareAsciiTitles(a, b) {
  let i = 0
  let j = 0
  while (i < a.length && j < b.length) {
    const ca = a.charCodeAt(i)
    const cb = b.charCodeAt(j)
    if (isDigit(ca) && isDigit(cb)) {
      while (a.charCodeAt(i) === 0x30) i += 1
      while (b.charCodeAt(j) === 0x30) j += 1
      let endA = i
      let endB = j
      while (isDigit(a.charCodeAt(endA))) endA += 1
      while (isDigit(b.charCodeAt(endB))) endB += 1
      if (endA - i !== endB - j) return endA - i - (endB - j)
      for (; i < endA; i += 1, j += 1) {
        if (a.charCodeAt(i) !== b.charCodeAt(j)) return a.charCodeAt(i) - b.charCodeAt(j)
      }
      continue
    }
    const ra = isDigit(ca) ? digitPlace : asciiRanks[ca]
    const rb = isDigit(cb) ? digitPlace : asciiRanks[cb]
    if (ra !== rb) return ra - rb
    i += 1
    j += 1
  }
  return a.length - i - (b.length - j)
}

// Languages whose collation of ASCII letters is plain alphabetical (no "ch" or "aa" letters).
const PLAIN_LATIN = new Set(['en', 'fr', 'de', 'it', 'pt', 'nl'])
const SELF_CHECK = [
  'a',
  'B',
  'a b',
  'ab',
  'a-b',
  'a_b',
  "a'b",
  'a:b',
  'a.b',
  'a1',
  'a01',
  'a2',
  'a10',
  'a 2',
  'ch',
  'h',
  'i',
  'aa',
  'z',
  '!',
  '#1',
  '~',
  '',
  ' ',
  'Zelda II',
  'Zelda 2',
  'y',
  'ij',
  'x10y',
  'x9z',
]

// Whether the fast comparison agrees with this collator; checked once, on a sample.
const asciiFastPath = (() => {
  if (!PLAIN_LATIN.has(titleCollator.resolvedOptions().locale.split('-')[0])) return false
  const folded = SELF_CHECK.map((title) => title.toLowerCase())
  return folded.every((a) =>
    folded.every((b) => Math.sign(compareAsciiTitles(a, b)) === Math.sign(titleCollator.compare(a, b))),
  )
})()

function titleComparer(titles) {
  const keys = titles.map((title) => {
    if (!asciiFastPath) return null
    const folded = quickFold(title)
    return PRINTABLE.test(folded) ? folded : null
  })
  return (a, b) => {
    const ka = keys[a]
    const kb = keys[b]
    const order = ka !== null && kb !== null ? compareAsciiTitles(ka, kb) : titleCollator.compare(titles[a], titles[b])
    return order || a - b
  }
}

let lastTitleOrder = { titles: [], order: [] }

const sameTitles = (known, games) =>
  known.titles.length === games.length && games.every((game, i) => game.title === known.titles[i])

function keepTitleOrder(games, order) {
  lastTitleOrder = { titles: games.map((game) => game.title), order }
  return lastTitleOrder
}

// The list indexes of the games in title order (stable: equal titles keep the list's order).
// Reused while every title stands at the same place, in this list or a reloaded one, so a
// favourite, a new sort key or a scan that changed no title does not compare titles again.
export function titleOrder(games) {
  if (sameTitles(lastTitleOrder, games)) return lastTitleOrder
  const titles = games.map((game) => String(game.title ?? ''))
  const order = titles.map((_, i) => i)
  order.sort(titleComparer(titles))
  return keepTitleOrder(games, order)
}

// Runs of this many games are sorted in one go; the merges between them pause as often.
const SLICE = 2048

// Prepares `titleOrder` of a new list without holding the page: the titles are sorted in runs
// and merged, pausing whenever a slice of work has taken `budgetMs`, so frames keep coming
// while a big library is sorted. Resolves once `titleOrder(games)` is ready.
export async function prepareTitleOrder(games, budgetMs) {
  if (sameTitles(lastTitleOrder, games)) return
  const pause = slices(budgetMs)
  const titles = games.map((game) => String(game.title ?? ''))
  const compare = titleComparer(titles)
  let from = titles.map((_, i) => i)
  for (let start = 0; start < from.length; start += SLICE) {
    const run = from.slice(start, start + SLICE).sort(compare)
    for (let i = 0; i < run.length; i += 1) from[start + i] = run[i]
    await pause()
  }
  let to = new Array(from.length)
  for (let width = SLICE; width < from.length; width *= 2) {
    for (let low = 0; low < from.length; low += 2 * width) {
      const middle = Math.min(low + width, from.length)
      const high = Math.min(low + 2 * width, from.length)
      for (let i = low, j = middle, k = low; k < high; k += 1) {
        to[k] = i < middle && (j >= high || compare(from[i], from[j]) <= 0) ? from[i++] : from[j++]
        if ((k & (SLICE - 1)) === 0) await pause()
      }
    }
    ;[from, to] = [to, from]
  }
  keepTitleOrder(games, from)
}

// The games sorted by the sort key; ties (and every unknown key) fall back to title order.
export function sortGames(games, sortKey) {
  const { order } = titleOrder(games)
  const count = games.length
  const field = SORT_FIELDS[sortKey]
  if (!field) return inTitleOrder(games, order)
  const sorted = new Array(count)
  // A counting sort: each game's value is given its place among the distinct values, largest
  // first, and the games are dealt into those places in title order, so ties stay in title
  // order. No comparison function runs, which a big library would call a million times.
  const values = new Float64Array(count)
  for (let i = 0; i < count; i += 1) values[i] = Number(games[i][field]) || 0
  const distinct = uniqueSorted(values)
  const places = new Int32Array(count)
  const starts = new Int32Array(distinct.length + 1)
  for (let i = 0; i < count; i += 1) {
    places[i] = distinct.length - 1 - placeOf(distinct, values[i])
    starts[places[i] + 1] += 1
  }
  for (let place = 1; place <= distinct.length; place += 1) starts[place] += starts[place - 1]
  for (let rank = 0; rank < count; rank += 1) {
    const index = order[rank]
    sorted[starts[places[index]]++] = games[index]
  }
  return sorted
}

// The last list put in title order, kept while it and its order are the same: going back to
// the title sort, or a letter index over it, then costs nothing.
let lastInTitleOrder = { games: null, order: null, sorted: [] }

function inTitleOrder(games, order) {
  const last = lastInTitleOrder
  if (last.games === games && last.order === order) return last.sorted
  const sorted = new Array(games.length)
  for (let rank = 0; rank < games.length; rank += 1) sorted[rank] = games[order[rank]]
  lastInTitleOrder = { games, order, sorted }
  return sorted
}

// The distinct values, ascending.
function uniqueSorted(values) {
  const sorted = values.slice().sort()
  let length = 0
  for (let i = 0; i < sorted.length; i += 1) if (i === 0 || sorted[i] !== sorted[i - 1]) sorted[length++] = sorted[i]
  return sorted.subarray(0, length)
}

// The index of a value known to be in the ascending list.
function placeOf(sorted, value) {
  let low = 0
  let high = sorted.length - 1
  while (low < high) {
    const middle = (low + high) >>> 1
    if (sorted[middle] < value) low = middle + 1
    else high = middle
  }
  return low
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
  return filterWithTexts(games, null, filters).games
}

// As filterGames, with `texts` (the games' search texts, side by side, or null to look them
// up) and, when there were words to search, the texts of the games kept (else null). A search
// through a big library then reads an array of strings instead of every record.
export function filterWithTexts(games, texts, filters) {
  const system = filters.system && filters.system !== 'all' ? filters.system : null
  const tag = filters.tag ? String(filters.tag).toLowerCase() : null
  const minRating = Number(filters.minRating) || 0
  const favoritesOnly = Boolean(filters.favoritesOnly)
  const missingOnly = Boolean(filters.missingOnly)
  const words = searchWords(filters.search)
  const byField = system !== null || favoritesOnly || missingOnly || tag !== null || minRating > 0
  if (!byField && words.length === 0) return { games, texts: null }
  const kept = []
  const keptTexts = words.length > 0 ? [] : null
  for (let i = 0; i < games.length; i += 1) {
    const game = games[i]
    if (
      byField &&
      !(
        (system === null || game.system === system) &&
        (!favoritesOnly || game.favorite) &&
        (!missingOnly || game.missing) &&
        (tag === null || (Array.isArray(game.tags) && game.tags.some((t) => String(t).toLowerCase() === tag))) &&
        (minRating === 0 || (Number(game.rating) || 0) >= minRating)
      )
    )
      continue
    if (keptTexts !== null) {
      const text = texts === null ? searchText(game) : texts[i]
      if (!containsAll(text, words)) continue
      keptTexts.push(text)
    }
    kept.push(game)
  }
  return { games: kept, texts: keptTexts }
}

// --- sections ---------------------------------------------------------------------------------

// The first SECTION_SIZE games that `keep` accepts, by `field`, largest first; ties keep the
// list's order. A selection in one pass rather than a filter and a sort, since the candidates
// may be the whole library.
function newestFirst(games, field, keep) {
  const top = []
  const values = []
  for (let i = 0; i < games.length; i += 1) {
    const game = games[i]
    const value = Number(game[field]) || 0
    if (top.length === SECTION_SIZE && value <= values[SECTION_SIZE - 1]) continue
    if (!keep(game)) continue
    let at = Math.min(top.length, SECTION_SIZE - 1)
    while (at > 0 && values[at - 1] < value) {
      top[at] = top[at - 1]
      values[at] = values[at - 1]
      at -= 1
    }
    top[at] = game
    values[at] = value
  }
  return top
}

const inSystem = (system) => (system && system !== 'all' ? (game) => game.system === system : () => true)

// Games of the system, played at least once and present, most recently played first.
export function continueCandidates(games, system) {
  const ofSystem = inSystem(system)
  return newestFirst(games, 'last_played', (game) => ofSystem(game) && Number(game.last_played) > 0 && !game.missing)
}

// Present games of the system, newest first; none while the whole library holds 12 or fewer.
export function recentlyAddedCandidates(games, system) {
  if (games.length <= RECENT_MIN_LIBRARY) return []
  const ofSystem = inSystem(system)
  return newestFirst(games, 'added_at', (game) => ofSystem(game) && !game.missing)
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

let lastLetters = { games: null, letters: [] }

// Distinct letters in order of first occurrence, each with its first game. The index of the
// same list (the library in title order, shown again) is kept.
export function letterIndex(games) {
  if (lastLetters.games === games) return lastLetters.letters
  lastLetters = { games, letters: lettersOf(games) }
  return lastLetters.letters
}

function lettersOf(games) {
  const letters = new Map()
  for (const game of games) {
    const letter = cachedLetter(game)
    if (letters.has(letter)) continue
    letters.set(letter, game)
    if (letters.size === ALL_LETTERS) break // no letter is left to occur first
  }
  return [...letters].map(([letter, game]) => ({ letter, game }))
}

// Tags as first spelt, without repeats ignoring case, in locale order.
export function libraryTags(games) {
  const seen = new Map()
  for (const game of games) {
    if (!Array.isArray(game.tags) || game.tags.length === 0) continue
    for (const tag of game.tags) {
      const key = String(tag).toLowerCase()
      if (!seen.has(key)) seen.set(key, String(tag))
    }
  }
  return [...seen.values()].sort((a, b) => a.localeCompare(b))
}

// Distinct systems in order of first occurrence.
export function systemsOf(games) {
  const systems = new Set()
  for (let i = 0; i < games.length; i += 1) systems.add(games[i].system)
  return [...systems]
}

export function pickRandom(games, random = Math.random) {
  const present = games.filter((game) => !game.missing)
  return present.length === 0 ? null : present[Math.floor(random() * present.length)]
}
