// wherewit-host refresh through the real program and the places service: a
// library of 1,000 photos in 100 place-cache cells named by one data version;
// the next version names three cells differently. refresh + run sends one
// request per cell, changes the photos of those three cells only, and leaves
// places set by hand and their sidecars exactly as they were.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.js';
import { gpsJpeg } from './jpeg.js';

const OLD_VERSION = '0123456789ab';

// 100 cells over central Europe (all on land, near towns), 10 photos in each,
// all inside one 0.0001-degree cell.
const CELLS = [];
for (let i = 0; i < 10; i++) {
  for (let j = 0; j < 10; j++) CELLS.push([46 + 0.6 * i + 0.00002, 4 + 2 * j + 0.00002]);
}
const PER_CELL = 10;
const RENAMED = [CELLS[7], CELLS[42], CELLS[93]];
const cellOf = (lat, lon) => `${Math.trunc(lat * 1e4)},${Math.trunc(lon * 1e4)}`;

function host(args) {
  return execFileSync(h.HOST, args, { encoding: 'utf8' });
}

test('refresh gives back the places of an older data version; the next run asks once per cell', async (t) => {
  const work = h.workdir('refresh');
  const photos = path.join(work.dir, 'photos');
  fs.mkdirSync(photos);
  const cellOfPhoto = {};
  CELLS.forEach(([lat, lon], c) => {
    for (let k = 0; k < PER_CELL; k++) {
      const name = `c${String(c).padStart(3, '0')}-${k}.jpg`;
      fs.writeFileSync(path.join(photos, name), gpsJpeg(lat + k * 0.000005, lon + k * 0.000005));
      cellOfPhoto[name] = cellOf(lat, lon);
    }
  });
  assert.match(host(['import', '--media', work.media, '--quiet', photos]), /imported=1000 gps=1000/);
  // Two places set by hand (one in a cell named differently later), with
  // their sidecars.
  const handSet = ['c007-3.jpg', 'c050-0.jpg'];
  for (const name of handSet) host(['set-place', '--media', work.media, path.join(photos, name), 'Grandma\'s garden']);
  host(['export', '--media', work.media, '--quiet']);
  const sidecars = Object.fromEntries(handSet.map((n) => [n, fs.readFileSync(path.join(photos, `${n}.xmp`))]));

  const files = () => {
    const status = JSON.parse(host(['status', '--media', work.media, '--json']));
    return Object.fromEntries(status.libraries[0].files.map((f) => [path.basename(f.path), f]));
  };

  // Named by the older version.
  const before = await t.test('a service of the older version names every cell', async () => {
    const service = await h.startService(work.settings, { dataVersion: OLD_VERSION });
    try {
      const result = await h.hostResult(h.startHost(work, ['--server', service.url, '--until-idle']));
      assert.equal(result.code, 0, h.describeHost(result));
      assert.equal(result.summary?.requests, CELLS.length, h.describeHost(result));
      assert.equal(result.summary?.done, 1000, h.describeHost(result));
    } finally {
      await service.stop();
    }
  });
  void before;
  const named = files();
  for (const [name, f] of Object.entries(named)) {
    if (handSet.includes(name)) continue;
    assert.equal(JSON.parse(f.place_data).data_version, OLD_VERSION, name);
  }

  // The current version, as the service's command line tells it.
  const version = /^data_version (\S+)$/m.exec(execFileSync(process.execPath, [h.SERVICE_CLI, '--version'], { encoding: 'utf8' }))[1];
  assert.notEqual(version, OLD_VERSION);

  const dry = host(['refresh', '--media', work.media, '--data-version', version, '--dry-run']);
  assert.match(dry, /^refresh photos=998 cells=100 cache_rows=100 kept_manual=2 dry_run=1$/m);
  assert.deepEqual(files(), named, 'a dry run changes nothing');
  assert.match(host(['refresh', '--media', work.media, '--data-version', version]),
    /^refresh photos=998 cells=100 cache_rows=100 kept_manual=2 dry_run=0$/m);
  assert.match(host(['refresh', '--media', work.media, '--data-version', version]),
    /^refresh photos=0 cells=0 cache_rows=0 kept_manual=2 dry_run=0$/m, 'a second refresh does nothing');

  const service = await h.startService(work.settings, { renames: RENAMED });
  t.after(() => service.stop());
  const result = await h.hostResult(h.startHost(work, ['--server', service.url, '--until-idle']));
  assert.equal(result.code, 0, h.describeHost(result));
  assert.equal(service.requests.length, CELLS.length, 'one request per cell');
  assert.equal(result.summary?.requests, CELLS.length, h.describeHost(result));

  const after = files();
  const renamedCells = new Set(RENAMED.map(([lat, lon]) => cellOf(lat, lon)));
  let changed = 0;
  for (const [name, f] of Object.entries(after)) {
    const was = named[name];
    if (handSet.includes(name)) {
      assert.deepEqual(f, was, `${name}: set by hand, untouched`);
      continue;
    }
    assert.equal(f.status, 'Done', name);
    assert.equal(JSON.parse(f.place_data).data_version, version, name);
    if (renamedCells.has(cellOfPhoto[name])) {
      assert.equal(f.place, was.place.replace(/, /, ' (renamed), '), name);
      changed += 1;
    } else {
      assert.equal(f.place, was.place, name);
    }
  }
  assert.equal(changed, 3 * PER_CELL - 1, 'the photos of the three renamed cells, less the hand-set one');
  for (const name of handSet) {
    assert.ok(fs.readFileSync(path.join(photos, `${name}.xmp`)).equals(sidecars[name]), `${name}'s sidecar`);
  }
});
