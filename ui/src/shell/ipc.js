// The page's side of the window's command bridge. A call goes to the shell as one JSON text
// over the WebKit message handler "kestrova"; the shell answers with an envelope, also one JSON
// text: {ok, value}, {ok, at, digest, list} for a long value that the page reads from the path `at` of
// its own origin, {ok, same} for a long value unchanged since the page last read it, or
// {ok: false, error}, and a rejection carries the backend's text unchanged. The envelope arrives
// as the message of the Error that the handler's promise rejects with: WebKit carries that text
// as it is, where a reply value would be a script value of the window's process.
// Long answers thus cross as bytes, packed (packedAnswer.js), and are parsed here, once.
// The shell reaches the page only through `deliver`, with the payload already a JSON value.

import { readPackedAnswer } from './answerReader.js'
import { t } from '../i18n/index.js'

const callbacks = new Map()
let nextCallbackId = 1

function bridge() {
  return window.webkit?.messageHandlers?.kestrova
}

// The last long answer of each call, with the digest the shell gave its text. A call asked again
// names that digest, and the shell answers {ok, same: true} when its text has not changed: the
// page keeps the value it holds instead of reading and parsing the same text again. Only a weak
// reference is kept, so a value lives no longer than its caller keeps it; a caller that keeps
// an equal value in its place says so with `adoptAnswer`.
const longAnswers = new Map() // call text → { digest, value: WeakRef }
const answerCalls = new WeakMap() // value → its call text

function rememberAnswer(call, digest, value) {
  if (typeof digest !== 'string' || value === null || typeof value !== 'object') return
  longAnswers.set(call, { digest, value: new WeakRef(value) })
  answerCalls.set(value, call)
}

// `replacement` now stands for the long answer `original`: it holds the same values.
export function adoptAnswer(original, replacement) {
  const call = original !== null && typeof original === 'object' ? answerCalls.get(original) : undefined
  const held = call && longAnswers.get(call)
  if (held && held.value.deref() === original && replacement !== original)
    rememberAnswer(call, held.digest, replacement)
}

// The value held for this call no longer holds what its text said (it was changed in place):
// the next call names no digest and reads the text again.
export function forgetAnswer(cmd, args = {}) {
  longAnswers.delete(JSON.stringify({ cmd, args }))
}

// Calls sent whose answer has not come yet, each with its number in the order of sending, so
// that the window can wait for the saves a page sends as it goes away, and for those alone: a call
// sent before (an install waiting on the network, a scan) is not waited for.
const unanswered = new Map() // settled promise → its number
let callsSent = 0

// Also takes work that sends a call once other work is done (a save waiting for the one before
// it): the window waits for it as for a call sent now.
export function tracked(answer) {
  const settled = Promise.resolve(answer).then(
    () => unanswered.delete(settled),
    () => unanswered.delete(settled),
  )
  unanswered.set(settled, callsSent++)
  return answer
}

// The number the next call will carry: `callsAnswered` takes it to wait for the calls from here on.
export function nextCallNumber() {
  return callsSent
}

// One task of the page's event loop, after every pending promise job. A message rather than a
// timer: a hidden page's timers may be slowed down, and the window may be hidden in the tray.
function turn() {
  return new Promise((resolve) => {
    const channel = new MessageChannel()
    channel.port1.onmessage = () => {
      channel.port1.close()
      resolve()
    }
    channel.port2.postMessage(null)
  })
}

// Resolves once every call sent from number `first` on has been answered, whatever the answer,
// with the calls those answers lead to (a save, then the reading of what was saved). Each look
// comes after the page's pending work has run, so that a call sent once an answer arrives is seen.
export async function callsAnswered(first = 0) {
  for (;;) {
    await turn()
    const waiting = [...unanswered].filter(([, number]) => number >= first).map(([settled]) => settled)
    if (waiting.length === 0) return
    await Promise.all(waiting)
  }
}

export async function invoke(cmd, args = {}) {
  const handler = bridge()
  if (!handler) throw t('bridge.missing')
  const call = JSON.stringify({ cmd, args })
  const held = longAnswers.get(call)
  const heldValue = held?.value.deref()
  const message = heldValue === undefined ? call : JSON.stringify({ cmd, args, known: held.digest })
  const reply = await tracked(handler.postMessage(message).then(readEnvelope, envelopeOfRejection))
  if (reply && reply.ok) {
    if (reply.same === true && heldValue !== undefined) return heldValue
    if (typeof reply.at !== 'string') return reply.value ?? null
    const value = await readParked(reply.at, reply.list === true)
    rememberAnswer(call, reply.digest, value)
    return value
  }
  throw reply ? String(reply.error) : t('bridge.empty')
}

// A stand-in bridge in the page checks may resolve with the envelope's text or its value. The
// shell itself resolves only a call it dropped unanswered, with undefined.
function readEnvelope(reply) {
  return typeof reply === 'string' ? JSON.parse(reply) : reply
}

// The shell's envelope; a rejection of WebKit's own (the handler gone) holds none, and its
// message is the best the user can be told.
function envelopeOfRejection(error) {
  let envelope = null
  try {
    envelope = JSON.parse(error?.message)
  } catch {
    // Not the shell's text.
  }
  if (envelope !== null && typeof envelope === 'object' && 'ok' in envelope) return envelope
  return { ok: false, error: error?.message || t('bridge.empty') }
}

async function readParked(at, list) {
  let response
  try {
    response = await fetch(at)
  } catch {
    response = null
  }
  if (!response?.ok) throw t('bridge.lost')
  let bytes
  try {
    bytes = new Uint8Array(await response.arrayBuffer())
  } catch {
    throw t('bridge.lost')
  }
  try {
    return await readPackedAnswer(bytes, list)
  } catch {
    throw t('bridge.unreadable')
  }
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
