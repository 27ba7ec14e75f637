// What people who keep their photos ask of wherewit-host beyond resolving:
// a place set by hand stays, a photo moved in another program (exiv2
// rewrites its GPS) is resolved again, places go into XMP where photo
// managers read them, and the report page shows the library in a real
// browser (headless Chromium, read back through its DOM).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as h from './harness.js';

after(h.killAll);
const here = path.dirname(fileURLToPath(import.meta.url));

// An 8x8 grey baseline JPEG with real image data (exiv2 writes only into
// files it can parse to the end).
function tinyJpeg() {
  const parts = [Buffer.from([0xff, 0xd8, 0xff, 0xdb, 0x00, 0x43, 0x00]), Buffer.alloc(64, 1),
    Buffer.from([0xff, 0xc0, 0x00, 0x0b, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00])];
  for (const cls of [0x00, 0x10]) {
    parts.push(Buffer.from([0xff, 0xc4, 0x00, 0x14, cls, 0x01]), Buffer.alloc(15), Buffer.from([0x00]));
  }
  parts.push(Buffer.from([0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3f, 0x00, 0x3f, 0xff, 0xd9]));
  return Buffer.concat(parts);
}

// EXIF degrees/minutes/seconds rationals of |value|.
function dms(value) {
  const v = Math.abs(value);
  const d = Math.floor(v);
  const m = Math.floor((v - d) * 60);
  const s = Math.round(((v - d) * 60 - m) * 60 * 10000);
  return `${d}/1 ${m}/1 ${s}/10000`;
}

// Writes (or rewrites, as another program would) a photo's GPS with exiv2.
function setGps(file, lat, lon) {
  execFileSync('exiv2', [
    '-M', `set Exif.GPSInfo.GPSLatitudeRef Ascii ${lat < 0 ? 'S' : 'N'}`,
    '-M', `set Exif.GPSInfo.GPSLatitude Rational ${dms(lat)}`,
    '-M', `set Exif.GPSInfo.GPSLongitudeRef Ascii ${lon < 0 ? 'W' : 'E'}`,
    '-M', `set Exif.GPSInfo.GPSLongitude Rational ${dms(lon)}`, 'mo', file]);
}

function photo(dir, name, lat, lon) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, tinyJpeg());
  if (lat !== undefined) setGps(file, lat, lon);
  return file;
}

const host = (...args) => spawnSync(h.HOST, args, { encoding: 'utf8' });
function hostOk(...args) {
  const r = host(...args);
  assert.equal(r.status, 0, `wherewit-host ${args.join(' ')}\n${r.stdout}\n${r.stderr}`);
  return r.stdout;
}

function filesByName(media) {
  const status = JSON.parse(hostOk('status', '--media', media, '--json'));
  return Object.fromEntries(status.libraries[0].files.map((f) => [path.basename(f.path), f]));
}

function runUntilIdle(work, service) {
  return h.hostResult(h.startHost(work, ['--server', service.url, '--until-idle']));
}

// One XMP field of a file as exiv2 reads it; null when absent.
function xmpField(file, key) {
  const r = spawnSync('exiv2', ['-q', '-K', key, '-Pv', 'pr', file], { encoding: 'utf8' });
  const value = r.stdout.replace(/\n$/, '');
  return value === '' ? null : value;
}

const PARIS = [48.85665, 2.35225];
const NEW_YORK = [40.71285, -74.00605];
const TOKYO = [35.67625, 139.65035];
const SYDNEY = [-33.86885, 151.20935];
const LONDON = [51.50745, -0.12785];

