// Verification of the "X-ZTC-AUTHORIZATION" header.
//
// The client signs a canonical text of the request (the string-to-sign) with
// HMAC-SHA-256 and sends clientCode + ":" + base64(mac). The service rebuilds
// the same text from what it received and compares. Everything here works on
// bytes (Buffers): the client works on the percent-decoded bytes of its URL,
// which need not be valid UTF-8.

import crypto from 'node:crypto';

const PERCENT = 0x25;
const DOT = 0x2e;
const SLASH = 0x2f;
const LF = Buffer.from('\n');

function hexValue(byte) {
  if (byte >= 0x30 && byte <= 0x39) return byte - 0x30;
  if (byte >= 0x41 && byte <= 0x46) return byte - 0x41 + 10;
  if (byte >= 0x61 && byte <= 0x66) return byte - 0x61 + 10;
  return -1;
}

// A '%' followed by two hexadecimal digits becomes the byte they give; every
// other byte is copied. Afterwards every byte below 0x20 becomes '.'. '+' stays.
export function percentDecode(input) {
  const raw = Buffer.isBuffer(input) ? input : Buffer.from(input, 'latin1');
  const out = Buffer.alloc(raw.length);
  let n = 0;
  for (let i = 0; i < raw.length; i++) {
    const b = raw[i];
    if (b === PERCENT && i + 2 < raw.length) {
      const hi = hexValue(raw[i + 1]);
      const lo = hexValue(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out[n++] = (hi << 4) | lo;
        i += 2;
        continue;
      }
    }
    out[n++] = b;
  }
  for (let i = 0; i < n; i++) if (out[i] < 0x20) out[i] = DOT;
  return out.subarray(0, n);
}

// ASCII-only lower-casing, as the C library's tolower does in the "C" locale.
export function asciiLower(buf) {
  const out = Buffer.from(buf);
  for (let i = 0; i < out.length; i++) {
    if (out[i] >= 0x41 && out[i] <= 0x5a) out[i] += 0x20;
  }
  return out;
}

const SPACE_BYTES = new Set([0x20, 0x09, 0x0a, 0x0b, 0x0c, 0x0d]);

// Trims white space as isspace() defines it in the "C" locale.
export function trimSpace(buf) {
  let start = 0;
  let end = buf.length;
  while (end > start && SPACE_BYTES.has(buf[end - 1])) end--;
  while (start < end && SPACE_BYTES.has(buf[start])) start++;
  return buf.subarray(start, end);
}

// The canonical query from the already decoded and lower-cased query text
// (without its '?'): fields split on '&', empty fields kept, sorted as
// unsigned bytes (a prefix sorts first), joined with '&'.
export function canonicalQuery(query) {
  if (query.length === 0) return Buffer.alloc(0);
  const fields = [];
  let start = 0;
  for (let i = 0; i <= query.length; i++) {
    if (i === query.length || query[i] === 0x26) {
      fields.push(query.subarray(start, i));
      start = i + 1;
    }
  }
  fields.sort(Buffer.compare);
  const parts = [];
  fields.forEach((f, i) => {
    if (i > 0) parts.push(Buffer.from('&'));
    parts.push(f);
  });
  return Buffer.concat(parts);
}

// The host part of a Host header, without its port: a bracketed literal keeps
// its brackets and its port follows the ']'; otherwise the port follows the
// first ':'.
export function hostWithoutPort(hostHeader) {
  const host = String(hostHeader);
  if (host.startsWith('[')) {
    const close = host.indexOf(']');
    return close < 0 ? null : host.slice(0, close + 1);
  }
  const colon = host.indexOf(':');
  return colon < 0 ? host : host.slice(0, colon);
}

