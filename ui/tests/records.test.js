// A reloaded library against the one shown: unchanged records are kept as the same objects,
// and a reload that changed nothing keeps the same list.
import { describe, expect, it } from 'vitest'
import { reuseRecords, sameRecord } from '../src/library/records.js'

const game = (id, fields = {}) => ({ id, title: `Jeu ${id}`, tags: ['RPG'], rating: 0, notes: null, ...fields })

describe('sameRecord', () => {
  it.each([
    ['the same fields', {}, true],
    ['a tag list with the same tags', { tags: ['RPG'] }, true],
    ['another title', { title: 'Autre' }, false],
    ['a tag more', { tags: ['RPG', 'Course'] }, false],
    ['null against 0', { rating: null }, false],
    ['a field more', { year: 1998 }, false],
  ])('%s → %s', (_, fields, expected) => {
    expect(sameRecord(game(1), game(1, fields))).toBe(expected)
  })

  it('sees a field that the new record lacks', () => {
    const { notes, ...without } = game(1)
    expect(notes).toBe(null)
    expect(sameRecord(game(1), without)).toBe(false)
  })
})

describe('reuseRecords', () => {
  it('keeps the shown list when nothing changed', () => {
    const shown = [game(1), game(2), game(3)]
    expect(reuseRecords(shown, [game(1), game(2), game(3)])).toBe(shown)
  })

  it.each([
    ['one game changed', [game(1), game(2, { rating: 4 }), game(3)], [true, false, true]],
    ['a game added', [game(1), game(2), game(4), game(3)], [true, true, false, true]],
    ['a game gone', [game(1), game(3)], [true, true]],
    ['another order', [game(3), game(1), game(2)], [true, true, true]],
  ])('%s: a new list in the new order, unchanged records reused', (_, next, reused) => {
    const shown = [game(1), game(2), game(3)]
    const merged = reuseRecords(shown, next)
    expect(merged).not.toBe(shown)
    expect(merged).toEqual(next)
    expect(merged.map((record) => shown.includes(record))).toEqual(reused)
  })

  it('takes the new list as it is when none was shown', () => {
    const next = [game(1)]
    expect(reuseRecords([], next)).toBe(next)
  })
})
