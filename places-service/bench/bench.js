// Measures start-up cost, lookup speed and signed-request throughput on
// loopback. Bounded: a fixed number of lookups and requests. Run with
// `npm run bench`.

import http from 'node:http';
import { Geocoder } from '../src/geocoder.js';
import { createPlacesService } from '../src/server.js';
import { TEST_SETTINGS, authorizationFor, httpDate } from '../test/helpers.js';
import { CITY_POINTS } from '../test/labelled/cities.js';

const mib = (bytes) => (bytes / (1 << 20)).toFixed(0);

const rss0 = process.memoryUsage().rss;
let t = performance.now();
const geocoder = new Geocoder({ radiusKm: 50 });
const buildMs = performance.now() - t;
globalThis.gc?.();
console.log(`index: ${geocoder.size} cities in ${buildMs.toFixed(0)} ms, ` +
    `rss ${mib(rss0)} -> ${mib(process.memoryUsage().rss)} MiB`);

// Pseudo-random points from a fixed seed, so every run asks the same.
let seed = 12345;
const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const points = Array.from({ length: 100_000 }, () => [rand() * 180 - 90, rand() * 360 - 180]);

t = performance.now();
let found = 0;
for (const [lat, lon] of points) if (geocoder.nearest(lat, lon) !== null) found++;
let ms = performance.now() - t;
console.log(`lookup: ${points.length} points in ${ms.toFixed(0)} ms ` +
    `(${(points.length / ms * 1000).toFixed(0)}/s, ${found} near a city)`);

// Points in cities, where the rule weighs many places: each timed alone.
const dense = CITY_POINTS.map(([, lat, lon]) => [lat, lon]);
const times = [];
for (let round = 0; round < 20; round++) {
  for (const [lat, lon] of dense) {
    const t0 = performance.now();
    geocoder.nearest(lat, lon);
    times.push(performance.now() - t0);
  }
}
times.sort((a, b) => a - b);
const q = (f) => (times[Math.floor(f * (times.length - 1))] * 1000).toFixed(0);
console.log(`city lookups: ${times.length}, median ${q(0.5)} µs, p99 ${q(0.99)} µs, max ${q(1)} µs`);

const service = createPlacesService({
  settings: TEST_SETTINGS, geocoder, logLevel: 'quiet', maxRps: 0,
});
const base = new URL(await service.listen(0, '127.0.0.1'));
const agent = new http.Agent({ keepAlive: true, maxSockets: 8 });

function one(i) {
  const [lat, lon] = points[i % points.length];
  const path = `/v1/system/places?lat=${lat.toFixed(12)}&long=${lon.toFixed(12)}&place_data=true`;
  const headers = { Date: httpDate() };
  headers['X-ZTC-AUTHORIZATION'] = authorizationFor(`http://${base.host}${path}`, headers);
  return new Promise((resolve, reject) => {
    http.get({ host: base.hostname, port: base.port, path, headers, agent }, (res) => {
      res.resume();
      res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`${res.statusCode}`))));
    }).on('error', reject);
  });
}

const requests = 5000;
t = performance.now();
let next = 0;
await Promise.all(Array.from({ length: 8 }, async () => {
  while (next < requests) await one(next++);
}));
ms = performance.now() - t;
console.log(`requests: ${requests} signed requests, 8 at a time, in ${ms.toFixed(0)} ms ` +
    `(${(requests / ms * 1000).toFixed(0)}/s), rss ${mib(process.memoryUsage().rss)} MiB`);
agent.destroy();
await service.close();
