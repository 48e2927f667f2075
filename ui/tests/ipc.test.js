// The bridge's page side: the shell's answer is one JSON text, a long value is read once from
// the path the answer names, and every failure arrives as a plain-text rejection.
import { describe, expect, it, vi } from 'vitest'

let reply = null
window.webkit = { messageHandlers: { kestrova: { postMessage: vi.fn(async () => reply) } } }
const { invoke } = await import('../src/shell/ipc.js')

const games = [{ id: 1, title: 'Été' }]
const served = (body, ok = true) => vi.fn(async () => ({ ok, json: async () => JSON.parse(body) }))

describe('invoke', () => {
  // [case, the shell's reply, what fetch does, resolved value or rejection text]
  const CASES = [
    ['a value in the text', JSON.stringify({ ok: true, value: games }), null, { value: games }],
    ['no value', '{"ok":true}', null, { value: null }],
    ['a rejection keeps its text', JSON.stringify({ ok: false, error: 'Jeu introuvable' }), null, { error: 'Jeu introuvable' }],
    ['a parked value is read from its path', '{"ok":true,"at":"/answer/ab12"}', served(JSON.stringify(games)), { value: games, read: '/answer/ab12' }],
    ['a parked value already read', '{"ok":true,"at":"/answer/ab12"}', served('null', false), { error: 'Réponse perdue par le pont de commandes' }],
    ['a parked value that cannot be fetched', '{"ok":true,"at":"/answer/ab12"}', vi.fn(async () => { throw new TypeError('Load failed') }), { error: 'Réponse perdue par le pont de commandes' }],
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
