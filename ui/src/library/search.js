// The library's search match, shared by the Library page and the command palette: every word
// of the search must occur in the game's title, serial, path, tags, developer or genres,
// ignoring case and accents.

// NFD, combining marks U+0300–U+036F removed, lower case.
export function fold(text) {
  return String(text ?? '')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
}

function gameText(game) {
  const tags = Array.isArray(game.tags) ? game.tags.join(' ') : ''
  return fold([game.title ?? '', game.game_id ?? '', game.path ?? '', tags, game.developer ?? '', game.genres ?? ''].join(' '))
}

export function matchesSearch(game, search) {
  const query = fold(search).trim()
  if (!query) return true
  const text = gameText(game)
  return query.split(/\s+/).every((word) => text.includes(word))
}
