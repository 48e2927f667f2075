// @vitest-environment jsdom
// One press, one action: the second press of a double click or a double Enter does nothing,
// whatever the first one put in its place — the same button turned into something else, a
// confirmation, or the next row of a list that lost one; a busy button keeps its place in the
// focus order and ignores presses until its work is done.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick, ref } from 'vue'
import { installOnePress, endGesture, takePress, vBusy, vOnePress } from '../src/components/onePress.js'
import { AFTER_SETTLE_MS } from '../../tests/support/press-gate.mjs'

const ROW_HEIGHT = 40

// One clock for the whole file, so that a gesture's time only ever goes forward.
beforeAll(() => {
  vi.useFakeTimers({ toFake: ['performance', 'setTimeout', 'clearTimeout', 'Date', 'requestAnimationFrame'] })
  installOnePress()
  // jsdom lays nothing out: each button stands at the height its `data-y` gives it, and what lies
  // under the pointer is the button there, or what the test says rests under it.
  HTMLButtonElement.prototype.getBoundingClientRect = function () {
    const top = Number(this.dataset.y ?? 0)
    return { left: 0, right: 100, top, bottom: top + ROW_HEIGHT - 10, width: 100, height: ROW_HEIGHT - 10 }
  }
  document.elementFromPoint = (x, y) => (restingOn ? document.querySelector(restingOn) : underPoint({ x, y }))
})

// What lies under the pointer in a page that has no rows: a selector, read when asked.
let restingOn = null

afterAll(() => vi.useRealTimers())

let wrapper = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  // The next test starts a gesture of its own, with a focus the user gave.
  vi.advanceTimersByTime(1000)
  endGesture()
  restingOn = null
  // The pointer goes away from the last test's page.
  window.dispatchEvent(new MouseEvent('mousemove', { clientX: 999, clientY: 999 }))
})

// A page in small: a button that works (its work ends when the test says so, or at once), one
// that asks for a confirmation in its own place, and a list whose rows remove themselves and
// hand the focus to the row that takes their place.
function mountPage() {
  const log = []
  let finishWork = null
  const slowWork = ref(false)
  const armed = ref(false)
  const rows = ref(['a', 'b', 'c'])
  wrapper = mount(
    {
      directives: { onePress: vOnePress },
      setup: () => ({
        armed,
        rows,
        work() {
          log.push('work')
          if (slowWork.value) return new Promise((resolve) => (finishWork = resolve))
          return Promise.resolve()
        },
        restore() {
          if (!armed.value) armed.value = true
          else log.push('restored')
        },
        async remove(row, event) {
          const next = event.currentTarget.closest('li').nextElementSibling?.querySelector('button')
          log.push(`removed ${row}`)
          await Promise.resolve()
          rows.value = rows.value.filter((other) => other !== row)
          await nextTick()
          next?.focus()
        },
      }),
      template: `
        <button class="work" data-y="0" v-one-press="work">Sauvegarder maintenant</button>
        <button class="restore" data-y="40" v-one-press="restore">{{ armed ? 'Confirmer' : 'Restaurer' }}</button>
        <ul>
          <li v-for="(row, index) in rows" :key="row">
            <button :class="'remove-' + row" :data-y="80 + index * 40" v-one-press="(event) => remove(row, event)">Retirer</button>
          </li>
        </ul>`,
    },
    { attachTo: document.body },
  )
  return { log, slowWork, armed, finish: () => finishWork?.() }
}

const button = (name) => document.querySelector(`.${name}`)

// A mouse click where the pointer is, or the click a browser makes of Enter or Space (and the
// pad's A) on the focused control.
// `detail` is the display's count of the clicks made there in a row.
async function click(element, point, detail = 1) {
  element.dispatchEvent(
    new MouseEvent('click', { bubbles: true, cancelable: true, detail, clientX: point.x, clientY: point.y }),
  )
  await flush()
}

