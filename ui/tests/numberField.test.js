// @vitest-environment jsdom
// A number field shows the page's number, but never writes over text being typed that already
// stands for it ("1e3" for 1000): WebKit would then fire no change event when the field is left,
// and the typed number would never be saved. Once left, the field shows the number as sent.
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { numberFromField, textToShow, textWhenLeft, vNumberField } from '../src/components/numberField.js'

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
    ['unreadable text, which the page refuses, stays as typed', field('', NaN, true), '', null],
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
