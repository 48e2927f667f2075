// `v-show-end` on a read-only text field shows the end of a text too long for it (the file
// name of a path matters more than its first folders), on every new value and every resize.
// The field keeps its whole value, so it can still be selected and copied.

const observers = new WeakMap()

function scrollToEnd(field) {
  field.scrollLeft = field.scrollWidth
}

export const vShowEnd = {
  mounted(field) {
    scrollToEnd(field)
    const observer = new ResizeObserver(() => scrollToEnd(field))
    observer.observe(field)
    observers.set(field, observer)
  },
  updated: scrollToEnd,
  unmounted(field) {
    observers.get(field)?.disconnect()
    observers.delete(field)
  },
}
