// The service's full replies (placeReply with place_data) for a fixed set of
// points in a few languages: the labelled sets of test/labelled and 50,000
// points from a fixed seed (anywhere on the globe, near the labelled cities
// and crossings, along coasts and borders), one JSON line per point and
// language. A change that must not change any answer (a faster start, a
// new file layout) records the lines before it and checks them after:
//
//   node bench/answers.js --record /tmp/answers.jsonl   # before
//   node bench/answers.js --check /tmp/answers.jsonl    # after: first difference, exit 1
//   node bench/answers.js                               # the digest of all lines
//
// The recorded file is about 90 MB and is not kept in the tree; the digest it
// prints is quoted in README.md.

import { createHash } from 'node:crypto';
import fs from 'node:fs';
import readline from 'node:readline';
import { parseArgs } from 'node:util';
import { Geocoder } from '../src/geocoder.js';
import { placeReply } from '../src/server.js';
import { CITY_POINTS } from '../test/labelled/cities.js';
import { CROSSING_POINTS, FARTHER_POINTS } from '../test/labelled/crossings.js';
import { STATE_POINTS } from '../test/labelled/states.js';

const { values: opt } = parseArgs({
  options: { record: { type: 'string' }, check: { type: 'string' }, random: { type: 'string', default: '50000' } },
});

const LOCALES = [undefined, 'fr-FR', 'de', 'ja_JP', 'pt-BR', 'zh-Hant'];

// A fixed generator (xorshift32), so that the points are the same on every run.
let seed = 0x2545f491;
const rand = () => {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) / 4294967296;
};

function points(geocoder) {
  const out = [];
  const labelled = (set, name) => {
    for (const p of set) {
      const [lat, lon] = p.slice(1, 3);
      if (typeof lat === 'number' && typeof lon === 'number') out.push([name, lat, lon]);
    }
  };
  labelled(CITY_POINTS, 'city');
  labelled(CROSSING_POINTS, 'crossing');
  labelled(FARTHER_POINTS, 'farther');
  labelled(STATE_POINTS, 'state');
  const near = [...CITY_POINTS, ...CROSSING_POINTS, ...STATE_POINTS].map((p) => p.slice(1, 3));
  const { table } = geocoder.places;
  const random = Number(opt.random);
  for (let i = 0; i < random; i++) {
    const kind = i % 5;
    if (kind === 0) {
      // Anywhere (mostly sea, the poles).
      out.push(['globe', Math.asin(2 * rand() - 1) * 180 / Math.PI, rand() * 360 - 180]);
    } else if (kind === 1) {
      // Near a labelled point (cities, crossings, subdivision lines), up to 20 km.
      const [lat, lon] = near[Math.floor(rand() * near.length)];
      out.push(['near', lat + (rand() - 0.5) * 0.36, lon + (rand() - 0.5) * 0.5]);
    } else {
      // Near a random place of the list, up to about 30 km: land, towns,
      // their coasts and borders.
      const p = Math.floor(rand() * table.size);
      const r = kind === 2 ? 0.02 : kind === 3 ? 0.1 : 0.3;
      out.push(['place', table.lat[p] + (rand() - 0.5) * 2 * r, table.lon[p] + (rand() - 0.5) * 2 * r]);
    }
  }
  const wrap = (lon) => (lon >= -180 && lon <= 180 ? lon : ((((lon + 180) % 360) + 360) % 360) - 180);
  return out.map(([set, lat, lon]) => [set, Math.max(-90, Math.min(90, lat)), wrap(lon)]);
}

function* lines(geocoder) {
  for (const [set, lat, lon] of points(geocoder)) {
    for (const locale of LOCALES) {
      yield JSON.stringify([set, lat, lon, locale ?? null, placeReply(geocoder, lat, lon, locale, true)]);
    }
  }
}

const geocoder = new Geocoder({ radiusKm: 50 });
const digest = createHash('sha256');
let count = 0;
if (opt.check) {
  const recorded = readline.createInterface({ input: fs.createReadStream(opt.check), crlfDelay: Infinity })[Symbol.asyncIterator]();
  for (const line of lines(geocoder)) {
    const { value: want, done } = await recorded.next();
    if (done || want !== line) {
      console.error(`differs at line ${count + 1}:\n  recorded ${done ? '(end of file)' : want}\n  now      ${line}`);
      process.exit(1);
    }
    digest.update(line + '\n');
    count++;
  }
  if (!(await recorded.next()).done) {
    console.error(`the recorded file has more than ${count} lines`);
    process.exit(1);
  }
} else {
  const fd = opt.record ? fs.openSync(opt.record, 'w') : null;
  let chunk = '';
  for (const line of lines(geocoder)) {
    digest.update(line + '\n');
    count++;
    if (fd !== null) {
      chunk += line + '\n';
      if (chunk.length > 1 << 20) {
        fs.writeSync(fd, chunk);
        chunk = '';
      }
    }
  }
  if (fd !== null) {
    fs.writeSync(fd, chunk);
    fs.fsyncSync(fd);
    fs.closeSync(fd);
  }
}
console.log(`${count} replies, sha256 ${digest.digest('hex')}`);
