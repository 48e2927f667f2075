// Keyboard focus for overlays (the game sheet, the palette, the dialogs). `v-modal-focus` on an
// overlay's box remembers what had the focus when the box appeared and gives it back when the
// box goes, unless something else took the focus meanwhile. With the modifier `trap`, the box
// also takes the focus itself, keeps Tab and Shift+Tab among its own controls, and is named by
// `topOverlay` while it is the last one shown.
// The value, when given, is a function naming a stand-in for an opener that is no longer in the
// page (a card redrawn while the overlay was open); without one, or when none comes, the page's
// start takes the focus.

import { giveFocus, pageStart } from './keepFocus.js'

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])'

export function focusables(box) {
  return [...box.querySelectorAll(FOCUSABLE)].filter(
    (element) => !element.disabled && element.getClientRects().length > 0,
  )
}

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

// The focus fell to the page's body (its holder was removed), or stays in the closed box.
function focusLost(box) {
  const current = document.activeElement
  return !current || current === document.body || box.contains(current)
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
    if (!entry || !focusLost(box)) return
    const target = entry.opener?.isConnected && entry.opener !== document.body ? entry.opener : entry.fallback?.()
    // Brought into view: the page behind may have scrolled, or the list been redrawn, while the
    // box was open.
    if (target) giveFocus(target)
    else focusWhenDrawn(entry.fallback, entry.fallback ? REDRAW_FRAMES : 1)
  },
}

// A list redrawn while the box closed may draw the stand-in only a few frames later: it gets the
// focus when it comes, as long as nothing else has taken the focus meanwhile. When it never
// comes (the page changed behind the box, taking the card with it), the page's start does.
const REDRAW_FRAMES = 30

function focusWhenDrawn(fallback, frames) {
  requestAnimationFrame(() => {
    const current = document.activeElement
    if (current && current !== document.body) return
    const target = fallback?.() ?? (frames > 1 ? null : pageStart())
    if (target) giveFocus(target)
    else if (frames > 1) focusWhenDrawn(fallback, frames - 1)
  })
}
