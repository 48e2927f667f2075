// Before the window closes: the focused field is left, so its own handler sends what it holds,
// and the window is told only once every call sent is answered, refused ones included.
import { expect, it, vi } from 'vitest'

const pending = []
const postMessage = vi.fn(() => new Promise((resolve) => pending.push(resolve)))
window.webkit = { messageHandlers: { kestrova: { postMessage } } }
const { invoke } = await import('../src/shell/ipc.js')
const { beforeWindowCloses } = await import('../src/shell/closing.js')

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

it.each([
  ['answered', { ok: true, value: null }],
  ['refused', { ok: false, error: 'disque plein' }],
])('waits for the save the focused field sends as it is left (%s)', async (_, reply) => {
  const field = document.createElement('textarea')
  document.body.append(field)
  field.addEventListener('blur', () =>
    invoke('save_settings', { settings: { sdl_mappings: field.value } }).catch(() => {}),
  )
  field.focus()
  field.value = 'abc123'

  let closed = false
  const closing = beforeWindowCloses().then(() => (closed = true))
  await settle()
  expect(JSON.parse(postMessage.mock.lastCall[0])).toEqual({
    cmd: 'save_settings',
    args: { settings: { sdl_mappings: 'abc123' } },
  })
  expect(closed).toBe(false)
  pending.shift()(JSON.stringify(reply))
  await closing
  expect(closed).toBe(true)
  field.remove()
})

it('with no field and nothing on its way, answers at once', async () => {
  postMessage.mockClear()
  await beforeWindowCloses()
  expect(postMessage).not.toHaveBeenCalled()
})

it('does not wait for a call sent before the close, but waits for what the save leads to', async () => {
  postMessage.mockClear()
  pending.length = 0
  // An install sent earlier, still waiting on the network.
  const install = invoke('install_engine', { system: 'gba' }).catch(() => {})
  const field = document.createElement('input')
  document.body.append(field)
  // The save, once answered, reads the settings again, as the settings page does.
  field.addEventListener('blur', async () => {
    await invoke('save_settings', { settings: { igdb_client_id: field.value } }).catch(() => {})
    await invoke('get_settings').catch(() => {})
  })
  field.focus()
  field.value = 'cid'

  let closed = false
  const closing = beforeWindowCloses().then(() => (closed = true))
  await settle()
  expect(postMessage.mock.calls.map(([text]) => JSON.parse(text).cmd)).toEqual(['install_engine', 'save_settings'])
  pending[1](JSON.stringify({ ok: true, value: null }))
  await settle()
  expect(postMessage.mock.lastCall[0]).toContain('get_settings')
  expect(closed).toBe(false)
  pending[2](JSON.stringify({ ok: true, value: {} }))
  await closing
  expect(closed).toBe(true)
  // The install is answered only now, after the close had its answer.
  pending[0](JSON.stringify({ ok: false, error: 'réseau injoignable' }))
  await install
  field.remove()
})