test('a place set by hand is kept; moved photos are resolved again', async (t) => {
  const work = h.workdir('keeping');
  const service = await h.startService(work.settings);
  t.after(() => service.stop());
  const photos = path.join(work.dir, 'photos');
  fs.mkdirSync(photos);
  const paris = photo(photos, 'paris.jpg', ...PARIS);
  photo(photos, 'tokyo.jpg', ...TOKYO);
  const garden = photo(photos, 'garden.jpg', ...LONDON);
  hostOk('import', '--media', work.media, photos);

  await t.test('set by hand, run, status: the plug-in never asks for it', async () => {
    const set = hostOk('set-place', '--media', work.media, garden, "Grandma's garden");
    assert.match(set, /set by hand/);
    const result = await runUntilIdle(work, service);
    assert.equal(result.code, 0, h.describeHost(result));
    const files = filesByName(work.media);
    assert.deepEqual(
      Object.fromEntries(Object.entries(files).map(([n, f]) => [n, [f.status, f.place]])), {
        'paris.jpg': ['Done', 'Paris, France'],
        'tokyo.jpg': ['Done', 'Tokyo, Japan'],
        'garden.jpg': ['Done', "Grandma's garden"],
      });
    // London was never asked for: the two requests are Paris and Tokyo.
    assert.deepEqual(service.requests.map((r) => Math.round(r.lat)).sort(), [36, 49]);
  });

  await t.test('moved in another program: re-resolved; unchanged and hand-set ones stay', async () => {
    setGps(paris, ...NEW_YORK);
    setGps(garden, ...SYDNEY);
    const imported = hostOk('import', '--media', work.media, photos);
    assert.match(imported, /import imported=0 .* already=3 unreadable=0 moved=2 kept_manual=1/);
    let files = filesByName(work.media);
    assert.deepEqual([files['paris.jpg'].status, files['paris.jpg'].place], [null, null]);
    assert.ok(Math.abs(files['paris.jpg'].lat - NEW_YORK[0]) < 1e-5, String(files['paris.jpg'].lat));
    assert.deepEqual([files['garden.jpg'].status, files['garden.jpg'].place], ['Done', "Grandma's garden"]);
    assert.ok(Math.abs(files['garden.jpg'].lat - SYDNEY[0]) < 1e-5, 'the new position is kept');
    assert.deepEqual([files['tokyo.jpg'].status, files['tokyo.jpg'].place], ['Done', 'Tokyo, Japan']);

    const before = service.requests.length;
    const result = await runUntilIdle(work, service);
    assert.equal(result.code, 0, h.describeHost(result));
    files = filesByName(work.media);
    assert.equal(files['paris.jpg'].place, 'New York City, United States');
    assert.equal(files['paris.jpg'].status, 'Done');
    assert.equal(files['garden.jpg'].place, "Grandma's garden");
    assert.equal(service.requests.length - before, 1, 'only the moved photo is asked for');
  });

  await t.test('an import that finds nothing moved changes nothing', async () => {
    const before = filesByName(work.media);
    assert.match(hostOk('import', '--media', work.media, photos), /moved=0 kept_manual=0/);
    assert.deepEqual(filesByName(work.media), before);
  });

  await t.test('--reset-manual: a moved hand-set place is cleared and resolved', async () => {
    setGps(garden, ...PARIS);
    assert.match(hostOk('import', '--media', work.media, '--reset-manual', photos),
      /moved=1 kept_manual=0/);
    assert.deepEqual([filesByName(work.media)['garden.jpg'].place], [null]);
    const result = await runUntilIdle(work, service);
    assert.equal(result.code, 0, h.describeHost(result));
    assert.equal(filesByName(work.media)['garden.jpg'].place, 'Paris, France');
  });
});

