// One press, one action. A double click is two clicks 80–250 ms apart, and a double Enter, a
// double Space or a double press of the pad's A are the same gesture: the second press must not
// act on what the first one left under the pointer or the focus — a launched game's "Arrêter", a
// confirmation, the next row of a list that lost one, the card behind a sheet that closed, the
// page a palette entry opened. An impatient hand goes on clicking slower than that, and a second
// later it still clicks where the first press was. Every click of the interface and every Enter a
// field or a card reads goes through one gate, which ignores a press
// - on a busy button: one whose work still runs (`v-one-press`) or that says so (`v-busy`);
// - on a control during its first second in front of the user (see arming.js): a button whose
//   label changed (`v-one-press`), as it now does something else, and any control a press put
//   under the pointer that stayed still or under the focus the user did not move — a
//   confirmation, a sheet's buttons, the row that slid up into a removed one's place, the card
//   behind a closed sheet. It looks unavailable while its second fills, and a press it ignored
//   starts its second again, so that a burst of clicks never reaches it;
// - that goes on a gesture: it comes a moment after the gesture's previous press (accepted or
//   not, so that a triple click or a third quick Enter is still the same gesture), or the display
//   counts it as the next click of a multi-click, by the same means (the pointer, or the same
//   key: a button's click made by Enter and a card's Enter are one key), at the same place — on
//   the same button, under the pointer where the first press was (whatever is there now: a card,
//   a checkbox, a backdrop's page), or on the control the program moved the focus to — with
//   nothing else done in between: a key that moves the focus or types into a field ends the
//   gesture.
// A deliberate press on a control that was already there acts: a favourite set then unset, a
// third star then a fifth, one checkbox then another.
// A key held down is one press however long it is held: its auto-repeat presses nothing.
// Times are the input's own (see inputClock.js): a page busy between two presses does not pull
// them apart.
// A busy or arming button stays focusable (a disabled one would drop the focus to the page's
// body); it looks unavailable and tells assistive technology so (aria-disabled).

import { BY_KEYS, BY_POINTER, arm, installArming, isArming, noteUserMove, notePress } from './arming.js'
import { between, installInputClock, pageTimeOf, pressTime } from './inputClock.js'
import { CONTROLS, pressedControl } from './pressTarget.js'

// Long enough for the slowest double click and for the eye to see what changed.
export const SETTLE_MS = 500
export { ARMING_MS } from './arming.js'

// How far apart the two clicks of a double click may land, in CSS pixels (a little more than the
// desktop's own setting).
const DOUBLE_CLICK_DISTANCE = 8
const NAVIGATION_KEYS = new Set([
  'Tab',
  'ArrowUp',
  'ArrowDown',
  'ArrowLeft',
  'ArrowRight',
  'Home',
  'End',
  'PageUp',
  'PageDown',
])
// The keys that press a control: a button's Enter and Space, a card's own keys, and the
// modifiers held with them (Shift+F). Any other key on a control (Escape or the pad's B closing
// a sheet) is something else done.
const PRESS_KEYS = new Set(['Enter', ' ', 'f', 'F', 'Shift', 'Control', 'Alt', 'Meta', 'AltGraph'])

// Per button: its work still running, the busy flag given by `v-busy` and the label last seen.
const buttons = new WeakMap()
// The gesture under way: its first press (what it pressed, by which means, where) and the time
// of its latest press.
let lastPress = null
// The time the pointer last clicked, whatever became of the click: a multi-click goes on a
// gesture only when the click before it was the gesture's own.
let lastClick = null
// The last key pressed, which tells what made a click that no pointer made (Enter or Space).
let lastKey = 'enter'
// The control a label's click is about to click in turn: that click is the same press.
let labelledControl = null

function entryOf(button) {
  let entry = buttons.get(button)
  if (!entry) {
    entry = { action: null, working: 0, flagged: false, face: '' }
    buttons.set(button, entry)
  }
  return entry
}

// What the user reads on the button: its text, or the name given to an icon-only one.
const faceOf = (button) => `${button.textContent.trim()}\n${button.getAttribute('aria-label') ?? ''}`

const isBusy = (control) => control.getAttribute('aria-busy') === 'true'

// A real pointer's click counts its clicks; Enter, Space and a script's click() (the pad's A)
// give none.
const byPointer = (event) => event.detail > 0

const samePoint = (first, event) =>
  Math.abs(event.clientX - first.x) <= DOUBLE_CLICK_DISTANCE &&
  Math.abs(event.clientY - first.y) <= DOUBLE_CLICK_DISTANCE

// What made a press: the pointer, or a key — read by a control itself (a card's Enter, Space or
// "f", a field's Enter) or turned into a click (a button's Enter or Space, the pad's A, which
// sends Enter). Two different keys are two intents.
function kindOf(event) {
  if (event.type === 'keydown') return `key ${event.key.toLowerCase()}`
  return byPointer(event) ? 'pointer' : `key ${lastKey}`
}

