// How long a test lets pass between two presses that must each count: the press gate's own
// settle time, and a little more so that a press landing on the boundary is not read as the
// second half of a double press. The gate's module has no side effect at import, so the node
// drivers read it straight from the interface's sources.
import { SETTLE_MS } from '../../ui/src/components/onePress.js'

export const AFTER_SETTLE_MS = SETTLE_MS + 100