test('export writes the places into XMP sidecars or, asked, into the photos', async (t) => {
  const work = h.workdir('export');
  const service = await h.startService(work.settings);
  t.after(() => service.stop());
  const photos = path.join(work.dir, 'photos');
  fs.mkdirSync(photos);
  const paris = photo(photos, 'paris.jpg', ...PARIS);
  const tokyo = photo(photos, 'tokyo.jpg', ...TOKYO);
  const hand = photo(photos, 'hand.jpg', ...LONDON);
  const noGps = photo(photos, 'no-gps.jpg');
  const blocked = photo(photos, 'blocked.jpg', ...SYDNEY);
  hostOk('import', '--media', work.media, photos);
  hostOk('set-place', '--media', work.media, hand, 'Home');
  const result = await runUntilIdle(work, service);
  assert.equal(result.code, 0, h.describeHost(result));
  // A directory where blocked.jpg's sidecar would go: it cannot be written.
  fs.mkdirSync(`${blocked}.xmp`);
  const originals = Object.fromEntries([paris, tokyo, hand, noGps].map((f) => [f, fs.readFileSync(f)]));

  const wanted = {
    [paris]: { city: 'Paris', country: 'France', code: 'FR' },
    [tokyo]: { city: 'Tokyo', country: 'Japan', code: 'JP' },
    [hand]: { city: 'Home', country: null, code: null },
  };
  const read = (file) => ({
    city: xmpField(file, 'Xmp.photoshop.City'),
    country: xmpField(file, 'Xmp.photoshop.Country'),
    code: xmpField(file, 'Xmp.iptc.CountryCode'),
  });

  await t.test('sidecars: fields read back with exiv2, photos untouched, the unwritable named', () => {
    const r = host('export', '--media', work.media);
    assert.equal(r.status, 1, 'one sidecar could not be written');
    assert.match(r.stdout, /export written=3 unchanged=0 failed=1 no_place=1/);
    assert.match(r.stderr, /blocked\.jpg: not written/);
    for (const [file, fields] of Object.entries(wanted)) {
      assert.deepEqual(read(`${file}.xmp`), fields, file);
      assert.deepEqual(read(file), { city: null, country: null, code: null }, `${file} itself`);
    }
    assert.equal(fs.existsSync(`${noGps}.xmp`), false, 'a photo without a place is left alone');
    for (const [file, bytes] of Object.entries(originals)) assert.ok(fs.readFileSync(file).equals(bytes), file);
  });

  await t.test('again: nothing is written a second time', () => {
    const sidecars = Object.keys(wanted).map((f) => [f, fs.readFileSync(`${f}.xmp`)]);
    const r = host('export', '--media', work.media, '--sidecar');
    assert.match(r.stdout, /export written=0 unchanged=3 failed=1 no_place=1/);
    for (const [f, bytes] of sidecars) assert.ok(fs.readFileSync(`${f}.xmp`).equals(bytes), f);
  });

  await t.test('--in-place: into the photo, its image data and GPS unchanged', () => {
    fs.rmdirSync(`${blocked}.xmp`);
    fs.writeFileSync(blocked, 'not a photo any more');
    const r = host('export', '--media', work.media, '--in-place');
    assert.equal(r.status, 1);
    assert.match(r.stdout, /export written=3 unchanged=0 failed=1 no_place=1/);
    assert.match(r.stderr, /blocked\.jpg: not written/);
    const scan = (bytes) => bytes.subarray(bytes.indexOf(Buffer.from([0xff, 0xda])));
    for (const [file, fields] of Object.entries(wanted)) {
      assert.deepEqual(read(file), fields, file);
      assert.ok(scan(fs.readFileSync(file)).equals(scan(originals[file])), `${file}: image data`);
    }
    const gps = spawnSync('exiv2', ['-q', '-K', 'Exif.GPSInfo.GPSLatitude', '-Pv', 'pr', paris],
      { encoding: 'utf8' }).stdout.trim();
    assert.equal(gps, dms(PARIS[0]));
    assert.match(host('export', '--media', work.media, '--in-place').stdout, /written=0 unchanged=3/);
  });
});

// --- The report in a real browser --------------------------------------------

function chromium() {
  for (const name of ['chromium', 'chromium-browser']) {
    const r = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' });
    if (r.status === 0) return r.stdout.trim();
  }
  return null;
}

// The page as the browser built it (its DOM, serialised).
function dumpDom(browser, page, profile) {
  const args = ['--headless', '--disable-gpu', `--user-data-dir=${profile}`, '--dump-dom', `file://${page}`];
  if (process.getuid() === 0) args.unshift('--no-sandbox');
  const r = spawnSync(browser, args, { encoding: 'utf8', timeout: 60000 });
  assert.equal(r.status, 0, `chromium: ${r.stderr}`);
  return r.stdout;
}

