#!/usr/bin/env node
// A misbehaving places service for scripts/fault-matrix.sh: answers the
// places path in ways the real service never does. Loopback only; no
// signature check (the matrix is about what the plug-in does with replies).
//
//   node fault-server.js --mode MODE [--faults N] [--match TEXT] [--size BYTES]
//                        [--retry-after TEXT] [--port N]
//
// Modes (the first N requests, default all, get the fault; later ones get a
// good reply "Place <lat>,<long>", both with three decimals):
//   ok          good replies only
//   short-body  Content-Length 200, 20 bytes of body, then the connection ends
//   big         a JSON reply {"place":"Big Reply","pad":"xx..."} of --size bytes
//               (default 10 MiB)
//   array       the JSON text [1,2,3]
//   number      the JSON text 42
//   nonstring   {"place": 42, "place_data": {"city": 7}}
//   429-date    status 429 with Retry-After as an HTTP date 2 s ahead
//   429         status 429 with the Retry-After text --retry-after
//   stall       Content-Length 200, 20 bytes of body, then nothing more while
//               the connection stays open
//   die         half of a reply, then the process kills itself (SIGKILL)
// --match TEXT limits the fault to the requests whose "lat" starts with TEXT
// (every one of them, whatever --faults says); the others get good replies.
// --match first: TEXT is the "lat" of the first request.
// Every request is logged on standard error as
//   fault-server: MODE request N lat=LAT long=LONG fault=yes|no ms=MS
// (MS: the server's clock in milliseconds). The first line on standard output
// is "listening http://127.0.0.1:PORT/".
'use strict';
const http = require('http');

const args = process.argv.slice(2);
function option(name, fallback) {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
}
const mode = option('--mode', 'ok');
const faults = Number(option('--faults', 'Infinity'));
const port = Number(option('--port', '0'));
let match = option('--match', null);
const size = Number(option('--size', String(10 * 1024 * 1024)));
const retryAfter = option('--retry-after', '0');
let served = 0;
let faulted = 0;
const sockets = new Set();

function good(url, res) {
  const lat = url.searchParams.get('lat') || '?';
  const lon = url.searchParams.get('long') || '?';
  const body = JSON.stringify({
    place: `Place ${Number(lat).toFixed(3)},${Number(lon).toFixed(3)}`,
    place_data: { source: 'fault-server' },
  });
  res.writeHead(200, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(body),
    Date: new Date().toUTCString(),
  });
  res.end(body);
}

function json(res, text) {
  res.writeHead(200, {
    'Content-Type': 'application/json',
    'Content-Length': Buffer.byteLength(text),
    Date: new Date().toUTCString(),
  });
  res.end(text);
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (!url.pathname.endsWith('/v1/system/places')) {
    res.writeHead(404, { 'Content-Type': 'application/json' });
    res.end('{"error":"not_found"}');
    return;
  }
  served += 1;
  const lat = url.searchParams.get('lat') || '';
  if (match === 'first') match = lat;
  let fault;
  if (mode === 'ok') fault = false;
  else if (match !== null) fault = lat.startsWith(match);
  else fault = faulted < faults;
  if (fault) faulted += 1;
  process.stderr.write(
    `fault-server: ${mode} request ${served} lat=${lat} long=${url.searchParams.get('long') || ''} ` +
      `fault=${fault ? 'yes' : 'no'} ms=${Date.now()}\n`,
  );
  if (!fault) return good(url, res);
  switch (mode) {
    case 'short-body':
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': 200 });
      res.write('{"place":"Cut short');
      setTimeout(() => res.socket.destroy(), 50);
      return;
    case 'big': {
      const head = '{"place":"Big Reply","pad":"';
      const pad = 'x'.repeat(Math.max(0, size - head.length - 2));
      return json(res, `${head}${pad}"}`);
    }
    case 'array':
      return json(res, '[1,2,3]');
    case 'number':
      return json(res, '42');
    case 'nonstring':
      return json(res, '{"place": 42, "place_data": {"city": 7}}');
    case '429-date': {
      const body = '{"error":"too_many_requests"}';
      res.writeHead(429, {
        'Content-Type': 'application/json',
        'Content-Length': body.length,
        'Retry-After': new Date(Date.now() + 2000).toUTCString(),
        Date: new Date().toUTCString(),
      });
      res.end(body);
      return;
    }
    case '429': {
      const body = '{"error":"too_many_requests"}';
      res.writeHead(429, {
        'Content-Type': 'application/json',
        'Content-Length': body.length,
        'Retry-After': retryAfter,
        Date: new Date().toUTCString(),
      });
      res.end(body);
      return;
    }
    case 'stall':
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': 200 });
      res.write('{"place":"Stalled ');
      return;
    case 'die':
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': 100 });
      res.write('{"place":"Half a rep');
      setTimeout(() => process.kill(process.pid, 'SIGKILL'), 50);
      return;
    default:
      res.writeHead(500);
      res.end();
  }
});

server.on('connection', (socket) => {
  sockets.add(socket);
  socket.on('close', () => sockets.delete(socket));
});
server.listen(port, '127.0.0.1', () => {
  process.stdout.write(`listening http://127.0.0.1:${server.address().port}/\n`);
});
// A stalled reply holds its connection open: end them all, or close waits.
process.on('SIGTERM', () => {
  server.close(() => process.exit(0));
  for (const socket of sockets) socket.destroy();
});
