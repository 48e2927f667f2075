// The interface's line icons: shapes in a 24 × 24 box, stroked in the text colour. A shape
// marked `filled` is filled with the text colour and drawn without stroke unless it says so.
const rect = (x, y, width, height, rx = 0, extra = {}) => ['rect', { x, y, width, height, rx, ...extra }]
const circle = (cx, cy, r, extra = {}) => ['circle', { cx, cy, r, ...extra }]
const line = (x1, y1, x2, y2) => ['line', { x1, y1, x2, y2 }]
const path = (d, extra = {}) => ['path', { d, ...extra }]
const polyline = (points) => ['polyline', { points }]
const polygon = (points, extra = {}) => ['polygon', { points, ...extra }]
const filled = { fill: 'currentColor', stroke: 'none' }
const filledStroked = { fill: 'currentColor' }
const STAR = '12,3 14.8,9 21,9.7 16.3,14 17.7,20.5 12,17.2 6.3,20.5 7.7,14 3,9.7 9.2,9'

export const ICONS = {
  library: [rect(4, 4, 16, 4, 1), rect(4, 10, 16, 4, 1), rect(4, 16, 16, 4, 1)],
  dolphin: [circle(12, 12, 8), circle(12, 12, 2.5, filled)],
  melonds: [rect(4, 3, 8, 18, 1.5), rect(14, 3, 6, 18, 1.5)],
  switch: [rect(3, 6, 18, 12, 3), circle(7.5, 12, 1.5, filled), circle(16.5, 12, 1.5, filled)],
  android: [
    rect(6, 8, 12, 10, 2),
    line(8, 5, 9.5, 8),
    line(16, 5, 14.5, 8),
    circle(9.5, 12, 1, filled),
    circle(14.5, 12, 1, filled),
  ],
  settings: [
    circle(12, 12, 3),
    path('M12 3v3M12 18v3M3 12h3M18 12h3M5.6 5.6l2.1 2.1M16.3 16.3l2.1 2.1M5.6 18.4l2.1-2.1M16.3 7.7l2.1-2.1'),
  ],
  grid: [rect(4, 4, 7, 7, 1), rect(13, 4, 7, 7, 1), rect(4, 13, 7, 7, 1), rect(13, 13, 7, 7, 1)],
  list: [line(4, 7, 20, 7), line(4, 12, 20, 12), line(4, 17, 20, 17)],
  play: [polygon('6,4 20,12 6,20', filled)],
  stop: [rect(6, 6, 12, 12, 1.5, filled)],
  trash: [
    line(5, 7, 19, 7),
    path('M8 7V5a1 1 0 011-1h6a1 1 0 011 1v2'),
    path('M7 7l1 13a1 1 0 001 1h6a1 1 0 001-1l1-13'),
  ],
  check: [polyline('5,12 10,17 19,7')],
  console: [rect(3, 8, 18, 9, 2), line(7, 12.5, 11, 12.5), circle(16, 12.5, 1.2, filled), line(6, 20, 18, 20)],
  gamepad: [
    rect(2.5, 7, 19, 11, 5),
    line(7, 10.5, 7, 14.5),
    line(5, 12.5, 9, 12.5),
    circle(15.5, 11.5, 1, filled),
    circle(18, 13.5, 1, filled),
  ],
  monitor: [rect(3, 4, 18, 12, 2), line(9, 20, 15, 20), line(12, 16, 12, 20)],
  star: [polygon(STAR)],
  'star-fill': [polygon(STAR, filledStroked)],
  search: [circle(11, 11, 6), line(16, 16, 21, 21)],
  shuffle: [polyline('16,4 20,4 20,8'), path('M4 20L20 4M4 4l6 6M14 14l6 6M16 20h4v-4')],
  folder: [path('M3 7a2 2 0 012-2h4l2 2h8a2 2 0 012 2v8a2 2 0 01-2 2H5a2 2 0 01-2-2z')],
  edit: [path('M4 20h4L19 9l-4-4L4 16z')],
  image: [rect(3, 4, 18, 16, 2), circle(9, 10, 1.6), path('M21 16l-5-5-8 9')],
  x: [line(6, 6, 18, 18), line(18, 6, 6, 18)],
  alert: [path('M12 3l10 18H2z'), line(12, 10, 12, 15), circle(12, 18, 0.8, filledStroked)],
  clock: [circle(12, 12, 8), polyline('12,7 12,12 16,14')],
  refresh: [path('M20 11a8 8 0 10-2.3 5.7'), polyline('20,5 20,11 14,11')],
}
