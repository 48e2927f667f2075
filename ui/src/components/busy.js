// `v-busy="working"` on a button that works for a while after it is pressed. A disabled button
// drops the keyboard's focus to the page's body; a busy one keeps it, looks disabled
// (aria-busy, see style.css), tells assistive technology it is unavailable (aria-disabled), and
// ignores clicks, Enter and Space until the work is done.

function swallowWhileBusy(event) {
  if (event.currentTarget.getAttribute('aria-busy') !== 'true') return
  event.preventDefault()
  event.stopImmediatePropagation()
}

function mark(button, busy) {
  if (busy) {
    button.setAttribute('aria-busy', 'true')
    button.setAttribute('aria-disabled', 'true')
  } else {
    button.removeAttribute('aria-busy')
    button.removeAttribute('aria-disabled')
  }
}

export const vBusy = {
  // Added before the element's own listeners (directives are created before props are set),
  // and on the capture phase, so the click is stopped before the button's handler hears it.
  created(button, binding) {
    button.addEventListener('click', swallowWhileBusy, true)
    mark(button, binding.value)
  },
  updated(button, binding) {
    mark(button, binding.value)
  },
  unmounted(button) {
    button.removeEventListener('click', swallowWhileBusy, true)
  },
}
