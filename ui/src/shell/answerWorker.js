// Inflates and decodes pieces of long answers off the page's thread.
import { pieceText } from './pieceInflate.js'

self.onmessage = ({ data: { id, bytes, size } }) => {
  try {
    self.postMessage({ id, text: pieceText({ bytes: new Uint8Array(bytes), size }) })
  } catch (error) {
    self.postMessage({ id, error: String(error) })
  }
}
