// The program's own updates: check the release manifest, then download, verify and install.
import { invoke, registerCallback, unregisterCallback } from './ipc.js'

// Resolves with {version, currentVersion, body, downloadAndInstall(onEvent)} or null.
export async function check() {
  const update = await invoke('plugin:updater|check')
  if (!update) return null
  return {
    ...update,
    // onEvent receives {event: "Started", data: {contentLength}}, {event: "Progress",
    // data: {chunkLength}} and {event: "Finished"}.
    async downloadAndInstall(onEvent = () => {}) {
      const channel = registerCallback(onEvent)
      try {
        await invoke('plugin:updater|download_and_install', { onEvent: channel })
      } finally {
        unregisterCallback(channel)
      }
    },
  }
}
