// Native dialogs of the window: file and folder choosers, and message boxes.
import { invoke } from './ipc.js'
import { t } from '../i18n/index.js'

// Options: directory, multiple, filters [{name, extensions}], defaultPath, title.
// Resolves with the chosen path (a list when multiple), or null when cancelled.
export function open(options = {}) {
  return invoke('plugin:dialog|open', { options })
}

// Options: defaultPath, filters, title. Resolves with the chosen path or null.
export function save(options = {}) {
  return invoke('plugin:dialog|save', { options })
}

// Options: title, kind ("info", "warning", "error"), buttons ({ok} or {ok, cancel}).
// Resolves with the label of the pressed button.
export function message(text, options = {}) {
  return invoke('plugin:dialog|message', {
    message: String(text),
    title: options.title ?? null,
    kind: options.kind ?? 'info',
    buttons: options.buttons ?? { ok: 'OK' },
  })
}

// A confirmation with two labels; true when the OK label was pressed.
export async function ask(text, options = {}) {
  const ok = options.okLabel ?? 'OK'
  const cancel = options.cancelLabel ?? t('common.cancel')
  const pressed = await message(text, { ...options, buttons: { ok, cancel } })
  return pressed === ok
}
