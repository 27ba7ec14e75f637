// Fine land borders near land borders (data/borders.bin, built from
// OpenStreetMap's borders by scripts/build-borders.js at install time). The
// country-coder outlines are simplified: within about a kilometre of a
// border a point can fall on the wrong side (Busia, Baarle). Where a point
// lies within MARGIN of two countries' outlines, these borders decide.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const CELL = 0.1;
export const MARGIN = 0.015;
export const BORDERS_FILE = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'data', 'borders.bin');

export function cellKey(row, col) {
  return (row + 2000) * 10000 + (col + 4000);
}

export class FineBorders {
  // Reads the file; throws where it is missing or not ours (run
  // `npm run build-borders`).
  constructor(file = BORDERS_FILE) {
    let buf;
    try {
      buf = fs.readFileSync(file);
    } catch (e) {
      throw new Error(`${file}: ${e.code ?? e.message}; run "npm run build-borders" in places-service`);
    }
    if (buf.length < 8 || buf.toString('ascii', 0, 4) !== 'WWB1') throw new Error(`${file}: not a borders file`);
    this.buf = buf;
    this.cells = new Map();
    const count = buf.readUInt32LE(4);
    let o = 8;
    for (let i = 0; i < count; i++) {
      const key = buf.readInt32LE(o);
      this.cells.set(key, o + 4);
      let n = buf.readUInt8(o + 4);
      o += 5;
      while (n-- > 0) {
        let rings = buf.readUInt16LE(o + 2);
        o += 4;
        while (rings-- > 0) o += 4 + buf.readUInt32LE(o) * 4;
      }
      if (o > buf.length) throw new Error(`${file}: truncated`);
    }
  }

  get size() {
    return this.cells.size;
  }

  // The countries (ISO 3166-1 alpha-2) whose fine outlines hold the point,
  // where the point is near a land border (more than one where outlines
  // overlap: the data's China holds Macao); null elsewhere; empty where no
  // outline holds it (a river or lake between the two).
  countriesAt(lat, lon) {
    const row = Math.floor(lat / CELL);
    const col = Math.floor(lon / CELL);
    let o = this.cells.get(cellKey(row, col));
    if (o === undefined) return null;
    const buf = this.buf;
    const step = (CELL + 2 * MARGIN) / 65535;
    const x = (lon - (col * CELL - MARGIN)) / step;
    const y = (lat - (row * CELL - MARGIN)) / step;
    const found = [];
    let n = buf.readUInt8(o);
    o += 1;
    while (n-- > 0) {
      const code = buf.toString('ascii', o, o + 2);
      let rings = buf.readUInt16LE(o + 2);
      o += 4;
      let inside = false;
      while (rings-- > 0) {
        const len = buf.readUInt32LE(o);
        const v = o + 4;
        // Even-odd crossings over every ring: holes count as outside.
        let jx = buf.readUInt16LE(v + (len - 1) * 4);
        let jy = buf.readUInt16LE(v + (len - 1) * 4 + 2);
        for (let k = 0; k < len; k++) {
          const ix = buf.readUInt16LE(v + k * 4);
          const iy = buf.readUInt16LE(v + k * 4 + 2);
          if ((iy > y) !== (jy > y) && x < (jx - ix) * (y - iy) / (jy - iy) + ix) inside = !inside;
          jx = ix;
          jy = iy;
        }
        o = v + len * 4;
      }
      if (inside) found.push(code);
    }
    return found;
  }
}
