// The plug-in's deployment settings file: the two signing keys and the six
// service host names. The service reads the same file as the plug-in, so the
// two sign and verify with the same keys.
//
// Format: lines "key = value"; blank lines and lines starting with '#' or ';'
// are ignored, and so is a "[wherewit]" section line.

import crypto from 'node:crypto';
import fs from 'node:fs';
import { dirname as pathDirname } from 'node:path';

export const SERVICE_KEY_LENGTH = 50;
export const FALLBACK_KEY_LENGTH = 6;
export const SERVICE_HOST_COUNT = 6;

// The six names a generated file carries unless told otherwise: the loopback
// names first, so that a local demo is signed with the service key.
export const DEFAULT_HOSTS = [
  'localhost', '127.0.0.1', '::1',
  'media.places.test', 'events.places.test', 'users.places.test',
];

export class SettingsError extends Error {}

const PRINTABLE_ASCII = /^[\x21-\x7e]+$/;
const HOST_NAME = /^[a-z0-9.:\-\[\]_]+$/;

export function parseHosts(text) {
  const hosts = String(text).split(',').map((h) => h.trim());
  if (hosts.length !== SERVICE_HOST_COUNT) {
    throw new SettingsError(
        `service_hosts must name ${SERVICE_HOST_COUNT} hosts separated by commas, found ${hosts.length}`);
  }
  for (const h of hosts) {
    if (h.length === 0) throw new SettingsError('service_hosts has an empty host name');
    if (!HOST_NAME.test(h)) {
      throw new SettingsError(`service_hosts: "${h}" is not a lower-case host name`);
    }
  }
  return hosts;
}

// Parses the text of a settings file into { serviceKey, fallbackKey,
// serviceHosts }. Error messages name the line and the key, never a value of
// a key.
export function parseSettings(text) {
  const values = new Map();
  const lines = String(text).split(/\r?\n/);
  lines.forEach((rawLine, index) => {
    const line = rawLine.trim();
    const where = `line ${index + 1}`;
    if (line.length === 0 || line.startsWith('#') || line.startsWith(';')) return;
    if (line.startsWith('[')) {
      if (line.toLowerCase() === '[wherewit]') return;
      throw new SettingsError(`${where}: unknown section ${line}`);
    }
    const eq = line.indexOf('=');
    if (eq < 0) throw new SettingsError(`${where}: expected "key = value"`);
    const key = line.slice(0, eq).trim();
    const value = line.slice(eq + 1).trim();
    if (!['service_key', 'fallback_key', 'service_hosts'].includes(key)) {
      throw new SettingsError(`${where}: unknown key "${key}"`);
    }
    if (values.has(key)) throw new SettingsError(`${where}: "${key}" given twice`);
    values.set(key, value);
  });

  for (const key of ['service_key', 'fallback_key', 'service_hosts']) {
    if (!values.has(key)) throw new SettingsError(`missing "${key}"`);
  }
  const serviceKey = values.get('service_key');
  const fallbackKey = values.get('fallback_key');
  checkKey('service_key', serviceKey, SERVICE_KEY_LENGTH);
  checkKey('fallback_key', fallbackKey, FALLBACK_KEY_LENGTH);
  return { serviceKey, fallbackKey, serviceHosts: parseHosts(values.get('service_hosts')) };
}

function checkKey(name, value, length) {
  if (value.length !== length) {
    throw new SettingsError(`"${name}" must be ${length} characters long, found ${value.length}`);
  }
  if (!PRINTABLE_ASCII.test(value)) {
    throw new SettingsError(`"${name}" must be printable ASCII without spaces`);
  }
}

// Reads and checks a settings file. A file that its group or others may read
// or write is refused: it holds the signing keys.
export function loadSettings(path) {
  let stat;
  try {
    stat = fs.statSync(path);
  } catch (err) {
    throw new SettingsError(`cannot read settings file ${path}: ${err.code ?? err.message}`);
  }
  if (!stat.isFile()) throw new SettingsError(`settings file ${path} is not a regular file`);
  if ((stat.mode & 0o077) !== 0) {
    const mode = (stat.mode & 0o777).toString(8).padStart(3, '0');
    throw new SettingsError(
        `settings file ${path} has mode ${mode}: group and others must have no access ` +
        `(run: chmod 600 ${path})`);
  }
  const text = fs.readFileSync(path, 'utf8');
  try {
    return parseSettings(text);
  } catch (err) {
    if (err instanceof SettingsError) throw new SettingsError(`${path}: ${err.message}`);
    throw err;
  }
}

const KEY_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';

// Random key text from a 62-letter alphabet, without modulo bias.
export function randomKey(length) {
  let out = '';
  while (out.length < length) {
    for (const b of crypto.randomBytes(length * 2)) {
      if (b < 248 && out.length < length) out += KEY_ALPHABET[b % 62];
    }
  }
  return out;
}

// Writes a new settings file with random keys, mode 600. An existing file is
// never overwritten. Nothing about the keys is returned or printed.
export function generateSettings(path, hosts = DEFAULT_HOSTS) {
  const checked = parseHosts(hosts.join(','));
  const text = [
    '# Signing settings of the places service and the plug-in. Keep private (mode 600).',
    '[wherewit]',
    `service_key = ${randomKey(SERVICE_KEY_LENGTH)}`,
    `fallback_key = ${randomKey(FALLBACK_KEY_LENGTH)}`,
    `service_hosts = ${checked.join(', ')}`,
    '',
  ].join('\n');
  let fd;
  try {
    // A private directory of its own, such as ~/.wherewit, is made when it
    // is missing; an existing directory keeps its mode.
    const dir = pathDirname(path);
    if (!fs.existsSync(dir)) fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    fd = fs.openSync(path, 'wx', 0o600);
  } catch (err) {
    if (err.code === 'EEXIST') throw new SettingsError(`${path} exists already; not overwritten`);
    throw new SettingsError(`cannot create ${path}: ${err.code ?? err.message}`);
  }
  try {
    // The umask cannot widen 600, but make sure no earlier umask narrowed
    // the owner's own access either.
    fs.fchmodSync(fd, 0o600);
    fs.writeSync(fd, text);
  } finally {
    fs.closeSync(fd);
  }
}
