// The first-level subdivision (state, province, prefecture) that holds a
// point, from real outlines: Natural Earth's 10 m admin-1 polygons, cut into
// a quadtree at install time by scripts/build-admin1.js (data/admin1.bin).
// Each subdivision is known by its GeoNames key, country and admin1 code
// ("US.NJ", "JP.40", "AR.01"), the key the city list carries too; where
// Natural Earth gives no such code the subdivision has none, and the point
// is taken to have no known subdivision.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ADMIN1_MAGIC = 'WWA1';
export const MAX_DEPTH = 16;
export const ADMIN1_FILE = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'data', 'admin1.bin');
// A point in no outline (a river, a harbour, a lake shore the outlines leave
// out) belongs to the subdivision whose outline is nearest within this, in
// the same tree leaf.
export const SHORE_KM = 2;

const KM_PER_DEGREE = 111.2;
// The look-up starts from a grid of JUMP by JUMP cells (the tree's nodes of
// depth 8) rather than from the root.
const JUMP = 256;
// The least share of a subdivision's places that must carry its key.
export const CHECK_SHARE = 0.5;

// The GeoNames key of a Natural Earth admin-1 feature's properties, or ''
// where it has none (Kosovo's municipalities, most of the small territories:
// "-1", "-101" or a bare country).
export function keyOf(properties) {
  const code = properties?.gn_a1_code;
  return typeof code === 'string' && /^[A-Z]{2}\.[0-9A-Z]{1,4}$/.test(code) ? code : '';
}

export class Subdivisions {
  // Reads the file; throws where it is missing or not ours (run
  // `npm run build-admin1`).
  constructor(file = ADMIN1_FILE) {
    const hint = 'run "npm run build-admin1" in places-service';
    let buf;
    try {
      buf = fs.readFileSync(file);
    } catch (e) {
      throw new Error(`${file}: ${e.code ?? e.message}; ${hint}`);
    }
    if (buf.length < 16 || buf.toString('ascii', 0, 4) !== ADMIN1_MAGIC) throw new Error(`${file}: not a subdivisions file; ${hint}`);
    const count = buf.readUInt32LE(4);
    const nodeCount = buf.readUInt32LE(8);
    const wordCount = buf.readUInt32LE(12);
    let o = 16;
    this.keys = new Array(count);
    for (let i = 0; i < count; i++) {
      if (o >= buf.length) throw new Error(`${file}: truncated; ${hint}`);
      const n = buf[o];
      this.keys[i] = buf.toString('ascii', o + 1, o + 1 + n) || null;
      o += 1 + n;
    }
    o += (4 - (o % 4)) % 4;
    if (o + nodeCount * 4 + wordCount * 2 !== buf.length) throw new Error(`${file}: truncated or not ours; ${hint}`);
    // Views into the file's own memory (a file this size is read into a
    // buffer of its own, so the offsets are aligned; a copy where not). The
    // file is little endian, as are the machines Node runs on.
    const bytes = (buf.byteOffset + o) % 4 === 0 ? buf : new Uint8Array(buf);
    const base = bytes.byteOffset + o;
    this.nodes = new Uint32Array(bytes.buffer, base, nodeCount);
    this.words = new Uint16Array(bytes.buffer, base + nodeCount * 4, wordCount);
    // The city list's unit of each subdivision, once `check` has tied them.
    this.units = new Int32Array(count).fill(-1);
    this.jump = new Uint32Array(JUMP * JUMP);
    this.jumpDepth = new Uint8Array(JUMP * JUMP);
    this.fillJump(0, 0, 0, 0);
  }

  // Notes node i (of `depth`, its south-west cell at cx, cy of the JUMP by
  // JUMP grid) for the cells it covers, or its children for theirs.
  fillJump(i, depth, cx, cy) {
    const v = this.nodes[i];
    const cells = JUMP >> depth;
    if ((v & 3) !== 2 || cells === 1) {
      for (let y = cy; y < cy + cells; y++) {
        this.jump.fill(i, y * JUMP + cx, y * JUMP + cx + cells);
        this.jumpDepth.fill(depth, y * JUMP + cx, y * JUMP + cx + cells);
      }
      return;
    }
    const half = cells >> 1;
    for (let q = 0; q < 4; q++) this.fillJump((v >>> 2) + q, depth + 1, cx + (q & 1) * half, cy + (q >> 1) * half);
  }

  get size() {
    return this.keys.length;
  }

  // Ties each subdivision to the city list's unit of the same key
  // (`unitOf`, a map from "US.NJ" to a number), then keeps only those that
  // the city list bears out: a subdivision whose places mostly belong to
  // another unit (France's départements against GeoNames' regions, Belgium's
  // provinces against its regions) or none of whose places belong to its
  // unit gets none, and no key. `ids` are the places to weigh, `lat`, `lon`
  // and `unit` columns of all places. Returns the number dropped.
  check(unitOf, ids, lat, lon, unit, share = CHECK_SHARE) {
    this.units = Int32Array.from(this.keys, (k) => (k === null ? -1 : unitOf.get(k) ?? -1));
    const agree = new Uint32Array(this.keys.length);
    const differ = new Uint32Array(this.keys.length);
    for (const i of ids) {
      const id = this.at(lat[i], lon[i]);
      if (id < 0 || this.units[id] < 0) continue;
      if (this.units[id] === unit[i]) agree[id]++;
      else differ[id]++;
    }
    let dropped = 0;
    for (let id = 0; id < this.keys.length; id++) {
      if (this.keys[id] !== null && (agree[id] === 0 || agree[id] < share * (agree[id] + differ[id]))) {
        this.keys[id] = null;
        this.units[id] = -1;
        dropped++;
      }
    }
    return dropped;
  }

