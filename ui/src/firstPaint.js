// Resolves once the page has shown its first content, so that late extras (the 3D logo and
// its library) never hold back the frame the user is waiting for.
import { afterNextFrame } from './slices.js'

let shown = null

export function afterFirstPaint() {
  shown ??= new Promise((resolve) => {
    if (typeof PerformanceObserver === 'function' && PerformanceObserver.supportedEntryTypes?.includes('paint')) {
      const observer = new PerformanceObserver((list) => {
        if (!list.getEntriesByName('first-contentful-paint').length) return
        observer.disconnect()
        resolve()
      })
      // buffered: a paint that happened before this call counts too.
      observer.observe({ type: 'paint', buffered: true })
      return
    }
    // Without paint timing: after the next frame has been drawn.
    afterNextFrame().then(resolve)
  })
  return shown
}
