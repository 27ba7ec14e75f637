// Test helpers: a signer written from the signing rules alone (it shares no
// code with the service), and a small HTTP client that can set any header.

import crypto from 'node:crypto';
import http from 'node:http';

export const TEST_SETTINGS = Object.freeze({
  serviceKey: 'S'.repeat(20) + '0123456789abcdefghijABCDEFGHIJ',
  fallbackKey: 'fb6key',
  serviceHosts: ['media.example.com', 'events.example.com', 'users.example.com',
    'media.staging.example.com', '127.0.0.1', 'localhost'],
});

const latin1 = (s) => Buffer.from(s, 'latin1');
const decode = (s) => s
    .replace(/%([0-9a-fA-F]{2})/g, (_, h) => String.fromCharCode(parseInt(h, 16)))
    .replace(/[\x00-\x1f]/g, '.');
const lower = (s) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());
const trim = (s) => s.replace(/^[ \t\n\v\f\r]+|[ \t\n\v\f\r]+$/g, '');

// The string-to-sign of a request for `url` ("http://host[:port]/path?query")
// with the given request headers (names as written, matched case-blind).
export function stringToSign(url, headers = {}, { method = 'GET', clientCode = 'vnt2' } = {}) {
  const m = /^[a-z]+:\/\/([^/]*)\/+([^?]*)(?:\?(.*))?$/s.exec(url);
  if (!m) throw new Error(`test signer cannot split ${url}`);
  const [, authority, path, query] = m;
  const host = lower(decode(authority.startsWith('[') ? authority.replace(/\]:.*$/, ']')
                                                      : authority.replace(/:.*$/, '')));
  const find = (name) => Object.entries(headers)
      .find(([k]) => k.toLowerCase() === name.toLowerCase())?.[1];
  let text = `${method}\n${host}\n`;
  if (path.length > 0) text += `/${decode(path)}\n`;
  text += query === undefined || query === '' ? '\n'
      : lower(decode(query)).split('&').sort().join('&') + '\n';
  const date = find('Date');
  if (date !== undefined) text += trim(date) + '\n';
  text += clientCode + '\n';
  const auth = find('Authorization');
  text += auth === undefined ? '\n' : `authorization:${lower(trim(auth))}\n`;
  const network = find('X-ZTC-NETWORK');
  if (network !== undefined) text += `x-ztc-network:${trim(network)}\n`;
  return { text, host };
}

export function authorizationFor(url, headers, settings = TEST_SETTINGS, options = {}) {
  const { text, host } = stringToSign(url, headers, options);
  const key = options.key ?? (settings.serviceHosts.some((h) => host.includes(h))
    ? settings.serviceKey : settings.fallbackKey);
  const mac = crypto.createHmac('sha256', latin1(key)).update(latin1(text)).digest('base64');
  return `${options.clientCode ?? 'vnt2'}:${mac}`;
}

export function httpDate(ms = Date.now()) {
  return new Date(ms).toUTCString();
}

// Sends one request to the service at `base` (a URL text ending in "/").
//   target: path and query after the base, e.g. "v1/system/places?lat=1&long=2"
//   sign: false to send no signature; hostHeader: a Host header to send instead
//   of the address; headers: more headers (a Date is added unless given or null).
// Resolves to { status, headers, body, json } or { error } when the connection
// broke before a full reply.
export function send(base, target, {
  method = 'GET', headers = {}, sign = true, hostHeader, localAddress, signAs, settings,
  signTarget,
} = {}) {
  const u = new URL(base);
  const all = { ...headers };
  if (!('Date' in all)) all.Date = httpDate();
  if (all.Date === null) delete all.Date;
  const host = hostHeader ?? u.host;
  if (sign) {
    const url = `http://${host}${u.pathname}${signTarget ?? target}`;
    all['X-ZTC-AUTHORIZATION'] = authorizationFor(url, all, settings, signAs);
  }
  return new Promise((resolve) => {
    const req = http.request({
      host: u.hostname, port: u.port, method, path: u.pathname + target, localAddress,
      headers: { Host: host, ...all }, agent: false,
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('error', (error) => resolve({ error, status: res.statusCode }));
      res.on('aborted', () => resolve({ error: new Error('aborted'), status: res.statusCode }));
      res.on('end', () => {
        if (!res.complete) return resolve({ error: new Error('incomplete'), status: res.statusCode });
        const body = Buffer.concat(chunks).toString('utf8');
        let json;
        try {
          json = JSON.parse(body);
        } catch {
          json = undefined;
        }
        resolve({ status: res.statusCode, headers: res.headers, body, json });
      });
    });
    req.on('error', (error) => resolve({ error }));
    req.end();
  });
}

export function placesTarget(lat, long, locale) {
  let t = `v1/system/places?lat=${lat.toFixed(12)}&long=${long.toFixed(12)}&place_data=true`;
  if (locale !== undefined) t += `&locale=${encodeURIComponent(locale)}`;
  return t;
}
