// A library resolved against the places service, then a second run whose
// files all lie in cells the first run cached.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.js';
import { gpsJpeg } from './jpeg.js';

after(h.killAll);

const CITIES = [
  // asset, lat, long, wanted place; each point in the middle of its
  // 0.0001-degree cell, so that a point 2 m away shares the cell
  [1, 48.85665, 2.35225, 'Paris, France'],
  [2, 35.67625, 139.65035, 'Tokyo, Japan'],
  [3, 40.71285, -74.00605, 'New York City, United States'],
  [4, 51.50745, -0.12785, 'London, United Kingdom'],
  [5, -33.86885, 151.20935, 'Sydney, Australia'],
];

test('a library is resolved to its cities, and a second run answers from the cache', async (t) => {
  const work = h.workdir('resolution');
  const service = await h.startService(work.settings);
  t.after(() => service.stop());

  await t.test('first run: each file gets the city of its coordinates', async () => {
    const host = await h.runWithFiles(work, ['--server', service.url],
      CITIES.map(([asset, lat, lon]) => [asset, lat, lon]));
    await h.waitSettled(work.media);
    const result = await host.stop();
    assert.equal(result.code, 0, h.describeHost(result));
    const lib = h.readLibrary(work.media);
    for (const [asset, , , place] of CITIES) {
      const file = lib.files[asset];
      assert.deepEqual({ asset, status: file.status, place: file.place },
        { asset, status: 'Done', place }, `asset ${asset}`);
      assert.equal(JSON.parse(file.place_data).country, place.split(', ')[1]);
    }
    assert.equal(lib.cache, CITIES.length, 'one cache row per cell');
    assert.equal(service.requests.length, CITIES.length);
    assert.ok(service.requests.every((r) => r.status === 200));
    assert.equal(result.summary?.done, CITIES.length, h.describeHost(result));
  });

  await t.test('second run: files in the same cells need no service request', async () => {
    const before = service.requests.length;
    // Other files, each 2 m from a resolved one: the same cell at the
    // default precision of 4 digits.
    const host = await h.runWithFiles(work, ['--server', service.url],
      CITIES.map(([asset, lat, lon]) => [asset + 100, lat + 0.00002, lon + 0.00002]));
    await h.waitSettled(work.media);
    const result = await host.stop();
    assert.equal(result.code, 0, h.describeHost(result));
    const lib = h.readLibrary(work.media);
    for (const [asset, , , place] of CITIES) {
      assert.deepEqual({ status: lib.files[asset + 100].status, place: lib.files[asset + 100].place },
        { status: 'Done', place }, `asset ${asset + 100}`);
    }
    assert.equal(service.requests.length - before, 0, 'requests the service received');
    assert.equal(result.summary?.requests, 0, h.describeHost(result));
    assert.equal(result.summary?.cache_hits, CITIES.length, h.describeHost(result));
  });
});

test('photos imported with wherewit-host import are resolved by run --until-idle', async (t) => {
  const work = h.workdir('import');
  const service = await h.startService(work.settings);
  t.after(() => service.stop());
  const photos = path.join(work.dir, 'photos');
  fs.mkdirSync(photos);
  for (const [asset, lat, lon] of CITIES) fs.writeFileSync(path.join(photos, `${asset}.jpg`), gpsJpeg(lat, lon));
  fs.writeFileSync(path.join(photos, 'no-gps.jpg'), Buffer.from([0xff, 0xd8, 0xff, 0xd9]));

  const imported = execFileSync(h.HOST, ['import', '--media', work.media, '--quiet', photos], { encoding: 'utf8' });
  assert.match(imported, new RegExp(`imported=${CITIES.length + 1} gps=${CITIES.length} no_gps=1`));

  const result = await h.hostResult(h.startHost(work, ['--server', service.url, '--until-idle']));
  assert.equal(result.code, 0, h.describeHost(result));
  assert.deepEqual(
    { done: result.summary?.done, failed: result.summary?.failed, no_gps: result.summary?.no_gps },
    { done: CITIES.length, failed: 0, no_gps: 1 }, h.describeHost(result));

  const status = JSON.parse(execFileSync(h.HOST, ['status', '--media', work.media, '--json'], { encoding: 'utf8' }));
  const byName = Object.fromEntries(status.libraries[0].files.map((f) => [path.basename(f.path), f]));
  for (const [asset, , , place] of CITIES) {
    const f = byName[`${asset}.jpg`];
    assert.deepEqual({ asset, status: f.status, place: f.place }, { asset, status: 'Done', place });
  }
  assert.equal(byName['no-gps.jpg'].status, null, 'a photo without GPS is not looked at');
});