// Splits an origin-form request target ("/path?query") the way the client's
// URL parser splits the URL it signed: the path starts after the leading run
// of '/' and "./" groups and runs to the first '?'; the query is what follows
// that '?'. Both come back percent-decoded. `path` is null when nothing
// follows the leading slashes (the client then signs no path line); `query`
// is null when there is no '?'.
export function splitTarget(target) {
  const raw = Buffer.from(target, 'latin1');
  let q = raw.indexOf(0x3f);
  const pathEnd = q < 0 ? raw.length : q;
  let i = 0;
  for (;;) {
    if (i < pathEnd && raw[i] === SLASH) {
      i++;
    } else if (i + 1 < pathEnd && raw[i] === DOT && raw[i + 1] === SLASH) {
      i += 2;
    } else {
      break;
    }
  }
  const path = i >= raw.length ? null : percentDecode(raw.subarray(i, pathEnd));
  const query = q < 0 ? null : percentDecode(raw.subarray(q + 1));
  return { path, query };
}

// Builds the string-to-sign of a request the service received.
//   method: "GET" etc.; host: the Host header; target: the request target;
//   headers: { date, authorization, network } as strings or undefined;
//   clientCode: the text before the first ':' of the authorization header.
export function stringToSign({ method, host, target, headers, clientCode }) {
  const lines = [];
  lines.push(Buffer.from(method, 'latin1'), LF);
  if (host !== null && host !== undefined && host.length > 0) {
    lines.push(asciiLower(percentDecode(hostWithoutPort(host) ?? '')), LF);
  }
  const { path, query } = splitTarget(target);
  if (path !== null) lines.push(Buffer.from('/'), path, LF);
  if (query !== null) lines.push(canonicalQuery(asciiLower(query)));
  lines.push(LF);
  if (headers.date !== undefined) {
    lines.push(trimSpace(Buffer.from(headers.date, 'latin1')), LF);
  }
  lines.push(Buffer.from(clientCode, 'latin1'), LF);
  if (headers.authorization !== undefined) {
    lines.push(Buffer.from('authorization:'),
        asciiLower(trimSpace(Buffer.from(headers.authorization, 'latin1'))), LF);
  } else {
    lines.push(LF);
  }
  if (headers.network !== undefined) {
    lines.push(Buffer.from('x-ztc-network:'),
        trimSpace(Buffer.from(headers.network, 'latin1')), LF);
  }
  return Buffer.concat(lines);
}

// The service key when the lower-cased host contains one of the service host
// names, else the fallback key.
export function chooseKey(host, settings) {
  if (host === null || host === undefined || host.length === 0) return settings.serviceKey;
  const lower = asciiLower(percentDecode(hostWithoutPort(host) ?? '')).toString('latin1');
  for (const name of settings.serviceHosts) {
    if (lower.includes(name)) return settings.serviceKey;
  }
  return settings.fallbackKey;
}

export function sign(key, text) {
  return crypto.createHmac('sha256', Buffer.from(key, 'utf8')).update(text).digest('base64');
}

// Checks the authorization header of a request. Returns { ok: true } or
// { ok: false, reason } with a short reason for the log (never a key or MAC).
export function verifyRequest({ method, host, target, headers, authorization }, settings) {
  if (authorization === undefined || authorization.length === 0) {
    return { ok: false, reason: 'missing signature' };
  }
  const colon = authorization.indexOf(':');
  if (colon < 0) return { ok: false, reason: 'malformed signature' };
  const clientCode = authorization.slice(0, colon);
  const text = stringToSign({ method, host, target, headers, clientCode });
  const key = chooseKey(host, settings);
  const wanted = Buffer.from(clientCode + ':' + sign(key, text), 'latin1');
  const got = Buffer.from(authorization, 'latin1');
  // timingSafeEqual needs equal lengths; a length mismatch is a refusal, and
  // the comparison still runs on equal-length buffers so the time taken does
  // not depend on where the texts differ.
  const same = got.length === wanted.length;
  const ok = crypto.timingSafeEqual(same ? got : wanted, wanted) && same;
  return ok ? { ok: true } : { ok: false, reason: 'bad signature' };
}