const attributes = (tag) => Object.fromEntries([...tag.matchAll(/([\w-]+)="([^"]*)"/g)].map((m) => [m[1], m[2]]));
// A cell's text, isolated in its own <bdi>.
const cells = (row) => [...row.matchAll(/<td class="(\w+)"><bdi>([^<]*)<\/bdi><\/td>|<td class="(\w+)">([^<]*)<\/td>/g)]
  .map((m) => (m[1] ? [m[1], m[2]] : [m[3], m[4]]));
function tableRows(dom, id) {
  const table = new RegExp(`<table id="${id}">[\\s\\S]*?<tbody>([\\s\\S]*?)</tbody>`).exec(dom);
  assert.ok(table, `table ${id}`);
  return [...table[1].matchAll(/<tr>([\s\S]*?)<\/tr>/g)].map((m) => Object.fromEntries(cells(m[1])));
}

test('report: the browser shows one mark per cell, the places and the failures', async (t) => {
  const browser = chromium();
  if (!browser) {
    if (process.env.CI === 'true') assert.fail('chromium is missing (scripts/install-deps.sh installs it)');
    t.skip('chromium is not installed');
    return;
  }
  const atlas = path.join(here, '..', '..', 'devhost', 'report', 'node_modules', 'world-atlas',
    'countries-110m.json');
  assert.ok(fs.existsSync(atlas), 'run npm ci in devhost/report');
  const work = h.workdir('report');
  const service = await h.startService(work.settings);
  t.after(() => service.stop());
  const photos = path.join(work.dir, 'photos');
  fs.mkdirSync(photos);
  // Two photos 2 m apart in one cache cell, one elsewhere, one at sea (no
  // place: "Failed"), one with a hand-set name full of markup.
  photo(photos, 'paris-1.jpg', ...PARIS);
  photo(photos, 'paris-2.jpg', PARIS[0] + 0.00002, PARIS[1] + 0.00002);
  photo(photos, 'tokyo.jpg', ...TOKYO);
  photo(photos, 'sea.jpg', -40.5, -30.25);
  const odd = photo(photos, 'odd.jpg', ...LONDON);
  const attic = photo(photos, 'no-gps.jpg');
  hostOk('import', '--media', work.media, photos);
  hostOk('set-place', '--media', work.media, attic, 'Attic');
  const markup = '<img src=x onerror="alert(1)"> & <b>Co</b>';
  hostOk('set-place', '--media', work.media, odd, markup);
  const result = await runUntilIdle(work, service);
  assert.equal(result.code, 0, h.describeHost(result));
  // Photos imported after the run wait; one is marked as being worked on.
  photo(photos, 'sydney.jpg', ...SYDNEY);
  photo(photos, 'new-york.jpg', ...NEW_YORK);
  hostOk('import', '--media', work.media, photos);
  execFileSync('sqlite3', [path.join(work.media, 'library-1.sqlite'),
    "UPDATE files SET wherewit_status = 'In_Progress' WHERE path LIKE '%/new-york.jpg'"]);

  const page = path.join(work.dir, 'report.html');
  assert.match(hostOk('report', '--media', work.media, '--out', page), /marks=6 places=4 failed=1/);
  const dom = dumpDom(browser, page, path.join(work.dir, 'chromium'));

  // The marks: one per cache cell (truncated to 4 digits), with its status.
  const cell = (lat, lon) => `${(Math.trunc(lat * 1e4) / 1e4).toFixed(6)},${(Math.trunc(lon * 1e4) / 1e4).toFixed(6)}`;
  const marks = Object.fromEntries([...dom.matchAll(/<g class="mark"[^>]*>/g)].map((m) => {
    const a = attributes(m[0]);
    return [`${a['data-lat']},${a['data-long']}`, [a['data-status'], Number(a['data-count'])]];
  }));
  assert.deepEqual(marks, {
    [cell(...PARIS)]: ['Done', 2],
    [cell(...TOKYO)]: ['Done', 1],
    [cell(-40.5, -30.25)]: ['Failed', 1],
    [cell(...LONDON)]: ['Done', 1],
    [cell(...SYDNEY)]: ['waiting', 1],
    [cell(...NEW_YORK)]: ['In_Progress', 1],
  });
  // Placed where they are: west is left, north is up, all on the map.
  const circles = Object.fromEntries([...dom.matchAll(/<g class="mark"[^>]*><circle[^>]*>/g)].map((m) => {
    const a = attributes(m[0]);
    return [`${a['data-lat']},${a['data-long']}`, [Number(a.cx), Number(a.cy)]];
  }));
  const at = (lat, lon) => circles[cell(lat, lon)];
  assert.ok(at(...NEW_YORK)[0] < at(...LONDON)[0] && at(...LONDON)[0] < at(...PARIS)[0]);
  assert.ok(at(...PARIS)[0] < at(...TOKYO)[0] && at(...TOKYO)[0] < at(...SYDNEY)[0]);
  assert.ok(at(...LONDON)[1] < at(...PARIS)[1] && at(...PARIS)[1] < at(...TOKYO)[1]);
  assert.ok(at(...TOKYO)[1] < at(-40.5, -30.25)[1]);
  const viewBox = attributes(/<svg id="map"[^>]*>/.exec(dom)[0]).viewBox.split(' ').map(Number);
  for (const [x, y] of Object.values(circles)) assert.ok(x > 0 && x < viewBox[2] && y > 0 && y < viewBox[3]);

  // Every country of the outline file is drawn (a null geometry has none).
  const topology = JSON.parse(fs.readFileSync(atlas, 'utf8'));
  const drawn = topology.objects.countries.geometries.filter((g) => g.type).length;
  assert.equal([...dom.matchAll(/<path class="country"/g)].length, drawn);

  // The tables: places with their photo counts (also of a photo without
  // GPS), failures with coordinates.
  // The hand-set name arrives as text: no element of it reached the DOM.
  const escaped = markup.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  // The state the service names beside the place.
  assert.deepEqual(tableRows(dom, 'places'), [
    { place: 'Paris, France', state: 'Île-de-France', count: '2' },
    { place: escaped, state: '', count: '1' },
    { place: 'Attic', state: '', count: '1' },
    { place: 'Tokyo, Japan', state: 'Tokyo', count: '1' },
  ]);
  assert.deepEqual(tableRows(dom, 'failed'),
    [{ path: path.join(photos, 'sea.jpg'), lat: '-40.500000', long: '-30.250000' }]);
  assert.doesNotMatch(dom, /<img|<b>|<script|<link|<[^>]*\ssrc=/i);
  assert.match(dom, /Content-Security-Policy" content="default-src 'none'/);
});

test('set-place refuses what it cannot do, with the documented exit codes', () => {
  const work = h.workdir('set-place');
  const photos = path.join(work.dir, 'photos');
  fs.mkdirSync(photos);
  const busy = photo(photos, 'busy.jpg', ...PARIS);
  const idle = photo(photos, 'idle.jpg', ...TOKYO);
  hostOk('import', '--media', work.media, photos);
  execFileSync('sqlite3', [path.join(work.media, 'library-1.sqlite'),
    "UPDATE files SET wherewit_status = 'In_Progress' WHERE path LIKE '%/busy.jpg'"]);
  const lock = path.join(work.media, '.wherewit-host', 'run.lock');
  fs.mkdirSync(path.dirname(lock), { recursive: true });
  fs.writeFileSync(lock, '');
  const cases = [
    // [what, command (null: wherewit-host itself), arguments, exit code, message]
    ['a control byte in the place', null, [idle, 'Bad\x1b[31m'], 2, /UTF-8 without control bytes/],
    ['--clear with a place', null, ['--clear', idle, 'Home'], 2, /--clear takes one photo/],
    ['a photo not in the library', null, [path.join(photos, 'other.jpg'), 'Home'], 8, /is not in/],
    ['a photo a run is resolving', 'flock', [busy, 'Home'], 3, /being resolved by the run/],
  ];
  for (const [what, wrapper, args, code, message] of cases) {
    const command = ['set-place', '--media', work.media, ...args];
    const r = wrapper ? spawnSync('flock', [lock, h.HOST, ...command], { encoding: 'utf8' })
      : host(...command);
    assert.equal(r.status, code, `${what}: ${r.stderr}`);
    assert.match(r.stderr, message, what);
  }
  // Moved while a run resolves it: left for a later import, which takes it.
  setGps(busy, ...SYDNEY);
  const during = spawnSync('flock', [lock, h.HOST, 'import', '--media', work.media, photos],
    { encoding: 'utf8' });
  assert.equal(during.status, 0, during.stderr);
  assert.match(during.stdout, /moved=0/);
  assert.match(during.stderr, /busy\.jpg moved, but the run .* is resolving it now/);
  assert.equal(filesByName(work.media)['busy.jpg'].status, 'In_Progress');
  assert.match(hostOk('import', '--media', work.media, photos), /moved=1/);
  assert.equal(filesByName(work.media)['busy.jpg'].status, null);

  // Nothing of it was written; without a run the busy photo may be set.
  const files = filesByName(work.media);
  assert.deepEqual([files['idle.jpg'].place, files['busy.jpg'].place], [null, null]);
  hostOk('set-place', '--media', work.media, busy, 'Home');
  assert.equal(filesByName(work.media)['busy.jpg'].place, 'Home');
});

test('--version: the program version and the plug-in version it reports', () => {
  // The product version is written once, in support/ProductVersion.h.
  const header = fs.readFileSync(path.join(here, '..', '..', 'support', 'ProductVersion.h'),
    'utf8');
  const field = (name) =>
    Number(new RegExp(`^#define WHEREWIT_VERSION_${name} (\\d+)$`, 'm').exec(header)[1]);
  const [major, minor, release, build] = ['MAJOR', 'MINOR', 'RELEASE', 'BUILD'].map(field);
  const version = `${major}.${minor}.${release}.${build}`;
  // The host's packed form: 4, 8, 8 and 12 bits.
  const packed = (((major & 0xf) << 28) | (minor << 20) | (release << 12) | build) >>> 0;
  const fields = `${major & 0xf}.${minor}.${release}.${build}`;
  const hex = packed.toString(16).toUpperCase().padStart(8, '0');
  const out = hostOk('--version', '--plugin', h.PLUGIN).split('\n');
  assert.equal(out[0], `wherewit-host ${version}`);
  assert.ok(out[1].startsWith(`plug-in ${h.PLUGIN} ${fields} (0x${hex}): `), out[1]);
});
