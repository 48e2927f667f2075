// @vitest-environment jsdom
// Presses are timed by the input's own stamps, not by when a busy page got round to them: in
// WebKitGTK the stamps of real input run about 360 ms ahead of the page's clock, and a page
// drawing something handles two clicks 456 ms apart 544 ms apart.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick, ref } from 'vue'
import { endGesture, installOnePress, vOnePress } from '../src/components/onePress.js'

beforeAll(() => {
  vi.useFakeTimers({ toFake: ['performance', 'setTimeout', 'clearTimeout', 'Date', 'requestAnimationFrame'] })
  installOnePress()
  document.elementFromPoint = () => document.querySelector('button')
})
afterAll(() => vi.useRealTimers())

// An input event of the display's, stamped `lead` ms ahead of the page's clock, `delay` ms
// before the page handles it (now).
function input(type, { lead = 360, delay = 0, ...init } = {}) {
  const event = { type, isTrusted: true, detail: 0, ...init }
  event.timeStamp = performance.now() + lead - delay
  return event
}

// The clock as a page that has heard nothing yet.
async function freshClock() {
  vi.resetModules()
  return import('../src/components/inputClock.js')
}

describe("the input's own time", () => {
  it.each([
    // what the page heard before, the press's lead and delay, when it was pressed (ms before now)
    ['nothing: its own handling', [], { delay: 180 }, 0],
    ['a quick move of the pointer', [{ type: 'mousemove' }], { delay: 180 }, 180],
    [
      'a move handled late: the quickest one counts',
      [{ type: 'mousemove', delay: 90 }, { type: 'mousemove' }],
      { delay: 180 },
      180,
    ],
    ['only keys: the pointer has a clock of its own', [{ type: 'keydown', lead: 0 }], { delay: 180 }, 0],
  ])('of a click handled 180 ms late, after %s', async (_, heard, press, pressedBefore) => {
    const { pageTimeOf } = await freshClock()
    for (const { type, ...init } of heard) pageTimeOf(input(type, init))
    vi.advanceTimersByTime(10)
    const click = input('click', { detail: 1, lead: 360, ...press })
    expect(Math.round(performance.now() - pageTimeOf(click))).toBe(pressedBefore)
    vi.advanceTimersByTime(60000)
  })

  it('between two presses of one clock is the difference of their stamps, however late each was handled', async () => {
    const { between, pressTime } = await freshClock()
    const first = pressTime(input('click', { detail: 1, delay: 0 }))
    vi.advanceTimersByTime(544)
    const second = pressTime(input('click', { detail: 1, delay: 88 }))
    expect(between(first, second)).toBe(456)
  })
})

// A page in small: a button that works, and one that asks for a confirmation in its own place.
function mountPage() {
  const log = []
  const armed = ref(false)
  mount(
    {
      directives: { onePress: vOnePress },
      setup: () => ({
        armed,
        restore() {
          if (!armed.value) armed.value = true
          else log.push('restored')
        },
      }),
      template: `<button v-one-press="restore">{{ armed ? 'Confirmer' : 'Restaurer' }}</button>`,
    },
    { attachTo: document.body },
  )
  return log
}

// A click of the display's at the button, `delay` ms before the page handles it; its stamp is
// jsdom's own (the page's clock read through Date) moved 360 ms ahead.
async function clickLate(delay, detail) {
  const event = new MouseEvent('click', { bubbles: true, cancelable: true, detail, clientX: 10, clientY: 10 })
  Object.defineProperty(event, 'timeStamp', { value: Date.now() + 360 - delay })
  document.querySelector('button').dispatchEvent(event)
  for (let round = 0; round < 5; round += 1) await Promise.resolve()
  await nextTick()
}

describe('a burst of clicks on a busy page', () => {
  it.each([
    // the gaps between the presses, how late the page handled each one, what happened
    [[400, 400], [0, 144, 0], []],
    [[456], [0, 88], []],
    [[600, 600], [0, 300, 300], []],
    [[600, 600, 600, 600], [0, 400, 0, 400, 0], []],
    // a press of its own, however late the page handles it
    [[1100], [0, 0], ['restored']],
    [[1400], [300, 0], ['restored']],
    // the confirmation came when the page handled the first press: it has been there 800 ms
    [[1100], [300, 0], []],
  ])('%j ms apart, handled %j ms late: %j', async (gaps, delays, expected) => {
    document.body.innerHTML = ''
    endGesture()
    const log = mountPage()
    // The pointer comes to the button from elsewhere.
    for (const x of [999, 10])
      document.body.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: x, clientY: 10 }))
    const pressedAt = [0, ...gaps].map((_, index, all) => all.slice(0, index + 1).reduce((sum, gap) => sum + gap, 0))
    let now = 0
    let count = 0
    for (const [index, at] of pressedAt.entries()) {
      const handled = at + delays[index]
      vi.advanceTimersByTime(handled - now)
      now = handled
      // The display counts clicks less than its double-click time apart as one multi-click.
      count = index > 0 && gaps[index - 1] < 400 ? count + 1 : 1
      await clickLate(delays[index], count)
    }
    vi.advanceTimersByTime(5000)
    expect(log).toEqual(expected)
  })
})
