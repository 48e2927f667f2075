// What the emulator page says after an update check: the emulator is named, and one whose
// installed version is not known (installed by the system's packages or by hand, so without
// the marker an installation leaves) is never called up to date.

// The toast for a check that found no update to offer, as { text, kind }; null when the answer
// offers one (the page then shows its update notice instead).
export function updateCheckNotice(answer, emulator, t) {
  if (answer?.update_available) return null
  const latest = answer?.latest
  if (String(answer?.installed ?? '').trim() === '')
    return { text: t('engine.versionUnknown', { emulator, latest }), kind: 'info' }
  return { text: t('engine.upToDate', { emulator, version: latest }), kind: 'success' }
}
