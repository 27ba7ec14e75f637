// Runs that are interrupted: the service goes away and comes back, the host
// is stopped and started again, the server URL changes while files are
// being resolved. The service answers slowly (slowMs) so that the run is
// still going when the interruption comes.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.js';

after(h.killAll);

const FILES = Array.from({ length: 6 }, (_, i) => [i + 1, 48.85005 + i * 0.001, 2.34005]);
const answered = (service) => service.requests.filter((r) => r.status === 200).length;
const count = (s, status) => Object.values(s).filter((x) => x === status).length;

test('the service killed mid-run and started again: the waiting files are resolved, none dropped', async (t) => {
  const work = h.workdir('service-restart');
  const first = await h.startService(work.settings, { slowMs: 150 });
  let second;
  t.after(() => Promise.all([first.stop(), second?.stop()]));

  const host = await h.runWithFiles(work, ['--server', first.url], FILES);
  await h.waitFor('two answers from the first service', () => answered(first) >= 2);
  await first.stop('SIGKILL');
  second = await h.startService(work.settings, { port: first.port });
  await h.waitSettled(work.media);
  const result = await host.stop();
  assert.equal(result.code, 0, h.describeHost(result));

  const s = h.statuses(work.media);
  assert.equal(count(s, 'Done'), FILES.length, JSON.stringify(s));
  assert.ok(answered(first) < FILES.length, 'the restart came in the middle of the run');
  assert.ok(answered(second) >= FILES.length - answered(first), 'the rest went to the new service');
  assert.ok(result.summary.request_failures >= 1, 'the host saw the service gone');
});

test('the host stopped with SIGTERM mid-run: started again, it resumes the files left In_Progress', async (t) => {
  const work = h.workdir('host-restart');
  const service = await h.startService(work.settings, { slowMs: 150 });
  t.after(() => service.stop());

  const host = await h.runWithFiles(work, ['--server', service.url], FILES);
  await h.waitFor('two answers', () => answered(service) >= 2);
  const stopped = await h.hostResult({ ...host, done: host.stop() });
  assert.equal(stopped.code, 0, h.describeHost(stopped));
  const left = h.statuses(work.media);
  const inProgress = count(left, 'In_Progress');
  assert.ok(inProgress >= 1, `stopped mid-run: ${JSON.stringify(left)}`);
  assert.equal(count(left, 'Done') + inProgress, FILES.length, 'every file Done or In_Progress');
  assert.equal(stopped.summary?.in_progress, inProgress, h.describeHost(stopped));

  // The request cut off by the stop is recorded when the service sees its
  // connection close, which may be after this point: the resumed run's
  // requests are the ones that arrived after it started.
  const resumedAt = Date.now();
  const resumed = await h.hostResult(h.startHost(work, ['--server', service.url, '--until-idle']));
  assert.equal(resumed.code, 0, h.describeHost(resumed));
  const s = h.statuses(work.media);
  assert.equal(count(s, 'Done'), FILES.length, JSON.stringify(s));
  assert.equal(service.requests.filter((r) => r.t >= resumedAt).length, inProgress,
    'one request per file left In_Progress');
  assert.equal(resumed.summary?.in_progress, 0, h.describeHost(resumed));
});

test('the server URL changed in the --config file while running: the rest goes to the new server', async (t) => {
  const work = h.workdir('url-change');
  // Slower than the host's 300 ms look at the file, so that the change
  // lands while files are still waiting.
  const a = await h.startService(work.settings, { slowMs: 250 });
  const b = await h.startService(work.settings);
  t.after(() => Promise.all([a.stop(), b.stop()]));
  fs.mkdirSync(work.dir, { recursive: true });
  const config = path.join(work.dir, 'host.conf');
  const setServer = (url) => fs.writeFileSync(config, `config.CloudManager.ServerMediaURL = ${url}\n`);
  setServer(a.url);

  const host = await h.runWithFiles(work, ['--config', config], FILES);
  await h.waitFor('two answers from the first server', () => answered(a) >= 2);
  setServer(b.url);
  await h.waitSettled(work.media);
  const result = await host.stop();
  assert.equal(result.code, 0, h.describeHost(result));

  const s = h.statuses(work.media);
  assert.equal(count(s, 'Done'), FILES.length, JSON.stringify(s));
  assert.ok(b.requests.length >= 1 && a.requests.length < FILES.length,
    `requests: first server ${a.requests.length}, second ${b.requests.length}`);
  const switched = b.requests[0].t;
  assert.deepEqual(a.requests.filter((r) => r.t > switched), [], 'nothing sent to the old server after the switch');
  assert.ok(a.requests.length + b.requests.length >= FILES.length);
});
