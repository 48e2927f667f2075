// The program's end while commands run. The window closed one second into a restore of many DS
// saves: the program ends only once the restore has ended, every save restored and no temporary
// file left. SIGTERM while one command waits on a release server that never answers and another
// on an open file dialog: the program ends long before that request would time out, and the log
// names both cut commands and what they waited for. The window destroyed by another program
// during a restore: the program ends only once the restore has ended, with exit code 1, and the
// log says why it ended.
// usage: node drive-end.mjs KESTROVA KESTROVA_CMD CLOSE_REQUEST OUT_DIR
import { execFile } from 'node:child_process'
import { chmod, mkdir, readFile, readdir, writeFile } from 'node:fs/promises'
import { createServer } from 'node:net'
import { promisify } from 'node:util'
import { libraryExport } from './library-export.mjs'
import { check, commandRunner, makeHome, runDrive, shownWindowId, sleep } from './webdriver.mjs'

const [program, commandTool, closeRequest, outDir] = process.argv.slice(2)
const run = promisify(execFile)
const home = await makeHome('kestrova-end-')
const command = commandRunner(commandTool, home)
const games = `${home.root}/games`
const dataDir = `${home.env.XDG_DATA_HOME}/com.orvandel.kestrova`
const TEMPORARY_PREFIX = '.kestrova-tmp-'

// The window's end used to give the commands still running 5 s, one second into the restore:
// the restore must take longer than that, and only as much longer as needed. The small restore
// that measures the pace makes it look slower than a large one runs: the window restored about
// 2,600 saves in the 6 s that 2,000 took by that measure.
const RESTORE_SECONDS = 12

// The driver starts this in the program's place: it notes the program's pid, then its exit status.
const wrapper = `${home.root}/kestrova-noting-exit`
await writeFile(
  wrapper,
  `#!/bin/sh
"${program}" "$@" &
echo $! >"${home.root}/pid"
wait $!
echo $? >"${home.root}/status"
`,
)
await chmod(wrapper, 0o755)

// The exit status the wrapper noted and the seconds it took, or null when the program is still
// running after `limitSeconds`.
async function exitStatus(limitSeconds) {
  const started = Date.now()
  while (Date.now() - started < limitSeconds * 1000) {
    const text = await readFile(`${home.root}/status`, 'utf8').catch(() => '')
    if (text.trim() !== '') return { status: Number(text.trim()), seconds: (Date.now() - started) / 1000 }
    await sleep(100)
  }
  return null
}

const programPid = async () => Number((await readFile(`${home.root}/pid`, 'utf8')).trim())
const saveOf = (i) => `${games}/Jeu ${i}.sav`
const logText = () => readFile(`${dataDir}/kestrova.log`, 'utf8').catch(() => '')

// `count` DS games with their saves, in the library; the first `from` exist already.
async function addDsGames(from, count) {
  await mkdir(games, { recursive: true })
  for (let i = from; i < count; i += 1) {
    await writeFile(`${games}/Jeu ${i}.nds`, 'rom')
    await writeFile(saveOf(i), `partie sauvegardée ${i}`)
  }
  const rows = libraryExport(count, `${games}/Jeu 0.nds`).map((row, i) => ({
    ...row,
    path: `${games}/Jeu ${i}.nds`,
    system: 'ds',
    game_id: null,
  }))
  await writeFile(`${home.root}/export.json`, JSON.stringify(rows))
  await command('import_library', { path: `${home.root}/export.json` })
}

// A backup of the first `count` saves, each changed afterwards; the backup's name.
async function backupThenPlay(count) {
  await command('create_backup')
  for (let i = 0; i < count; i += 1) await writeFile(saveOf(i), `partie jouée depuis ${i}`)
  return (await command('list_backups'))[0].name
}

// Milliseconds that `work` takes.
async function timed(work) {
  const started = Date.now()
  await work()
  return Date.now() - started
}

// How many saves kestrova-cmd restores in a second on this machine, from a small backup; the
// time kestrova-cmd takes to start and end is left out.
async function restoresPerSecond(count) {
  await addDsGames(0, count)
  const name = await backupThenPlay(count)
  const restoring = await timed(() => command('restore_backup', { name }))
  const starting = await timed(() => command('list_backups'))
  return count / (Math.max(restoring - starting, 100) / 1000)
}

// Starts the program, has its page restore the backup `name`, and one second later hands the
// shown window to the close request with `options` ("--destroy" destroys it); the exit status the
// wrapper then notes, or null (the program killed) when it does not end within five minutes.
async function restoreThenTouchWindow(start, name, options) {
  await writeFile(`${home.root}/status`, '')
  const driver = await start(wrapper, home.env, outDir)
  await driver.waitFor("return document.querySelectorAll('.side .nav-item').length > 0", 'the sidebar', 60000)
  await driver.run(`window.__KESTROVA_IPC__.invoke('restore_backup', { name: ${JSON.stringify(name)} })`)
  await sleep(1000)
  const id = await shownWindowId()
  if (id === null) throw new Error('no window to close')
  await run(closeRequest, [...options, id])
  const ended = await exitStatus(300)
  if (ended === null) process.kill(await programPid(), 'SIGKILL')
  await driver.close()
  return ended
}

