// A long answer as the shell parks it: pieces of its JSON text, each compressed on its own (see
// the shell's answer packing). For a list, each piece holds whole elements without the list's
// brackets; any other text is its pieces joined. Pieces are inflated on the workers
// (pieceInflate.js), or here by the browser's own decompression when there is no worker.

export const MALFORMED = 'Réponse illisible du pont de commandes'

// Each piece's compressed bytes and the size of its text, in order.
export function splitPieces(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const pieces = []
  let at = 0
  do {
    if (at + 8 > bytes.length) throw MALFORMED
    const packed = view.getUint32(at, true)
    const size = view.getUint32(at + 4, true)
    at += 8
    if (at + packed > bytes.length) throw MALFORMED
    pieces.push({ bytes: bytes.subarray(at, at + packed), size })
    at += packed
  } while (at < bytes.length)
  return pieces
}

const decoder = new TextDecoder()

// The text of an inflated piece, which must be as long as the piece says.
export function checkedText(out, size) {
  if (out.length !== size) throw MALFORMED
  return decoder.decode(out)
}

// The elements of one piece of a list.
export function pieceRows(text) {
  return JSON.parse('[' + text + ']')
}