async function enter() {
  document.activeElement.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 0 }))
  await flush()
}

async function flush() {
  for (let round = 0; round < 5; round += 1) await Promise.resolve()
  await nextTick()
}

const centreOf = (element) => {
  const box = element.getBoundingClientRect()
  return { x: box.left + 10, y: box.top + 10 }
}

// Two presses of one gesture, the second `gap` ms after the first. The mouse's second click
// lands where the first did, on whatever is there now.
async function doublePress(name, by, gap = 120) {
  const first = button(name)
  const point = centreOf(first)
  if (by === 'mouse') await click(first, point)
  else {
    first.focus()
    await enter()
  }
  vi.advanceTimersByTime(gap)
  if (by === 'mouse') await click(document.elementFromPoint?.(point.x, point.y) ?? underPoint(point), point)
  else await enter()
}

// What jsdom cannot tell: the button whose box holds the point.
const underPoint = (point) =>
  [...document.querySelectorAll('button')].find((each) => {
    const box = each.getBoundingClientRect()
    return point.y >= box.top && point.y <= box.bottom
  })

describe('a double press', () => {
  it.each([
    ['mouse', 'work', ['work']],
    ['keyboard', 'work', ['work']],
    ['mouse', 'restore', []],
    ['keyboard', 'restore', []],
    ['mouse', 'remove-a', ['removed a']],
    ['keyboard', 'remove-a', ['removed a']],
  ])('by %s on %s acts once', async (by, name, expected) => {
    const { log } = mountPage()
    await doublePress(name, by)
    expect(log).toEqual(expected)
  })
})

// Presses of one gesture `gaps` ms apart: the mouse's land where the first did and are counted
// by the display as one multi-click (`detail` 1, 2, 3, …, or as many clicks of their own, all 1).
async function pressSeries(name, by, gaps, details = [1, 2, 3, 4]) {
  const first = button(name)
  const point = centreOf(first)
  first.focus()
  for (const [index, gap] of [0, ...gaps].entries()) {
    vi.advanceTimersByTime(gap)
    if (by === 'mouse') await click(underPoint(point), point, details[index])
    else await enter()
  }
}

describe('a gesture of more presses', () => {
  it.each([
    // by, on, gaps between the presses, the clicks' counts, what happened
    ['mouse', 'restore', [300, 300], [1, 2, 3], []],
    ['mouse', 'restore', [250, 250], [1, 2, 3], []],
    ['keyboard', 'restore', [300, 300], [], []],
    ['mouse', 'work', [300, 300], [1, 2, 3], ['work']],
    ['keyboard', 'work', [300, 300], [], ['work']],
    ['mouse', 'remove-a', [300, 300, 300], [1, 2, 3, 4], ['removed a']],
    // The display's own double-click time is longer than the gate's.
    ['mouse', 'restore', [700], [1, 2], []],
    // A burst slower than a gesture: the confirmation the first press put in place arms for a
    // second, and again from each press it refuses.
    ['mouse', 'restore', [600, 600, 600, 600], [1, 1, 1, 1, 1], []],
    ['mouse', 'restore', [400, 400], [1, 1, 1], []],
    ['mouse', 'restore', [300, 300, 600], [1, 2, 3, 1], []],
    ['keyboard', 'restore', [600, 600], [], []],
    ['mouse', 'remove-a', [600, 600], [1, 1, 1], ['removed a']],
    ['keyboard', 'remove-a', [600, 600], [], ['removed a']],
    // Presses of their own once the presses stop coming for a moment.
    ['mouse', 'restore', [300, 300, AFTER_SETTLE_MS], [1, 2, 3, 1], ['restored']],
    ['keyboard', 'restore', [300, AFTER_SETTLE_MS], [], ['restored']],
    ['mouse', 'work', [300, 600], [1, 2, 1], ['work', 'work']],
    ['mouse', 'remove-a', [AFTER_SETTLE_MS], [1, 1], ['removed a', 'removed b']],
  ])('by %s on %s, %j ms apart (clicks %j): %j', async (by, name, gaps, details, expected) => {
    const { log } = mountPage()
    await pressSeries(name, by, gaps, details)
    expect(log).toEqual(expected)
  })

  it('a double click whose first click the gate refused is no gesture of an earlier press', async () => {
    const { log, armed } = mountPage()
    await click(button('work'), centreOf(button('work')))
    vi.advanceTimersByTime(1000)
    armed.value = true
    await flush()
    vi.advanceTimersByTime(200)
    await click(button('restore'), centreOf(button('restore')))
    vi.advanceTimersByTime(AFTER_SETTLE_MS)
    await click(button('restore'), centreOf(button('restore')), 2)
    expect(log).toEqual(['work', 'restored'])
  })
})

