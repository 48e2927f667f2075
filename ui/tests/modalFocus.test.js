// @vitest-environment jsdom
// The focus given back when an overlay closes: to what opened it, or to the stand-in the overlay
// names when the opener was redrawn, also when the stand-in is drawn only after the close.
import { afterEach, describe, expect, it } from 'vitest'
import { vModalFocus } from '../src/components/modalFocus.js'

const frame = () => new Promise((resolve) => requestAnimationFrame(resolve))

function card(id) {
  const element = document.createElement('div')
  element.tabIndex = 0
  element.dataset.game = String(id)
  document.body.append(element)
  return element
}

function openBox(fallback) {
  const box = document.createElement('div')
  box.tabIndex = -1
  const field = document.createElement('textarea')
  box.append(field)
  document.body.append(box)
  vModalFocus.mounted(box, { modifiers: { trap: true }, value: fallback })
  field.focus()
  return box
}

function closeBox(box) {
  box.remove()
  vModalFocus.unmounted(box)
}

const standIn = () => document.querySelector('[data-game="7"]')

afterEach(() => document.body.replaceChildren())

describe('the focus after an overlay closes', () => {
  it.each([
    ['the opener, still in the page', { redraw: false, drawnAfter: 0, focused: 'opener' }],
    ['the stand-in, redrawn while the overlay was open', { redraw: true, drawnAfter: 0, focused: 'stand-in' }],
    ['the stand-in, drawn three frames after the close', { redraw: true, drawnAfter: 3, focused: 'stand-in' }],
  ])('goes to %s', async (_, { redraw, drawnAfter, focused }) => {
    const opener = card(7)
    opener.focus()
    const box = openBox(standIn)
    if (redraw) opener.remove()
    if (redraw && drawnAfter === 0) card(7)
    closeBox(box)
    for (let i = 0; i < drawnAfter; i += 1) await frame()
    const drawn = redraw && drawnAfter > 0 ? card(7) : null
    await frame()
    await frame()
    const expected = focused === 'opener' ? opener : (drawn ?? standIn())
    expect(document.activeElement).toBe(expected)
  })

  it('leaves a focus the user gave elsewhere before the stand-in is drawn', async () => {
    const opener = card(7)
    opener.focus()
    const box = openBox(standIn)
    opener.remove()
    closeBox(box)
    const search = document.createElement('input')
    document.body.append(search)
    search.focus()
    await frame()
    card(7)
    await frame()
    await frame()
    expect(document.activeElement).toBe(search)
  })
})