// A gesture is one thing done again and again while its presses keep coming: a double or triple
// click with the pointer, a double Enter or A on the keys or the pad. Every press after the
// first on the same button is ignored; a field or a checkbox pressed twice is the user's own
// business (a word selected, a box ticked and unticked, a text sent again).
function continuesGesture(control, event, time) {
  if (!lastPress || kindOf(event) !== lastPress.kind) return false
  // The display counts clicks with its own double-click time, which may be longer than ours.
  const multiClick = lastPress.kind === 'pointer' && event.detail > 1 && lastPress.time === lastClick
  if (!multiClick && between(lastPress.time, time) >= SETTLE_MS) return false
  if (control === lastPress.control) return control.matches(CONTROLS)
  if (lastPress.kind === 'pointer') return multiClick || samePoint(lastPress.point, event)
  // The focus is on another control and the user did not move it: the first press did.
  return control === document.activeElement
}

// Whether a press on `control` may act; when it may, it becomes the gesture's first press. The
// card keys of the game grid ask this themselves, since a keydown is not a click.
export function takePress(control, event) {
  if (event?.repeat) return false
  const time = pressTime(event)
  const continues = continuesGesture(control, event, time)
  notePress(control, event)
  if (byPointer(event)) lastClick = time
  if (continues) lastPress.time = time
  const by = byPointer(event) ? BY_POINTER : BY_KEYS
  if (isArming(control, time.at, by)) {
    arm(control, { from: time.at, by })
    return false
  }
  if (continues || isBusy(control)) return false
  lastPress = {
    time,
    control,
    kind: kindOf(event),
    point: { x: event.clientX, y: event.clientY },
  }
  return true
}

// The user did something else than pressing again (chose another control with Tab, the arrows
// or the pad's directions, typed in a field): the next press is one of its own.
export function endGesture() {
  lastPress = null
  noteUserMove()
}

const refuse = (event) => {
  event.preventDefault()
  event.stopImmediatePropagation()
}

function gateClick(event) {
  if (!(event.target instanceof Element)) return
  const control = pressedControl(event.target)
  // The click a label makes on its control belongs to the press on the label.
  if (control === labelledControl && event.target === control) {
    labelledControl = null
    return
  }
  labelledControl = null
  if (!takePress(control, event)) return refuse(event)
  if (event.target !== control && event.target.closest('label')?.control === control) labelledControl = control
}

// A double click's own event belongs to the control both of its clicks pressed (a card plays
// its game), not to one that came under the pointer between them.
function gateDoubleClick(event) {
  if (!(event.target instanceof Element) || !lastPress) return
  const control = pressedControl(event.target)
  if (lastPress.control !== control || isArming(control, pageTimeOf(event), BY_POINTER)) refuse(event)
}

// A held Enter or Space (its keydown comes again, marked as a repeat) presses nothing more;
// elsewhere it goes on typing (a textarea's lines, a field's spaces) or scrolling.
function heldPress(event) {
  const target = event.target instanceof Element ? event.target : null
  if (event.key === 'Enter') return !target?.closest('textarea, [contenteditable]')
  return event.key === ' ' && Boolean(target?.closest(CONTROLS))
}

// Enter, Space and a card's own keys on a control are presses, judged as the click they make or
// by the control itself; Enter in a field (not a textarea's new line) is a press of that field.
// Other keys end the gesture.
function noteKey(event) {
  if (event.repeat) {
    if (heldPress(event)) refuse(event)
    return
  }
  lastKey = event.key.toLowerCase()
  labelledControl = null
  const target = event.target instanceof Element ? event.target : null
  if (NAVIGATION_KEYS.has(event.key)) return endGesture()
  if (PRESS_KEYS.has(event.key) && target?.closest(CONTROLS)) return
  if (event.key === 'Enter' && target?.matches('input, select')) {
    if (!takePress(target, event)) refuse(event)
    return
  }
  endGesture()
}

let installed = false

// Puts every click of the page through the gate: on the window's capture phase, before any
// element hears it.
export function installOnePress() {
  if (installed) return
  installed = true
  window.addEventListener('click', gateClick, true)
  window.addEventListener('dblclick', gateDoubleClick, true)
  window.addEventListener('keydown', noteKey, true)
  installInputClock()
  installArming()
}

function mark(button) {
  const entry = entryOf(button)
  if (entry.working > 0 || entry.flagged) {
    button.setAttribute('aria-busy', 'true')
    button.setAttribute('aria-disabled', 'true')
  } else {
    button.removeAttribute('aria-busy')
    if (!button.hasAttribute('data-arming')) button.removeAttribute('aria-disabled')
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
    // It now does something else: a press meant for what it was must not reach it.
    arm(button)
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