describe('presses of their own', () => {
  it('a confirmation takes a press once its warning had its moment', async () => {
    const { log } = mountPage()
    await click(button('restore'), centreOf(button('restore')))
    vi.advanceTimersByTime(AFTER_SETTLE_MS)
    await click(button('restore'), centreOf(button('restore')))
    expect(log).toEqual(['restored'])
  })

  it('a label that changed by itself keeps presses away for its first second, and says so', async () => {
    const { log, armed } = mountPage()
    armed.value = true
    await flush()
    const shown = () => [button('restore').hasAttribute('data-arming'), button('restore').getAttribute('aria-disabled')]
    const looks = [shown()]
    vi.advanceTimersByTime(900)
    await click(button('restore'), centreOf(button('restore')))
    looks.push(shown())
    vi.advanceTimersByTime(900)
    looks.push(shown())
    vi.advanceTimersByTime(200)
    looks.push(shown())
    await click(button('restore'), centreOf(button('restore')))
    expect([log, looks]).toEqual([
      ['restored'],
      [
        [true, 'true'],
        [true, 'true'],
        [true, 'true'],
        [false, null],
      ],
    ])
  })

  it.each([
    ['another row clicked where it stands', async () => click(button('remove-c'), centreOf(button('remove-c')))],
    [
      'the row after it reached with Tab',
      async () => {
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true }))
        button('remove-c').focus()
        await enter()
      },
    ],
    [
      'the row after it reached with the pad',
      async () => {
        endGesture()
        button('remove-c').focus()
        await enter()
      },
    ],
  ])('right after a removal: %s', async (_, secondPress) => {
    const { log } = mountPage()
    button('remove-a').focus()
    await enter()
    vi.advanceTimersByTime(150)
    await secondPress()
    expect(log.length).toBe(2)
  })
})

describe('a working button', () => {
  it('ignores presses until its work is done, and says so', async () => {
    const { log, slowWork, finish } = mountPage()
    slowWork.value = true
    await click(button('work'), centreOf(button('work')))
    vi.advanceTimersByTime(2000)
    expect(button('work').getAttribute('aria-busy')).toBe('true')
    await click(button('work'), centreOf(button('work')))
    finish()
    await flush()
    expect(button('work').getAttribute('aria-busy')).toBeNull()
    vi.advanceTimersByTime(AFTER_SETTLE_MS)
    await click(button('work'), centreOf(button('work')))
    expect(log).toEqual(['work', 'work'])
  })

  it('marked busy from outside stays focusable and drops presses, also on its content', async () => {
    const working = ref(false)
    let presses = 0
    wrapper = mount(
      {
        setup: () => ({ working, press: () => (presses += 1) }),
        template: '<button v-busy="working" @click="press"><span>Go</span></button>',
        directives: { busy: vBusy },
      },
      { attachTo: document.body },
    )
    const own = wrapper.get('button')
    working.value = true
    await nextTick()
    expect([own.attributes('aria-busy'), own.attributes('aria-disabled'), own.element.disabled]).toEqual([
      'true',
      'true',
      false,
    ])
    own.element.focus()
    await own.trigger('click')
    await wrapper.get('span').trigger('click')
    expect([presses, document.activeElement]).toEqual([0, own.element])
    working.value = false
    await nextTick()
    await own.trigger('click')
    expect([presses, own.attributes('aria-busy')]).toEqual([1, undefined])
  })
})

