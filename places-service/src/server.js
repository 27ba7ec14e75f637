// The places service: GET <base>v1/system/places?lat=&long=&place_data=true
// [&locale=], signed like the cloud service's requests, paced per client, and
// with optional fault injection for exercising the plug-in's error paths.

import http from 'node:http';
import { formatHttpDate, parseHttpDate } from './httpdate.js';
import { dataVersion } from './dataversion.js';
import { countryName, languageOf } from './geocoder.js';
import { Pacer } from './pacer.js';
import { verifyRequest } from './signature.js';

export const PLACES_PATH = 'v1/system/places';
export const DATE_WINDOW_SECONDS = 15 * 60;

export const DEFAULTS = Object.freeze({
  host: '127.0.0.1',
  port: 0,
  basePath: '/',
  clockOffsetSeconds: 0,
  maxRps: 5,
  burst: 5,
  failRate: 0,
  failStatus: 500,
  failRetryAfter: 1,
  malformedJsonRate: 0,
  slowMs: 0,
  noContentLength: false,
  dropConnectionsRate: 0,
  logLevel: 'normal', // 'quiet', 'normal' or 'verbose'
});

// "/x" and "x/" and "x" all become "/x/"; "" and "/" become "/".
export function normaliseBasePath(base) {
  const inner = String(base ?? '/').replace(/^\/+|\/+$/g, '');
  return inner.length === 0 ? '/' : `/${inner}/`;
}

const NUMBER = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

function parseCoordinate(text, limit) {
  if (typeof text !== 'string' || !NUMBER.test(text)) return null;
  const v = Number(text);
  return Number.isFinite(v) && Math.abs(v) <= limit ? v : null;
}

function round(v, digits) {
  const f = 10 ** digits;
  return Math.round(v * f) / f;
}

// The reply body for a coordinate pair. Where no city lies within the
// radius the reply has no "place" and "place_data" holds only the data
// version.
export function placeReply(geocoder, lat, lon, locale, withPlaceData) {
  const city = geocoder.nearest(lat, lon);
  if (city === null) return withPlaceData ? { place_data: { data_version: dataVersion() } } : {};
  const lang = languageOf(locale);
  const country = countryName(city.country, lang);
  const reply = { place: `${city.name}, ${country}` };
  if (withPlaceData) {
    const d = {
      city: city.name,
      country,
      country_code: city.country,
      admin_code: city.adminCode,
      population: city.population,
      distance_km: round(city.distanceKm, 3),
      lat: city.lat,
      long: city.lon,
    };
    if (city.district !== null) d.district = city.district;
    if (city.state !== null) {
      const name = geocoder.states.name(city.state, lang);
      if (name !== null) d.state = name;
      const code = geocoder.states.isoCode(city.state);
      if (code !== null) d.state_code = code;
    }
    d.data_version = dataVersion();
    reply.place_data = d;
  }
  return reply;
}

// The one value of a header, undefined when absent; `duplicate` when the
// request carries it more than once (which would make the signed text
// ambiguous).
function singleHeader(req, name) {
  const values = req.headersDistinct[name];
  if (values === undefined) return undefined;
  return values.length === 1 ? values[0] : DUPLICATE;
}
const DUPLICATE = Symbol('duplicate');

