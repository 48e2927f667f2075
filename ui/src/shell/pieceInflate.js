// Inflates a piece of a long answer where no page waits on it (the workers), without the
// browser's streams, whose per-chunk work costs more than the inflating itself.
import { inflateSync } from 'fflate'
import { MALFORMED, checkedText } from './packedAnswer.js'

export function pieceText({ bytes, size }) {
  let out
  try {
    // One byte more than the text needs, so that a text longer than it says shows.
    out = inflateSync(bytes, { out: new Uint8Array(size + 1) })
  } catch {
    throw MALFORMED
  }
  return checkedText(out, size)
}
