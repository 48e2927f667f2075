// One press, one action. A double click is two clicks 80–250 ms apart, and a double Enter, a
// double Space or a double press of the pad's A are the same gesture: the second press must not
// act on what the first one left under the pointer or the focus — a launched game's "Arrêter", a
// confirmation, the next row of a list that lost one. Every button of the interface goes through
// one gate, which ignores a press
// - on a busy button: one whose work still runs (`v-one-press`) or that says so (`v-busy`);
// - on a button whose label changed a moment ago (`v-one-press`), as it now does something else;
// - that is the second of a gesture: it comes a moment after an accepted press, at the same
//   place — on the same button, under the pointer where the first press was, or on the button
//   the program moved the focus to — with nothing else done in between: a key that moves the
//   focus or types into a field ends the gesture.
// A busy button stays focusable (a disabled one would drop the focus to the page's body); it
// looks disabled (aria-busy, see style.css) and tells assistive technology it is unavailable.

// Long enough for the slowest double click and for the eye to see what changed.
const SETTLE_MS = 500

const CONTROLS = 'button, [role="button"]'
// How far apart the two clicks of a double click may land, in CSS pixels (a little more than the
// desktop's own setting).
const DOUBLE_CLICK_DISTANCE = 8
const NAVIGATION_KEYS = new Set(['Tab', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown'])

// Per button: its work still running, the busy flag given by `v-busy`, the label last seen and
// until when a changed label keeps presses away.
const buttons = new WeakMap()
let lastPress = null

function entryOf(button) {
  let entry = buttons.get(button)
  if (!entry) {
    entry = { action: null, working: 0, flagged: false, face: '', settleUntil: 0 }
    buttons.set(button, entry)
  }
  return entry
}

const now = () => performance.now()

// When the user pressed: the input's own time where the browser gives it on the page's clock, so
// that a page busy between the two presses of a double click does not pull them apart.
function pressedAt(event) {
  const stamp = event?.timeStamp
  const handled = now()
  return stamp > 0 && stamp <= handled ? stamp : handled
}

// What the user reads on the button: its text, or the name given to an icon-only one.
const faceOf = (button) => `${button.textContent.trim()}\n${button.getAttribute('aria-label') ?? ''}`

const isBusy = (control) => control.getAttribute('aria-busy') === 'true'

// A real pointer's click counts its clicks; Enter, Space and a script's click() (the pad's A)
// give none.
const byPointer = (event) => event.detail > 0

const samePoint = (first, event) =>
  Math.abs(event.clientX - first.x) <= DOUBLE_CLICK_DISTANCE && Math.abs(event.clientY - first.y) <= DOUBLE_CLICK_DISTANCE

// What a press was: a click (by pointer, Enter, Space or the pad's A), or a key a control reads
// itself (a card's Enter, Space or "f"). Two different keys are two intents.
const kindOf = (event) => (event.type === 'keydown' ? `key ${event.key.toLowerCase()}` : 'click')

// A gesture is one thing done twice: a double click with the pointer, a double Enter or A on the
// keys or the pad.
function secondOfGesture(control, event) {
  if (!lastPress || pressedAt(event) - lastPress.at >= SETTLE_MS || kindOf(event) !== lastPress.kind) return false
  if (control === lastPress.control) return true
  if (byPointer(event) !== lastPress.byPointer) return false
  if (lastPress.byPointer) return samePoint(lastPress.point, event)
  // The focus is on another control and the user did not move it: the first press did.
  return control === document.activeElement
}

// Whether a press on `control` may act; when it may, it becomes the gesture's first press. The
// card keys of the game grid ask this themselves, since a keydown is not a click.
export function takePress(control, event) {
  if (isBusy(control) || pressedAt(event) < (buttons.get(control)?.settleUntil ?? 0) || secondOfGesture(control, event))
    return false
  lastPress = {
    at: pressedAt(event),
    control,
    kind: kindOf(event),
    byPointer: byPointer(event),
    point: { x: event.clientX, y: event.clientY },
  }
  return true
}

// The user did something else than pressing again (chose another control with Tab, the arrows
// or the pad's directions, typed in a field): the next press is one of its own.
export function endGesture() {
  lastPress = null
}

function gateClick(event) {
  const control = event.target instanceof Element ? event.target.closest(CONTROLS) : null
  if (!control || takePress(control, event)) return
  event.preventDefault()
  event.stopImmediatePropagation()
}

// A double click's own event belongs to the control both of its clicks pressed (a card plays
// its game), not to one that came under the pointer between them.
function gateDoubleClick(event) {
  const control = event.target instanceof Element ? event.target.closest(CONTROLS) : null
  if (!control || !lastPress || lastPress.control === control) return
  event.preventDefault()
  event.stopImmediatePropagation()
}

// Enter, Space and a card's own keys on a control are presses, which the gate judges itself.
function noteOtherKeys(event) {
  const onControl = event.target instanceof Element && event.target.closest(CONTROLS)
  if (NAVIGATION_KEYS.has(event.key) || !onControl) endGesture()
}

let installed = false

// Puts every click of the page through the gate: on the window's capture phase, before any
// element hears it.
export function installOnePress() {
  if (installed) return
  installed = true
  window.addEventListener('click', gateClick, true)
  window.addEventListener('dblclick', gateDoubleClick, true)
  window.addEventListener('keydown', noteOtherKeys, true)
}

function mark(button) {
  const entry = entryOf(button)
  if (entry.working > 0 || entry.flagged) {
    button.setAttribute('aria-busy', 'true')
    button.setAttribute('aria-disabled', 'true')
  } else {
    button.removeAttribute('aria-busy')
    button.removeAttribute('aria-disabled')
  }
}

// Runs the button's action for a press the gate let through; while the promise it returns is
// pending, the button is busy.
function runAction(button, event) {
  const result = entryOf(button).action?.(event)
  if (typeof result?.then !== 'function') return
  entryOf(button).working += 1
  mark(button)
  // The rejection still reaches the page's report of unhandled ones.
  result.finally(() => {
    entryOf(button).working -= 1
    mark(button)
  })
}

// `v-one-press="action"` in place of `@click="action"` on a button that starts work or whose
// label and action change under the pointer.
export const vOnePress = {
  created(button, binding) {
    entryOf(button).action = binding.value
    button.addEventListener('click', (event) => runAction(button, event))
  },
  mounted(button) {
    entryOf(button).face = faceOf(button)
  },
  updated(button, binding) {
    const entry = entryOf(button)
    entry.action = binding.value
    const face = faceOf(button)
    if (face === entry.face) return
    entry.face = face
    entry.settleUntil = now() + SETTLE_MS
  },
}

// `v-busy="working"` on a button busy for a while that its own press does not cover (a scan
// started by the timer, an install followed from another page).
export const vBusy = {
  created(button, binding) {
    entryOf(button).flagged = Boolean(binding.value)
    mark(button)
  },
  updated(button, binding) {
    entryOf(button).flagged = Boolean(binding.value)
    mark(button)
  },
}
