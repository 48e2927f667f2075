// The keys of a focused game card: Enter plays, Space opens the sheet, "f" marks a favourite,
// each only without Ctrl, Alt or Meta, which make another shortcut of the key (Ctrl+F goes to
// the search field). Shift changes nothing: Shift+F, like "F" with Caps Lock, is the favourite's.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'

vi.mock('../src/store.js', async (original) => ({ ...(await original()), toggleFavorite: vi.fn() }))
const { toggleFavorite } = await import('../src/store.js')
const { default: GameGrid } = await import('../src/components/GameGrid.vue')
const { endGesture } = await import('../src/components/onePress.js')

beforeAll(() => {
  globalThis.ResizeObserver ??= class {
    observe() {}
    disconnect() {}
  }
})

const GAME = { id: 7, title: 'Metroid Fusion', system: 'gba', favorite: false, play_time_secs: 0 }
let wrapper = null
afterEach(() => {
  wrapper?.unmount()
  toggleFavorite.mockClear()
})

// What one key press on the card did: the events the grid sent up and whether the favourite
// was toggled, as one word ('' for nothing).
async function pressOnCard(mode, key, modifiers) {
  localStorage.setItem('kestrova.viewMode', mode)
  wrapper = mount(GameGrid, { props: { games: [GAME] }, attachTo: document.body })
  const card = wrapper.find(`[data-game="${GAME.id}"]`)
  await card.trigger('keydown', { key, ...modifiers })
  const done = [
    ...Object.keys(wrapper.emitted()).filter((name) => name === 'play' || name === 'open'),
    ...(toggleFavorite.mock.calls.length > 0 ? ['favorite'] : []),
  ]
  return done.join(',')
}

const CTRL = { ctrlKey: true }
const ALT = { altKey: true }
const META = { metaKey: true }
const SHIFT = { shiftKey: true }

describe.each(['grid', 'list'])('a card of the %s view', (mode) => {
  it.each([
    ['f', {}, 'favorite'],
    ['F', SHIFT, 'favorite'],
    ['F', {}, 'favorite'],
    ['f', CTRL, ''],
    ['F', { ...CTRL, ...SHIFT }, ''],
    ['f', ALT, ''],
    ['f', META, ''],
    ['Enter', {}, 'play'],
    ['Enter', SHIFT, 'play'],
    ['Enter', CTRL, ''],
    ['Enter', ALT, ''],
    ['Enter', META, ''],
    [' ', {}, 'open'],
    [' ', CTRL, ''],
    [' ', ALT, ''],
    [' ', META, ''],
    ['g', {}, ''],
  ])('%j with %j does %j', async (key, modifiers, expected) => {
    expect(await pressOnCard(mode, key, modifiers)).toBe(expected)
  })
})

// A key pressed twice in a row is one press, as a double click is: the game plays once. Another
// key right after is a press of its own.
describe('keys pressed in a row on one card', () => {
  // Each case is a gesture of its own.
  afterEach(endGesture)

  it.each([
    [['Enter', 'Enter'], 'play'],
    [['Enter', 'f'], 'play,favorite'],
    [['f', 'f'], 'favorite'],
  ])('%j does %j', async (keys, expected) => {
    localStorage.setItem('kestrova.viewMode', 'grid')
    wrapper = mount(GameGrid, { props: { games: [GAME] }, attachTo: document.body })
    const card = wrapper.find(`[data-game="${GAME.id}"]`)
    card.element.focus()
    for (const key of keys) await card.trigger('keydown', { key })
    const done = [
      ...(wrapper.emitted().play ?? []).map(() => 'play'),
      ...toggleFavorite.mock.calls.map(() => 'favorite'),
    ]
    expect(done.join(',')).toBe(expected)
  })
})
