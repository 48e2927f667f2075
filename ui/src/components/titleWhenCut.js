// `v-title-when-cut` on a label that may be cut short (an ellipsis or a clamp of lines): when
// the pointer or the focus reaches the label's parent, the parent carries the whole label as
// its tooltip if the label is cut, and no tooltip otherwise.

const hosts = new WeakMap()

export function isCut(element) {
  return element.scrollWidth > element.clientWidth + 1 || element.scrollHeight > element.clientHeight + 1
}

export const vTitleWhenCut = {
  mounted(label) {
    const host = label.parentElement
    const update = () => {
      if (isCut(label)) host.title = label.textContent.trim()
      else host.removeAttribute('title')
    }
    host.addEventListener('pointerenter', update)
    host.addEventListener('focus', update)
    hosts.set(label, { host, update })
  },
  unmounted(label) {
    const entry = hosts.get(label)
    if (!entry) return
    entry.host.removeEventListener('pointerenter', entry.update)
    entry.host.removeEventListener('focus', entry.update)
    hosts.delete(label)
  },
}