// Every one of the first `count` saves holds what the backup holds, and no temporary file is left.
async function checkRestored(count) {
  let restored = 0
  for (let i = 0; i < count; i += 1)
    if ((await readFile(saveOf(i), 'utf8')) === `partie sauvegardée ${i}`) restored += 1
  check(`every save is restored (${count})`, restored === count, `${restored} of ${count}`)
  const left = (await readdir(games)).filter((file) => file.startsWith(TEMPORARY_PREFIX))
  check('no temporary file is left beside the saves', left.length === 0, left.slice(0, 5).join(', '))
}

// A server that takes connections and never answers them.
function silentServer() {
  const sockets = new Set()
  const server = createServer((socket) => {
    sockets.add(socket)
    socket.on('close', () => sockets.delete(socket))
  })
  const closeAll = () => {
    for (const socket of sockets) socket.destroy()
    server.close()
  }
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ port: server.address().port, closeAll })),
  )
}

const silent = await silentServer()

await runDrive({ home, outDir, cleanup: silent.closeAll }, async (start) => {
  // ---- the window closed one second into a restore ----
  const rate = await restoresPerSecond(1000)
  const count = Math.min(60000, Math.max(2000, Math.ceil(rate * RESTORE_SECONDS)))
  await addDsGames(1000, count)
  const name = await backupThenPlay(count)
  const logBefore = (await logText()).length
  const ended = await restoreThenTouchWindow(start, name, [])
  console.log(`restore of ${count} saves (${Math.round(rate)} a second); ended ${ended?.seconds} s after the close`)
  check('the program ends by itself after the restore, with exit code 0', ended?.status === 0, JSON.stringify(ended))
  await checkRestored(count)
  const closedLog = (await logText()).slice(logBefore)
  check(
    'the log says the restore ended',
    closedLog.includes(`Sauvegarde ${name} restaurée : ${count} fichier(s)`),
    closedLog.slice(-1000),
  )

  // ---- SIGTERM while commands wait on the network and on a dialog ----
  await writeFile(`${home.root}/status`, '')
  const waiting = await start(wrapper, home.env, outDir, ['--endpoint', `github=http://127.0.0.1:${silent.port}`])
  await waiting.waitFor("return document.querySelectorAll('.side .nav-item').length > 0", 'the sidebar', 60000)
  await waiting.run(`const ipc = window.__KESTROVA_IPC__
    ipc.invoke('install_engine', { system: 'gba' }).catch(() => {})
    ipc.invoke('pick_path', { field: 'gba' }).catch(() => {})`)
  // The request reaches the server and the dialog opens.
  await sleep(3000)
  process.kill(await programPid(), 'SIGTERM')
  // The request alone would wait 30 s for its answer.
  const cut = await exitStatus(15)
  check('the program ends at once, with exit code 0', cut?.status === 0, JSON.stringify(cut))
  if (cut === null) process.kill(await programPid(), 'SIGKILL')
  await waiting.close()
  const log = await logText()
  for (const line of [
    `Fin du programme : « install_engine » interrompue en attente de la réponse de 127.0.0.1:${silent.port}`,
    'Fin du programme : « pick_path » interrompue en attente de la réponse du sélecteur de fichiers',
  ])
    check(`the log says: ${line}`, log.includes(line), log.slice(-1000))

  // ---- the window destroyed from outside one second into a restore ----
  for (let i = 0; i < count; i += 1) await writeFile(saveOf(i), `partie jouée encore ${i}`)
  const logBeforeLoss = (await logText()).length
  const lost = await restoreThenTouchWindow(start, name, ['--destroy'])
  console.log(`window destroyed: ended ${lost?.seconds} s after`)
  check('the program ends by itself after the restore, with exit code 1', lost?.status === 1, JSON.stringify(lost))
  await checkRestored(count)
  const lostLog = (await logText()).slice(logBeforeLoss)
  console.log(
    lostLog
      .split('\n')
      .filter((line) => line.includes('Fin du programme'))
      .join('\n'),
  )
  check(
    'the log says the restore ended, and why the program ended',
    lostLog.includes(`Sauvegarde ${name} restaurée : ${count} fichier(s)`) &&
      /Fin du programme : (la fenêtre a été détruite par un autre programme|erreur du serveur d'affichage)/.test(
        lostLog,
      ),
    lostLog.slice(-1000),
  )
})