  // The GeoNames key ("US.NJ") of the subdivision that holds the point, or
  // null: at sea, or where the data gives the subdivision no key.
  keyAt(lat, lon) {
    const id = this.at(lat, lon);
    return id < 0 ? null : this.keys[id];
  }

  // Whether no other subdivision than the point's lies within `km` of it
  // (tried at eight points around it; the sea does not count).
  clearOf(lat, lon, km) {
    const id = this.at(lat, lon);
    const dLat = km / KM_PER_DEGREE;
    const dLon = dLat / Math.max(0.01, Math.cos((lat * Math.PI) / 180));
    for (let k = 0; k < 8; k++) {
      const a = (k * Math.PI) / 4;
      const other = this.at(lat + dLat * Math.sin(a), lon + dLon * Math.cos(a));
      if (other >= 0 && other !== id) return false;
    }
    return true;
  }

  // The index of the subdivision that holds the point, or -1.
  at(lat, lon) {
    if (!(Math.abs(lat) <= 90) || !Number.isFinite(lon)) return -1;
    lon = ((((lon + 180) % 360) + 360) % 360) - 180;
    // Straight to the node of depth JUMP_DEPTH (or the shallower one that
    // ends the descent there), then down.
    const cx = Math.min(JUMP - 1, Math.floor(((lon + 180) / 360) * JUMP));
    const cy = Math.min(JUMP - 1, Math.floor(((lat + 90) / 180) * JUMP));
    const c = cy * JUMP + cx;
    let i = this.jump[c];
    const cells = JUMP >> this.jumpDepth[c];
    let w = 360 / (JUMP / cells);
    let h = 180 / (JUMP / cells);
    let x0 = -180 + Math.floor(cx / cells) * w;
    let y0 = -90 + Math.floor(cy / cells) * h;
    for (;;) {
      const v = this.nodes[i];
      const tag = v & 3;
      if (tag === 0) return -1;
      if (tag === 1) return v >>> 2;
      if (tag === 3) return this.inLeaf(v >>> 2, lat, lon, x0, y0, w, h);
      w /= 2;
      h /= 2;
      let q = 0;
      if (lon >= x0 + w) {
        q += 1;
        x0 += w;
      }
      if (lat >= y0 + h) {
        q += 2;
        y0 += h;
      }
      i = (v >>> 2) + q;
    }
  }

  inLeaf(start, lat, lon, x0, y0, w, h) {
    const x = ((lon - x0) / w) * 65535;
    const y = ((lat - y0) / h) * 65535;
    const id = this.holder(start, x, y);
    if (id >= 0) return id;
    // Kilometres per step, east and north.
    const kx = (w / 65535) * KM_PER_DEGREE * Math.cos((lat * Math.PI) / 180);
    const ky = (h / 65535) * KM_PER_DEGREE;
    return this.nearestShore(start, x, y, kx, ky);
  }

  // The subdivision of the leaf at `start` whose rings hold (x, y) (steps of
  // the leaf's box), or -1. Even-odd over all of a subdivision's rings:
  // holes count as outside.
  holder(start, x, y) {
    const words = this.words;
    let o = start;
    let pieces = words[o++];
    while (pieces-- > 0) {
      const id = words[o++];
      let rings = words[o++];
      let inside = false;
      while (rings-- > 0) {
        const n = words[o] + words[o + 1] * 65536;
        const v = o + 2;
        const end = v + n * 2;
        let jx = words[end - 2];
        let jy = words[end - 1];
        for (let k = v; k < end; k += 2) {
          const ix = words[k];
          const iy = words[k + 1];
          if ((iy > y) !== (jy > y) && x < ((jx - ix) * (y - iy)) / (jy - iy) + ix) inside = !inside;
          jx = ix;
          jy = iy;
        }
        o = end;
      }
      if (inside) return id;
    }
    return -1;
  }

  // The subdivision of the leaf at `start` whose outline passes nearest to
  // (x, y), if within SHORE_KM, or -1. Edges along the box's sides come from
  // clipping, not from the outline, and do not count.
  nearestShore(start, x, y, kx, ky) {
    const words = this.words;
    let nearest = -1;
    let nearestKm = SHORE_KM;
    let o = start;
    let pieces = words[o++];
    while (pieces-- > 0) {
      const id = words[o++];
      let rings = words[o++];
      while (rings-- > 0) {
        const n = words[o] + words[o + 1] * 65536;
        const v = o + 2;
        const end = v + n * 2;
        let jx = words[end - 2];
        let jy = words[end - 1];
        for (let k = v; k < end; k += 2) {
          const ix = words[k];
          const iy = words[k + 1];
          const side = (ix === jx && (ix === 0 || ix === 65535)) || (iy === jy && (iy === 0 || iy === 65535));
          if (!side) {
            const d = segmentKm(x, y, jx, jy, ix, iy, kx, ky);
            if (d < nearestKm) {
              nearestKm = d;
              nearest = id;
            }
          }
          jx = ix;
          jy = iy;
        }
        o = end;
      }
    }
    return nearest;
  }
}

// The distance in km from (px, py) to the segment (ax, ay)-(bx, by), in
// steps of kx, ky km.
function segmentKm(px, py, ax, ay, bx, by, kx, ky) {
  const ux = (bx - ax) * kx;
  const uy = (by - ay) * ky;
  const vx = (px - ax) * kx;
  const vy = (py - ay) * ky;
  const len = ux * ux + uy * uy;
  const t = len > 0 ? Math.max(0, Math.min(1, (vx * ux + vy * uy) / len)) : 0;
  return Math.hypot(vx - t * ux, vy - t * uy);
}
