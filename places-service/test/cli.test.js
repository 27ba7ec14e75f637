import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { dataVersion } from '../src/dataversion.js';
import { parseSettings } from '../src/settings.js';
import { TEST_SETTINGS, httpDate, placesTarget, send } from './helpers.js';

const CLI = fileURLToPath(new URL('../src/cli.js', import.meta.url));
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'places-service-test-'));
after(() => fs.rmSync(dir, { recursive: true, force: true }));

let fileCount = 0;
function settingsFile(text, mode = 0o600) {
  const file = path.join(dir, `settings-${++fileCount}.ini`);
  fs.writeFileSync(file, text, { mode });
  fs.chmodSync(file, mode);
  return file;
}

const GOOD_TEXT = `# deployment settings
; written by hand for the tests

[wherewit]
service_key   =   ${TEST_SETTINGS.serviceKey}
fallback_key=${TEST_SETTINGS.fallbackKey}
service_hosts = ${TEST_SETTINGS.serviceHosts.join(' ,  ')}
`;
const GOOD = settingsFile(GOOD_TEXT);

// Runs the service; resolves once its first line is out. Every run is killed
// after 120 s at the latest: on a loaded machine building the city index
// alone takes 20 s.
const KILL_AFTER_MS = 120_000;
function start(args, { env = {} } = {}) {
  const proc = spawn(process.execPath, [CLI, ...args], {
    env: { ...process.env, WHEREWIT_SETTINGS: '', ...env }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  const killer = setTimeout(() => proc.kill('SIGKILL'), KILL_AFTER_MS);
  let stdout = '';
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  // 'close' comes after the child's exit and after both pipes have been read
  // to their end; 'exit' may come before the last output has been read.
  const exited = new Promise((resolve) => proc.on('close', (code, signal) => {
    clearTimeout(killer);
    resolve({ code, signal, stdout, stderr });
  }));
  const ready = new Promise((resolve) => {
    proc.stdout.on('data', (d) => {
      stdout += d;
      if (stdout.includes('\n')) resolve(stdout.split('\n')[0]);
    });
    exited.then(() => resolve(null));
  });
  return { proc, ready, exited, stderr: () => stderr };
}

// Starts the service with the flags, runs `body` with its base URL, stops it.
async function withCli(args, body) {
  const run = start(['--settings', GOOD, '--port', '0', ...args]);
  const line = await run.ready;
  try {
    assert.match(line ?? '', /^listening http:\/\/127\.0\.0\.1:\d+\/$/, run.stderr());
    return await body(line.slice('listening '.length), run);
  } finally {
    run.proc.kill('SIGTERM');
    await run.exited;
  }
}

describe('command line', () => {
  test('prints its URL first, answers a signed request, logs without secrets, stops on SIGTERM',
      async () => {
        const run = start(['--settings', GOOD, '--port', '0', '--verbose']);
        const line = await run.ready;
        assert.match(line, /^listening http:\/\/127\.0\.0\.1:\d+\/$/);
        const base = line.slice('listening '.length);
        const r = await send(base, placesTarget(48.8566, 2.3522, 'fr'));
        assert.equal(r.status, 200, r.body);
        assert.equal(r.json.place, 'Paris, France');
        const refused = await send(base, placesTarget(1, 2), { sign: false });
        assert.equal(refused.status, 401);
        run.proc.kill('SIGTERM');
        const end = await run.exited;
        assert.equal(end.code, 0, end.stderr);
        assert.match(end.stderr, /GET \/v1\/system\/places\?lat=48\.8\d+.* 200/);
        assert.match(end.stderr, /GET \/v1\/system\/places.* 401/);
        for (const secret of [TEST_SETTINGS.serviceKey, TEST_SETTINGS.fallbackKey, 'X-ZTC', 'vnt2:']) {
          assert.ok(!end.stderr.includes(secret) && !end.stdout.includes(secret), `log shows ${secret}`);
        }
      });

  test('SIGINT also stops it cleanly; --quiet logs nothing', async () => {
    const run = start(['--settings', GOOD, '--quiet']);
    const base = (await run.ready).slice('listening '.length);
    assert.equal((await send(base, placesTarget(1, 2))).status, 200);
    run.proc.kill('SIGINT');
    const end = await run.exited;
    assert.equal(end.code, 0);
    assert.equal(end.stderr, '');
  });

  test('takes the settings path from WHEREWIT_SETTINGS', async () => {
    const run = start(['--quiet'], { env: { WHEREWIT_SETTINGS: GOOD } });
    assert.match(await run.ready, /^listening /);
    run.proc.kill('SIGTERM');
    assert.equal((await run.exited).code, 0);
  });

  test('--base-path moves the endpoint', async () => {
    const run = start(['--settings', GOOD, '--base-path', 'api/places/', '--quiet']);
    const line = await run.ready;
    assert.match(line, /^listening http:\/\/127\.0\.0\.1:\d+\/api\/places\/$/);
    const r = await send(line.slice('listening '.length), placesTarget(1, 2));
    assert.equal(r.status, 200, r.body);
    run.proc.kill('SIGTERM');
    await run.exited;
  });
});

describe('settings refused', { concurrency: 4 }, () => {
  const cases = [
    { name: 'readable by others', mode: 0o604, text: GOOD_TEXT, want: /mode 604.*group and others/ },
    { name: 'readable by the group', mode: 0o640, text: GOOD_TEXT, want: /mode 640/ },
    { name: 'writable by the group', mode: 0o620, text: GOOD_TEXT, want: /mode 620/ },
    { name: 'writable by others', mode: 0o602, text: GOOD_TEXT, want: /mode 602/ },
    { name: 'a service key of 49 characters', mode: 0o600,
      text: GOOD_TEXT.replace(TEST_SETTINGS.serviceKey, TEST_SETTINGS.serviceKey.slice(1)),
      want: /"service_key" must be 50 characters long, found 49/ },
    { name: 'five service hosts', mode: 0o600,
      text: GOOD_TEXT.replace(/service_hosts = .*/, 'service_hosts = a,b,c,d,e'), want: /six|6 hosts/ },
    { name: 'a host name in capitals', mode: 0o600,
      text: GOOD_TEXT.replace('localhost', 'LocalHost'), want: /not a lower-case host name/ },
    { name: 'no fallback key', mode: 0o600,
      text: GOOD_TEXT.replace(/fallback_key.*/, ''), want: /missing "fallback_key"/ },
    { name: 'an unknown key', mode: 0o600, text: GOOD_TEXT + 'service_kee = x\n', want: /unknown key "service_kee"/ },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const run = start(['--settings', settingsFile(c.text, c.mode)]);
      const end = await run.exited;
      assert.equal(end.code, 2, end.stderr);
      assert.equal(end.stdout, '');
      assert.match(end.stderr, c.want);
      assert.ok(!end.stderr.includes(TEST_SETTINGS.serviceKey.slice(1)), 'message shows the key');
    });
  }

  test('--version prints the package and data versions and needs no settings', async () => {
    const pkg = JSON.parse(fs.readFileSync(new URL('../package.json', import.meta.url), 'utf8'));
    const end = await start(['--version']).exited;
    assert.equal(end.code, 0, end.stderr);
    assert.equal(end.stdout, `places-service ${pkg.version}\ndata_version ${dataVersion()}\n`);
    assert.match(dataVersion(), /^[0-9a-f]{12}$/);
  });

  test('no settings at all', async () => {
    const end = await start([]).exited;
    assert.equal(end.code, 2);
    assert.match(end.stderr, /--settings PATH or set WHEREWIT_SETTINGS/);
  });
});

