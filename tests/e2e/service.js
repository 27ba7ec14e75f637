// The places service for the end-to-end tests: the service's own code
// (settings, geocoder, createPlacesService) in a process of its own, with
//  - a fault script instead of chance: E2E options.faults lists, for each
//    good request in turn, whether it gets the injected failure (true) or
//    is answered normally (false); after the list, every request is answered;
//  - options.stalls: the first that many requests get their reply's headers
//    and a part of its body, then nothing more (the connection stays open
//    until the client leaves);
//  - options.dataVersion: replies carry this data version instead of the
//    service's own (of the same length, so every length stays right): the
//    places a service of an older version named;
//  - options.renames: cells ([lat, long] truncated to 4 decimals, as the
//    plug-in keys its cache) whose city gets " (renamed)" after its name:
//    places a newer version names differently;
//  - one JSON line per request on standard error, written before its reply
//    goes out, for the tests to check:
//    {"t": arrival ms, "lat", "long", "date": the request's Date header,
//     "serviceNow": the service's clock in ms, "status"}.
//
//   node service.js '{"settings": PATH, "port": 0, "faults": [...], ...service options}'
//
// Prints "listening URL" on standard output like the service's own CLI.
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const serviceDir = process.env.PLACES_SERVICE
  ? path.dirname(process.env.PLACES_SERVICE)
  : path.join(here, '..', '..', 'places-service', 'src');
const load = (name) => import(pathToFileURL(path.join(serviceDir, name)).href);

const { createPlacesService } = await load('server.js');
const { Geocoder } = await load('geocoder.js');
const { loadSettings } = await load('settings.js');
const { dataVersion } = await load('dataversion.js');

const options = JSON.parse(process.argv[2] ?? '{}');
const faults = [...(options.faults ?? [])];
const clockOffsetMs = (options.clockOffsetSeconds ?? 0) * 1000;

const geocoder = new Geocoder({ radiusKm: 50 });
const cellKey = (lat, lon) => `${Math.trunc(lat * 1e4)},${Math.trunc(lon * 1e4)}`;
const renamed = new Set((options.renames ?? []).map(([lat, lon]) => cellKey(lat, lon)));
if (renamed.size > 0) {
  const nearest = geocoder.nearest.bind(geocoder);
  geocoder.nearest = (lat, lon) => {
    const city = nearest(lat, lon);
    return city && renamed.has(cellKey(lat, lon)) ? { ...city, name: `${city.name} (renamed)` } : city;
  };
}
let versionFrom = null;
let versionTo = null;
if (options.dataVersion !== undefined) {
  if (options.dataVersion.length !== dataVersion().length) {
    throw new Error(`dataVersion must have ${dataVersion().length} characters`);
  }
  versionFrom = Buffer.from(`"data_version":"${dataVersion()}"`);
  versionTo = Buffer.from(`"data_version":"${options.dataVersion}"`);
}

const service = createPlacesService({
  ...options,
  settings: loadSettings(options.settings),
  geocoder,
  logLevel: 'quiet',
  random: () => (faults.length > 0 && faults.shift() ? 0 : 1),
  failRate: faults.some(Boolean) ? 1 : 0,
});
let stalls = options.stalls ?? 0;
if (stalls > 0) {
  const handlers = service.server.listeners('request');
  service.server.removeAllListeners('request');
  service.server.on('request', (req, res) => {
    if (stalls > 0) {
      stalls -= 1;
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': 64 });
      res.write('{"place":"Stal');
      return;
    }
    for (const handler of handlers) handler.call(service.server, req, res);
  });
}
service.server.prependListener('request', (req, res) => {
  const t = Date.now();
  const query = new URL(req.url, 'http://x').searchParams;
  let logged = false;
  const log = (status) => {
    if (logged) return;
    logged = true;
    const entry = {
      t,
      lat: Number(query.get('lat')),
      long: Number(query.get('long')),
      date: req.headers.date ?? null,
      serviceNow: t + clockOffsetMs,
      status,
    };
    process.stderr.write(JSON.stringify(entry) + '\n');
  };
  // A reply's line is written before the reply goes out (a write to a pipe
  // is synchronous): a test that sees what the host did with a reply can
  // read its line, however late this process gets the CPU again. A reply
  // cut off on the way is written when its connection closes, which may be
  // after the lines of later requests (the harness orders them by arrival).
  const end = res.end;
  res.end = function endAfterTheLine(...args) {
    if (versionFrom && Buffer.isBuffer(args[0])) {
      const at = args[0].indexOf(versionFrom);
      if (at >= 0) versionTo.copy(args[0], at);
    }
    log(res.statusCode);
    return end.apply(this, args);
  };
  res.on('close', () => log(res.writableFinished ? res.statusCode : 'dropped'));
});
// The handlers go in before "listening" is out: a test may stop the service
// as soon as it has read that line.
const stop = () => {
  service.close().finally(() => process.exit(0));
  setTimeout(() => process.exit(0), 500).unref();
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
const url = await service.listen(options.port ?? 0, '127.0.0.1');
process.stdout.write(`listening ${url}\n`);
