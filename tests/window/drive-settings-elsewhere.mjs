// The real program in the real window, with kestrova-cmd changing the settings beside it: a
// library folder and a BIOS folder added while the settings page is open stay stored when the
// page saves a ticked box, and show on the page; mappings too large for the settings file are
// refused with the reason, and the file stays readable.
// usage: node drive-settings-elsewhere.mjs KESTROVA KESTROVA_CMD OUT_DIR
import { mkdir } from 'node:fs/promises'
import { check, commandRunner, makeHome, runDrive, storedSettings } from './webdriver.mjs'

const [program, commandTool, outDir] = process.argv.slice(2)

const home = await makeHome('kestrova-elsewhere-')
const command = commandRunner(commandTool, home)

await runDrive({ home, outDir }, async (start) => {
  const games = `${home.root}/jeux`
  const added = `${home.root}/ajout`
  await mkdir(games)
  await mkdir(added)
  await command('add_library_path', { path: games })
  const driver = await start(program, home.env, outDir)
  const { run: script, waitFor, screenshot } = driver
  const go = (label) =>
    script(`[...document.querySelectorAll('.side .nav-item')].find((e) => e.textContent.trim() === '${label}').click()`)
  const listed = (folder) =>
    `return [...document.querySelectorAll('.folders:not(.backups) .folder-path')].some((p) => p.textContent === ${JSON.stringify(folder)})`
  await waitFor("return document.querySelectorAll('.side .nav-item').length > 0", 'the sidebar', 60000)

  go('Paramètres')
  await waitFor(listed(games), 'the settings page')
  await command('add_library_path', { path: added })
  await command('set_bios_dir', { system: 'ps2', dir: '/bios/ps2' })
  await script(
    `[...document.querySelectorAll('label.check')].find((l) => l.textContent.includes('Lancer les jeux en plein écran')).querySelector('input').click()`,
  )
  const saved = await storedSettings(command, (settings) => settings.fullscreen === true)
  check('the ticked box is stored', saved.fullscreen === true)
  check(
    '… beside the folders kestrova-cmd added meanwhile',
    JSON.stringify(saved.folders) === JSON.stringify([games, added]) && saved.bios_dirs.ps2 === '/bios/ps2',
    JSON.stringify([saved.folders, saved.bios_dirs]),
  )
  await waitFor(listed(added), 'the added folder on the page')
  check('the page lists the folder added meanwhile', true)
  await screenshot('folders')

  go('Manettes')
  await waitFor("return document.querySelector('.mappings') !== null", 'the controllers page')
  await script(`const box = document.querySelector('.mappings'); box.focus(); box.value = 'x'.repeat(1100000);
    box.dispatchEvent(new Event('input')); box.blur()`)
  const refused = "Réglages trop volumineux : settings.json ne peut dépasser 1 Mio, rien n'a été enregistré"
  await waitFor(
    `return [...document.querySelectorAll('.toast-msg')].some((m) => m.textContent === ${JSON.stringify(refused)})`,
    'the refusal',
  )
  check('mappings too large: refused with the reason', true)
  const after = await command('get_settings')
  check(
    '… nothing stored, and the settings are still read',
    after.sdl_mappings === null && after.fullscreen === true,
    JSON.stringify(after.sdl_mappings),
  )
  await waitFor("return document.querySelector('.mappings').value === ''", 'the field as stored')
  check('… the field shows what is stored', true)
})
