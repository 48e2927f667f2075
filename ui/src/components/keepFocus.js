// Where the keyboard's focus goes when the control holding it goes away: a button replaced, a
// row removed, a page changed. The browser would leave it on the page's body, where nothing
// shows it, the next Tab starts from the top and the gamepad starts over. An action that
// removes its own control names what should take the focus; if the focus was lost by the time
// the page is drawn again, that control gets it, else the page's start.
import { nextTick } from 'vue'

// The focus is nowhere the user can see: on the body, or on an element no longer in the page.
export function focusLost() {
  const current = document.activeElement
  return !current || current === document.body || !current.isConnected
}

function usable(element) {
  return Boolean(element?.isConnected) && !element.disabled && element.getClientRects().length > 0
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
  return [...(main?.querySelectorAll('button, [href], input, select, textarea') ?? [])].find(usable) ?? null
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
