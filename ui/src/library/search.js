// The library's search match, shared by the Library page and the command palette: every word
// of the search must occur in the game's title, serial, path, tags, developer or genres,
// ignoring case and accents. Each game's folded text is made once and kept with its record,
// so both searches read the same texts.
import { afterNextFrame, slices } from '../slices.js'

// NFD, combining marks U+0300–U+036F removed, lower case.
export function fold(text) {
  return String(text ?? '')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
}

const ASCII = /^\p{ASCII}*$/u

// `fold`, skipping the decomposition for plain ASCII text, which has nothing to strip.
export function quickFold(text) {
  const value = String(text ?? '')
  return ASCII.test(value) ? value.toLowerCase() : fold(value)
}

// --- per-game search text -----------------------------------------------------------------------

// One entry per game record: the fields it was built from and the folded search text. An
// entry is rebuilt when one of its fields has changed (a rename, new tags: the store replaces
// a game's tag list rather than changing it in place). It is kept on the record itself, under
// a symbol of this module and hidden from copies: a lookup in a side table cost three times
// as much on every search through a big library. It goes with the record, so no list keeps
// the texts of games that have left the library.
const ENTRY = Symbol('search entry')

function entryOf(game) {
  let entry = game[ENTRY]
  if (
    entry === undefined ||
    entry.title !== game.title ||
    entry.gameId !== game.game_id ||
    entry.path !== game.path ||
    entry.tags !== game.tags ||
    entry.developer !== game.developer ||
    entry.genres !== game.genres
  ) {
    const tags = Array.isArray(game.tags) ? game.tags.join(' ') : ''
    entry = {
      title: game.title,
      gameId: game.game_id,
      path: game.path,
      tags: game.tags,
      developer: game.developer,
      genres: game.genres,
      text: quickFold(
        [game.title ?? '', game.game_id ?? '', game.path ?? '', tags, game.developer ?? '', game.genres ?? ''].join(
          ' ',
        ),
      ),
    }
    if (Object.hasOwn(game, ENTRY)) game[ENTRY] = entry
    else Object.defineProperty(game, ENTRY, { value: entry, writable: true })
  }
  return entry
}

// The folded text that a search is matched against.
export function searchText(game) {
  return entryOf(game).text
}

// Builds the search texts of `games` in slices of work between frames, so that the first
// keystroke in a big library finds them ready, then calls `done`. Returns a function that
// stops it.
export function warmSearchTexts(games, done = () => {}) {
  let stopped = false
  const warm = async () => {
    const pause = slices()
    await afterNextFrame()
    for (let next = 0; next < games.length; next += 1) {
      if (stopped) return
      entryOf(games[next])
      if ((next & 255) === 255) await pause()
    }
    if (!stopped) done()
  }
  warm()
  return () => {
    stopped = true
  }
}

// --- matching -------------------------------------------------------------------------------------

// The words of a search, folded; an empty list matches every game.
export function searchWords(search) {
  const query = fold(search).trim()
  return query ? query.split(/\s+/) : []
}

export function containsAll(text, words) {
  for (let w = 0; w < words.length; w += 1) if (!text.includes(words[w])) return false
  return true
}

export function matchesSearch(game, search) {
  const words = searchWords(search)
  return words.length === 0 || containsAll(searchText(game), words)
}

// The first `limit` games of the list, in its order, that match a search with words; none for
// an empty search. Stops at the limit, so a common word costs a few records, not the library.
export function firstMatches(games, search, limit) {
  const words = searchWords(search)
  const found = []
  if (words.length === 0) return found
  for (let i = 0; i < games.length && found.length < limit; i += 1) {
    if (containsAll(searchText(games[i]), words)) found.push(games[i])
  }
  return found
}
