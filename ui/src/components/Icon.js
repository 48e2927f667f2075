// One line icon, drawn in the current text colour at any size; an unknown name is an empty
// square. A functional component: no instance of its own, since lists draw two per game card
// and re-draw a hundred cards at once while the user types.
import { h } from 'vue'
import { ICONS } from './icons.js'

export default function Icon(props) {
  const shapes = ICONS[props.name] ?? []
  return h(
    'svg',
    {
      width: props.size,
      height: props.size,
      viewBox: '0 0 24 24',
      fill: 'none',
      stroke: 'currentColor',
      'stroke-width': '1.8',
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
      'aria-hidden': 'true',
    },
    shapes.map(([tag, attrs]) => h(tag, attrs)),
  )
}

Icon.props = {
  name: { type: String, required: true },
  size: { type: Number, default: 16 },
}
