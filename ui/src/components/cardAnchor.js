// The game first in view when the card size changes. Every grid of a page hears of the change,
// one after the other, and each reflows as it does; the first one to hear notes the first card
// in view before any grid has moved, and the grid holding that card puts it back in place.

let noted = null

// The first card of the view whose bottom lies below the view's top: the game, the grid element
// holding it and how far below the view's top the card begins (never above it).
function firstCardInView(view, viewTop) {
  const card = [...view.querySelectorAll('[data-game]')].find((each) => each.getBoundingClientRect().bottom > viewTop)
  if (!card) return null
  return {
    id: card.dataset.game,
    grid: card.parentElement,
    offset: Math.max(0, card.getBoundingClientRect().top - viewTop),
  }
}

export function noteFirstCard(view, viewTop) {
  if (noted) return
  noted = firstCardInView(view, viewTop)
  // Forgotten once every grid has had its chance, so the next change notes afresh.
  setTimeout(() => (noted = null), 0)
}

// The noted card when it lies in this grid element; then it is no longer anyone else's.
export function takeNotedCard(grid) {
  if (!noted || noted.grid !== grid) return null
  const card = noted
  noted = null
  return card
}
