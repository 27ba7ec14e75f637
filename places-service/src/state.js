// The first-level subdivision of a point: the state, province or region of
// the nearest of the 148,000 places of `country-state-city` (dr5hn's
// countries-states-cities database, offline) in the point's country. Each of
// those places carries its first-level subdivision's code, mostly the ISO
// 3166-2 one; the ISO code is given only where CLDR's subdivision list
// (`cldr-subdivisions-full`) knows it, and CLDR's name in the reply's
// language is used where CLDR has one, the database's name otherwise.
//
// The database's places come as a JSON file of 8 MB, whose parsing and
// indexing take longer than all the rest of the start: scripts/build-states.js
// builds the per-country indexes at install time (data/states.bin), and the
// service reads them.

import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import KDBush from 'kdbush';
import { around } from 'geokdbush';
import { codeDigest, encodeArrays, readArrays } from './arrayfile.js';

const require = createRequire(import.meta.url);

export const STATES_FILE = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'data', 'states.bin');
const STATES_MAGIC = 'WWS1';
const STATES_HINT = 'run "npm run build-states" in places-service';
const STATES_PACKAGE = 'country-state-city';

// The farthest a place of the database may be from the point and still give
// its subdivision (islands and deserts have sparse places).
const STATE_RADIUS_KM = 100;

// Faults of the database's places: the 120 places of Northern Ireland carry
// the code of North Yorkshire.
const KEY_FIXES = new Map([['GB-NYK', 'GB-NIR']]);
const NAME_FIXES = new Map([['GB-NIR', 'Northern Ireland']]);

// CLDR marks a few English names with a footnote digit ("Île-de-France²").
const FOOTNOTES = /[\u00b9\u00b2\u00b3\u2070-\u2079]/g;

function cldrNames(lang) {
  try {
    const file = require(`cldr-subdivisions-full/subdivisions/${lang}/${lang}.json`);
    return file.subdivisions.localeDisplayNames.subdivisions;
  } catch {
    return {};
  }
}

// The stamp of the states file: the installed database's version and the
// code that builds and reads the file.
function statesStamp() {
  const pkg = JSON.parse(fs.readFileSync(require.resolve(`${STATES_PACKAGE}/package.json`), 'utf8'));
  const code = codeDigest([new URL(import.meta.url), new URL('arrayfile.js', import.meta.url)]);
  return `${STATES_MAGIC} ${STATES_PACKAGE}@${pkg.version} code ${code}`;
}

// The bytes of the states file, from the database's JSON (install time).
export function encodeStates() {
  const cityFile = require.resolve(`${STATES_PACKAGE}/lib/assets/city.json`);
  const stateFile = require.resolve(`${STATES_PACKAGE}/lib/assets/state.json`);
  const cities = JSON.parse(fs.readFileSync(cityFile, 'utf8'));
  const states = JSON.parse(fs.readFileSync(stateFile, 'utf8'));
  const names = new Map([...states.map((s) => [`${s.countryCode}-${s.isoCode}`, s.name]), ...NAME_FIXES]);
  // One index per country (a filtered search would visit the whole tree
  // where the country has no place within reach); each place as its
  // "CC-CODE" key, a number into the list of keys.
  const groups = new Map();
  const keyIds = new Map();
  const keyOf = new Map();
  for (const [, country, code, lat, lon] of cities) {
    const raw = `${country}-${code}`;
    let key = keyOf.get(raw);
    if (key === undefined) {
      const fixed = KEY_FIXES.get(raw) ?? raw;
      if (!keyIds.has(fixed)) keyIds.set(fixed, keyIds.size);
      key = keyIds.get(fixed);
      keyOf.set(raw, key);
    }
    if (!groups.has(country)) groups.set(country, []);
    groups.get(country).push([key, Number(lat), Number(lon)]);
  }
  if (keyIds.size > 65536) throw new Error('too many subdivision keys');
  const arrays = {};
  const countries = [];
  const keys = [];
  for (const [country, list] of groups) {
    const index = new KDBush(list.length, 64, Float32Array);
    for (const [, lat, lon] of list) index.add(lon, lat);
    index.finish();
    arrays[`kd${countries.length}`] = index.data;
    countries.push([country, keys.length, list.length]);
    for (const [key] of list) keys.push(key);
  }
  arrays.keys = Uint16Array.from(keys);
  const meta = { names: [...names], keys: [...keyIds.keys()], countries };
  return encodeArrays(STATES_MAGIC, statesStamp(), arrays, meta);
}

export class StateIndex {
  // Reads the states file; throws where it is missing, stale or damaged.
  constructor(file = STATES_FILE) {
    const { meta, arrays } = readArrays(file, STATES_MAGIC, statesStamp(), STATES_HINT);
    this.names = new Map(meta.names);
    this.keys = meta.keys;
    this.byCountry = new Map();
    meta.countries.forEach(([country, at, count], k) => {
      const index = KDBush.from(arrays[`kd${k}`]);
      this.byCountry.set(country, { index, keys: arrays.keys.subarray(at, at + count) });
    });
    this.cldr = new Map([['en', cldrNames('en')]]);
  }

  cldrFor(lang) {
    let names = this.cldr.get(lang);
    if (names === undefined) {
      names = /^[a-z]{2,3}$/.test(lang) ? cldrNames(lang) : {};
      this.cldr.set(lang, names);
    }
    return names;
  }

  // The "CC-CODE" key of the point's subdivision, or null. `codes`
  // are the point's country codes, most specific first; a territory that the
  // database lists as a country of its own (Hong Kong) is found under its own
  // code.
  at(lat, lon, codes) {
    for (const country of codes) {
      const c = this.byCountry.get(country);
      if (c === undefined) continue;
      const found = around(c.index, lon, lat, 1, STATE_RADIUS_KM);
      if (found.length > 0) return this.keys[c.keys[found[0]]];
    }
    return null;
  }

  // The ISO 3166-2 code of a key ("FR-IDF"), or null where CLDR does not know
  // the key as one.
  isoCode(key) {
    const cldrKey = key.replace('-', '').toLowerCase();
    return Object.hasOwn(this.cldrFor('en'), cldrKey) ? key : null;
  }

  // The subdivision's name in a language: CLDR's where it has one, else the
  // database's (mostly English or the local name in Latin letters).
  name(key, lang) {
    const cldrKey = key.replace('-', '').toLowerCase();
    if (lang !== 'en') {
      const local = this.cldrFor(lang)[cldrKey];
      if (local) return local.replace(FOOTNOTES, '');
    }
    return this.names.get(key) ?? this.cldrFor('en')[cldrKey]?.replace(FOOTNOTES, '') ?? null;
  }
}
