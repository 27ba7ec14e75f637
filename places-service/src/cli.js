#!/usr/bin/env node
// Command line of the places service. The first line on standard output is
// "listening <base URL>" once the service accepts requests; everything else
// (the request log, errors) goes to standard error.

import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { dataVersion } from './dataversion.js';
import { Geocoder } from './geocoder.js';
import { DEFAULTS, createPlacesService } from './server.js';
import { DEFAULT_HOSTS, SettingsError, generateSettings, loadSettings } from './settings.js';

const VERSION = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8')).version;

const USAGE = `usage: places-service [--settings PATH] [options]
       places-service --generate-settings PATH [--hosts a,b,c,d,e,f]
       places-service --version | --help

  --settings PATH          signing settings file (else $WHEREWIT_SETTINGS); mode 600
  --generate-settings PATH write a new settings file with random keys and exit
  --hosts LIST             six service host names for --generate-settings
                           (default ${DEFAULT_HOSTS.join(',')})
  --host ADDR              listen address (default ${DEFAULTS.host})
  --port N                 listen port, 0 for any free port (default ${DEFAULTS.port})
  --base-path PATH         path in front of v1/system/places (default ${DEFAULTS.basePath})
  --radius-km KM           farthest city that still names a place (default 50)
  --max-rps R              requests per second per client address, 0 = no limit (default ${DEFAULTS.maxRps})
  --burst N                requests a client may send at once (default ${DEFAULTS.burst})
  --clock-offset SECONDS   the service's clock minus the real clock (default 0)
  --fail-rate R            share of good requests answered with --fail-status (0..1)
  --fail-status S          status of injected failures (default ${DEFAULTS.failStatus})
  --fail-retry-after N     Retry-After seconds of an injected 429 or 503 (default ${DEFAULTS.failRetryAfter})
  --malformed-json R       share of good requests answered with broken JSON (0..1)
  --slow-ms N              delay before every reply
  --no-content-length      send replies chunked, without Content-Length
  --drop-connections R     share of good requests whose connection is cut mid-reply (0..1)
  --quiet | --verbose      no request log | request log with query, client and reasons
`;

const OPTIONS = {
  settings: { type: 'string' },
  'generate-settings': { type: 'string' },
  hosts: { type: 'string' },
  host: { type: 'string' },
  port: { type: 'string' },
  'base-path': { type: 'string' },
  'radius-km': { type: 'string' },
  'max-rps': { type: 'string' },
  burst: { type: 'string' },
  'clock-offset': { type: 'string' },
  'fail-rate': { type: 'string' },
  'fail-status': { type: 'string' },
  'fail-retry-after': { type: 'string' },
  'malformed-json': { type: 'string' },
  'slow-ms': { type: 'string' },
  'no-content-length': { type: 'boolean' },
  'drop-connections': { type: 'string' },
  quiet: { type: 'boolean' },
  verbose: { type: 'boolean' },
  help: { type: 'boolean', short: 'h' },
  version: { type: 'boolean' },
};

class UsageError extends Error {}

function number(values, name, fallback, { min = -Infinity, max = Infinity, integer = false } = {}) {
  const text = values[name];
  if (text === undefined) return fallback;
  const v = Number(text);
  if (text.trim() === '' || !Number.isFinite(v) || v < min || v > max || (integer && !Number.isInteger(v))) {
    const range = `${integer ? 'an integer' : 'a number'}${min > -Infinity ? ` from ${min}` : ''}` +
        `${max < Infinity ? ` to ${max}` : ''}`;
    throw new UsageError(`--${name} must be ${range}, not "${text}"`);
  }
  return v;
}

function rate(values, name) {
  return number(values, name, 0, { min: 0, max: 1 });
}

// parseArgs takes "--clock-offset -30" for a missing value followed by an
// unknown flag; a negative number after an option that takes a value is that
// option's value.
function joinNegativeValues(argv) {
  const out = [];
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i].startsWith('--') ? argv[i].slice(2) : null;
    if (name !== null && OPTIONS[name]?.type === 'string' && /^-\d/.test(argv[i + 1] ?? '')) {
      out.push(`${argv[i]}=${argv[++i]}`);
    } else {
      out.push(argv[i]);
    }
  }
  return out;
}

