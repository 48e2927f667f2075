// The program's end while commands run. The window closed one second into a restore of many DS
// saves: the program ends only once the restore has ended, every save restored and no temporary
// file left. SIGTERM while one command waits on a release server that never answers and another
// on an open file dialog: the program ends long before that request would time out, and the log
// names both cut commands and what they waited for. The window destroyed by another program, or
// its display ended with the page asking for the screens, during a restore: the program ends
// only once the restore has ended, with exit code 1, the log says why it ended, and a launch of
// the program meanwhile opens a window of its own. SIGHUP and SIGINT during a restore end the
// program as SIGTERM does. SIGTERM while an SDK tool installs and never ends: the program ends at
// once, the tool runs on, and the log says so.
// usage: node drive-end.mjs KESTROVA KESTROVA_CMD CLOSE_REQUEST OUT_DIR
import { execFile, spawn } from 'node:child_process'
import { chmod, mkdir, readFile, readdir, writeFile } from 'node:fs/promises'
import { createServer } from 'node:net'
import { promisify } from 'node:util'
import { libraryExport } from './library-export.mjs'
import { check, commandRunner, makeHome, runDrive, shownWindowId, sleep, textWhenWritten } from './webdriver.mjs'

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

// Starts the program (`args` after --automation, `env` its environment), has its page restore
// the backup `name` while it runs `alsoOnPage`, and one second later ends it with `endIt`, given
// the shown window's id; `meanwhile` runs next, while the program ends. The exit status the
// wrapper then notes, or null (the program killed) when it does not end within `limitSeconds`.
async function restoreThenEnd(start, name, options) {
  const { env = home.env, args = [], alsoOnPage = '', endIt, meanwhile = async () => {}, limitSeconds = 300 } = options
  await writeFile(`${home.root}/status`, '')
  const driver = await start(wrapper, env, outDir, args)
  await driver.waitFor("return document.querySelectorAll('.side .nav-item').length > 0", 'the sidebar', 60000)
  await driver.run(`window.__KESTROVA_IPC__.invoke('restore_backup', { name: ${JSON.stringify(name)} })
    ${alsoOnPage}`)
  await sleep(1000)
  await endIt(env.DISPLAY === home.env.DISPLAY ? await shownWindowId() : null)
  await meanwhile()
  const ended = await exitStatus(limitSeconds)
  if (ended === null) process.kill(await programPid(), 'SIGKILL')
  await driver.close()
  return ended
}

// Hands the shown window to the close request with `options` ("--destroy" destroys it).
const touchWindow =
  (...options) =>
  async (id) => {
    if (id === null) throw new Error('no window to close')
    await run(closeRequest, [...options, id])
  }

// A launch of the program by the user, on the drive's own display: whether it showed a window of
// its own (within a minute, before it ended), and whether the first program was still ending then.
async function launchMeanwhile() {
  const second = spawn(program, [], { env: home.env, stdio: 'ignore' })
  let exited = null
  const gone = new Promise((resolve) => second.once('exit', (code) => resolve((exited = code))))
  let shown = null
  for (let i = 0; i < 600 && shown === null && exited === null; i += 1) {
    shown = await shownWindowId()
    if (shown === null) await sleep(100)
  }
  const firstEnding = (await readFile(`${home.root}/status`, 'utf8').catch(() => '')).trim() === ''
  second.kill('SIGTERM')
  await Promise.race([gone, sleep(60000)])
  if (exited === null) second.kill('SIGKILL')
  return { shown: shown !== null, exited, firstEnding }
}

// A display of its own, on a virtual X server that the drive may end: its name (":N"). It does not
// reset when its last client leaves, which would drop a program connecting at that moment.
async function ownDisplay() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-noreset', '-screen', '0', '1280x1024x24'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  })
  const number = await new Promise((resolve, reject) => {
    let said = ''
    server.stdio[3].on('data', (chunk) => {
      said += chunk
      if (said.includes('\n')) resolve(said.trim())
    })
    server.once('exit', () => reject(new Error('Xvfb did not start')))
  })
  return { name: `:${number}`, end: () => server.kill('SIGTERM') }
}

