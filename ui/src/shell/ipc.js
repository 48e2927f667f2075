// The page's side of the window's command bridge. A call goes to the shell as one JSON text
// over the WebKit message handler "kestrova"; the shell answers with an envelope
// {ok, value} or {ok: false, error}, and a rejection carries the backend's text unchanged.
// The shell reaches the page only through `deliver`, with the payload already a JSON value.

const callbacks = new Map()
let nextCallbackId = 1

function bridge() {
  return window.webkit?.messageHandlers?.kestrova
}

export async function invoke(cmd, args = {}) {
  const handler = bridge()
  if (!handler) throw 'Pont de commandes indisponible'
  const reply = await handler.postMessage(JSON.stringify({ cmd, args }))
  if (reply && reply.ok) return reply.value ?? null
  throw reply ? String(reply.error) : 'Réponse vide du pont de commandes'
}

// Registers a function the shell may call back later (events, progress channels).
export function registerCallback(fn) {
  const id = nextCallbackId++
  callbacks.set(id, fn)
  return id
}

export function unregisterCallback(id) {
  callbacks.delete(id)
}

function deliver(id, message) {
  const fn = callbacks.get(id)
  if (fn) fn(message)
}

Object.defineProperty(window, '__KESTROVA_IPC__', {
  value: Object.freeze({ deliver, invoke, registerCallback }),
  configurable: false,
  writable: false,
})

// The URL under which the shell's "asset" scheme serves a local file.
export function convertFileSrc(path) {
  return 'asset://localhost/' + encodeURIComponent(path)
}