export function createPlacesService(options) {
  const o = { ...DEFAULTS, ...options };
  if (!o.settings) throw new Error('settings are required');
  if (!o.geocoder) throw new Error('a geocoder is required');
  const basePath = normaliseBasePath(o.basePath);
  const placesPath = basePath + PLACES_PATH;
  const random = o.random ?? Math.random;
  const log = o.log ?? ((line) => process.stderr.write(line + '\n'));
  const pacer = new Pacer({ rate: o.maxRps, burst: o.burst });
  const timers = new Set();

  const serviceNow = () => Date.now() + o.clockOffsetSeconds * 1000;
  const chance = (rate) => rate > 0 && random() < rate;

  function later(ms, fn) {
    if (ms <= 0) return fn();
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
  }

  // Sends a reply, with the service's clock in "Date" and the fault flags
  // that concern every reply (slow, chunked) applied. `drop` destroys the
  // connection after half of the body.
  function send(req, res, status, body, { headers = {}, drop = false, note = '' } = {}) {
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    const bytes = Buffer.from(text, 'utf8');
    const finish = () => {
      if (res.destroyed || res.writableEnded) return;
      res.statusCode = status;
      res.sendDate = false;
      res.setHeader('Date', formatHttpDate(serviceNow()));
      res.setHeader('Content-Type', 'application/json; charset=utf-8');
      res.setHeader('Cache-Control', 'no-store');
      for (const [k, v] of Object.entries(headers)) res.setHeader(k, v);
      if (!o.noContentLength) res.setHeader('Content-Length', bytes.length);
      if (drop) {
        res.write(bytes.subarray(0, bytes.length >> 1), () => res.socket?.destroy());
      } else if (o.noContentLength) {
        // Two writes so the reply really goes out in more than one chunk.
        res.write(bytes.subarray(0, bytes.length >> 1));
        res.end(bytes.subarray(bytes.length >> 1));
      } else {
        res.end(bytes);
      }
      logRequest(req, drop ? 'dropped' : status, note);
    };
    later(o.slowMs, finish);
  }

  function logRequest(req, status, note) {
    if (o.logLevel === 'quiet') return;
    const q = req.url.indexOf('?');
    const path = q < 0 ? req.url : req.url.slice(0, q);
    let line = `${req.method} ${path} ${status}`;
    if (o.logLevel === 'verbose') {
      const query = q < 0 ? '' : req.url.slice(q);
      line = `${req.method} ${path}${query} ${status} client=${req.socket.remoteAddress}`;
      if (note) line += ` (${note})`;
    }
    log(line);
  }

  function handle(req, res) {
    const wait = pacer.take(req.socket.remoteAddress ?? '');
    if (wait > 0) {
      send(req, res, 429, { error: 'too_many_requests', message: 'request rate exceeded' },
          { headers: { 'Retry-After': String(wait) }, note: `retry after ${wait}s` });
      return;
    }
    const target = req.url;
    const q = target.indexOf('?');
    const pathname = q < 0 ? target : target.slice(0, q);
    if (pathname !== placesPath) {
      send(req, res, 404, { error: 'not_found', message: 'no such resource' });
      return;
    }
    if (req.method !== 'GET') {
      send(req, res, 405, { error: 'method_not_allowed', message: 'only GET is served here' },
          { headers: { Allow: 'GET' } });
      return;
    }

    const refusal = checkAuthorization(req);
    if (refusal !== null) {
      send(req, res, 401, { error: 'unauthorized', message: refusal }, { note: refusal });
      return;
    }

    const params = new URLSearchParams(q < 0 ? '' : target.slice(q + 1));
    const lat = parseCoordinate(params.get('lat'), 90);
    const lon = parseCoordinate(params.get('long'), 180);
    if (lat === null || lon === null) {
      const which = lat === null ? 'lat must be a number from -90 to 90'
                                 : 'long must be a number from -180 to 180';
      send(req, res, 400, { error: 'bad_request', message: which }, { note: which });
      return;
    }

    if (chance(o.dropConnectionsRate)) {
      const reply = placeReply(o.geocoder, lat, lon, params.get('locale'), true);
      send(req, res, 200, reply, { drop: true, note: 'injected drop' });
      return;
    }
    if (chance(o.failRate)) {
      const headers = {};
      if (o.failStatus === 429 || o.failStatus === 503) headers['Retry-After'] = String(o.failRetryAfter);
      send(req, res, o.failStatus, { error: 'injected_failure', message: 'injected failure' },
          { headers, note: 'injected failure' });
      return;
    }
    const withPlaceData = (params.get('place_data') ?? '').toLowerCase() === 'true';
    const reply = placeReply(o.geocoder, lat, lon, params.get('locale'), withPlaceData);
    if (chance(o.malformedJsonRate)) {
      const text = JSON.stringify(reply);
      send(req, res, 200, text.slice(0, Math.max(1, text.length - 3)) + '<<',
          { note: 'injected malformed JSON' });
      return;
    }
    send(req, res, 200, reply, { note: reply.place === undefined ? 'no city near' : '' });
  }

  // Null when the request is signed and dated well, else a short reason.
  function checkAuthorization(req) {
    const names = ['x-ztc-authorization', 'date', 'authorization', 'x-ztc-network', 'host'];
    const h = Object.fromEntries(names.map((n) => [n, singleHeader(req, n)]));
    if (Object.values(h).includes(DUPLICATE)) return 'header given more than once';
    const verdict = verifyRequest({
      method: req.method,
      host: h.host,
      target: req.url,
      headers: { date: h.date, authorization: h.authorization, network: h['x-ztc-network'] },
      authorization: h['x-ztc-authorization'],
    }, o.settings);
    if (!verdict.ok) return verdict.reason;
    if (h.date === undefined) return 'missing Date header';
    const date = parseHttpDate(h.date);
    if (date === null) return 'Date header does not parse';
    if (Math.abs(date - serviceNow()) > DATE_WINDOW_SECONDS * 1000) {
      return 'Date header is more than 15 minutes off the service clock';
    }
    return null;
  }

  const server = http.createServer(handle);
  server.keepAliveTimeout = 5000;
  const sweeper = setInterval(() => pacer.sweep(), 60_000);
  sweeper.unref();

  return {
    server,
    basePath,
    // Resolves to the base URL, e.g. "http://127.0.0.1:PORT/".
    listen(port = o.port, host = o.host) {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => {
          server.off('error', reject);
          const addr = server.address();
          const h = addr.family === 'IPv6' || addr.family === 6 ? `[${addr.address}]` : addr.address;
          resolve(`http://${h}:${addr.port}${basePath}`);
        });
      });
    },
    close() {
      clearInterval(sweeper);
      for (const t of timers) clearTimeout(t);
      timers.clear();
      return new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
    },
  };
}
