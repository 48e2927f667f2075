// The settings page's rules that need no component: the accent choices, which values the backend
// would refuse, the chart's bar heights and the log as plain text.
import { t } from '../i18n/index.js'
import { UNREADABLE_TEXT } from '../components/numberField.js'

export const ACCENT_SWATCHES = ['#7c6fee', '#3b82f6', '#10b981', '#f59e0b', '#ef4444', '#ec4899']

const COLOUR = /^#[0-9a-f]{6}$/i

export function isAccentColour(value) {
  return typeof value === 'string' && COLOUR.test(value)
}

// The swatch shows as chosen when it is the stored colour; without a usable colour the default
// (first) one applies, so that one shows as chosen.
export function swatchChosen(accent, swatch) {
  if (!isAccentColour(accent)) return swatch === ACCENT_SWATCHES[0]
  return accent.toLowerCase() === swatch.toLowerCase()
}

// A stored accent that is not a colour is ignored by the interface; the page says so.
export function accentProblem(accent) {
  if (accent === null || accent === undefined || accent === '' || isAccentColour(accent)) return ''
  return t('settings.badAccent', { accent })
}

const UNSIGNED_MAX = 4294967295

// The backend stores these fields as unsigned 32-bit numbers and refuses the whole record
// otherwise; the page names the field in the user's language instead of passing on the reader's
// error.
// Absent (null) values are fine: the backend's default applies.
export function numberProblem(label, value) {
  if (value === null || value === undefined) return ''
  if (isWholeBetween(value, 0, UNSIGNED_MAX)) return ''
  return t('field.wholeNumber', { label, value: shownValue(value) })
}

// The same for a field with its own bounds, such as the display page's multiplier.
export function rangeProblem(label, value, min, max) {
  if (value === null || value === undefined) return ''
  if (isWholeBetween(value, min, max)) return ''
  return t('field.wholeNumberBetween', { label, min, max, value: shownValue(value) })
}

function isWholeBetween(value, min, max) {
  return typeof value === 'number' && Number.isInteger(value) && value >= min && value <= max
}

// What was typed, quoted; a field's text that could not be read is named for what it is, never
// as empty.
function shownValue(value) {
  if (value === UNREADABLE_TEXT) return t('field.notNumber')
  return value === '' ? t('field.empty') : t('field.typed', { text: value })
}

// Heights of the play-time bars in percent: at least 6 so that a short day stays visible.
export function barHeights(days) {
  const largest = Math.max(1, ...days.map(([, seconds]) => Number(seconds) || 0))
  return days.map(([, seconds]) => Math.max(6, (100 * (Number(seconds) || 0)) / largest))
}

// The log as text: control characters other than line breaks and tabs become their visible
// pictures (U+2400…), so escape sequences neither vanish nor garble the box.
export function visibleLogText(text) {
  return (
    String(text ?? '')
      .replace(/\r\n/g, '\n')
      // eslint-disable-next-line no-control-regex
      .replace(/[\u0000-\u0008\u000b-\u001f\u007f]/g, (c) =>
        String.fromCharCode(c === '\u007f' ? 0x2421 : 0x2400 + c.charCodeAt(0)),
      )
  )
}
