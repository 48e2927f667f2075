// The number fields of the pages (`v-number-field="form.key"` on an <input type="number">): the
// field shows the number the page holds for it, and the page takes the number the field's text
// stands for (numberFromField) as it is typed, as v-model does for text, or when it is left.
//
// The text stays the user's while it stands for that number: "1e3" (1000), "1.0" (1) or "007" (7)
// are never written over by "1000", "1" or "7" under the caret. A page that writes into a field
// being typed in loses what was typed: WebKit takes text written into a focused field for the
// text of its last change, so leaving the field (a click elsewhere, Tab, Ctrl+1, the window
// closing) fires no change event and the save that event makes never runs; and the caret, put
// at the end by the write, takes the next key there ("1e3" written as "1000", then "10000" for
// "1e30").
// Once the field is left (its change event, after the page's own handler), its text is the
// number it stands for, as the page sends it: "1e3" shows as "1000".

// What a number field writes into the form: the number; null (absent: the backend's default,
// as before anything was typed) when the field is empty; empty text when it holds no valid
// number, which the page then refuses.
export function numberFromField(input) {
  if (input.value === '' && !input.validity?.badInput) return null
  if (input.value === '' || Number.isNaN(input.valueAsNumber)) return ''
  return input.valueAsNumber
}

const textOf = (value) => (value === null || value === undefined ? '' : String(value))

// The text to write into the field so that it shows `value` (the page's), or null when the text
// it holds already stands for it.
export function textToShow(input, value) {
  if (numberFromField(input) === (value ?? null)) return null
  return textOf(value)
}

// The text of a field just left: the number its text stands for, written as the page sends it,
// or null when it is written so already or stands for no number (unreadable text stays as typed,
// with the page's message).
export function textWhenLeft(input) {
  const number = numberFromField(input)
  if (typeof number !== 'number' || input.value === String(number)) return null
  return String(number)
}

function write(input, text) {
  if (text !== null) input.value = text
}

export const vNumberField = {
  mounted(input, { value }) {
    input.value = textOf(value)
    input.addEventListener('change', () => write(input, textWhenLeft(input)))
  },
  // Only a new number of the page's is shown: a field whose page takes its text on the change
  // event alone keeps what is being typed in it when the page redraws for something else.
  updated(input, { value, oldValue }) {
    if (value !== oldValue) write(input, textToShow(input, value))
  },
}
