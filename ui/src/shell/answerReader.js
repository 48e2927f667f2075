// The page's side of reading a long answer: workers inflate and decode its pieces side by side,
// while the page parses them in order, a slice of work at a time. Without workers the pieces
// are unpacked here, still in slices.
import { MALFORMED, checkedText, pieceRows, splitPieces } from './packedAnswer.js'
import { slices } from '../slices.js'

// Two are enough: with both busy, parsing on the page is what the reading waits for.
const WORKERS = 2

// Made for a read and ended once no read is left, so that their heaps do not stay behind.
let workers = null
let reading = 0
let workersFail = false // a worker failed once: the pieces are read here from then on
let nextPiece = 1
const pending = new Map() // piece id → the function its outcome goes to, with the worker that has it

function settle(id, outcome) {
  const waiting = pending.get(id)
  pending.delete(id)
  waiting?.(outcome)
}

function startWorkers() {
  if (workers !== null) return workers
  workers = []
  if (workersFail || typeof Worker !== 'function') return workers
  try {
    for (let i = 0; i < WORKERS; i += 1) {
      const worker = new Worker(new URL('./answerWorker.js', import.meta.url), { type: 'module' })
      worker.onmessage = ({ data }) => settle(data.id, data)
      // A worker that fails takes no more pieces; those it held are read here.
      worker.onerror = () => {
        workersFail = true
        workers = workers?.filter((other) => other !== worker) ?? null
        for (const [id, waiting] of [...pending]) if (waiting.worker === worker) settle(id, { lost: true })
      }
      workers.push(worker)
    }
  } catch {
    for (const worker of workers) worker.terminate()
    workers = []
  }
  return workers
}

// A piece's text, from a worker, or read here when there is none or it failed.
function unpackElsewhere(piece, index) {
  const live = startWorkers()
  if (live.length === 0) return Promise.resolve({ here: true })
  const worker = live[index % live.length]
  const id = nextPiece++
  // The worker gets its own copy of the piece's bytes, moved rather than cloned.
  const bytes = piece.bytes.slice().buffer
  return new Promise((resolve) => {
    const waiting = (outcome) => resolve(outcome)
    waiting.worker = worker
    pending.set(id, waiting)
    worker.postMessage({ id, bytes, size: piece.size }, [bytes])
  })
}

// Without a worker, the browser's own decompression: slower for many pieces, but it keeps the
// inflater out of the page's script, which every start would load.
async function inflateHere({ bytes, size }) {
  let out
  try {
    const stream = new Response(bytes).body.pipeThrough(new DecompressionStream('deflate-raw'))
    out = new Uint8Array(await new Response(stream).arrayBuffer())
  } catch {
    throw MALFORMED
  }
  return checkedText(out, size)
}

async function textOf(piece, unpacked) {
  const outcome = await unpacked
  if (outcome.error) throw MALFORMED
  return typeof outcome.text === 'string' ? outcome.text : inflateHere(piece)
}

// The value of a parked answer's bytes; `list` says its pieces are runs of a list's elements.
export async function readPackedAnswer(bytes, list) {
  reading += 1
  try {
    return await readPieces(splitPieces(bytes), list)
  } catch {
    throw MALFORMED
  } finally {
    reading -= 1
    if (reading === 0) stopWorkers()
  }
}

// With no read left, whatever is still pending belongs to a read that failed.
function stopWorkers() {
  for (const worker of workers ?? []) worker.terminate()
  workers = null
  pending.clear()
}

// Pieces are asked for this many ahead of the one being parsed: enough to keep the workers
// busy, few enough that the texts waiting for the page stay a small part of the answer.
const AHEAD = WORKERS * 2

async function readPieces(pieces, list) {
  const pause = slices()
  const unpacked = []
  const texts = []
  const rows = []
  for (let i = 0; i < pieces.length; i += 1) {
    for (let next = unpacked.length; next < Math.min(pieces.length, i + AHEAD + 1); next += 1)
      unpacked.push(unpackElsewhere(pieces[next], next))
    const text = await textOf(pieces[i], unpacked[i])
    unpacked[i] = null
    if (!list) {
      texts.push(text)
      continue
    }
    for (const row of pieceRows(text)) rows.push(row)
    await pause()
  }
  return list ? rows : JSON.parse(texts.join(''))
}
