// What the Android page works out without calling anything: the order of system images, the
// split of a tool failure into message and detail, and which dropped path is an APK.
import { t } from '../i18n/index.js'

export const isPlayStore = (image) => String(image?.package ?? '').includes('playstore')

// Host-compatible first, then Play Store, then installed; otherwise the tool's own order
// (Array.prototype.sort is stable).
export function sortImages(images) {
  const rank = (image) => (image.host_compatible ? 0 : 4) + (isPlayStore(image) ? 0 : 2) + (image.installed ? 0 : 1)
  return [...(images ?? [])].sort((a, b) => rank(a) - rank(b))
}

// Tool failures carry the tool's output after the first blank line.
export function splitError(text) {
  const at = text.indexOf('\n\n')
  if (at < 0) return { message: text, detail: '' }
  return { message: text.slice(0, at), detail: text.slice(at + 2) }
}

export function imageText(image) {
  return (
    (isPlayStore(image) ? '★ ' : '') +
    image.description +
    ' ' +
    (image.installed ? '' : t('android.notInstalled')) +
    ' ' +
    (image.host_compatible ? '' : t('android.notCompatible'))
  )
}

export const firstApk = (paths) => (paths ?? []).find((path) => String(path).toLowerCase().endsWith('.apk')) ?? null
