// The page's side of the window's command bridge. A call goes to the shell as one JSON text
// over the WebKit message handler "kestrova"; the shell answers with an envelope, also one JSON
// text: {ok, value}, {ok, at} for a long value that the page reads from the path `at` of its
// own origin, or {ok: false, error}, and a rejection carries the backend's text unchanged.
// Long answers thus cross as bytes and are parsed here, once.
// The shell reaches the page only through `deliver`, with the payload already a JSON value.

const callbacks = new Map()
let nextCallbackId = 1

function bridge() {
  return window.webkit?.messageHandlers?.kestrova
}

export async function invoke(cmd, args = {}) {
  const handler = bridge()
  if (!handler) throw 'Pont de commandes indisponible'
  const reply = readEnvelope(await handler.postMessage(JSON.stringify({ cmd, args })))
  if (reply && reply.ok) return typeof reply.at === 'string' ? readParked(reply.at) : reply.value ?? null
  throw reply ? String(reply.error) : 'Réponse vide du pont de commandes'
}

// The shell answers with text; a stand-in bridge in the page checks may answer with the value.
function readEnvelope(reply) {
  return typeof reply === 'string' ? JSON.parse(reply) : reply
}

async function readParked(at) {
  let response
  try {
    response = await fetch(at)
  } catch {
    response = null
  }
  if (!response?.ok) throw 'Réponse perdue par le pont de commandes'
  return response.json()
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
