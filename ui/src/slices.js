// Long work on the page's one thread is cut into slices: the work awaits `pause()` at points
// where it may stop, and it only really stops (letting frames and input through) once the
// current slice has run for `budgetMs`.
export function slices(budgetMs = 12) {
  let sliceStart = performance.now()
  return async function pause() {
    if (performance.now() - sliceStart < budgetMs) return
    await new Promise((resolve) => setTimeout(resolve, 0))
    sliceStart = performance.now()
  }
}
