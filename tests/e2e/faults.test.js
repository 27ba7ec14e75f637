// The plug-in against a service that throttles, fails, or runs on another
// clock. The service's own record of each request (arrival time, query,
// Date header, status) is what the checks read.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.js';

after(h.killAll);

// Points around Paris, each in a cell of its own (asset ids 1..n).
const files = (n) => Array.from({ length: n }, (_, i) => [i + 1, 48.80005 + i * 0.001, 2.30005]);

async function resolveAll(work, service, list) {
  const host = await h.runWithFiles(work, ['--server', service.url], list);
  await h.waitSettled(work.media);
  const result = await host.stop();
  assert.equal(result.code, 0, h.describeHost(result));
  return result;
}

const assetAt = (request) => 1 + Math.round((request.lat - 48.80005) / 0.001);

test('a 429 storm: every retry waits at least Retry-After (scaled), and every file ends Done', async (t) => {
  const work = h.workdir('throttle');
  // 30 s scaled by 0.01 is 300 ms, above the first back-off steps (10, 50 ms).
  const retryAfterSeconds = 30;
  const service = await h.startService(work.settings, {
    faults: [true, true, false, true, false, true, true, true, false],
    failStatus: 429,
    failRetryAfter: retryAfterSeconds,
  });
  t.after(() => service.stop());

  await resolveAll(work, service, files(5));

  const r = service.requests;
  assert.deepEqual(r.map((x) => x.status), [429, 429, 200, 429, 200, 429, 429, 429, 200, 200, 200]);
  const minimum = retryAfterSeconds * 1000 * h.TIME_SCALE;
  for (let i = 0; i + 1 < r.length; ++i) {
    if (r[i].status !== 429) continue;
    assert.equal(assetAt(r[i + 1]), assetAt(r[i]), `request ${i + 1}: the throttled file is sent again`);
    const gap = r[i + 1].t - r[i].t;
    assert.ok(gap >= minimum - 2, `request ${i + 1}: retried after ${gap} ms, wanted at least ${minimum}`);
  }
  const s = h.statuses(work.media);
  assert.deepEqual(Object.values(s), ['Done', 'Done', 'Done', 'Done', 'Done']);
});

test('a 500 drops its file as Failed and the next file is resolved', async (t) => {
  const work = h.workdir('failure');
  const service = await h.startService(work.settings, { faults: [false, true, false], failStatus: 500 });
  t.after(() => service.stop());

  const result = await resolveAll(work, service, files(3));

  const r = service.requests;
  assert.deepEqual(r.map((x) => x.status), [200, 500, 200], 'one request per file, none retried');
  const failed = assetAt(r[1]);
  const lib = h.readLibrary(work.media);
  for (const [asset] of files(3)) {
    const f = lib.files[asset];
    const got = { asset, status: f.status, placed: f.place !== null };
    const wanted = asset === failed ? { status: 'Failed', placed: false } : { status: 'Done', placed: true };
    assert.deepEqual(got, { asset, ...wanted });
  }
  assert.equal(new Set(r.map(assetAt)).size, 3, 'the request after the 500 is for another file');
  assert.equal(lib.cache, 2, 'nothing cached for the failed file');
  assert.equal(result.summary?.failed, 1, h.describeHost(result));
});

test('a reply that stops mid-body times out, is retried after the back-off, and every file ends Done', async (t) => {
  const work = h.workdir('stall');
  const service = await h.startService(work.settings, { stalls: 1 });
  t.after(() => service.stop());
  // The file system's stall time-out, small; the plug-in itself passes none.
  const config = path.join(work.dir, 'host.conf');
  fs.writeFileSync(config, `config.CloudManager.ServerMediaURL = "${service.url}"\nconfig.Http.StallTimeoutMs = 300\n`);

  const host = await h.runWithFiles(work, ['--config', config], files(3));
  await h.waitSettled(work.media);
  const result = await host.stop();
  assert.equal(result.code, 0, h.describeHost(result));

  const r = service.requests;
  assert.deepEqual(r.map((x) => x.status), ['dropped', 200, 200, 200]);
  assert.equal(assetAt(r[1]), assetAt(r[0]), 'the stalled file is sent again first');
  assert.deepEqual(Object.values(h.statuses(work.media)), ['Done', 'Done', 'Done']);
});

test('the server clock offset is learnt from the first reply', async (t) => {
  const cases = [
    // offset: service clock minus real clock; first: status of the request
    // sent before any reply (15 minutes is the service's window)
    { name: '30 s behind', offset: -30, first: 200 },
    { name: 'an hour behind', offset: -3600, first: 401 },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const work = h.workdir('clock');
      const service = await h.startService(work.settings, { clockOffsetSeconds: c.offset });
      t.after(() => service.stop());

      await resolveAll(work, service, files(4));

      const r = service.requests;
      const skew = (x) => (Date.parse(x.date) - x.serviceNow) / 1000;  // request Date minus service clock
      assert.ok(Math.abs(skew(r[0]) + c.offset) <= 2, `first request: Date ${skew(r[0])} s off the service clock`);
      assert.equal(r[0].status, c.first);
      // Dates are whole seconds: the offset learnt from a reply's Date and
      // the next request's Date lose up to a second each, before the time on
      // the way; the offset not learnt would be off by c.offset.
      for (const x of r.slice(1)) {
        assert.ok(Math.abs(skew(x)) <= 3, `later request: Date ${skew(x)} s off the service clock`);
        assert.equal(x.status, 200);
      }
      assert.equal(r.length, 4, 'no request sent twice');
      const s = Object.values(h.statuses(work.media));
      assert.equal(s.filter((x) => x === 'Done').length, c.first === 200 ? 4 : 3);
    });
  }
});
