// @vitest-environment jsdom
// A number field shows the page's number, but never writes over text being typed that already
// stands for it ("1e3" for 1000): WebKit would then fire no change event when the field is left,
// and the typed number would never be saved. Once left, the field shows the number as sent.
// Text that stands for no number stays in the field, read as it is typed, since the browser gives
// the page an empty value for it.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import {
  UNREADABLE_TEXT,
  numberFromField,
  textToShow,
  textWhenLeft,
  vNumberField,
} from '../src/components/numberField.js'
import { focusedFieldText } from '../src/components/fieldText.js'

// A field as the browser gives it: its text, the number it reads and whether the text was unreadable.
const field = (value, valueAsNumber = value === '' ? NaN : Number(value), badInput = false) => ({
  value,
  valueAsNumber,
  validity: { badInput },
})

describe('what the page writes into a number field', () => {
  it.each([
    ['text standing for the number stays: 1e3', field('1e3'), 1000, null],
    ['… 1.0', field('1.0'), 1, null],
    ['… 007', field('007'), 7, null],
    ['… the number as written', field('1000'), 1000, null],
    ['an empty field for an absent number', field(''), null, null],
    ['… for a number not in the record', field(''), undefined, null],
    ['unreadable text, which the page refuses, stays as typed', field('', NaN, true), UNREADABLE_TEXT, null],
    ['… and so does its text, as read', field('', NaN, true), '0x10', null],
    ['another number replaces the text', field('1e3'), 5, '5'],
    ['… a number the save put back replaces unreadable text', field('', NaN, true), 5, '5'],
    ['an absent number empties the field', field('7'), null, ''],
    ['… and clears unreadable text', field('', NaN, true), null, ''],
  ])('%s', (_, input, value, written) => {
    expect(textToShow(input, value)).toBe(written)
  })
})

describe('a number field once left', () => {
  it.each([
    ['1e3 shows as sent', field('1e3'), '1000'],
    ['1.0', field('1.0'), '1'],
    ['007', field('007'), '7'],
    ['-0', field('-0', -0), '0'],
    ['a refused 1.5 stays', field('1.5'), null],
    ['a number already as sent stays', field('1000'), null],
    ['an empty field stays', field(''), null],
    ['unreadable text stays, with its message', field('', NaN, true), null],
  ])('%s', (_, input, shown) => {
    expect(textWhenLeft(input)).toBe(shown)
  })
})

// The settings page's wiring: the number taken on each input, the field drawn from the page's number.
function typedField(start) {
  return mount(
    {
      directives: { numberField: vNumberField },
      data: () => ({ number: start }),
      methods: { numberFromField },
      template: '<input type="number" v-number-field="number" @input="number = numberFromField($event.target)" />',
    },
    { attachTo: document.body },
  )
}

// Each key's text (as the browser keeps it: jsdom empties unreadable text such as "1.") is still
// the field's once the page has drawn the number it took.
async function typeKeys(input, text) {
  input.element.focus()
  for (let end = 1; end <= text.length; end += 1) {
    input.element.value = text.slice(0, end)
    const typed = input.element.value
    await input.trigger('input')
    await nextTick()
    expect(input.element.value, `after "${text.slice(0, end)}"`).toBe(typed)
  }
}

describe('a number typed into a field', () => {
  it.each([
    ['1e3', null, 1000, '1000'],
    ['1.05', 3, 1.05, '1.05'],
    ['007', 3, 7, '7'],
  ])('%s: kept as typed while typed, shown as sent once left', async (typed, start, number, left) => {
    const wrapper = typedField(start)
    const input = wrapper.find('input')
    expect(input.element.value).toBe(start === null ? '' : String(start))
    input.element.value = ''
    await input.trigger('input')
    await typeKeys(input, typed)
    expect(input.element.value).toBe(typed)
    expect(wrapper.vm.number).toBe(number)
    await input.trigger('change')
    await nextTick()
    expect(input.element.value).toBe(left)
    expect(wrapper.vm.number).toBe(number)
    wrapper.unmount()
  })

  it('a number the page puts back (a refused save) replaces the text', async () => {
    const wrapper = typedField(5)
    const input = wrapper.find('input')
    input.element.value = '1e3'
    await input.trigger('input')
    await nextTick()
    wrapper.vm.number = 5
    await nextTick()
    expect(input.element.value).toBe('5')
    wrapper.unmount()
  })
})

