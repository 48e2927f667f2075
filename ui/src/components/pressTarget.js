// What a press lands on, for the press gate and for what it watches.

export const CONTROLS = 'button, [role="button"]'
const FIELDS = 'input, select, textarea'

// What a click presses: a button, the control its label names, a field, or else the element
// itself (a sheet's backdrop, a palette's entry).
export function pressedControl(target) {
  const label = target.closest('label')
  return target.closest(CONTROLS) ?? label?.control ?? target.closest(FIELDS) ?? target
}

// A control whose press acts at once and that can say it is unavailable: a button, a card.
export const isPressable = (element) => element.matches(CONTROLS)

// A field: what a press on it does the user sees and undoes at once (a caret placed, a box
// ticked and unticked), so it never waits its first second.
export const isField = (element) => element.matches(FIELDS)