// What the first press reveals: a sheet over a game's card closes (its × or its dark backdrop),
// the focus goes back to the card, and a palette's entry opens a page with a checkbox where the
// entry was. The card reads its own Enter through the gate, as the game grid does.
// A field's Enter is judged by the gate itself, before the field hears it.
function mountSheetOverCard() {
  const log = []
  const sheetOpen = ref(true)
  wrapper = mount(
    {
      setup: () => ({
        sheetOpen,
        close() {
          sheetOpen.value = false
          nextTick(() => document.querySelector('.card').focus())
        },
        cardKey(event) {
          if (event.key === 'Enter' && takePress(event.currentTarget, event)) log.push('played')
        },
        cardClick: (event) => log.push(event.detail > 1 ? 'second click' : 'opened'),
        toggled: (event) => log.push(`ticked ${event.target.checked}`),
      }),
      template: `
        <div v-if="sheetOpen" class="backdrop" @click.self="close">
          <button class="close" @click="close">×</button>
          <input class="entry" @keydown.enter="close" />
        </div>
        <template v-else>
          <div class="card" role="button" tabindex="0" @keydown="cardKey" @click="cardClick" @dblclick="log.push('played')"></div>
          <div class="card other" role="button" tabindex="0" @keydown="cardKey" @click="cardClick"></div>
          <label class="option"><input type="checkbox" @change="toggled" /> Scanner</label>
        </template>`,
    },
    { attachTo: document.body },
  )
  return { log }
}

const POINT = { x: 30, y: 30 }
const at = (css) => () => document.querySelector(css)
const sent = (element, event) => element.dispatchEvent(event)
const key = (name, init = {}) => new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...init })
const pointerClick = (detail = 1) =>
  new MouseEvent('click', { bubbles: true, cancelable: true, detail, clientX: POINT.x, clientY: POINT.y })

// Each way to press, on the element a function finds when the press comes: what the browser
// sends for it.
const PRESSES = {
  // The click the browser makes of Enter on a button: its keydown first.
  enterClick: (find) => {
    sent(find(), key('Enter'))
    sent(find(), new MouseEvent('click', { bubbles: true, cancelable: true, detail: 0 }))
  },
  // The pad's A: Enter sent by a script to the focused control, then its click.
  padA: (find) => {
    if (sent(find(), key('Enter')) && find().matches('button')) find().click()
  },
  enterKey: (find) => sent(find(), key('Enter')),
  heldEnter: (find) => sent(find(), key('Enter', { repeat: true })),
  click: (find) => sent(find(), pointerClick()),
  doubleClickEnd: (find) => {
    sent(find(), pointerClick(2))
    sent(
      find(),
      new MouseEvent('dblclick', { bubbles: true, cancelable: true, detail: 2, clientX: POINT.x, clientY: POINT.y }),
    )
  },
  // The pointer moved to another spot of the element, then clicked.
  clickElsewhere: (find) => {
    const there = { bubbles: true, cancelable: true, clientX: 300, clientY: 300 }
    sent(find(), new MouseEvent('mousemove', there))
    sent(find(), new MouseEvent('click', { ...there, detail: 1 }))
  },
  // The pad's B (Escape) where the focus is, then its A.
  padBThenA: (find) => {
    sent(find(), key('Escape'))
    PRESSES.padA(find)
  },
  // Tab, which the browser follows by moving the focus on, then Enter where it went.
  tabThenEnter: (find) => {
    sent(document.activeElement, key('Tab'))
    find().focus()
    sent(find(), key('Enter'))
  },
  // The pad's move to the element, then its A.
  padMoveThenA: (find) => {
    endGesture()
    find().focus()
    PRESSES.padA(find)
  },
}

