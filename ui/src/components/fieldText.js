// The text of the focused field, read through the document's selection. A number field whose
// text stands for no number ("abc", "0x10", "١٢") gives the page an empty value, its validity's
// badInput saying why, so what was typed cannot be quoted from its value. WebKit and Chromium
// both move the document's selection through the text of the focused field: the text is read
// there, before the caret and after it, and the caret is put back where it was.

// The field's text, or null when it cannot be told: the field is not focused, or it holds a
// stretch of selected text rather than a caret (text dropped into it, an undo that selects what
// it brought back).
export function focusedFieldText(field) {
  const selection = document.getSelection()
  if (document.activeElement !== field || typeof selection?.modify !== 'function' || selection.type !== 'Caret')
    return null
  selection.modify('extend', 'backward', 'lineboundary')
  const before = selection.toString()
  // A move collapses the stretch at its end, where the caret was; with no stretch it would move on.
  if (before) selection.modify('move', 'forward', 'character')
  selection.modify('extend', 'forward', 'lineboundary')
  const after = selection.toString()
  if (after) selection.modify('move', 'backward', 'character')
  return before + after
}
