// The bridge's page side: the shell's answer is one JSON text, a long value is read once,
// packed, from the path the answer names, and every failure arrives as a plain-text rejection.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { localeState } from '../src/i18n/index.js'
import { packList, packPieces } from './packing.js'

let reply = null
// The window's shell rejects with an Error whose message is the envelope; stand-ins resolve.
window.webkit = {
  messageHandlers: {
    kestrova: {
      postMessage: vi.fn(async () => {
        if (reply instanceof Error || reply instanceof DOMException) throw reply
        return reply
      }),
    },
  },
}
const { adoptAnswer, invoke } = await import('../src/shell/ipc.js')

const games = [{ id: 1, title: 'Été' }]
const served = (body, ok = true) => vi.fn(async () => ({ ok, arrayBuffer: async () => packPieces([body]).buffer }))

describe('invoke', () => {
  // [case, the shell's reply, what fetch does, resolved value or rejection text]
  const CASES = [
    ['a value in the text', JSON.stringify({ ok: true, value: games }), null, { value: games }],
    ['no value', '{"ok":true}', null, { value: null }],
    [
      'a rejection keeps its text',
      JSON.stringify({ ok: false, error: 'Jeu introuvable' }),
      null,
      { error: 'Jeu introuvable' },
    ],
    [
      "the shell's value, in its error reply",
      new Error(JSON.stringify({ ok: true, value: games })),
      null,
      { value: games },
    ],
    [
      "the shell's rejection, in its error reply",
      new Error(JSON.stringify({ ok: false, error: 'Jeu introuvable' })),
      null,
      { error: 'Jeu introuvable' },
    ],
    [
      "a rejection of WebKit's own",
      new DOMException('', 'InvalidAccessError'),
      null,
      { error: 'Réponse vide du pont de commandes' },
    ],
    [
      "a rejection of WebKit's own, with its message",
      new Error('The message handler was removed'),
      null,
      { error: 'The message handler was removed' },
    ],
    ['a rejection whose message is JSON but no envelope', new Error('42'), null, { error: '42' }],
    ['a call the shell dropped', undefined, null, { error: 'Réponse vide du pont de commandes' }],
    [
      'a parked value is read from its path',
      '{"ok":true,"at":"/answer/ab12"}',
      served(JSON.stringify(games)),
      { value: games, read: '/answer/ab12' },
    ],
    [
      'a parked list, parsed piece by piece',
      '{"ok":true,"at":"/answer/cd34","list":true}',
      vi.fn(async () => ({ ok: true, arrayBuffer: async () => packList([...games, ...games], 1).buffer })),
      { value: [...games, ...games] },
    ],
    [
      'a parked value that does not unpack',
      '{"ok":true,"at":"/answer/ab12"}',
      vi.fn(async () => ({ ok: true, arrayBuffer: async () => new ArrayBuffer(3) })),
      { error: 'Réponse illisible du pont de commandes' },
    ],
    [
      'a parked value already read',
      '{"ok":true,"at":"/answer/ab12"}',
      served('null', false),
      { error: 'Réponse perdue par le pont de commandes' },
    ],
    [
      'a parked value that cannot be fetched',
      '{"ok":true,"at":"/answer/ab12"}',
      vi.fn(async () => {
        throw new TypeError('Load failed')
      }),
      { error: 'Réponse perdue par le pont de commandes' },
    ],
  ]
  it.each(CASES)('%s', async (_, answer, fetcher, expected) => {
    reply = answer
    globalThis.fetch = fetcher ?? vi.fn()
    const outcome = invoke('list_games')
    if ('error' in expected) await expect(outcome).rejects.toBe(expected.error)
    else await expect(outcome).resolves.toEqual(expected.value)
    if (expected.read) expect(globalThis.fetch).toHaveBeenCalledWith(expected.read)
    if (!fetcher) expect(globalThis.fetch).not.toHaveBeenCalled()
  })
})

describe('a long answer asked again', () => {
  const sent = () => JSON.parse(window.webkit.messageHandlers.kestrova.postMessage.mock.lastCall[0])

  it('names the digest it holds and keeps its value when the shell finds the text unchanged', async () => {
    reply = '{"ok":true,"at":"/answer/1","digest":"d1"}'
    globalThis.fetch = served(JSON.stringify(games))
    const first = await invoke('list_games', { page: 1 })
    expect(sent()).toEqual({ cmd: 'list_games', args: { page: 1 } })

    reply = '{"ok":true,"same":true}'
    globalThis.fetch = vi.fn()
    expect(await invoke('list_games', { page: 1 })).toBe(first)
    expect(sent()).toEqual({ cmd: 'list_games', args: { page: 1 }, known: 'd1' })
    expect(globalThis.fetch).not.toHaveBeenCalled()

    // Another call, or other arguments, has nothing to name.
    reply = '{"ok":true,"value":[]}'
    await invoke('list_games', { page: 2 })
    expect(sent()).toEqual({ cmd: 'list_games', args: { page: 2 } })

    // A new text replaces the held one and its digest.
    reply = '{"ok":true,"at":"/answer/2","digest":"d2"}'
    globalThis.fetch = served(JSON.stringify([{ id: 2 }]))
    const second = await invoke('list_games', { page: 1 })
    expect(sent().known).toBe('d1')
    reply = '{"ok":true,"same":true}'
    expect(await invoke('list_games', { page: 1 })).toBe(second)
    expect(sent().known).toBe('d2')
  })

  it('gives the value its caller kept in place of the answer', async () => {
    reply = '{"ok":true,"at":"/answer/3","digest":"d3"}'
    globalThis.fetch = served(JSON.stringify(games))
    const answer = await invoke('list_systems')
    const kept = [...answer]
    adoptAnswer(answer, kept)
    reply = '{"ok":true,"same":true}'
    expect(await invoke('list_systems')).toBe(kept)
    expect(sent().known).toBe('d3')
  })
})

// The bridge's own failures are the page's words, not the backend's: they follow the language.
describe("the bridge's own failures", () => {
  const bridge = window.webkit
  afterEach(() => {
    window.webkit = bridge
    localeState.locale = 'fr'
  })

  // [case, the shell's reply (none: no bridge), what fetch does, French text, English text]
  it.each([
    ['no bridge', null, null, 'Pont de commandes indisponible', 'Command bridge unavailable'],
    [
      'a call the shell dropped',
      undefined,
      null,
      'Réponse vide du pont de commandes',
      'Empty answer from the command bridge',
    ],
    [
      'a parked value that does not unpack',
      '{"ok":true,"at":"/answer/ab12"}',
      () => vi.fn(async () => ({ ok: true, arrayBuffer: async () => new ArrayBuffer(3) })),
      'Réponse illisible du pont de commandes',
      'Unreadable answer from the command bridge',
    ],
    [
      'a parked value already read',
      '{"ok":true,"at":"/answer/ab12"}',
      () => served('null', false),
      'Réponse perdue par le pont de commandes',
      'Answer lost by the command bridge',
    ],
  ])('%s', async (_, answer, fetcher, french, english) => {
    if (answer === null) window.webkit = undefined
    reply = answer
    for (const [locale, expected] of [
      ['fr', french],
      ['en', english],
    ]) {
      localeState.locale = locale
      globalThis.fetch = fetcher ? fetcher() : vi.fn()
      await expect(invoke('list_games')).rejects.toBe(expected)
    }
  })
})
