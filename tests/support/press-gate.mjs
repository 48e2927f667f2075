// How long a test lets pass between two presses that must each count: the press gate's time for
// a gesture and a control's first second in front of the user, whichever is longer, and a little
// more so that a press landing on the boundary is not read as part of the one before. The gate's
// modules have no side effect at import, so the node drivers read them straight from the
// interface's sources.
import { ARMING_MS, SETTLE_MS } from '../../ui/src/components/onePress.js'

export const AFTER_SETTLE_MS = Math.max(SETTLE_MS, ARMING_MS) + 100
