// The program's self-update as the user sees it: when to look, the question before
// installing, the download progress and the restart, in the user's language.
import { reactive } from 'vue'
import { t } from './i18n/index.js'
import { check } from './shell/updater.js'
import { ask, message } from './shell/dialog.js'
import { relaunch } from './shell/process.js'

export const updateState = reactive({ phase: 'idle', percent: null })

export function autoUpdateEnabled(settings) {
  return settings?.auto_update !== false
}

// Whole percent of the download, capped at 100; null while the size is unknown.
export function updatePercent(received, total) {
  if (!total || total <= 0) return null
  return Math.min(100, Math.round((received / total) * 100))
}

export function updateQuestion(update) {
  let text = t('update.available', { version: String(update.version), current: String(update.currentVersion) })
  if (update.body) text += `\n\n${t('update.news')}\n${update.body}`
  return `${text}\n\n${t('update.installNow')}`
}

// The message of a failed manual check: "Vérification impossible : " and the failure's own text.
export function failureMessage(error) {
  return t('update.checkFailed', { error: String(error) })
}

// Resolves true once an update is installed and the restart asked for, false otherwise.
export async function checkForUpdate(silent = true) {
  if (updateState.phase !== 'idle') return false
  updateState.phase = 'checking'
  try {
    const update = await check()
    if (!update) {
      if (!silent) await message(t('update.upToDate'), { title: t('update.title'), kind: 'info' })
      return false
    }
    const accepted = await ask(updateQuestion(update), {
      title: t('update.newVersion'),
      kind: 'info',
      okLabel: t('update.install'),
      cancelLabel: t('update.later'),
    })
    if (!accepted) return false
    let received = 0
    let total = 0
    updateState.phase = 'downloading'
    updateState.percent = 0
    await update.downloadAndInstall((event) => {
      if (event.event === 'Started') total = event.data?.contentLength ?? 0
      else if (event.event === 'Progress') {
        received += event.data?.chunkLength ?? 0
        updateState.percent = updatePercent(received, total)
      } else if (event.event === 'Finished') updateState.phase = 'installing'
    })
    await relaunch()
    return true
  } catch (error) {
    console.error('[maj] échec', error)
    if (!silent) {
      try {
        await message(failureMessage(error), { title: t('update.title'), kind: 'error' })
      } catch {
        // The dialog itself failed; the console line above is all that is left.
      }
    }
    return false
  } finally {
    updateState.phase = 'idle'
    updateState.percent = null
  }
}
