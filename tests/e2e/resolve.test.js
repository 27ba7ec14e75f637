// wherewit-host resolve from a clean home directory: photos imported,
// resolved by the places service resolve starts itself, the report written;
// a second resolve sends nothing; a new photo is the only request; resolve
// stopped (SIGINT), killed (SIGKILL) or left by its service mid-run leaves
// no service process behind and the next resolve finishes the job; Node.js
// or the service's packages missing are named; --server/--settings and
// --export.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.js';
import { gpsJpeg } from './jpeg.js';

const children = new Set();
after(() => {
  for (const child of children) child.kill('SIGKILL');
  h.killAll();
});

// Each point in the middle of its 0.0001-degree cache cell.
const CITIES = [
  ['paris', 48.85665, 2.35225, 'Paris, France'],
  ['tokyo', 35.67625, 139.65035, 'Tokyo, Japan'],
  ['new-york', 40.71285, -74.00605, 'New York City, United States'],
  ['london', 51.50745, -0.12785, 'London, United Kingdom'],
  ['sydney', -33.86885, 151.20935, 'Sydney, Australia'],
];
// Cities for the interrupted runs: each its own cell, so each one request.
const MORE = [
  ['madrid', 40.41685, -3.70385], ['vienna', 48.20825, 16.37385], ['prague', 50.07555, 14.43785],
  ['warsaw', 52.22975, 21.01225], ['lisbon', 38.72235, -9.13935], ['athens', 37.98385, 23.72755],
  ['oslo', 59.91395, 10.75225], ['dublin', 53.34985, -6.26035], ['rome', 41.89335, 12.48295],
  ['budapest', 47.49795, 19.04025], ['stockholm', 59.32935, 18.06865], ['helsinki', 60.16995, 24.93845],
  ['bern', 46.94805, 7.44745], ['brussels', 50.85035, 4.35175], ['amsterdam', 52.36765, 4.90415],
  ['copenhagen', 55.67615, 12.56835],
];

function writePhotos(dir, list) {
  fs.mkdirSync(dir, { recursive: true });
  for (const [name, lat, lon] of list) fs.writeFileSync(path.join(dir, `${name}.jpg`), gpsJpeg(lat, lon));
}

