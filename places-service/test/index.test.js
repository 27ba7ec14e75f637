// What the rule derives from the data at install time (data/index.bin) and
// the subdivision places (data/states.bin): read back, they give what the
// rule computes from the places; a missing, stale or damaged file is refused
// with the command that builds it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Geocoder, INDEX_FILE } from '../src/geocoder.js';
import { STATES_FILE, StateIndex } from '../src/state.js';

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), `index-test-${process.pid}-`));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));

test('the index file holds what the rule derives from the places', () => {
  const derived = new Geocoder({ derive: true });
  const read = new Geocoder();
  // Built again, the file is the same bytes.
  assert.ok(derived.encodeIndex().equals(fs.readFileSync(INDEX_FILE)));
  assert.deepEqual([...read.places.parent], [...derived.places.parent]);
  assert.deepEqual([...read.places.unit], [...derived.places.unit]);
  assert.deepEqual(read.subdivisions.keys, derived.subdivisions.keys);
  assert.deepEqual([...read.subdivisions.units], [...derived.subdivisions.units]);
  assert.deepEqual([...read.cityStates], [...derived.cityStates]);
  assert.equal(read.maxRadius, derived.maxRadius);
  for (const kind of ['top', 'big', 'sections']) assert.deepEqual([...read[kind].ids], derived[kind].ids, kind);
  for (const kind of ['topBy', 'bigBy']) {
    assert.deepEqual([...read[kind].keys()], [...derived[kind].keys()], kind);
    for (const [c, x] of derived[kind]) assert.deepEqual([...read[kind].get(c).ids], x.ids, `${kind} ${c}`);
  }
  // And both name points alike: near places of every kind, and anywhere.
  const { table } = derived.places;
  let seed = 7;
  const rand = () => ((seed = (seed * 48271) % 2147483647) / 2147483647);
  for (let k = 0; k < 3000; k++) {
    const p = Math.floor(rand() * table.size);
    const [lat, lon] = k % 4 === 0 ? [rand() * 160 - 80, rand() * 360 - 180]
      : [table.lat[p] + (rand() - 0.5) * 0.2, table.lon[p] + (rand() - 0.5) * 0.2];
    assert.deepEqual(read.nearest(lat, lon), derived.nearest(lat, lon), `${lat},${lon}`);
  }
});

// The file's bytes with its stamp changed (same length, same payload).
function restamped(bytes) {
  const j = bytes.readUInt32LE(4);
  const header = JSON.parse(bytes.toString('utf8', 8, 8 + j));
  header.stamp = header.stamp.slice(0, -1) + (header.stamp.endsWith('0') ? '1' : '0');
  const out = Buffer.from(bytes);
  out.write(JSON.stringify(header), 8, 'utf8');
  return out;
}

test('a missing, foreign, stale or damaged file is refused with the command that builds it', () => {
  const FILES = [
    ['index', INDEX_FILE, (file) => new Geocoder({ indexFile: file }), /npm run build-index/],
    ['states', STATES_FILE, (file) => new StateIndex(file), /npm run build-states/],
  ];
  for (const [name, installed, open, hint] of FILES) {
    const whole = fs.readFileSync(installed);
    const flipped = Buffer.from(whole);
    flipped[whole.length - 100] ^= 1;
    const CASES = [
      ['missing', null, /ENOENT/],
      ['foreign', Buffer.alloc(64, 7), /not ours/],
      ['stale', restamped(whole), /stale/],
      ['flipped', flipped, /damaged/],
      ['truncated', whole.subarray(0, whole.length - 8), /damaged/],
      ['header cut', whole.subarray(0, 40), /damaged/],
    ];
    for (const [what, bytes, why] of CASES) {
      const file = path.join(scratch, `${name}-${what}.bin`);
      if (bytes !== null) fs.writeFileSync(file, bytes);
      assert.throws(() => open(file), (e) => why.test(e.message) && hint.test(e.message), `${name} ${what}`);
    }
    // The installed one reads.
    open(installed);
  }
});
