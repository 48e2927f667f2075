// Game controllers: which family and model a pad is, its button labels, the stick's dead zone,
// vibration, and the poll loop that turns pad input into focus moves and the key presses a
// keyboard user would make (Enter, Escape, "f"), so that screens only handle keys. An open
// overlay owns the pad as it owns the keyboard: the loop then acts only inside it.

import { focusables } from '../components/keepFocus.js'
import { topOverlay } from '../components/modalFocus.js'
import { endGesture } from '../components/onePress.js'
import { t } from '../i18n/index.js'

// The names below are the same in every language, except those given as dictionary keys
// ("pad.…"), which are shown in the user's.
const shown = (name) => (name.startsWith('pad.') ? t(name) : name)

export const PLAYSTATION_MODELS = {
  '05c4': 'DualShock 4',
  '09cc': 'DualShock 4',
  '0ba0': 'pad.ds4Adapter',
  '0ce6': 'DualSense',
  '0df2': 'DualSense Edge',
  '0268': 'DualShock 3',
}

export const NINTENDO_MODELS = {
  2009: 'Switch Pro Controller',
  2006: 'pad.joyConLeft',
  2007: 'pad.joyConRight',
  2017: 'SNES NSO',
  '0337': 'pad.gameCubeAdapter',
}

const ARROWS = ['↑', '↓', '←', '→']
export const BUTTON_LABELS = {
  playstation: [
    '✕',
    '○',
    '□',
    '△',
    'L1',
    'R1',
    'L2',
    'R2',
    'Share',
    'Options',
    'L3',
    'R3',
    ...ARROWS,
    'PS',
    'pad.touchpad',
  ],
  xbox: ['A', 'B', 'X', 'Y', 'LB', 'RB', 'LT', 'RT', 'View', 'Menu', 'LS', 'RS', ...ARROWS, 'Xbox'],
  nintendo: ['B', 'A', 'Y', 'X', 'L', 'R', 'ZL', 'ZR', '−', '+', 'LS', 'RS', ...ARROWS, 'Home', 'Capture'],
  generic: ['1', '2', '3', '4', 'L1', 'R1', 'L2', 'R2', 'Select', 'Start', 'L3', 'R3', ...ARROWS, 'Guide'],
}

export const navOptions = { deadzone: 0.35, swapAB: false }

export function setNavOptions(options = {}) {
  for (const key of ['deadzone', 'swapAB']) if (options[key] !== undefined) navOptions[key] = options[key]
}

// Vendor and product ids (four lower-case hex digits each) from a gamepad id, or both empty.
export function parseVendorProduct(id) {
  const text = String(id ?? '')
  const named = /vendor:\s*([0-9a-f]{4}).*product:\s*([0-9a-f]{4})/i.exec(text)
  const prefixed = named ? null : /^([0-9a-f]{4})-([0-9a-f]{4})-/i.exec(text)
  const found = named ?? prefixed
  return found ? { vendor: found[1].toLowerCase(), product: found[2].toLowerCase() } : { vendor: '', product: '' }
}

// Family (playstation, xbox, nintendo, generic) and a display name, first matching rule wins.
export function padFamily(id) {
  const name = String(id ?? '').toLowerCase()
  const { vendor, product } = parseVendorProduct(id)
  const has = (...words) => words.some((word) => name.includes(word))
  if (vendor === '054c' || has('dualshock', 'dualsense', 'playstation', 'wireless controller')) {
    const label = PLAYSTATION_MODELS[product] ?? (has('dualsense') ? 'DualSense' : 'pad.playstation')
    return { family: 'playstation', label: shown(label) }
  }
  if (vendor === '045e' || has('xbox', 'x-box', 'xinput')) {
    const label = has('elite') ? 'Xbox Elite' : has('360') ? 'Xbox 360' : 'pad.xbox'
    return { family: 'xbox', label: shown(label) }
  }
  if (vendor === '057e' || has('pro controller', 'joy-con', 'nintendo'))
    return { family: 'nintendo', label: shown(NINTENDO_MODELS[product] ?? 'pad.nintendo') }
  if (vendor === '2dc8' || has('8bitdo')) return { family: 'xbox', label: '8BitDo' }
  if (vendor === '28de' || has('steam')) return { family: 'xbox', label: 'Steam Controller / Deck' }
  if (vendor === '046d' || has('logitech')) return { family: 'xbox', label: 'Logitech' }
  return { family: 'generic', label: t('pad.generic') }
}

