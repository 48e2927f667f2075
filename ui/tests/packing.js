// Packs texts as the shell parks long answers: each piece's compressed size and text size, then
// its raw DEFLATE bytes.
import { deflateSync } from 'fflate'

const encoder = new TextEncoder()

export function packPieces(texts) {
  const chunks = []
  for (const text of texts) {
    const raw = encoder.encode(text)
    const packed = deflateSync(raw)
    const head = new DataView(new ArrayBuffer(8))
    head.setUint32(0, packed.length, true)
    head.setUint32(4, raw.length, true)
    chunks.push(new Uint8Array(head.buffer), packed)
  }
  const bytes = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0))
  let at = 0
  for (const chunk of chunks) {
    bytes.set(chunk, at)
    at += chunk.length
  }
  return bytes
}

// A list's records in pieces of `perPiece` whole records, as the shell cuts a list.
export function packList(records, perPiece) {
  const texts = []
  for (let i = 0; i < records.length; i += perPiece)
    texts.push(
      records
        .slice(i, i + perPiece)
        .map((r) => JSON.stringify(r))
        .join(','),
    )
  return packPieces(texts)
}
