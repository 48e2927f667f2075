// Reading a packed long answer: pieces unpacked here or by workers, parsed in order, and every
// damaged answer refused with one text.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { packList, packPieces } from './packing.js'
import { MALFORMED } from '../src/shell/packedAnswer.js'
import { pieceText } from '../src/shell/pieceInflate.js'

const records = Array.from({ length: 23 }, (_, i) => ({
  id: i,
  title: i % 2 ? `Zéro « ${i} »` : `Quête },{"id":${i}} \\"`,
  tags: i % 3 ? ['RPG'] : [],
  notes: i === 7 ? 'ligne\nsuivante \u{1F3AE}' : null,
}))

async function freshReader() {
  vi.resetModules()
  return import('../src/shell/answerReader.js')
}

afterEach(() => {
  delete globalThis.Worker
})

describe('a packed answer read on the page', () => {
  const object = { version: '1.2.0', notes: 'Été '.repeat(50) }
  const text = JSON.stringify(object)
  // [case, bytes, list, value or rejection]
  const CASES = [
    ['a list in several pieces', packList(records, 4), true, { value: records }],
    ['a list in one piece', packList(records, 100), true, { value: records }],
    [
      'any other text, its pieces joined',
      packPieces([text.slice(0, 7), text.slice(7, 90), text.slice(90)]),
      false,
      { value: object },
    ],
    ['a piece cut short', packList(records, 4).slice(0, -3), true, { error: MALFORMED }],
    ['no piece at all', new Uint8Array(0), true, { error: MALFORMED }],
    [
      'a piece larger than it says',
      (() => {
        const b = packList(records, 100)
        new DataView(b.buffer).setUint32(4, 5, true)
        return b
      })(),
      true,
      { error: MALFORMED },
    ],
    [
      'bytes that do not inflate',
      (() => {
        const b = packList(records, 100)
        b.fill(0xff, 8)
        return b
      })(),
      true,
      { error: MALFORMED },
    ],
  ]
  it.each(CASES)('%s', async (_, bytes, list, expected) => {
    const { readPackedAnswer } = await freshReader()
    const outcome = readPackedAnswer(bytes, list)
    if ('error' in expected) await expect(outcome).rejects.toBe(expected.error)
    else await expect(outcome).resolves.toEqual(expected.value)
  })
})

// Workers that answer on a timer of their own, as the real ones do: whichever finishes first.
function fakeWorkers({ delays, failing = -1 }) {
  let made = 0
  globalThis.Worker = class {
    constructor() {
      this.number = made++
      this.pieces = 0
    }
    postMessage({ id, bytes, size }) {
      const number = this.number
      this.pieces += 1
      setTimeout(
        () => {
          if (number === failing) return this.onerror?.(new Event('error'))
          this.onmessage({ data: { id, text: pieceText({ bytes: new Uint8Array(bytes), size }) } })
        },
        delays[number % delays.length],
      )
    }
    terminate() {}
  }
}

describe('pieces unpacked by workers', () => {
  it('keeps the list in order whichever worker answers first', async () => {
    fakeWorkers({ delays: [15, 1] })
    const { readPackedAnswer } = await freshReader()
    expect(await readPackedAnswer(packList(records, 2), true)).toEqual(records)
  })

  it('reads here the pieces of a worker that failed, and gives it no more', async () => {
    fakeWorkers({ delays: [1, 1], failing: 1 })
    const { readPackedAnswer } = await freshReader()
    expect(await readPackedAnswer(packList(records, 2), true)).toEqual(records)
    expect(await readPackedAnswer(packList(records, 3), true)).toEqual(records)
  })
})
