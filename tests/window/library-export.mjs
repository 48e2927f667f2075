import { execFile } from 'node:child_process'
import { chmod, writeFile } from 'node:fs/promises'
import { promisify } from 'node:util'

const run = promisify(execFile)

// A large library as the export writes it: games as users have them after a scan and a metadata
// run (summaries, tags, notes on some), the first one a real file of the "gba" system so that it
// can be launched. Imported with `kestrova-cmd import_library`.
const SYSTEMS = ['gba', 'ds', 'snes', 'ps1', 'ps2', 'gamecube_wii', 'psp', 'n64']
const WORDS = ['Légende', 'Star', 'Pilot', 'Dragon', 'Quête', 'Kart', 'Ninja', 'Château', 'Zéro', 'Racer']

// The title of the first game, the one that can be launched; no other title shares its word.
export const LAUNCHABLE_TITLE = 'Lanceur'

export const exportTitle = (i) =>
  `${WORDS[i % 10]} ${WORDS[Math.floor(i / 10) % 10]} ${WORDS[Math.floor(i / 100) % 10]} ${i}`

export function libraryExport(size, launchable) {
  return Array.from({ length: size }, (_, i) => {
    const system = i === 0 ? 'gba' : SYSTEMS[i % SYSTEMS.length]
    const title = i === 0 ? LAUNCHABLE_TITLE : exportTitle(i)
    const described = i % 10 < 7
    return {
      id: i + 1,
      path: i === 0 ? launchable : `/home/joueur/Jeux/${system}/Collection ${i % 40}/${title} (Europe).rom`,
      system,
      title,
      cover_path: null,
      metadata_checked: described,
      missing: false,
      favorite: i % 17 === 0,
      play_count: i % 9,
      play_time_secs: (i % 9) * 1234,
      last_played: i % 3 === 0 ? 1700000000 + i : null,
      added_at: 1690000000 + i,
      kind: null,
      game_id: i % 8 >= 3 ? `SLUS_${String(i).padStart(5, '0')}` : null,
      size_bytes: 4194304 + i,
      title_locked: false,
      rating: i % 6,
      notes: i % 20 === 0 ? 'Sauvegarde avant le boss « final ».' : null,
      tags: i % 5 === 0 ? ['RPG', 'À finir'] : [],
      launch_args: null,
      year: described ? 1990 + (i % 30) : null,
      genres: described ? 'Action, Aventure' : null,
      developer: described ? 'Studio Éclair' : null,
      summary:
        i % 2 === 0
          ? `Un jeu où l'on « explore » ${(i % 12) + 2} mondes, affronte des créatures et résout des énigmes. Édition ${i} avec des niveaux inédits et un mode à deux joueurs.`
          : null,
      resolution: null,
    }
  })
}

// The file that, while it exists, keeps the stand-in emulator running past its play time, so
// that a drive decides when the game ends however slow the machine is.
export const gameHold = (home) => `${home.root}/hold-game`

// Imports `size` games into the program's library in `home` as a user would, from an export
// file, with the "gba" emulator a stand-in that runs `playSeconds`, and on while `gameHold`
// exists, and ends. Returns the launchable game's file and the list as `list_games` answers
// it, in text.
export async function importLibrary(home, commandTool, size, playSeconds) {
  const launchable = `${home.root}/launchable.gba`
  await writeFile(launchable, Buffer.alloc(1024))
  const emulator = `${home.root}/fake-mgba`
  await writeFile(emulator, `#!/bin/sh\nsleep ${playSeconds}\nwhile [ -e '${gameHold(home)}' ]; do sleep 0.1; done\n`)
  await chmod(emulator, 0o755)
  await writeFile(`${home.root}/export.json`, JSON.stringify(libraryExport(size, launchable)))
  const options = { env: home.env, maxBuffer: 1 << 30 }
  await run(commandTool, ['import_library', JSON.stringify({ path: `${home.root}/export.json` })], options)
  await run(commandTool, ['--pick', emulator, 'pick_path', JSON.stringify({ field: 'gba' })], options)
  const listText = (await run(commandTool, ['list_games'], options)).stdout.trim().split('\n').at(-1)
  return { launchable, listText }
}
