// Controllers: family and model from the id, labels, dead zone, reading one pad, and the
// choice of the next focused element.
import { describe, expect, it } from 'vitest'
import { buttonLabel, padFamily, parseVendorProduct, pickNext, radialDeadzone, readPad } from '../src/nav/gamepad.js'

describe('padFamily', () => {
  it.each([
    ['Wireless Controller (STANDARD GAMEPAD Vendor: 054c Product: 09cc)', 'playstation', 'DualShock 4'],
    ['054c-0ce6-DualSense Wireless Controller', 'playstation', 'DualSense'],
    ['DualSense Edge thing', 'playstation', 'DualSense'],
    ['Sony PLAYSTATION(R)3 Controller', 'playstation', 'Manette PlayStation'],
    ['057e-2009-Pro Controller', 'nintendo', 'Switch Pro Controller'],
    ['Joy-Con (L) (Vendor: 057e Product: 2006)', 'nintendo', 'Joy-Con (G)'],
    ['Nintendo something', 'nintendo', 'Manette Nintendo'],
    ['Xbox 360 Controller (XInput STANDARD GAMEPAD)', 'xbox', 'Xbox 360'],
    ['045e-0b00-Elite Series 2', 'xbox', 'Xbox Elite'],
    ['xinput', 'xbox', 'Manette Xbox'],
    ['2dc8-6101-8Bitdo SN30', 'xbox', '8BitDo'],
    ['Steam Deck (Vendor: 28de Product: 1205)', 'xbox', 'Steam Controller / Deck'],
    ['Logitech Gamepad F310', 'xbox', 'Logitech'],
    ['USB Joystick', 'generic', 'Manette générique'],
    ['', 'generic', 'Manette générique'],
  ])('%s → %s / %s', (id, family, label) => {
    expect(padFamily(id)).toEqual({ family, label })
  })

  it('reads vendor and product in either form, or nothing', () => {
    expect(parseVendorProduct('X (Vendor: 054C Product: 09CC)')).toEqual({ vendor: '054c', product: '09cc' })
    expect(parseVendorProduct('057e-2009-Pro')).toEqual({ vendor: '057e', product: '2009' })
    expect(parseVendorProduct('no ids here')).toEqual({ vendor: '', product: '' })
  })

  it('labels buttons by family, with the generic table as fallback and "#n" beyond', () => {
    expect(buttonLabel('playstation', 0)).toBe('✕')
    expect(buttonLabel('nintendo', 1)).toBe('A')
    expect(buttonLabel('playstation', 17)).toBe('Pavé')
    expect(buttonLabel('unknown', 9)).toBe('Start')
    expect(buttonLabel('xbox', 17)).toBe('#17')
  })
})

describe('radialDeadzone', () => {
  it('cuts inside the zone and rescales outside it, keeping the direction', () => {
    expect(radialDeadzone(0.3, 0, 0.35)).toEqual({ x: 0, y: 0 })
    expect(radialDeadzone(0.35, 0, 0.35)).toEqual({ x: 0, y: 0 })
    expect(radialDeadzone(0.4, 0, 0.35).x).toBeCloseTo(0.0769, 3)
    expect(radialDeadzone(1, 0, 0.35).x).toBeCloseTo(1)
    const diagonal = radialDeadzone(0.6, 0.6, 0.2)
    expect(diagonal.x).toBeCloseTo(diagonal.y)
    expect(Math.hypot(diagonal.x, diagonal.y)).toBeCloseTo(Math.min(1, (Math.hypot(0.6, 0.6) - 0.2) / 0.8))
  })
})

const pad = (id, pressedButtons = [], axes = [0, 0]) => ({
  id,
  axes,
  buttons: Array.from({ length: 17 }, (_, i) => ({ pressed: pressedButtons.includes(i) })),
})
const PS = 'Wireless Controller (Vendor: 054c Product: 09cc)'
const NINTENDO = '057e-2009-Pro Controller'

describe('readPad', () => {
  it.each([
    ['stick inside the dead zone', pad(PS, [], [0.4, 0]), {}, { dx: 0, dy: 0 }],
    ['stick far right', pad(PS, [], [0.9, 0]), {}, { dx: 1, dy: 0 }],
    ['d-pad up beats stick down', pad(PS, [12], [0, 0.9]), {}, { dx: 0, dy: -1 }],
    ['d-pad left with stick up', pad(PS, [14], [0, -0.9]), {}, { dx: -1, dy: -1 }],
    ['both d-pad directions cancel, stick decides', pad(PS, [14, 15], [0.9, 0]), {}, { dx: 1, dy: 0 }],
  ])('%s', (_, gamepad, options, expected) => {
    expect(readPad(gamepad, options)).toMatchObject(expected)
  })

  it.each([
    ['PlayStation accepts with ✕', PS, false, 0, { accept: true, back: false }],
    ['PlayStation swapped accepts with ○', PS, true, 1, { accept: true, back: false }],
    ['Nintendo accepts with the right button (A)', NINTENDO, false, 1, { accept: true, back: false }],
    ['Nintendo goes back with the bottom button', NINTENDO, false, 0, { accept: false, back: true }],
    ['Nintendo swapped accepts with the bottom button', NINTENDO, true, 0, { accept: true, back: false }],
  ])('%s', (_, id, swapAB, button, expected) => {
    expect(readPad(pad(id, [button]), { swapAB })).toMatchObject(expected)
  })

  it('extra is either left or top face button; missing buttons and axes count as released', () => {
    expect(readPad(pad(PS, [2])).extra).toBe(true)
    expect(readPad(pad(PS, [3])).extra).toBe(true)
    expect(readPad({ id: PS, buttons: [], axes: [] })).toEqual({
      dx: 0,
      dy: 0,
      accept: false,
      back: false,
      extra: false,
    })
  })
})

