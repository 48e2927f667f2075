// Keyboard focus for overlays (the game sheet, the palette, the dialogs). `v-modal-focus` on an
// overlay's box remembers what had the focus when the box appeared and gives it back when the
// box goes, unless something else took the focus meanwhile. With the modifier `trap`, the box
// also takes the focus itself, keeps it when pressed where nothing takes it, keeps Tab and
// Shift+Tab among its own controls, and is named by `topOverlay` while it is the last one shown.
// The value, when given, is a function naming a stand-in for an opener that is no longer in the
// page (a card redrawn while the overlay was open); without one, or when none comes, the page's
// start takes the focus.

import { focusLost, focusables, returnFocus } from './keepFocus.js'

// Tab from the last control goes to the first, Shift+Tab from the first to the last. A focus on
// the box itself (a sheet that takes the focus to be read from its top) or outside it comes
// back in at the first control, or the last with Shift: the browser would go on from the box
// to whatever precedes it in the page.
export function keepTabInside(box, event) {
  // WebKitGTK names Shift+Tab's key "Unidentified" (GTK's ISO_Left_Tab): the key's place tells.
  if (event.key !== 'Tab' && event.code !== 'Tab') return
  const inside = focusables(box)
  if (inside.length === 0) {
    event.preventDefault()
    return
  }
  const first = inside[0]
  const last = inside[inside.length - 1]
  const current = document.activeElement
  if (current === box || !box.contains(current)) {
    event.preventDefault()
    ;(event.shiftKey ? last : first).focus()
  } else if (event.shiftKey && current === first) {
    event.preventDefault()
    last.focus()
  } else if (!event.shiftKey && current === last) {
    event.preventDefault()
    first.focus()
  }
}

// What the browser gives the focus to when it is pressed: a control, a label (its control), or
// an element made focusable, such as a sheet that takes the focus to be read from its top.
const TAKES_FOCUS = 'button, [href], input, select, textarea, label, [tabindex], [contenteditable]'

// A press on a box's text or empty space (below a palette's last entry, beside a help's lines)
// would move the focus to the page's body, out of the overlay: its keys (Escape, the palette's
// arrows, a "?" typed in its field) would reach the page behind instead. The focus stays where
// it was, inside the box.
function keepFocusOnPress(event) {
  const box = event.currentTarget
  const taker = event.target instanceof Element ? event.target.closest(TAKES_FOCUS) : null
  if (taker && box.contains(taker)) return
  event.preventDefault()
}

const state = new WeakMap()
// Boxes that hold Tab, the last shown on top: only that one keeps it.
const traps = []

// The open overlay on top, which owns every input (the keyboard's Tab here, the pad's moves and
// buttons in the pad's loop), or null when none is open. A box already taken out of the page
// (its unmounted hook comes a moment later, after the page's own watchers) owns nothing: the
// one below it does.
export function topOverlay() {
  return traps.filter((box) => box.isConnected).at(-1) ?? null
}

function onTrappedKey(event) {
  const top = topOverlay()
  if (top) keepTabInside(top, event)
}

export const vModalFocus = {
  mounted(box, binding) {
    state.set(box, { opener: document.activeElement, fallback: binding.value })
    if (!binding.modifiers.trap) return
    if (traps.length === 0) document.addEventListener('keydown', onTrappedKey, true)
    traps.push(box)
    box.addEventListener('mousedown', keepFocusOnPress)
    ;(focusables(box)[0] ?? box).focus({ preventScroll: true })
  },
  updated(box, binding) {
    const entry = state.get(box)
    if (entry) entry.fallback = binding.value
  },
  unmounted(box) {
    const entry = state.get(box)
    state.delete(box)
    const trapped = traps.indexOf(box)
    if (trapped >= 0) {
      traps.splice(trapped, 1)
      if (traps.length === 0) document.removeEventListener('keydown', onTrappedKey, true)
    }
    // The focus fell to the page's body (its holder was removed), or stays in the closed box.
    if (!entry || !focusLost(box)) return
    returnFocus(entry.opener, entry.fallback)
  },
}
