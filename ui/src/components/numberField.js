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
//
// Text that stands for no number ("abc", "0x10", "١٢", which WebKit lets the user type; "1-" or
// "--5" in Chromium too) stays in the field, and the page refuses it with a message quoting it.
// The browser gives such a field an empty value: the text is read as it is typed (fieldText.js).
import { focusedFieldText } from './fieldText.js'

// What the page holds for text that stands for no number and could not be read: it can only
// say that the field holds no number.
export const UNREADABLE_TEXT = Symbol('unreadable text')

// The text of each field that stands for no number, as read when it was last typed.
const unreadableTexts = new WeakMap()

// What a number field writes into the form: the number; null (absent: the backend's default,
// as before anything was typed) when the field is empty; the text typed when it stands for no
// number (UNREADABLE_TEXT when it could not be read), which the page then refuses.
export function numberFromField(input) {
  if (input.validity?.badInput) return unreadableTexts.get(input) ?? UNREADABLE_TEXT
  if (input.value === '') return null
  return input.valueAsNumber
}

// Reads the text of a field just typed in when its value cannot give it. Text being composed
// (an input method's) is not read: moving the selection would end the composition.
function readUnreadableText(input, composing) {
  const text = input.validity.badInput && !composing ? focusedFieldText(input) : null
  if (text === null) unreadableTexts.delete(input)
  else unreadableTexts.set(input, text)
}

const textOf = (value) => (value === null || value === undefined ? '' : String(value))

// The text to write into the field so that it shows `value` (the page's), or null when the text
// it holds already stands for it. Text that stands for no number is only ever the field's own,
// and is never written: the field would only take it as empty.
export function textToShow(input, value) {
  if (numberFromField(input) === (value ?? null)) return null
  if (typeof value === 'string' || value === UNREADABLE_TEXT) return null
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

// Browsers fire a field's change event on leaving it only when its value differs from the value
// at its last change: text that stands for no number leaves the value empty, so a field emptied
// and then given such text would be left (by Tab, a click, Ctrl+1, the window closing) without
// one, and the page would neither save nor refuse it. The field then fires it itself.
function reportLeftText(input) {
  let reported = true
  input.addEventListener('input', () => (reported = false))
  input.addEventListener('change', () => (reported = true))
  input.addEventListener('blur', () => {
    if (!reported && input.validity.badInput) input.dispatchEvent(new Event('change', { bubbles: true }))
  })
}

export const vNumberField = {
  // Before the page's own handlers, so that they take the text as just typed.
  created(input) {
    input.addEventListener('input', (event) => readUnreadableText(input, event.isComposing))
    input.addEventListener('compositionend', () => readUnreadableText(input, false))
    reportLeftText(input)
  },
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