function parseCommandLine(argv) {
  let values;
  try {
    ({ values } = parseArgs({
      args: joinNegativeValues(argv), options: OPTIONS, strict: true, allowPositionals: false,
    }));
  } catch (err) {
    throw new UsageError(err.message);
  }
  return {
    help: values.help === true,
    version: values.version === true,
    generate: values['generate-settings'],
    hosts: values.hosts === undefined ? DEFAULT_HOSTS : values.hosts.split(','),
    settingsPath: values.settings ?? process.env.WHEREWIT_SETTINGS,
    radiusKm: number(values, 'radius-km', 50, { min: 0 }),
    service: {
      host: values.host ?? DEFAULTS.host,
      port: number(values, 'port', DEFAULTS.port, { min: 0, max: 65535, integer: true }),
      basePath: values['base-path'] ?? DEFAULTS.basePath,
      maxRps: number(values, 'max-rps', DEFAULTS.maxRps, { min: 0 }),
      burst: number(values, 'burst', DEFAULTS.burst, { min: 1, integer: true }),
      clockOffsetSeconds: number(values, 'clock-offset', 0),
      failRate: rate(values, 'fail-rate'),
      failStatus: number(values, 'fail-status', DEFAULTS.failStatus, { min: 100, max: 599, integer: true }),
      failRetryAfter: number(values, 'fail-retry-after', DEFAULTS.failRetryAfter, { min: 0, integer: true }),
      malformedJsonRate: rate(values, 'malformed-json'),
      slowMs: number(values, 'slow-ms', 0, { min: 0, integer: true }),
      noContentLength: values['no-content-length'] === true,
      dropConnectionsRate: rate(values, 'drop-connections'),
      logLevel: values.quiet ? 'quiet' : values.verbose ? 'verbose' : 'normal',
    },
  };
}

async function main() {
  const cmd = parseCommandLine(process.argv.slice(2));
  if (cmd.help) {
    process.stdout.write(USAGE);
    return;
  }
  if (cmd.version) {
    process.stdout.write(`places-service ${VERSION}\ndata_version ${dataVersion()}\n`);
    return;
  }
  if (cmd.generate !== undefined) {
    generateSettings(cmd.generate, cmd.hosts);
    process.stderr.write(`places-service: wrote ${cmd.generate} (mode 600)\n`);
    return;
  }
  if (!cmd.settingsPath) {
    throw new UsageError('no settings file: give --settings PATH or set WHEREWIT_SETTINGS');
  }
  const settings = loadSettings(cmd.settingsPath);
  const started = performance.now();
  const geocoder = new Geocoder({ radiusKm: cmd.radiusKm });
  const service = createPlacesService({ ...cmd.service, settings, geocoder });
  // The handlers go in before the first line is out: whoever reads
  // "listening" may stop the service at once.
  let stopping = false;
  const stop = (signal) => {
    if (stopping) return;
    stopping = true;
    if (cmd.service.logLevel !== 'quiet') process.stderr.write(`places-service: ${signal}, stopping\n`);
    service.close().finally(() => process.exit(0));
    setTimeout(() => process.exit(0), 2000).unref();
  };
  process.on('SIGTERM', () => stop('SIGTERM'));
  process.on('SIGINT', () => stop('SIGINT'));
  const url = await service.listen();
  if (stopping) return;
  process.stdout.write(`listening ${url}\n`);
  if (!/^(127\.|::1$|localhost$)/.test(cmd.service.host)) {
    process.stderr.write(`places-service: warning: listening on ${cmd.service.host}, not only on loopback\n`);
  }
  if (cmd.service.logLevel !== 'quiet') {
    const ms = Math.round(performance.now() - started);
    const mib = Math.round(process.memoryUsage().rss / (1 << 20));
    process.stderr.write(`places-service: ${geocoder.size} cities indexed, ready in ${ms} ms, ${mib} MiB\n`);
  }

}

main().catch((err) => {
  const known = err instanceof UsageError || err instanceof SettingsError;
  process.stderr.write(`places-service: ${known ? err.message : err.stack}\n`);
  if (err instanceof UsageError) process.stderr.write(USAGE);
  process.exit(known ? 2 : 1);
});
