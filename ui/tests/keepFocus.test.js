// @vitest-environment jsdom
// Which control takes the focus when a row of a list goes with the button pressed in it.
import { afterEach, describe, expect, it } from 'vitest'
import { neighbourRowControls } from '../src/components/keepFocus.js'

// Rows given as their buttons' labels; a row "-" is something else between the rows.
function list(rows) {
  const box = document.createElement('div')
  for (const labels of rows) {
    const row = document.createElement('div')
    if (labels !== '-') {
      row.className = 'row'
      for (const label of labels) {
        const button = document.createElement('button')
        button.textContent = label
        row.append(button)
      }
    }
    box.append(row)
  }
  document.body.append(box)
  return box
}

const pressed = (box, row, label) => [...box.querySelectorAll('.row')][row].querySelector(`button:nth-child(${label})`)

afterEach(() => document.body.replaceChildren())

describe('the control beside a removed row', () => {
  it.each([
    ['a middle row: the next, then the previous', [['a'], ['b'], ['c']], 1, 1, ['c', 'a']],
    ['the last row: the previous', [['a'], ['b']], 1, 1, ['a']],
    ['the only row: none', [['a']], 0, 1, []],
    [
      'rows of several buttons: the same place',
      [
        ['a1', 'a2'],
        ['b1', 'b2'],
        ['c1', 'c2'],
      ],
      1,
      1,
      ['c1', 'a1'],
    ],
    // A running device's row has one button more before its last, "delete".
    [
      'rows of different lengths: the same place from the end',
      [
        ['play', 'del'],
        ['stop', 'apk', 'del2'],
      ],
      0,
      2,
      ['del2'],
    ],
    ['something between rows is skipped', [['a'], '-', ['b']], 0, 1, ['b']],
  ])('%s', (_, rows, row, place, expected) => {
    const box = list(rows)
    const found = neighbourRowControls(pressed(box, row, place), '.row')
    expect(found.map((button) => button.textContent)).toEqual(expected)
  })

  it('a control outside any row has none', () => {
    const button = document.createElement('button')
    document.body.append(button)
    expect(neighbourRowControls(button, '.row')).toEqual([])
  })
})
