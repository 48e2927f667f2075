// A reloaded library against the one shown: records whose every field is unchanged are kept as
// the same objects, so what was derived from them (search texts, sort keys, drawn cards) stays
// valid, and a reload that changed nothing keeps the very same list.

function sameValue(a, b) {
  if (a === b) return true
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false
  return true
}

// Whether two records hold the same fields with the same values (lists compared item by item).
export function sameRecord(a, b) {
  let fields = 0
  for (const key in b) {
    if (!sameValue(a[key], b[key])) return false
    fields += 1
  }
  for (const _key in a) fields -= 1
  return fields === 0
}

// `next` with each record that equals the shown record of the same id replaced by the shown
// one; `previous` itself when every record and the order are the same.
export function reuseRecords(previous, next) {
  if (!Array.isArray(previous) || previous.length === 0) return next
  let byId = null
  let unchanged = previous.length === next.length
  const merged = new Array(next.length)
  for (let i = 0; i < next.length; i += 1) {
    const record = next[i]
    let shown = previous[i]
    if (shown === undefined || shown.id !== record?.id) {
      byId ??= new Map(previous.map((game) => [game.id, game]))
      shown = byId.get(record?.id)
      unchanged = false
    }
    if (shown !== undefined && (shown === record || sameRecord(shown, record))) merged[i] = shown
    else {
      merged[i] = record
      unchanged = false
    }
  }
  return unchanged ? previous : merged
}
