// The emulator page's word after an update check: which emulator, and no "up to date" for an
// emulator whose installed version nobody recorded.
import { afterEach, expect, it } from 'vitest'
import { localeState, t } from '../src/i18n/index.js'
import { updateCheckNotice } from '../src/pages/engineUpdate.js'

afterEach(() => {
  localeState.locale = 'fr'
})

const answer = (installed, latest, update_available = false) => ({ installed, latest, update_available })

it.each([
  [
    'fr',
    'mGBA',
    answer(null, '0.10.5'),
    { kind: 'info', text: 'Version installée de mGBA inconnue : la dernière version est 0.10.5.' },
  ],
  [
    'en',
    'mGBA',
    answer(null, '0.10.5'),
    { kind: 'info', text: 'Installed version of mGBA unknown: the latest version is 0.10.5.' },
  ],
  [
    'fr',
    'Dolphin',
    answer(' \n', '2412'),
    { kind: 'info', text: 'Version installée de Dolphin inconnue : la dernière version est 2412.' },
  ],
  ['fr', 'melonDS', answer('1.0', '1.0'), { kind: 'success', text: 'melonDS est à jour (1.0).' }],
  ['en', 'PCSX2', answer('v2.2.0', 'v2.2.0'), { kind: 'success', text: 'PCSX2 is up to date (v2.2.0).' }],
  ['fr', 'PCSX2', answer('v2.0.0', 'v2.2.0', true), null],
])('%s %s %j', (locale, emulator, reply, expected) => {
  localeState.locale = locale
  expect(updateCheckNotice(reply, emulator, t)).toEqual(expected)
})
