// A field saves what was typed in it when it is left: its change or blur handler sends it. A
// page taken away with the focus still in one of its fields would take the text with it, since
// an element removed from the page is never blurred. Whatever is about to remove the field
// leaves it first, as a click elsewhere would, so its own handler saves the text (or refuses it
// with its usual message) before the field is gone.

const FIELDS = 'input, textarea, select, [contenteditable]'

// Leaves the focused field when it lies inside `area` (the whole page when none is given).
export function leaveFocusedField(area = document.documentElement) {
  const focused = document.activeElement
  if (!focused || !area?.contains(focused) || !focused.matches?.(FIELDS)) return
  focused.blur()
}
