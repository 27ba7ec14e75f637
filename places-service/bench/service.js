// The service as a user starts it: how soon the first answer comes, how long
// a look-up takes, how much memory it holds. Each round starts
// `node src/cli.js` afresh (a new settings file, --port 0), pinned with
// taskset to the cores of --cpus (default two: 0,1), and measures
//   ready_ms     from the spawn to the first signed request answered 200
//   listen_ms    from the spawn to its "listening" line
//   request_p99  of --requests signed requests on loopback, one at a time
//   rss_mib      the service's resident set after them (VmRSS), and its
//                peak (VmHWM)
// and, in this process, the look-up itself: Geocoder.nearest over the same
// points, each timed alone (lookup_p50/p99/max, µs), after one pass over them
// untimed (the compiler's warm-up is in ready_ms and the request figures, not
// in the look-up's own percentiles). Min and median over the
// rounds. Goals: ready within 1 s on two cores, look-up p99 under 1 ms,
// resident memory under 300 MB.
//
//   node bench/service.js [--rounds 5] [--cpus 0,1] [--requests 2000] [--json FILE]
//   npm run bench:service -- --cpus 10,11

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';
import { Geocoder } from '../src/geocoder.js';
import { loadSettings } from '../src/settings.js';
import { placesTarget, send } from '../test/helpers.js';
import { CITY_POINTS } from '../test/labelled/cities.js';

const CLI = fileURLToPath(new URL('../src/cli.js', import.meta.url));
const { values: opt } = parseArgs({
  options: {
    rounds: { type: 'string', default: '5' },
    cpus: { type: 'string', default: '0,1' },
    requests: { type: 'string', default: '2000' },
    json: { type: 'string' },
  },
});
const rounds = Number(opt.rounds);
const requests = Number(opt.requests);
const haveTaskset = spawnSync('taskset', ['-V']).status === 0;

// The same points every run: half at random over the globe, half in cities
// (where the rule weighs the most places).
let seed = 12345;
const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const points = [];
for (let i = 0; points.length < requests; i++) {
  if (i % 2) points.push([rand() * 180 - 90, rand() * 360 - 180]);
  else points.push(CITY_POINTS[(i / 2) % CITY_POINTS.length].slice(1, 3));
}

const quantile = (sorted, f) => sorted[Math.floor(f * (sorted.length - 1))];
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const h = s.length >> 1;
  return s.length % 2 ? s[h] : (s[h - 1] + s[h]) / 2;
};
const min = (xs) => Math.min(...xs);

function procStatusKiB(pid, field) {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(
    fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : NaN;
}

async function serviceRound(dir) {
  const settingsPath = path.join(dir, 'settings.ini');
  fs.rmSync(settingsPath, { force: true });
  const made = spawnSync(process.execPath, [CLI, '--generate-settings', settingsPath]);
  if (made.status !== 0) throw new Error(`--generate-settings: ${made.stderr}`);
  const settings = loadSettings(settingsPath);
  const args = [CLI, '--settings', settingsPath, '--port', '0', '--max-rps', '0', '--quiet'];
  const t0 = performance.now();
  const child = haveTaskset
    ? spawn('taskset', ['-c', opt.cpus, process.execPath, ...args], { stdio: ['ignore', 'pipe', 'inherit'] })
    : spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const base = await new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (d) => {
        out += d;
        const m = /^listening (\S+)/m.exec(out);
        if (m) resolve(m[1]);
      });
      child.on('exit', (code) => reject(new Error(`the service ended (${code}) before listening`)));
    });
    const listenMs = performance.now() - t0;
    const first = await send(base, placesTarget(48.8566, 2.3522), { settings });
    if (first.status !== 200) throw new Error(`first request: ${first.status ?? first.error}`);
    const readyMs = performance.now() - t0;
    const times = [];
    for (const [lat, lon] of points) {
      const t = performance.now();
      const r = await send(base, placesTarget(lat, lon), { settings });
      times.push(performance.now() - t);
      if (r.status !== 200) throw new Error(`request: ${r.status ?? r.error}`);
    }
    times.sort((a, b) => a - b);
    return {
      readyMs, listenMs,
      requestP50Ms: quantile(times, 0.5), requestP99Ms: quantile(times, 0.99),
      rssMiB: procStatusKiB(child.pid, 'VmRSS') / 1024,
      peakMiB: procStatusKiB(child.pid, 'VmHWM') / 1024,
    };
  } finally {
    child.kill();
  }
}

const geocoder = new Geocoder({ radiusKm: 50 });
for (const [lat, lon] of points) geocoder.nearest(lat, lon);
function lookupRound() {
  const times = [];
  for (const [lat, lon] of points) {
    const t = performance.now();
    geocoder.nearest(lat, lon);
    times.push((performance.now() - t) * 1000);
  }
  times.sort((a, b) => a - b);
  return { lookupP50Us: quantile(times, 0.5), lookupP99Us: quantile(times, 0.99), lookupMaxUs: times.at(-1) };
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'places-bench-'));
const results = [];
try {
  for (let r = 0; r < rounds; r++) {
    const one = { ...(await serviceRound(dir)), ...lookupRound() };
    results.push(one);
    console.log(`round ${r + 1}: ready ${one.readyMs.toFixed(0)} ms (listening ${one.listenMs.toFixed(0)}), ` +
        `request p99 ${one.requestP99Ms.toFixed(2)} ms, look-up p99 ${one.lookupP99Us.toFixed(0)} µs, ` +
        `rss ${one.rssMiB.toFixed(0)} MiB (peak ${one.peakMiB.toFixed(0)})`);
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}

const summary = {};
for (const key of Object.keys(results[0])) {
  const xs = results.map((x) => x[key]);
  summary[key] = { min: min(xs), median: median(xs) };
}
const load = os.loadavg().map((x) => x.toFixed(1)).join(' ');
console.log(`cpus ${haveTaskset ? opt.cpus : 'all (no taskset)'}, ${rounds} rounds, ` +
    `${points.length} points, load average ${load}`);
for (const [key, { min: lo, median: mid }] of Object.entries(summary))
  console.log(`${key.padEnd(14)} min ${lo.toFixed(2).padStart(9)}  median ${mid.toFixed(2).padStart(9)}`);
if (opt.json) fs.writeFileSync(opt.json, JSON.stringify({ cpus: opt.cpus, load, results, summary }, null, 2));
