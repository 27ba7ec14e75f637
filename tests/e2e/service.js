// The places service for the end-to-end tests: the service's own code
// (settings, geocoder, createPlacesService) in a process of its own, with
//  - a fault script instead of chance: E2E options.faults lists, for each
//    good request in turn, whether it gets the injected failure (true) or
//    is answered normally (false); after the list, every request is answered;
//  - options.stalls: the first that many requests get their reply's headers
//    and a part of its body, then nothing more (the connection stays open
//    until the client leaves);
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

const options = JSON.parse(process.argv[2] ?? '{}');
const faults = [...(options.faults ?? [])];
const clockOffsetMs = (options.clockOffsetSeconds ?? 0) * 1000;

const service = createPlacesService({
  ...options,
  settings: loadSettings(options.settings),
  geocoder: new Geocoder({ radiusKm: 50 }),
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