describe('the second press of a gesture on what the first revealed', () => {
  it.each([
    // what the first press was and pressed, what the second was and pressed, what happened
    ['Enter on the ×, Enter on the card behind', 'enterClick', '.close', 'enterKey', '.card', 120, []],
    ['A on the ×, A on the card behind', 'padA', '.close', 'padA', '.card', 120, []],
    ['Enter in a palette entry, Enter on the card', 'enterKey', '.entry', 'enterKey', '.card', 120, []],
    ['a double click: the backdrop, then the card under it', 'click', '.backdrop', 'doubleClickEnd', '.card', 120, []],
    ['a double click: the ×, then the checkbox under it', 'click', '.close', 'click', '.option', 120, []],
    ['Enter on the ×, then the card held down', 'enterClick', '.close', 'heldEnter', '.card', 700, []],
    // Later, but within the first second of what the first press put under the focus or the
    // pointer.
    ['Enter on the ×, Enter on the card behind', 'enterClick', '.close', 'enterKey', '.card', 600, []],
    ['A on the ×, B, A on the card behind', 'padA', '.close', 'padBThenA', '.card', 600, []],
    ['the backdrop, then the card under it', 'click', '.backdrop', 'click', '.card', 600, []],
    // A box ticked shows at once and is unticked as easily: it never waits.
    ['the ×, then the checkbox under it', 'click', '.close', 'click', '.option', 600, ['ticked true']],
    // presses of their own
    [
      'Enter on the ×, Enter on the card later',
      'enterClick',
      '.close',
      'enterKey',
      '.card',
      AFTER_SETTLE_MS,
      ['played'],
    ],
    ['Enter on the ×, Tab, Enter', 'enterClick', '.close', 'tabThenEnter', '.other', 120, ['played']],
    ['A on the ×, a move of the pad, A', 'padA', '.close', 'padMoveThenA', '.other', 120, ['played']],
    [
      'Enter on the ×, Enter on the card later',
      'enterClick',
      '.close',
      'enterKey',
      '.card',
      AFTER_SETTLE_MS,
      ['played'],
    ],
    [
      'the backdrop, then a click on a card elsewhere',
      'click',
      '.backdrop',
      'clickElsewhere',
      '.other',
      120,
      ['opened'],
    ],
    ['the ×, then the checkbox later', 'click', '.close', 'click', '.option', AFTER_SETTLE_MS, ['ticked true']],
  ])('%s', async (_, firstWay, first, secondWay, second, gap, expected) => {
    const { log } = mountSheetOverCard()
    document.querySelector(first).focus()
    restingOn = first
    PRESSES[firstWay](at(first))
    // What the first press uncovers lies under the pointer; a click elsewhere goes to another.
    restingOn = secondWay === 'clickElsewhere' ? '.card' : second
    await flush()
    vi.advanceTimersByTime(gap)
    PRESSES[secondWay](at(second))
    await flush()
    expect(log).toEqual(expected)
  })
})

describe('a key held down', () => {
  it('presses once, and its repeats reach no handler', async () => {
    const { log } = mountSheetOverCard()
    document.querySelector('.close').click()
    await flush()
    vi.advanceTimersByTime(1000)
    const card = document.querySelector('.card')
    card.focus()
    sent(card, key('Enter'))
    const repeats = [700, 40, 40].map((gap) => {
      vi.advanceTimersByTime(gap)
      return sent(card, key('Enter', { repeat: true }))
    })
    expect([log, repeats]).toEqual([['played'], [false, false, false]])
  })

  it('goes on typing new lines in a textarea', () => {
    const area = document.createElement('textarea')
    document.body.append(area)
    expect(sent(area, key('Enter', { repeat: true }))).toBe(true)
    area.remove()
  })
})
