// What a press lands on, for the press gate and for what it watches.

export const CONTROLS = 'button, [role="button"]'
const FIELDS = 'input, select, textarea'
const CHECKABLE = 'input[type="checkbox"], input[type="radio"]'

// What a click presses: a button, the control its label names, a field, or else the element
// itself (a sheet's backdrop, a palette's entry).
export function pressedControl(target) {
  const label = target.closest('label')
  return target.closest(CONTROLS) ?? label?.control ?? target.closest(FIELDS) ?? target
}

// A control whose press acts at once and that can say it is unavailable: a button, a card, a
// checkbox. A text field only takes the focus, and a list opens on its own press.
export const isPressable = (element) => element.matches(`${CONTROLS}, ${CHECKABLE}`)

// Whether a press there can do anything at all: not in a field being typed into.
export const isTypedInto = (element) => element.matches(FIELDS) && !element.matches(CHECKABLE)
