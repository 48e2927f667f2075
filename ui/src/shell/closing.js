// What the window asks of the page before it closes: the text still in the focused field is
// saved as leaving the field saves it, and the window waits until every call the page has sent,
// those saves among them, is answered. The shell calls the function by this name; a page that
// does not answer in time does not hold the close.
import { callsAnswered } from './ipc.js'
import { leaveFocusedField } from '../components/leaveField.js'

export async function beforeWindowCloses() {
  leaveFocusedField()
  await callsAnswered()
}

export function answerWindowClose() {
  Object.defineProperty(window, '__KESTROVA_BEFORE_CLOSE__', { value: beforeWindowCloses, configurable: false, writable: false })
}
