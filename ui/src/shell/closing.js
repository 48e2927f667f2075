// What the window asks of the page before it closes: the text still in the focused field is
// saved as leaving the field saves it, and the window waits until the calls that this sends are
// answered (with those their answers lead to), not for calls sent earlier, which may take minutes.
// The shell calls the function by this name; a page that does not answer in time does not hold
// the close.
import { callsAnswered, nextCallNumber } from './ipc.js'
import { leaveFocusedField } from '../components/leaveField.js'

export async function beforeWindowCloses() {
  const first = nextCallNumber()
  leaveFocusedField()
  await callsAnswered(first)
}

export function answerWindowClose() {
  Object.defineProperty(window, '__KESTROVA_BEFORE_CLOSE__', {
    value: beforeWindowCloses,
    configurable: false,
    writable: false,
  })
}
