// Subscriptions to the shell's events: the backend's events and the window's own.
import { invoke, registerCallback, unregisterCallback } from './ipc.js'

// Calls handler({event, id, payload}) for every event of that name until the returned
// function is called.
export async function listen(event, handler) {
  const callback = registerCallback(handler)
  let eventId
  try {
    eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: callback })
  } catch (error) {
    unregisterCallback(callback)
    throw error
  }
  return async () => {
    unregisterCallback(callback)
    await invoke('plugin:event|unlisten', { event, eventId })
  }
}

export function emit(event, payload) {
  return invoke('plugin:event|emit', { event, payload })
}