describe('pickNext', () => {
  // A 3 × 2 grid, 100 px apart, plus one card far to the side, one row down.
  const grid = [
    { x: 0, y: 0 },
    { x: 100, y: 0 },
    { x: 200, y: 0 },
    { x: 0, y: 100 },
    { x: 100, y: 100 },
  ]

  it.each([
    ['nothing to focus', [], 0, 1, 0, -1],
    ['no focus yet: the first, whatever the direction', grid, -1, -1, 0, 0],
    ['right moves along the row', grid, 0, 1, 0, 1],
    ['right from the row end stays', grid, 2, 1, 0, 2],
    ['down picks the card below', grid, 1, 0, 1, 4],
    ['down from a row end prefers the nearer column', grid, 2, 0, 1, 4],
    ['up from the second row', grid, 3, 0, -1, 0],
    ['a diagonal counts as horizontal', grid, 0, 1, 1, 1],
  ])('%s', (_, positions, current, dx, dy, expected) => {
    expect(pickNext(positions, current, dx, dy)).toBe(expected)
  })

  it('weighs sideways distance three times: the card below beats a nearer one far aside', () => {
    const positions = [
      { x: 0, y: 0 },
      { x: 300, y: 50 },
      { x: 0, y: 200 },
    ]
    expect(pickNext(positions, 0, 0, 1)).toBe(2)
  })

  it('skips elements 4 px ahead or less, and takes the first of equal scores', () => {
    expect(
      pickNext(
        [
          { x: 0, y: 0 },
          { x: 0, y: 3 },
        ],
        0,
        0,
        1,
      ),
    ).toBe(0)
    expect(
      pickNext(
        [
          { x: 0, y: 0 },
          { x: 0, y: 5 },
        ],
        0,
        0,
        1,
      ),
    ).toBe(1)
    expect(
      pickNext(
        [
          { x: 0, y: 0 },
          { x: -10, y: 50 },
          { x: 10, y: 50 },
        ],
        0,
        0,
        1,
      ),
    ).toBe(1)
  })
})

describe('poll loop', async () => {
  const { pollStep, setNavOptions } = await import('../src/nav/gamepad.js')

  // Three cards in a row, each recording the keys it receives.
  function cards() {
    document.body.innerHTML = ''
    return [0, 1, 2].map((i) => {
      const card = document.createElement('button')
      card.setAttribute('data-nav', '')
      card.getBoundingClientRect = () => ({ left: i * 100, top: 0 })
      card.scrollIntoView = () => {}
      card.keys = []
      card.addEventListener('keydown', (event) => card.keys.push(event.key))
      document.body.append(card)
      return card
    })
  }
  const focused = (list) => list.indexOf(document.activeElement)

  it('moves once at once, then again only after 220 ms while held; a change of direction moves at once', () => {
    setNavOptions({ deadzone: 0.35, swapAB: false })
    const list = cards()
    const right = [pad(PS, [15])]
    pollStep([pad(PS)], 0)
    pollStep(right, 1000)
    expect(focused(list)).toBe(0)
    pollStep(right, 1100)
    pollStep(right, 1220)
    expect(focused(list)).toBe(0)
    pollStep(right, 1221)
    expect(focused(list)).toBe(1)
    pollStep([pad(PS, [14])], 1230)
    expect(focused(list)).toBe(0)
    pollStep([pad(PS)], 1240)
  })

  it('presses Enter and "f" on the focused card once per press, Escape on the document', () => {
    const list = cards()
    list[1].focus()
    const escapes = []
    const onEscape = (event) => event.target === document && escapes.push(event.key)
    document.addEventListener('keydown', onEscape)
    pollStep([pad(PS, [0])], 0)
    pollStep([pad(PS, [0])], 16)
    pollStep([pad(PS)], 32)
    pollStep([pad(PS, [0])], 48)
    pollStep([pad(PS, [3])], 64)
    pollStep([pad(PS, [1])], 80)
    pollStep([pad(PS)], 96)
    document.removeEventListener('keydown', onEscape)
    expect(list[1].keys).toEqual(['Enter', 'Enter', 'f'])
    expect(escapes).toEqual(['Escape'])
  })

  it('takes the first pad that has input, skipping empty slots', () => {
    const list = cards()
    pollStep([null, pad(PS), pad(NINTENDO, [15])], 5000)
    expect(focused(list)).toBe(0)
    pollStep([pad(PS)], 5016)
  })
})

