// Restart after an installed update.
import { invoke } from './ipc.js'

export function relaunch() {
  return invoke('plugin:process|restart')
}