export function buttonLabel(family, index) {
  const labels = BUTTON_LABELS[family] ?? BUTTON_LABELS.generic
  return index >= 0 && index < labels.length ? shown(labels[index]) : `#${index}`
}

// The stick after a radial dead zone: same direction, magnitude rescaled from the zone's edge
// (0) to full deflection (1).
export function radialDeadzone(x, y, deadzone = 0.2) {
  const r = Math.hypot(x, y)
  if (r <= deadzone) return { x: 0, y: 0 }
  const s = Math.min(1, (r - deadzone) / (1 - deadzone))
  return { x: (x / r) * s, y: (y / r) * s }
}

const pressed = (pad, index) => Boolean(pad.buttons?.[index]?.pressed)
const direction = (value) => (Math.abs(value) > 0.5 ? Math.sign(value) : 0)

// One controller's direction and buttons; the d-pad wins over the stick on each axis.
export function readPad(pad, options = {}) {
  const { deadzone = 0.35, swapAB = false } = options
  const stick = radialDeadzone(pad.axes?.[0] ?? 0, pad.axes?.[1] ?? 0, deadzone)
  const dpadX = pressed(pad, 15) - pressed(pad, 14)
  const dpadY = pressed(pad, 13) - pressed(pad, 12)
  // Nintendo pads confirm with the right face button (A) unless the user swaps.
  const confirmRight = padFamily(pad.id).family === 'nintendo' ? !swapAB : swapAB
  return {
    dx: dpadX !== 0 ? dpadX : direction(stick.x),
    dy: dpadY !== 0 ? dpadY : direction(stick.y),
    accept: pressed(pad, confirmRight ? 1 : 0),
    back: pressed(pad, confirmRight ? 0 : 1),
    extra: pressed(pad, 2) || pressed(pad, 3),
  }
}

// Plays the pad's dual-rumble effect; false when it has none or the effect fails.
export async function rumble(pad, duration = 400, strong = 0.8, weak = 0.5) {
  const actuator = pad?.vibrationActuator
  if (!actuator?.playEffect) return false
  try {
    await actuator.playEffect('dual-rumble', { startDelay: 0, duration, strongMagnitude: strong, weakMagnitude: weak })
    return true
  } catch {
    return false
  }
}

// The index to focus next from `current` in direction (dx, dy): the nearest element ahead,
// with sideways distance weighing three times; the current one when nothing is ahead.
export function pickNext(positions, current, dx, dy) {
  if (positions.length === 0) return -1
  if (current < 0) return 0
  const from = positions[current]
  let best = current
  let bestScore = Infinity
  positions.forEach((position, index) => {
    if (index === current) return
    const cx = position.x - from.x
    const cy = position.y - from.y
    const vertical = dx === 0
    const ahead = vertical ? cy * dy : cx * dx
    const across = vertical ? Math.abs(cx) : Math.abs(cy)
    if (ahead <= 4) return
    const score = ahead + 3 * across
    if (score < bestScore) {
      bestScore = score
      best = index
    }
  })
  return best
}

// --- the poll loop ---------------------------------------------------------------------------

const REPEAT_MS = 220
const last = { dx: 0, dy: 0, a: false, b: false, x: false, at: 0 }
let frame = null

const ARROW_KEYS = { '0,-1': 'ArrowUp', '0,1': 'ArrowDown', '-1,0': 'ArrowLeft', '1,0': 'ArrowRight' }

// What the pad moves among: an open overlay's own controls, or else the page's cards. Nothing
// behind an overlay is ever a target.
function navTargets(overlay) {
  return overlay ? focusables(overlay) : [...document.querySelectorAll('[data-nav]')]
}

