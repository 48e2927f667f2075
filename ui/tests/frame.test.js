// What the frame derives from the store: sidebar entries, the welcome condition, dropped paths
// and the stored window size.
import { describe, expect, it } from 'vitest'
import { droppedFolders, navEntries, numberedPage, storedWindowSize, welcomeShown } from '../src/frame.js'

const state = (fields = {}) => ({
  ready: true,
  settings: { folders: [] },
  welcomeDismissed: false,
  games: [],
  systems: [
    { id: 'ds', label: 'Nintendo DS' },
    { id: 'ps2', label: 'PlayStation 2' },
    { id: 'switch', label: 'Switch' },
  ],
  engines: {},
  ...fields,
})

describe('navEntries', () => {
  it('lists systems with games or an installed emulator, in the backend order, between library and the fixed pages', () => {
    const entries = navEntries(
      state({ games: [{ system: 'switch' }, { system: 'switch' }], engines: { ds: true, ps2: false } }),
    )
    expect(entries.map((e) => [e.id, e.icon, e.count])).toEqual([
      ['library', 'library', 2],
      ['system:ds', 'melonds', 0],
      ['system:switch', 'switch', 2],
      ['systems', 'console', 0],
      ['android', 'android', 0],
      ['controllers', 'gamepad', 0],
      ['display', 'monitor', 0],
    ])
  })
})

describe('welcomeShown', () => {
  it.each([
    ['first start', {}, true],
    ['not ready', { ready: false }, false],
    ['settings unreadable', { settings: null }, false],
    ['dismissed', { welcomeDismissed: true }, false],
    ['a folder', { settings: { folders: ['/jeux'] } }, false],
    ['a game', { games: [{ system: 'ds' }] }, false],
  ])('%s', (_, fields, expected) => {
    expect(welcomeShown(state(fields))).toBe(expected)
  })
})

it('dropped .apk files are left to the Android page, in any case', () => {
  expect(droppedFolders(['/a', '/b/x.APK', '/c/apk', '/d.apk'])).toEqual(['/a', '/c/apk'])
  expect(droppedFolders(undefined)).toEqual([])
})

it.each([
  ['{"w":860,"h":560}', { w: 860, h: 560 }],
  ['{"w":800,"h":600}', null],
  ['{"w":900,"h":500}', null],
  ['{oops', null],
  ['null', null],
  [null, null],
])('stored window size %s', (text, expected) => {
  expect(storedWindowSize(text)).toEqual(expected)
})

// Ctrl+digit as each keyboard sends it: AZERTY's unshifted digit row, QWERTZ, the keypad.
it.each([
  ['1', 'Digit1', 'library'],
  ['&', 'Digit1', 'library'],
  ['é', 'Digit2', 'systems'],
  ['"', 'Digit3', 'android'],
  ["'", 'Digit4', 'controllers'],
  ['(', 'Digit5', 'display'],
  ['-', 'Digit6', 'settings'],
  ['6', 'Digit6', 'settings'],
  ['1', 'Numpad1', 'library'],
  ['è', 'Digit7', null],
  ['0', 'Digit0', null],
  ['k', 'KeyK', null],
  ['&', '', null],
])('Ctrl+ key %s code %s opens %s', (key, code, expected) => {
  expect(numberedPage({ key, code })).toBe(expected)
})