// A process is gone when it no longer exists or only its zombie is left.
function alive(pid) {
  try {
    process.kill(pid, 0);
  } catch (err) {
    if (err.code === 'ESRCH') return false;
  }
  try {
    return !/^\d+ \(.*\) Z /.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

function environment(home, extra = {}) {
  const env = { ...process.env };
  delete env.XDG_DATA_HOME;
  delete env.WHEREWIT_PLACES_SERVICE_DIR;
  delete env.WHEREWIT_NODE;
  return { ...env, HOME: home, ...extra };
}

// wherewit-host resolve with the built plug-in. r.servicePid resolves with
// the pid of the service it started (null if it started none); r.done with
// {code, signal, stdout, stderr, summary} at its end.
function resolve(home, args, { scale = h.TIME_SCALE, env = {} } = {}) {
  const child = spawn(h.HOST, ['resolve', '--plugin', h.PLUGIN, '--time-scale', String(scale), ...args],
    { env: environment(home, env), stdio: ['ignore', 'pipe', 'pipe'] });
  children.add(child);
  const r = { child, stdout: '', stderr: '' };
  let gotPid;
  r.servicePid = new Promise((resolvePid) => (gotPid = resolvePid));
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stdout.on('data', (d) => (r.stdout += d));
  child.stderr.on('data', (d) => {
    r.stderr += d;
    const m = /starting the places service \(pid (\d+)/.exec(r.stderr);
    if (m) gotPid(Number(m[1]));
  });
  r.done = new Promise((resolveDone) => child.on('close', (code, signal) => {
    children.delete(child);
    gotPid(null);
    const line = r.stdout.split('\n').reverse().find((l) => l.startsWith('summary '));
    resolveDone({ code, signal, stdout: r.stdout, stderr: r.stderr, summary: line ? h.parseSummary(line) : null });
  }));
  return r;
}

async function finished(r) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => {
      r.child.kill('SIGKILL');
      reject(new Error(`resolve did not end within ${h.STEP_MS} ms:\n${r.stderr}`));
    }, h.STEP_MS);
  });
  try {
    return await Promise.race([r.done, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

const describe = (res) => `exit ${res.code}${res.signal ? ` (${res.signal})` : ''}\n--- stdout\n${res.stdout}\n--- stderr\n${res.stderr}`;

function library(media) {
  const status = JSON.parse(execFileSync(h.HOST, ['status', '--media', media, '--json'], { encoding: 'utf8' }));
  return Object.fromEntries(status.libraries[0].files.map((f) => [path.basename(f.path, '.jpg'), f]));
}

// Answered requests in the log of the service resolve started.
function answered(media) {
  const log = path.join(media, '.wherewit-host', 'places-service.log');
  if (!fs.existsSync(log)) return 0;
  return fs.readFileSync(log, 'utf8').split('\n').filter((l) => /^GET \/v1\/system\/places 200$/.test(l)).length;
}

// Starts resolve on slow pacing (500 ms a request), waits for its service
// to answer `requests` requests after the first `before`, and hands it back.
async function midRun(home, media, photos, before, requests) {
  const r = resolve(home, [photos], { scale: 1 });
  const pid = await r.servicePid;
  assert.ok(pid, `resolve started no service:\n${r.stderr}`);
  await h.waitFor(`${requests} answered requests`, () => answered(media) >= before + requests || r.child.exitCode !== null);
  assert.equal(r.child.exitCode, null, `resolve ended before it could be interrupted:\n${r.stderr}`);
  return { r, pid };
}

test('resolve: one command from a clean home directory to places and a report', async (t) => {
  const work = h.workdir('resolve');
  const home = path.join(work.dir, 'home');
  fs.mkdirSync(home);
  const media = path.join(home, '.local', 'share', 'wherewit');
  const photos = path.join(work.dir, 'photos');
  writePhotos(photos, CITIES);
  fs.writeFileSync(path.join(photos, 'no-gps.jpg'), Buffer.from([0xff, 0xd8, 0xff, 0xd9]));

  await t.test('first resolve: every photo with GPS gets its place; the report is written', async () => {
    const r = resolve(home, [photos]);
    const res = await finished(r);
    assert.equal(res.code, 0, describe(res));
    assert.deepEqual(
      { done: res.summary?.done, failed: res.summary?.failed, no_gps: res.summary?.no_gps, requests: res.summary?.requests },
      { done: CITIES.length, failed: 0, no_gps: 1, requests: CITIES.length }, describe(res));
    const files = library(media);
    for (const [name, , , place] of CITIES) {
      assert.deepEqual({ name, status: files[name].status, place: files[name].place }, { name, status: 'Done', place });
    }
    assert.equal(files['no-gps'].status, null);
    const report = path.join(media, 'report.html');
    // The report step's own line names the page, once.
    assert.equal(res.stdout.split(report).length - 1, 1, describe(res));
    assert.ok(res.stdout.includes(`report ${report} photos=`), describe(res));
    assert.match(fs.readFileSync(report, 'utf8'), /Paris, France/);
    assert.match(res.stdout, /library 1: 6 files: 5 Done, 0 Failed/);
    const keys = fs.statSync(path.join(media, '.wherewit-host', 'places-settings.ini'));
    assert.equal(keys.mode & 0o777, 0o600);
    const pid = await r.servicePid;
    assert.ok(pid);
    assert.equal(alive(pid), false, `the places service (pid ${pid}) outlived resolve`);
  });

  await t.test('a second resolve of the same folder sends no request', async () => {
    const keys = fs.readFileSync(path.join(media, '.wherewit-host', 'places-settings.ini'), 'utf8');
    const res = await finished(resolve(home, [photos]));
    assert.equal(res.code, 0, describe(res));
    assert.equal(res.summary?.requests, 0, describe(res));
    assert.equal(res.summary?.done, CITIES.length, describe(res));
    assert.match(res.stderr, /nothing new to resolve/);
    assert.doesNotMatch(res.stderr, /starting the places service/);
    assert.equal(fs.readFileSync(path.join(media, '.wherewit-host', 'places-settings.ini'), 'utf8'), keys,
      'the keys are made once');
  });

  await t.test('a new photo in the folder is the only request', async () => {
    writePhotos(photos, MORE.slice(0, 1));
    const res = await finished(resolve(home, [photos]));
    assert.equal(res.code, 0, describe(res));
    assert.equal(res.summary?.requests, 1, describe(res));
    assert.equal(answered(media), 1, 'requests the service answered');
    assert.equal(library(media)[MORE[0][0]].status, 'Done');
  });

  await t.test('stopped, killed and left by its service mid-run; the next resolve finishes', async () => {
    writePhotos(photos, MORE.slice(1));
    // SIGINT: the run stops cleanly and the service is stopped before the end.
    let { r, pid } = await midRun(home, media, photos, 0, 2);
    r.child.kill('SIGINT');
    let res = await finished(r);
    assert.equal(res.code, 10, describe(res));
    assert.match(res.stderr, /stopped; the next resolve takes up/);
    assert.equal(alive(pid), false, `the places service (pid ${pid}) outlived resolve after SIGINT`);

    // SIGKILL: wherewit-host cannot clean up; the service must go all the same.
    ({ r, pid } = await midRun(home, media, photos, 0, 2));
    r.child.kill('SIGKILL');
    res = await finished(r);
    assert.equal(res.signal, 'SIGKILL');
    await h.waitFor(`the end of the places service (pid ${pid}) after resolve was killed`, () => !alive(pid));

    // The service killed: the run stops with a message, nothing is left running.
    ({ r, pid } = await midRun(home, media, photos, 0, 1));
    process.kill(pid, 'SIGKILL');
    res = await finished(r);
    assert.equal(res.code, 9, describe(res));
    assert.match(res.stderr, /the places service ended during the run \(killed by signal 9/);
    assert.equal(alive(pid), false);

    const before = library(media);
    const left = MORE.filter(([name]) => before[name].status !== 'Done').length;
    assert.ok(left > 0, 'some photos were left for the next resolve');
    res = await finished(resolve(home, [photos]));
    assert.equal(res.code, 0, describe(res));
    const files = library(media);
    for (const [name] of [...CITIES, ...MORE]) assert.equal(files[name].status, 'Done', name);
    assert.equal(res.summary?.requests, left, `only the photos not done were asked for\n${describe(res)}`);
  });
});

test('resolve names what is missing to start the service, and leaves the library as it was', async (t) => {
  const work = h.workdir('resolve-missing');
  const home = path.join(work.dir, 'home');
  fs.mkdirSync(home);
  const media = path.join(work.dir, 'media');
  const photos = path.join(work.dir, 'photos');
  writePhotos(photos, CITIES.slice(0, 1));

  await t.test('Node.js not on PATH', async () => {
    const res = await finished(resolve(home, ['--media', media, photos], { env: { PATH: '/nonexistent' } }));
    assert.equal(res.code, 9, describe(res));
    assert.match(res.stderr, /Node\.js is not installed.*apt-get install nodejs npm/);
    assert.equal(library(media).paris.status, null, 'the photo waits for the next resolve');
  });

  await t.test("the service's packages not installed", async () => {
    const service = path.join(work.dir, 'places-service');
    const source = path.dirname(path.dirname(h.SERVICE_CLI));
    fs.cpSync(path.join(source, 'src'), path.join(service, 'src'), { recursive: true });
    fs.copyFileSync(path.join(source, 'package.json'), path.join(service, 'package.json'));
    const res = await finished(resolve(home, ['--media', media, photos], { env: { WHEREWIT_PLACES_SERVICE_DIR: service } }));
    assert.equal(res.code, 9, describe(res));
    assert.ok(res.stderr.includes(`install them with: (cd ${service} && npm ci)`), describe(res));
    assert.equal(library(media).paris.status, null);
  });
});

test('resolve --server URL --settings FILE uses that service, and --export writes the sidecars', async (t) => {
  const work = h.workdir('resolve-server');
  const service = await h.startService(work.settings);
  t.after(() => service.stop());
  const photos = path.join(work.dir, 'photos');
  writePhotos(photos, CITIES.slice(0, 2));
  const res = await finished(resolve(work.dir, ['--media', work.media, '--server', service.url,
    '--settings', work.settings, '--export', photos]));
  assert.equal(res.code, 0, describe(res));
  assert.doesNotMatch(res.stderr, /starting the places service/);
  assert.equal(service.requests.length, 2);
  assert.match(res.stdout, /^export written=2 unchanged=0 failed=0 no_place=0( |$)/m);
  const xmp = execFileSync('exiv2', ['-px', path.join(photos, 'paris.jpg.xmp')], { encoding: 'utf8' });
  assert.match(xmp, /Xmp\.photoshop\.City\s+XmpText\s+\d+\s+Paris/);
});
