// The keyboard's focus rules, for the pages, the lists, the sheet and the overlays alike: what
// can take the focus, when it was lost, and where it goes next.
// Where the focus goes when the control holding it goes away: a button replaced, a row removed,
// a page changed. The browser would leave it on the page's body, where nothing shows it, the
// next Tab starts from the top and the gamepad starts over. An action that removes its own
// control names what should take the focus; if the focus was lost by the time the page is drawn
// again, that control gets it, else the page's start.
import { nextTick } from 'vue'

const CONTROLS = 'button, [href], input, select, textarea'
const FOCUSABLE = `${CONTROLS}, [tabindex]:not([tabindex="-1"])`

// The focus is nowhere the user can see: on the body, on an element no longer in the page, or
// inside `leaving`, a box on its way out that takes it along.
export function focusLost(leaving = null) {
  const current = document.activeElement
  return !current || current === document.body || !current.isConnected || Boolean(leaving?.contains(current))
}

// An element that can take the focus now: in the page, enabled and shown.
export function usable(element) {
  return Boolean(element?.isConnected) && !element.disabled && element.getClientRects().length > 0
}

// The controls of `box` that Tab and the pad's moves go through, in the page's order.
export function focusables(box) {
  return [...box.querySelectorAll(FOCUSABLE)].filter(usable)
}

// The shown page's start: its heading, which names the page to whoever arrives on it and is
// there at once, before the page's own data has come; the next Tab goes on to its controls.
export function pageStart() {
  const main = document.querySelector('main')
  const heading = main?.querySelector('h1, h2')
  if (usable(heading)) {
    if (!heading.hasAttribute('tabindex')) heading.setAttribute('tabindex', '-1')
    return heading
  }
  return [...(main?.querySelectorAll(CONTROLS) ?? [])].find(usable) ?? null
}

// Focuses the element and brings it into view, scrolling no more than needed.
export function giveFocus(element) {
  element.focus({ preventScroll: true })
  element.scrollIntoView?.({ block: 'nearest', inline: 'nearest' }) // absent where nothing is laid out
}

// Once the page is drawn again, and only if the focus was lost meanwhile: the first of the
// candidates (elements, or functions giving one) that is still shown and enabled, else the
// page's start.
export async function focusAfterRender(...candidates) {
  await nextTick()
  if (!focusLost()) return
  const target = candidates.map((candidate) => (typeof candidate === 'function' ? candidate() : candidate)).find(usable)
  const chosen = target ?? pageStart()
  if (chosen) giveFocus(chosen)
}

// Where the focus goes back to when an overlay that took it closes: the opener, while it is
// still in the page, else the stand-in `standIn` names (a card redrawn while the overlay was
// open), else the page's start. Brought into view: the page behind may have scrolled, or the
// list been redrawn, while the overlay was open.
export function returnFocus(opener, standIn) {
  const target = opener?.isConnected && opener !== document.body ? opener : standIn?.()
  if (target) giveFocus(target)
  else focusWhenDrawn(standIn, standIn ? REDRAW_FRAMES : 1)
}

// A list redrawn while the overlay closed may draw the stand-in only a few frames later: it gets
// the focus when it comes, as long as nothing else has taken the focus meanwhile. When it never
// comes (the page changed behind the overlay, taking the card with it), the page's start does.
const REDRAW_FRAMES = 30

function focusWhenDrawn(standIn, frames) {
  requestAnimationFrame(() => {
    if (!focusLost()) return
    const target = standIn?.() ?? (frames > 1 ? null : pageStart())
    if (target) giveFocus(target)
    else if (frames > 1) focusWhenDrawn(standIn, frames - 1)
  })
}

// The control of the next row of a list, or of the previous one when the row is the last, at
// the same place from the row's end: what takes the focus when `control`'s row is removed.
// Read before the removal, while the row is still there.
export function neighbourRowControls(control, rowSelector) {
  const row = control?.closest(rowSelector)
  if (!row) return []
  const rows = [...row.parentElement.children].filter((each) => each.matches(rowSelector))
  const controls = (each) => [...(each?.querySelectorAll('button') ?? [])]
  const fromEnd = controls(row).length - controls(row).indexOf(control)
  const at = rows.indexOf(row)
  return [rows[at + 1], rows[at - 1]].map((each) => controls(each).at(-fromEnd) ?? null).filter(Boolean)
}

// The cards beside `card` in its list, as they take its place when it goes: the next, then the
// previous (for the last).
export function cardsBeside(card) {
  return [card?.nextElementSibling, card?.previousElementSibling].filter((other) => other?.dataset?.game)
}
