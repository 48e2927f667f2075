// When the user pressed, rather than when the page got round to it: a page busy with a redraw
// handles two clicks 456 ms apart 544 ms apart.
// Each input event carries its own time (`timeStamp`), on a clock of whoever made it: WebKitGTK
// stamps real input about 360 ms ahead of the page's `performance.now()`, while an event made
// in script (the pad's A) carries the page's own time. Two events of one clock are measured by
// their stamps alone. What the page itself did (a control it put under the pointer) happens on
// the page's clock; each input clock's lead over it is learned from the input: an event is
// handled after it happened, so the largest stamp-minus-handling seen is the lead, short of the
// quickest handling by a few milliseconds.

// Each clock's lead over the page's, as learned so far.
const leads = new Map()

export const pageNow = () => performance.now()

// Which clock stamped an event: the display's for real input — its keys (a button's click made
// of Enter carries the key's own stamp) and its pointer — or the page's for events made in
// script.
export function clockOf(event) {
  if (!event?.isTrusted) return 'page'
  if (event.type.startsWith('key')) return 'keys'
  return event.type === 'click' && event.detail === 0 ? 'keys' : 'pointer'
}

const stampOf = (event) => {
  const stamp = event?.timeStamp
  return Number.isFinite(stamp) && stamp > 0 ? stamp : null
}

// Learns from an event being handled now.
export function noteInput(event) {
  const stamp = stampOf(event)
  if (stamp === null) return
  const clock = clockOf(event)
  const lead = stamp - pageNow()
  if (!(leads.get(clock) >= lead)) leads.set(clock, lead)
}

// An event's time on the page's clock: its stamp less its clock's lead, or when it is handled
// where it carries no stamp.
export function pageTimeOf(event) {
  noteInput(event)
  const stamp = stampOf(event)
  return stamp === null ? pageNow() : stamp - leads.get(clockOf(event))
}

// A press as the gate remembers it: when, on the page's clock and on its own.
export function pressTime(event) {
  return { at: pageTimeOf(event), stamp: stampOf(event), clock: clockOf(event) }
}

// The time from an earlier press to a later one: by their stamps when one clock stamped both.
export function between(earlier, later) {
  if (earlier.clock === later.clock && earlier.stamp !== null && later.stamp !== null)
    return later.stamp - earlier.stamp
  return later.at - earlier.at
}

// Learns from every input the page hears.
export function installInputClock() {
  for (const type of ['mousemove', 'mousedown', 'mouseup', 'click', 'keydown', 'keyup'])
    window.addEventListener(type, noteInput, { capture: true, passive: true })
}
