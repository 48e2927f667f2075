// A control's first second in front of the user: what a press put under the pointer or the
// focus takes no press until the user had a moment to see it, as a browser's install prompt
// enables its button only after a delay. Whatever made it come there counts — a button whose
// label changed ("Jouer" turned into "Arrêter", "Restaurer" into "Confirmer"), a sheet opened
// over a card, the card behind a sheet that closed, the next row slid up into a removed one's
// place, the control the program gave the focus to within a second of the press — as long as the
// user did not bring it there themselves: a pointer moved or a wheel turned, a Tab, an arrow or
// the pad's directions.
// What came under the pointer arms against the pointer's clicks, what came under the focus
// against the keys and the pad (a pointer aimed at it on purpose still clicks it), and a changed
// label against both. While it arms, a control looks unavailable (aria-disabled, and style.css
// fills it in over its second); a press on it then is refused and starts its second again.

import { pageNow } from './inputClock.js'
import { isField, isPressable, pressedControl } from './pressTarget.js'

export const ARMING_MS = 1000

export const BY_POINTER = 'pointer'
export const BY_KEYS = 'keys'
const BOTH = [BY_POINTER, BY_KEYS]

// Per control: until when it arms against each way of pressing (on the page's clock) and the
// timer that ends its look.
const armings = new WeakMap()

// The pointer where the page last heard it rest, the control there, whether a press came since
// it last moved (what then comes under it is that press's doing), and whether the user has held
// a button down (the focus it gives is theirs).
let pointer = null
let underPointer = null
let pressedSincePointerMoved = false
let pointerHeld = false
// A press came since the user last moved the focus, and when the page handled the latest one:
// a focus the program moves within a second of it is that press's doing.
let pressedSinceFocusMoved = false
let lastPressHandledAt = -Infinity

// Whether a press made `by` the pointer or the keys at `at` (on the page's clock) finds the
// control arming.
export function isArming(control, at, by) {
  return at < (armings.get(control)?.until[by] ?? -Infinity)
}

function showArming(control, shown) {
  if (!isPressable(control)) return
  if (shown) {
    // Another value, another animation of the same fill: it starts again from empty.
    control.setAttribute('data-arming', control.getAttribute('data-arming') === 'again' ? 'anew' : 'again')
    control.setAttribute('aria-disabled', 'true')
    return
  }
  control.removeAttribute('data-arming')
  if (control.getAttribute('aria-busy') !== 'true') control.removeAttribute('aria-disabled')
}

// Arms `control` for a second from `from` (on the page's clock) against presses made `by` the
// pointer, the keys or both, or again when it already arms.
export function arm(control, { from = pageNow(), by = BOTH } = {}) {
  if (isField(control)) return
  const arming = armings.get(control) ?? { until: {}, timer: null }
  for (const way of [by].flat()) arming.until[way] = Math.max(arming.until[way] ?? -Infinity, from + ARMING_MS)
  clearTimeout(arming.timer)
  const last = Math.max(...Object.values(arming.until))
  // The times stay: a press the page handles late is judged by when it was made.
  arming.timer = setTimeout(() => showArming(control, false), Math.max(0, last - pageNow()))
  armings.set(control, arming)
  showArming(control, true)
}

// --- what came under the pointer --------------------------------------------------------------

function controlAt(point) {
  const element = document.elementFromPoint?.(point.x, point.y)
  return element ? pressedControl(element) : null
}

let lookPending = false

// Once the page is drawn again: the control under a pointer that did not move, armed when it
// came there after a press.
function lookUnderPointer() {
  lookPending = false
  if (!pointer) return
  const control = controlAt(pointer)
  if (control === underPointer) return
  underPointer = control
  if (control && pressedSincePointerMoved) arm(control, { by: BY_POINTER })
}

function lookSoon() {
  if (lookPending || !pointer) return
  lookPending = true
  requestAnimationFrame(lookUnderPointer)
}

// How far the pointer may shake during a burst and still rest where it pressed, in CSS pixels.
const STILL_DISTANCE = 8

function pointerMoved(event) {
  // A browser sends a move of its own after a redraw, at the same place; a hand clicking on
  // shakes a little.
  const shaken = pointer && Math.hypot(event.clientX - pointer.x, event.clientY - pointer.y) <= STILL_DISTANCE
  if (shaken && pressedSincePointerMoved) return
  pointer = { x: event.clientX, y: event.clientY }
  underPointer = event.target instanceof Element ? pressedControl(event.target) : null
  pressedSincePointerMoved = false
}

function pointerLeft(event) {
  if (event.relatedTarget === null) pointer = null
}

function pointerDown() {
  pointerHeld = true
}

// The click comes after the button goes up, and a label's click gives its control the focus.
function pointerUp() {
  setTimeout(() => (pointerHeld = false))
}

// --- what came under the focus ----------------------------------------------------------------

function focusCame(event) {
  const control = event.target
  if (pointerHeld || !pressedSinceFocusMoved || !(control instanceof Element)) return
  if (pageNow() - lastPressHandledAt > ARMING_MS) return
  if (isPressable(control)) arm(control, { by: BY_KEYS })
}

// --- the gate's news --------------------------------------------------------------------------

// A press is about to be judged: a pointer's lands where the pointer now rests. A control found
// there that the page has not yet drawn in place of the last one came since the last press too.
export function notePress(control, event) {
  if (event.type === 'click' && event.detail > 0) {
    const still = pointer && Math.hypot(event.clientX - pointer.x, event.clientY - pointer.y) <= STILL_DISTANCE
    const fresh = still && pressedSincePointerMoved && control !== underPointer
    if (fresh && !isArming(control, pageNow(), BY_POINTER)) arm(control, { by: BY_POINTER })
    pointer = { x: event.clientX, y: event.clientY }
    underPointer = control
  }
  pressedSincePointerMoved = true
  pressedSinceFocusMoved = true
  lastPressHandledAt = pageNow()
}

// The user did something else than pressing (Tab, the arrows, the pad's directions, typing):
// what then comes under the focus or a still pointer (a list scrolled to the new focus) is their
// own doing.
export function noteUserMove() {
  pressedSinceFocusMoved = false
  pressedSincePointerMoved = false
}

export function installArming() {
  window.addEventListener('mousemove', pointerMoved, { capture: true, passive: true })
  document.addEventListener('mouseout', pointerLeft, { capture: true, passive: true })
  window.addEventListener('mousedown', pointerDown, true)
  window.addEventListener('mouseup', pointerUp, true)
  window.addEventListener('wheel', () => (pressedSincePointerMoved = false), { capture: true, passive: true })
  window.addEventListener('focusin', focusCame, true)
  // What can bring another control under a still pointer: the page changed, scrolled, moved.
  for (const type of ['scroll', 'transitionend', 'animationend', 'resize'])
    window.addEventListener(type, lookSoon, { capture: true, passive: true })
  new MutationObserver(lookSoon).observe(document.documentElement, {
    childList: true,
    subtree: true,
    attributes: true,
    characterData: true,
  })
}
