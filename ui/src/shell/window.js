// The window "main" as the page may change it.
import { invoke } from './ipc.js'

export function setSize(width, height) {
  return invoke('plugin:window|set_size', { label: 'main', value: { Logical: { width, height } } })
}
