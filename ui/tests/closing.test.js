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
  field.addEventListener('blur', () => invoke('save_settings', { settings: { sdl_mappings: field.value } }).catch(() => {}))
  field.focus()
  field.value = 'abc123'

  let closed = false
  const closing = beforeWindowCloses().then(() => (closed = true))
  await settle()
  expect(JSON.parse(postMessage.mock.lastCall[0])).toEqual({ cmd: 'save_settings', args: { settings: { sdl_mappings: 'abc123' } } })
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
