// 24×24 line icons drawn in the current text colour.

const SVG = 'http://www.w3.org/2000/svg';

function icon(size: number, ...paths: string[]): SVGSVGElement {
  const svg = document.createElementNS(SVG, 'svg');
  for (const [name, value] of Object.entries({
    width: String(size),
    height: String(size),
    viewBox: '0 0 24 24',
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': '1.6',
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
    'aria-hidden': 'true',
    focusable: 'false',
  })) {
    svg.setAttribute(name, value);
  }
  for (const d of paths) {
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', d);
    svg.append(path);
  }
  return svg;
}

/** Rounded rectangle with two rings and a header line. */
export const calendarIcon = (size = 24) =>
  icon(
    size,
    'M5 5h14a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V7a2 2 0 0 1 2-2z',
    'M8 3v4',
    'M16 3v4',
    'M3 10h18',
  );

/** Page with a folded corner and two text lines. */
export const pageIcon = (size = 24) => icon(size, 'M6 3h8l4 4v14H6z', 'M14 3v4h4', 'M9 12h6', 'M9 16h6');

/** Folder outline. */
export const folderIcon = (size = 24) =>
  icon(size, 'M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z');

/** Bell with its clapper. */
export const bellIcon = (size = 24) => icon(size, 'M6 16V11a6 6 0 0 1 12 0v5l1.5 2h-15z', 'M10 20.5a2 2 0 0 0 4 0');

export const pushpinIcon = (size = 14) => icon(size, 'M9 3h6l-1 6 3 3v1H7v-1l3-3z', 'M12 13v8');

/** Magnifying glass. */
export const searchIcon = (size = 24) =>
  icon(size, 'M10.5 4a6.5 6.5 0 1 1 0 13a6.5 6.5 0 0 1 0-13z', 'M20 20l-4.8-4.8');