describe('--generate-settings', () => {
  test('writes a private file with fresh keys that the service accepts, and prints no key', async () => {
    const file = path.join(dir, 'generated.ini');
    const end = await start(['--generate-settings', file, '--hosts', 'a.test,b.test, c.test ,d,e,f']).exited;
    assert.equal(end.code, 0, end.stderr);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    const s = parseSettings(fs.readFileSync(file, 'utf8'));
    assert.equal(s.serviceKey.length, 50);
    assert.equal(s.fallbackKey.length, 6);
    assert.deepEqual(s.serviceHosts, ['a.test', 'b.test', 'c.test', 'd', 'e', 'f']);
    assert.ok(!(end.stdout + end.stderr).includes(s.serviceKey));
    assert.ok(!(end.stdout + end.stderr).includes(s.fallbackKey));

    const again = await start(['--generate-settings', file]).exited;
    assert.equal(again.code, 2);
    assert.match(again.stderr, /exists already/);
    assert.equal(parseSettings(fs.readFileSync(file, 'utf8')).serviceKey, s.serviceKey);
  });

  test('makes a missing directory for the file, private to the user', async () => {
    const sub = path.join(dir, 'new-home', '.wherewit');
    const file = path.join(sub, 'settings.ini');
    const end = await start(['--generate-settings', file]).exited;
    assert.equal(end.code, 0, end.stderr);
    assert.equal(fs.statSync(sub).mode & 0o777, 0o700);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
  });

  test('by default names the loopback hosts, so local requests use the service key', async () => {
    const file = path.join(dir, 'default.ini');
    assert.equal((await start(['--generate-settings', file]).exited).code, 0);
    const s = parseSettings(fs.readFileSync(file, 'utf8'));
    assert.ok(s.serviceHosts.includes('127.0.0.1') && s.serviceHosts.includes('localhost'));
    const other = await start(['--generate-settings', path.join(dir, 'other.ini')]).exited;
    assert.equal(other.code, 0);
    assert.notEqual(parseSettings(fs.readFileSync(path.join(dir, 'other.ini'), 'utf8')).serviceKey,
        s.serviceKey);

    const run = start(['--settings', file, '--quiet']);
    const base = (await run.ready).slice('listening '.length);
    const r = await send(base, placesTarget(1, 2), { settings: s, signAs: { key: s.serviceKey } });
    assert.equal(r.status, 200, r.body);
    run.proc.kill('SIGTERM');
    await run.exited;
  });
});

