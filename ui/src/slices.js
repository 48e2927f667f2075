// Long work on the page's one thread is cut into slices: the work awaits `pause()` at points
// where it may stop, and once the current slice has run for `budgetMs` it stops until the next
// frame has been drawn. A plain zero-delay timer would not do: WebKit runs a chain of timers
// before it draws, so the page would still freeze until the work is done.
export function slices(budgetMs = 24) {
  let sliceStart = performance.now()
  return async function pause() {
    if (performance.now() - sliceStart < budgetMs) return
    await afterNextFrame()
    sliceStart = performance.now()
  }
}

// Resolves in a task of its own once the next frame has been drawn.
export function afterNextFrame() {
  if (typeof requestAnimationFrame !== 'function') return new Promise((resolve) => setTimeout(resolve, 0))
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))
}