// Centres, so that a wide field and a small button beside it compare fairly.
function centre(element) {
  const box = element.getBoundingClientRect()
  return { x: box.left + (box.width ?? 0) / 2, y: box.top + (box.height ?? 0) / 2 }
}

function move(dx, dy, overlay) {
  const targets = navTargets(overlay)
  const current = targets.indexOf(document.activeElement)
  const next = pickNext(targets.map(centre), current, dx, dy)
  if (next < 0) return
  // Nothing ahead inside an overlay: the direction goes to the focused control as its arrow
  // key, so that a list led from a field (the palette's) still moves.
  if (overlay && next === current) {
    pressKey(targets[current], ARROW_KEYS[`${dx},${dx === 0 ? dy : 0}`])
    return
  }
  endGesture()
  targets[next].focus()
  targets[next].scrollIntoView({ block: 'nearest', inline: 'nearest' })
}

// False when a handler took the key (called preventDefault).
function pressKey(target, key) {
  return target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }))
}

// The control the pad's buttons act on: the focused card when no overlay is open; inside an
// overlay, its focused control. A focus found outside the overlay (or on its box) is brought to
// its first control and nothing is acted on: the user sees first where the focus now is.
function padTarget(overlay) {
  const focused = document.activeElement
  if (!overlay) return focused?.hasAttribute?.('data-nav') ? focused : null
  if (focused !== overlay && overlay.contains(focused)) return focused
  focusables(overlay)[0]?.focus()
  return null
}

// A keydown made in script presses no button: after the Enter that handlers read (a card's, a
// field's), a button or link that nobody took the key from is clicked, as the browser would.
const CLICKED_BY_ENTER =
  'button, a[href], input[type="button"], input[type="submit"], input[type="reset"], input[type="checkbox"], input[type="radio"], summary'

function accept(target) {
  if (pressKey(target, 'Enter') && target.matches(CLICKED_BY_ENTER)) target.click()
}

// Back is Escape where the keyboard's Escape would land: in an open overlay, its focused control
// or else its box, so that the overlay's own handler (the palette's) hears it on the way up.
function back(overlay) {
  const focused = document.activeElement
  if (!overlay) pressKey(document, 'Escape')
  else pressKey(overlay.contains(focused) ? focused : overlay, 'Escape')
}

function combine(states) {
  const first = (pick) => states.map(pick).find((value) => value) ?? 0
  return {
    dx: first((s) => s.dx),
    dy: first((s) => s.dy),
    accept: Boolean(first((s) => s.accept)),
    back: Boolean(first((s) => s.back)),
    extra: Boolean(first((s) => s.extra)),
  }
}

// One step of the loop, exported so that it can be driven with a clock of the caller's.
export function pollStep(pads, now) {
  const connected = [...(pads ?? [])].filter(Boolean)
  if (connected.length === 0) return
  const state = combine(connected.map((pad) => readPad(pad, navOptions)))
  const overlay = topOverlay()
  const moving = state.dx !== 0 || state.dy !== 0
  if (moving && (state.dx !== last.dx || state.dy !== last.dy || now - last.at > REPEAT_MS)) {
    move(state.dx, state.dy, overlay)
    last.at = now
  }
  if (state.accept && !last.a) {
    const target = padTarget(overlay)
    if (target) accept(target)
  }
  if (state.back && !last.b) back(overlay)
  // "f" is a card's key: inside an overlay the button does nothing.
  if (state.extra && !last.x && !overlay) {
    const target = padTarget(null)
    if (target) pressKey(target, 'f')
  }
  Object.assign(last, { dx: state.dx, dy: state.dy, a: state.accept, b: state.back, x: state.extra })
}

function tick() {
  pollStep(navigator.getGamepads ? navigator.getGamepads() : [], performance.now())
  frame = requestAnimationFrame(tick)
}

export function startPadNav() {
  if (frame !== null) return
  frame = requestAnimationFrame(tick)
}

export function stopPadNav() {
  if (frame !== null) cancelAnimationFrame(frame)
  frame = null
}