// The document's selection as WebKit and Chromium move it through the focused field's text: a
// caret, or a stretch from where it started (anchor) to where it was moved (focus).
function selectionIn(text, caret) {
  let anchor = caret
  let focus = caret
  const ends = () => [Math.min(anchor, focus), Math.max(anchor, focus)]
  return {
    get type() {
      return anchor === focus ? 'Caret' : 'Range'
    },
    get caret() {
      return anchor === focus ? focus : null
    },
    toString: () => text.slice(...ends()),
    select(from, to) {
      ;[anchor, focus] = [from, to]
    },
    // A move collapses a stretch at its end in the move's direction, and moves a caret on.
    modify(alter, direction, granularity) {
      const forward = direction === 'forward'
      if (alter === 'move' && anchor !== focus) {
        anchor = focus = ends()[forward ? 1 : 0]
        return
      }
      const step = Math.min(Math.max(focus + (forward ? 1 : -1), 0), text.length)
      focus = granularity === 'lineboundary' ? (forward ? text.length : 0) : step
      if (alter === 'move') anchor = focus
    },
  }
}

describe('the text of the focused field', () => {
  let input
  afterEach(() => {
    vi.restoreAllMocks()
    input?.remove()
  })
  const focusedField = (selection) => {
    input = document.body.appendChild(document.createElement('input'))
    input.focus()
    vi.spyOn(document, 'getSelection').mockReturnValue(selection)
    return input
  }

  it.each([
    ['typed to its end', '0x10', 4],
    ['the caret inside', '0x10', 2],
    ['the caret at the start', '١٢', 0],
    ['one character', 'e', 1],
    ['an empty field', '', 0],
  ])('%s: read whole, the caret put back', (_, text, caret) => {
    const selection = selectionIn(text, caret)
    expect(focusedFieldText(focusedField(selection))).toBe(text)
    expect(selection.caret).toBe(caret)
  })

  it('a stretch of selected text: not told, the stretch left as it was', () => {
    const selection = selectionIn('0x10', 0)
    selection.select(1, 3)
    expect(focusedFieldText(focusedField(selection))).toBeNull()
    expect(String(selection)).toBe('x1')
  })

  it('a field that is not focused: not told', () => {
    focusedField(selectionIn('abc', 3))
    input.blur()
    expect(focusedFieldText(input)).toBeNull()
  })
})

// A number field of a page, as WebKit keeps it: unreadable text gives an empty value and sets
// badInput, and the field fires change when left only if its value is not what it was when
// focused. The page takes the number on each input and saves (or refuses) on change.
function pageField(start) {
  const changes = []
  const wrapper = mount(
    {
      directives: { numberField: vNumberField },
      data: () => ({ number: start }),
      methods: { numberFromField, changed: () => changes.push(wrapper.vm.number) },
      template:
        '<input type="number" v-number-field="number" @input="number = numberFromField($event.target)" @change="changed" />',
    },
    { attachTo: document.body },
  )
  const input = wrapper.find('input').element
  let badInput = false
  Object.defineProperty(input, 'validity', { get: () => ({ badInput }) })
  let valueWhenFocused = ''
  return {
    wrapper,
    changes,
    focus() {
      input.focus()
      valueWhenFocused = input.value
    },
    async type(text) {
      input.value = text
      badInput = input.value !== text
      vi.spyOn(document, 'getSelection').mockReturnValue(selectionIn(text, text.length))
      input.dispatchEvent(new Event('input', { bubbles: true }))
      await nextTick()
    },
    async leave() {
      if (input.value !== valueWhenFocused) input.dispatchEvent(new Event('change', { bubbles: true }))
      input.blur()
      await nextTick()
    },
  }
}

describe('text that stands for no number, typed into a field and left', () => {
  afterEach(() => vi.restoreAllMocks())

  it.each([
    ['an emptied field given "0x10": the page is told, quoting it', null, ['0x10'], ['0x10']],
    ['… given "١٢"', null, ['١٢'], ['١٢']],
    ['a field that held 5 given "abc": the browser tells the page, once', 5, ['', 'abc'], ['abc']],
  ])('%s', async (_, start, typed, told) => {
    const field = pageField(start)
    field.focus()
    for (const text of typed) await field.type(text)
    await field.leave()
    expect(field.changes).toEqual(told)
    // Left again without a key typed: nothing more.
    field.focus()
    await field.leave()
    expect(field.changes).toEqual(told)
    field.wrapper.unmount()
  })
})
