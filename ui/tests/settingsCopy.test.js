// The settings page's copy against a stand-in backend: quick saves of the same field, some of
// them refused, leave the page showing what is stored.
import { describe, expect, it, vi } from 'vitest'

vi.mock('../src/api.js', () => ({ saveSettings: vi.fn() }))
const { saveSettings } = await import('../src/api.js')
const { settingsCopy } = await import('../src/pages/settingsCopy.js')

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('two quick saves of one box', () => {
  // Stored unticked; the box is ticked and saved, then unticked and saved before the first
  // save is answered. The backend answers each save it is sent with the next outcome.
  it.each([
    ['both refused: the stored value', ['refused', 'refused'], false, [true]],
    ['the first stored, the second refused: the first', ['stored', 'refused'], true, [true, false]],
    ['both stored: the last', ['stored', 'stored'], false, [true, false]],
  ])('%s shows', async (_, outcomes, shown, sent) => {
    const unanswered = []
    saveSettings.mockReset()
    saveSettings.mockImplementation(() => new Promise((resolve, reject) => unanswered.push({ resolve, reject })))
    const { form, follow, save } = settingsCopy()
    follow({ fullscreen: false })
    form.value.fullscreen = true
    const first = save()
    await settle()
    form.value.fullscreen = false
    const second = save()
    for (const outcome of outcomes) {
      await settle()
      const answer = unanswered.shift()
      if (outcome === 'refused') answer?.reject('Impossible d’écrire settings.json : disque plein')
      else answer?.resolve(null)
    }
    await Promise.allSettled([first, second])
    expect(form.value.fullscreen).toBe(shown)
    expect(saveSettings.mock.calls.map(([record]) => record.fullscreen)).toEqual(sent)
  })
})