// Every one of the first `count` saves holds something else than the backup, so that a restore
// has them all to write.
async function playOn(count, text) {
  for (let i = 0; i < count; i += 1) await writeFile(saveOf(i), `${text} ${i}`)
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
const display = await ownDisplay()
const cleanup = () => {
  silent.closeAll()
  display.end()
}

await runDrive({ home, outDir, cleanup }, async (start) => {
  // ---- the window closed one second into a restore ----
  const rate = await restoresPerSecond(1000)
  const count = Math.min(60000, Math.max(2000, Math.ceil(rate * RESTORE_SECONDS)))
  await addDsGames(1000, count)
  const name = await backupThenPlay(count)
  const logBefore = (await logText()).length
  const ended = await restoreThenEnd(start, name, { endIt: touchWindow() })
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

  // ---- the window destroyed, or its display ended, one second into a restore ----
  // The page also keeps asking for the screens, which the main thread answers: the display gone,
  // it never will, and those waits must not hold the end.
  const askForScreens = `const ask = () => window.__KESTROVA_IPC__.invoke('display_info').catch(() => {}).finally(ask)
    for (let i = 0; i < 6; i += 1) ask()`
  for (const [way, options] of [
    ['the window destroyed', { endIt: touchWindow('--destroy') }],
    [
      'the display ended',
      { env: { ...home.env, DISPLAY: display.name }, alsoOnPage: askForScreens, endIt: async () => display.end() },
    ],
  ]) {
    await playOn(count, `partie jouée encore (${way})`)
    const logBeforeLoss = (await logText()).length
    let second = null
    const lost = await restoreThenEnd(start, name, {
      ...options,
      args: ['--single-instance'],
      meanwhile: async () => (second = await launchMeanwhile()),
      limitSeconds: 180,
    })
    console.log(`${way}: ended ${lost?.seconds} s after; a launch meanwhile: ${JSON.stringify(second)}`)
    check(
      `${way}: the program ends by itself after the restore, with exit code 1`,
      lost?.status === 1,
      JSON.stringify(lost),
    )
    check(`${way}: a launch meanwhile opens a window of its own`, second?.shown === true, JSON.stringify(second))
    await checkRestored(count)
    const lostLog = (await logText()).slice(logBeforeLoss)
    console.log(
      lostLog
        .split('\n')
        .filter((line) => line.includes('Fin du programme'))
        .join('\n'),
    )
    check(
      `${way}: the log says the restore ended, and why the program ended`,
      lostLog.includes(`Sauvegarde ${name} restaurée : ${count} fichier(s)`) &&
        /Fin du programme : (la fenêtre a été détruite par un autre programme|erreur du serveur d'affichage|la connexion à l'affichage \S+ est perdue)/.test(
          lostLog,
        ),
      lostLog.slice(-1000),
    )
  }

  // ---- SIGHUP (the terminal closed) and SIGINT (Ctrl+C) one second into a restore ----
  for (const signal of ['SIGHUP', 'SIGINT']) {
    await playOn(count, `partie jouée avant ${signal}`)
    const logBeforeSignal = (await logText()).length
    const ended = await restoreThenEnd(start, name, {
      endIt: async () => process.kill(await programPid(), signal),
      limitSeconds: 180,
    })
    check(
      `${signal}: the program ends by itself after the restore, with exit code 0`,
      ended?.status === 0,
      JSON.stringify(ended),
    )
    await checkRestored(count)
    const signalLog = (await logText()).slice(logBeforeSignal)
    check(
      `${signal}: the log says why the program ended, and that the restore ended`,
      signalLog.includes(`Fin du programme demandée par le signal ${signal}`) &&
        signalLog.includes(`Sauvegarde ${name} restaurée : ${count} fichier(s)`),
      signalLog.slice(-1000),
    )
  }

  // ---- SIGTERM while an SDK tool installs a system image and never ends ----
  const sdk = `${home.root}/sdk`
  const toolPidFile = `${home.root}/sdk-tool.pid`
  await mkdir(`${sdk}/cmdline-tools/latest/bin`, { recursive: true })
  await writeFile(
    `${sdk}/cmdline-tools/latest/bin/sdkmanager`,
    `#!/bin/sh
echo $$ >"${toolPidFile}"
while :; do echo '[=======                ] 30% Downloading x86_64-34_r14.zip'; sleep 0.2; done
`,
    { mode: 0o755 },
  )
  await writeFile(`${home.root}/status`, '')
  const logBeforeTool = (await logText()).length
  const installing = await start(wrapper, { ...home.env, ANDROID_HOME: sdk }, outDir)
  await installing.waitFor("return document.querySelectorAll('.side .nav-item').length > 0", 'the sidebar', 60000)
  await installing.run(
    "window.__KESTROVA_IPC__.invoke('install_system_image', { package: 'system-images;android-34;google_apis;x86_64' }).catch(() => {})",
  )
  const toolPid = Number((await textWhenWritten(toolPidFile)).trim())
  await sleep(500)
  process.kill(await programPid(), 'SIGTERM')
  const left = await exitStatus(20)
  if (left === null) process.kill(await programPid(), 'SIGKILL')
  await installing.close()
  check(
    'SIGTERM during an SDK installation: the program ends at once, with exit code 0',
    left?.status === 0,
    JSON.stringify(left),
  )
  await sleep(1000)
  const toolAlive = (() => {
    try {
      return toolPid > 0 && process.kill(toolPid, 0)
    } catch {
      return false
    }
  })()
  check('... the SDK tool still runs after the program has gone', toolAlive, `pid ${toolPid}`)
  const toolLog = (await logText()).slice(logBeforeTool)
  check(
    '... and the log says the tool finishes on its own',
    toolLog.includes("Fin du programme : « sdkmanager » n'est pas arrêté et termine seul son travail"),
    toolLog.slice(-1000),
  )
  // The tool leads a group of its own: the group goes, and the tool itself should it not.
  for (const target of [-toolPid, toolPid]) {
    try {
      if (toolPid > 0) process.kill(target, 'SIGKILL')
    } catch {
      // already gone
    }
  }
})
