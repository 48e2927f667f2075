// What the page writes itself, outside the components' templates, in the user's language: the
// update's questions and failures, file sizes, disc regions, system images, controllers and the
// keys of the shortcuts' help. The French texts are those the page always wrote.
import { afterEach, describe, expect, it } from 'vitest'
import { formatSize, localeState, regionOf } from '../src/i18n/index.js'
import { failureMessage, updateQuestion } from '../src/update.js'
import { imageText } from '../src/pages/android.js'
import { buttonLabel, padFamily } from '../src/nav/gamepad.js'
import { shortcuts } from '../src/frame.js'

afterEach(() => {
  localeState.locale = 'fr'
})

const UPDATE = { version: '1.2.0', currentVersion: '1.1.0', body: '- Plus rapide' }
const IMAGE = { description: 'Android 14 (arm64)', installed: false, host_compatible: false, package: 'x' }
const keysOfHelp = () => shortcuts().map(([key]) => key)

describe('a text the page writes itself follows the language', () => {
  it.each([
    [
      'the update question',
      () => updateQuestion(UPDATE),
      "Kestrova 1.2.0 est disponible (vous avez la 1.1.0).\n\nNouveautés :\n- Plus rapide\n\nInstaller maintenant ? L'application redémarrera.",
      "Kestrova 1.2.0 is available (you have 1.1.0).\n\nWhat's new:\n- Plus rapide\n\nInstall now? The application will restart.",
    ],
    [
      'a failed check',
      () => failureMessage('délai dépassé'),
      'Vérification impossible : délai dépassé',
      'Could not check for updates: délai dépassé',
    ],
    ['a size in bytes', () => formatSize(512), '512 o', '512 B'],
    ['a size in gigabytes', () => formatSize(1.4 * 1024 ** 3), '1.4 Go', '1.4 GB'],
    ['a disc region', () => regionOf('GALJ01'), 'Japon', 'Japan'],
    [
      'a system image not installed nor compatible',
      () => imageText(IMAGE),
      'Android 14 (arm64) (non installée) (incompatible avec ce PC)',
      'Android 14 (arm64) (not installed) (not compatible with this PC)',
    ],
    ['an unknown controller', () => padFamily('USB Joystick').label, 'Manette générique', 'Generic controller'],
    ['a known adapter', () => padFamily('057e-0337-Adapter').label, 'Adaptateur GameCube', 'GameCube adapter'],
    ['a named button', () => buttonLabel('playstation', 17), 'Pavé', 'Touchpad'],
    [
      'the keys of the help',
      keysOfHelp,
      ['Ctrl+F', 'Ctrl+R', 'Ctrl+K', 'Ctrl+1…6', 'Entrée', 'Espace', 'F', 'Échap', '?'],
      ['Ctrl+F', 'Ctrl+R', 'Ctrl+K', 'Ctrl+1…6', 'Enter', 'Space', 'F', 'Esc', '?'],
    ],
  ])('%s', (_, write, french, english) => {
    expect(write()).toEqual(french)
    localeState.locale = 'en'
    expect(write()).toEqual(english)
  })

  it('keeps names that are the same in every language', () => {
    localeState.locale = 'en'
    expect(padFamily('Xbox 360 Controller').label).toBe('Xbox 360')
    expect(buttonLabel('playstation', 16)).toBe('PS')
    expect(regionOf('GALE01')).toBe('USA')
  })
})