describe('the pad with an overlay open', async () => {
  const { pollStep } = await import('../src/nav/gamepad.js')
  const { vModalFocus } = await import('../src/components/modalFocus.js')

  // An element laid out at (x, y), recording the keys and clicks it receives.
  function placed(tag, x, y, parent = document.body) {
    const element = document.createElement(tag)
    element.getBoundingClientRect = () => ({ left: x, top: y, width: 40, height: 20 })
    element.getClientRects = () => [{}]
    element.scrollIntoView = () => {}
    element.got = []
    element.addEventListener('keydown', (event) => element.got.push(event.key))
    element.addEventListener('click', () => element.got.push('click'))
    parent.append(element)
    return element
  }
  // Cards behind, and an overlay box above them with its own controls on a 2 × 2 grid.
  function page() {
    document.body.replaceChildren()
    const cards = [0, 1, 2].map((i) => {
      const card = placed('div', i * 100, 300)
      card.setAttribute('data-nav', '')
      card.tabIndex = 0
      return card
    })
    return { cards }
  }
  function overlay(controls) {
    const box = document.createElement('div')
    box.tabIndex = -1
    box.got = []
    box.addEventListener('keydown', (event) => box.got.push(event.key))
    document.body.append(box)
    const made = controls.map(([tag, x, y]) => placed(tag, x, y, box))
    vModalFocus.mounted(box, { modifiers: { trap: true } })
    return { box, controls: made, close: () => (box.remove(), vModalFocus.unmounted(box)) }
  }
  // Presses each button or direction for one step and lets it go, 50 ms apart.
  let clock = 10000
  function press(...buttons) {
    for (const button of buttons) {
      pollStep([pad(PS, [button])], (clock += 50))
      pollStep([pad(PS)], (clock += 50))
    }
  }
  const [A, B, X, UP, DOWN, LEFT, RIGHT] = [0, 1, 3, 12, 13, 14, 15]
  const SHEET = [
    ['button', 0, 0],
    ['button', 100, 0],
    ['input', 0, 100],
    ['button', 100, 100],
  ]

  it("moves only among the overlay's own controls, and A presses the focused button", () => {
    const { cards } = page()
    const sheet = overlay(SHEET)
    const visited = []
    for (const direction of [DOWN, RIGHT, RIGHT, DOWN, DOWN, LEFT, UP, UP]) {
      press(direction)
      visited.push(sheet.controls.indexOf(document.activeElement))
    }
    expect(visited).toEqual([2, 3, 3, 3, 3, 2, 0, 0])
    press(RIGHT, A)
    expect(sheet.controls[1].got).toContain('click')
    press(X)
    expect(cards.flatMap((card) => card.got)).toEqual([])
    expect(sheet.controls[1].got).not.toContain('f')
    sheet.close()
  })

  it('A on a field gives it Enter; a direction with nothing ahead goes to the control as its arrow key', () => {
    page()
    const palette = overlay([['input', 0, 0]])
    expect(document.activeElement).toBe(palette.controls[0])
    press(DOWN, DOWN, UP, A)
    expect(document.activeElement).toBe(palette.controls[0])
    expect(palette.box.got).toEqual(['ArrowDown', 'ArrowDown', 'ArrowUp', 'Enter'])
    palette.close()
  })

  it('Back is Escape from the focused control, heard by the overlay on the way up', () => {
    page()
    const palette = overlay([['input', 0, 0]])
    const heard = []
    const onDocument = (event) => heard.push(event.target === palette.controls[0])
    document.addEventListener('keydown', onDocument)
    press(B)
    document.removeEventListener('keydown', onDocument)
    expect(palette.box.got).toEqual(['Escape'])
    expect(heard).toEqual([true])
    palette.close()
  })

  it('a focus found behind the overlay is brought into it, and that press acts on nothing', () => {
    const { cards } = page()
    const sheet = overlay(SHEET)
    cards[1].focus()
    press(A)
    expect(document.activeElement).toBe(sheet.controls[0])
    cards[2].focus()
    press(RIGHT)
    expect(document.activeElement).toBe(sheet.controls[0])
    cards[2].focus()
    press(B)
    expect(sheet.box.got).toEqual(['Escape'])
    expect(cards.flatMap((card) => card.got)).toEqual([])
    expect(sheet.controls.flatMap((control) => control.got)).toEqual([])
    sheet.close()
  })

  it('with one overlay over another, the top one owns the pad until it closes', () => {
    const { cards } = page()
    const sheet = overlay(SHEET)
    const help = overlay([['button', 200, 200]])
    press(LEFT, UP, A)
    expect(help.controls[0].got).toEqual(['ArrowLeft', 'ArrowUp', 'Enter', 'click'])
    help.close()
    press(UP)
    expect(sheet.controls).toContain(document.activeElement)
    sheet.close()
    press(RIGHT, A)
    expect(cards.some((card) => card.got.includes('Enter'))).toBe(true)
  })
})