describe('fault flags', { concurrency: 4 }, () => {
  const PARIS = placesTarget(48.8566, 2.3522);
  const cases = [
    { flags: ['--fail-rate', '1', '--fail-status', '503', '--fail-retry-after', '7'],
      check: (r) => {
        assert.equal(r.status, 503);
        assert.equal(r.headers['retry-after'], '7');
        assert.equal(r.json.error, 'injected_failure');
      } },
    { flags: ['--fail-rate', '1'], check: (r) => assert.equal(r.status, 500) },
    { flags: ['--fail-rate', '0', '--fail-status', '503'], check: (r) => assert.equal(r.status, 200) },
    { flags: ['--malformed-json', '1'],
      check: (r) => {
        assert.equal(r.status, 200);
        assert.throws(() => JSON.parse(r.body));
        assert.match(r.body, /^\{"place":"Paris/);
      } },
    { flags: ['--no-content-length'],
      check: (r) => {
        assert.equal(r.headers['content-length'], undefined);
        assert.equal(r.headers['transfer-encoding'], 'chunked');
        assert.equal(r.json.place, 'Paris, France');
      } },
    { flags: ['--drop-connections', '1'],
      check: (r) => {
        assert.ok(r.error, `a full reply arrived: ${r.body}`);
      } },
    { flags: ['--drop-connections', '1', '--no-content-length'],
      check: (r) => assert.ok(r.error, `a full reply arrived: ${r.body}`) },
    { flags: ['--clock-offset', '-7200'],
      check: (r) => {
        // Signed with the real clock, two hours off the service's: refused,
        // and the refusal carries the service's clock.
        assert.equal(r.status, 401);
        const skew = Date.parse(r.headers.date) - Date.now();
        assert.ok(Math.abs(skew + 7_200_000) < 60_000, r.headers.date);
      } },
    { flags: ['--clock-offset', '-7200'], headers: () => ({ Date: httpDate(Date.now() - 7_200_000) }),
      check: (r) => assert.equal(r.status, 200, r.body) },
    { flags: ['--max-rps', '0.1', '--burst', '1'], requests: 2,
      check: (r) => {
        assert.equal(r.status, 429);
        assert.match(r.headers['retry-after'], /^\d+$/);
      } },
    { flags: ['--radius-km', '0.1'], check: (r) => assert.deepEqual(r.json, { place_data: { data_version: dataVersion() } }) },
    { flags: ['--slow-ms', '400'],
      check: (r, ms) => {
        // The delay is the fault itself; a lower bound cannot be met early.
        assert.equal(r.status, 200);
        assert.ok(ms >= 390, `replied after ${ms} ms`);
      } },
  ];
  for (const c of cases) {
    test(c.flags.join(' ') + (c.headers ? ' (dated by the service clock)' : ''), async () => {
      await withCli([...c.flags, '--quiet'], async (base) => {
        let r;
        let ms;
        for (let i = 0; i < (c.requests ?? 1); i++) {
          const t0 = performance.now();
          r = await send(base, PARIS, { headers: c.headers ? c.headers() : {} });
          ms = performance.now() - t0;
        }
        c.check(r, ms);
      });
    });
  }

  const bad = [
    ['--fail-rate', '1.5'], ['--drop-connections', '-0.1'], ['--port', '70000'], ['--fail-status', '99'],
    ['--slow-ms', 'soon'], ['--max-rps', '-1'], ['--no-such-flag'],
  ];
  for (const flags of bad) {
    test(`refuses ${flags.join(' ')}`, async () => {
      const end = await start(['--settings', GOOD, ...flags]).exited;
      assert.equal(end.code, 2, end.stderr);
      assert.equal(end.stdout, '');
    });
  }
});
