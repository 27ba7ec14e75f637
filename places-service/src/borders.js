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
// How much nearer one bank must be than the other's to count (see nearestAt).
export const BANK_KM = 0.05;
export const BORDERS_FILE = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'data', 'borders.bin');

export function cellKey(row, col) {
  return (row + 2000) * 10000 + (col + 4000);
}

export class FineBorders {
  // Reads the file; throws where it is missing or not ours (run
  // `npm run build-borders`).
  constructor(file = BORDERS_FILE) {
    const hint = 'run "npm run build-borders" in places-service';
    let buf;
    try {
      buf = fs.readFileSync(file);
    } catch (e) {
      throw new Error(`${file}: ${e.code ?? e.message}; ${hint}`);
    }
    if (buf.length < 8 || buf.toString('ascii', 0, 4) !== 'WWB1') throw new Error(`${file}: not a borders file; ${hint}`);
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
      if (o > buf.length) throw new Error(`${file}: truncated; ${hint}`);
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

  // The country whose fine outline passes nearest the point, where the
  // point is near a land border and that outline is BANK_KM or more nearer
  // than any other country's; null elsewhere. For a point that no outline
  // holds (on a river between two countries), the bank it is nearer to: a
  // border river's line runs down its middle. Where one country's outline
  // follows the other's shore (Malawi's takes in the lake to Tanzania's
  // shore), neither is nearer.
  nearestAt(lat, lon) {
    const row = Math.floor(lat / CELL);
    const col = Math.floor(lon / CELL);
    let o = this.cells.get(cellKey(row, col));
    if (o === undefined) return null;
    const buf = this.buf;
    const step = (CELL + 2 * MARGIN) / 65535;
    const x = (lon - (col * CELL - MARGIN)) / step;
    const y = (lat - (row * CELL - MARGIN)) / step;
    // East-west steps are shorter than north-south ones away from the equator.
    const k = Math.cos(lat * Math.PI / 180);
    const near = new Map();
    let n = buf.readUInt8(o);
    o += 1;
    while (n-- > 0) {
      const code = buf.toString('ascii', o, o + 2);
      let rings = buf.readUInt16LE(o + 2);
      o += 4;
      let best = near.get(code) ?? Infinity;
      while (rings-- > 0) {
        const len = buf.readUInt32LE(o);
        const v = o + 4;
        let ax = (buf.readUInt16LE(v + (len - 1) * 4) - x) * k;
        let ay = buf.readUInt16LE(v + (len - 1) * 4 + 2) - y;
        for (let i = 0; i < len; i++) {
          const bx = (buf.readUInt16LE(v + i * 4) - x) * k;
          const by = buf.readUInt16LE(v + i * 4 + 2) - y;
          const dx = bx - ax;
          const dy = by - ay;
          const l2 = dx * dx + dy * dy;
          const t = l2 === 0 ? 0 : Math.max(0, Math.min(1, -(ax * dx + ay * dy) / l2));
          best = Math.min(best, (ax + t * dx) ** 2 + (ay + t * dy) ** 2);
          ax = bx;
          ay = by;
        }
        o = v + len * 4;
      }
      near.set(code, best);
    }
    const [first, second] = [...near].sort((a, b) => a[1] - b[1]);
    if (first === undefined) return null;
    const km = (d2) => Math.sqrt(d2) * step * 111.2;
    return second === undefined || km(second[1]) - km(first[1]) >= BANK_KM ? first[0] : null;
  }
}
