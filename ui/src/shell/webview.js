// Files and folders dragged onto the window. The handler gets {payload: {type, paths}} where
// type is "enter", "over", "drop" or "leave" and paths are given for "enter" and "drop".
import { listen } from './event.js'

export const DRAG_DROP_EVENT = 'kestrova://drag-drop'

export function onDragDropEvent(handler) {
  return listen(DRAG_DROP_EVENT, (event) => handler({ payload: event.payload }))
}
