// The first-level subdivision of a point: the state, province or region of
// the nearest of the 148,000 places of `country-state-city` (dr5hn's
// countries-states-cities database, offline) in the point's country. Each of
// those places carries its first-level subdivision's code, mostly the ISO
// 3166-2 one; the ISO code is given only where CLDR's subdivision list
// (`cldr-subdivisions-full`) knows it, and CLDR's name in the reply's
// language is used where CLDR has one, the database's name otherwise.

import { createRequire } from 'node:module';
import KDBush from 'kdbush';
import { around } from 'geokdbush';

const require = createRequire(import.meta.url);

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

export class StateIndex {
  constructor() {
    const cityFile = require.resolve('country-state-city/lib/assets/city.json');
    const stateFile = require.resolve('country-state-city/lib/assets/state.json');
    const cities = require(cityFile);
    const states = require(stateFile);
    this.names = new Map([...states.map((s) => [`${s.countryCode}-${s.isoCode}`, s.name]), ...NAME_FIXES]);
    // One index per country (a filtered search would visit the whole tree
    // where the country has no place within reach); each place as its
    // "CC-CODE" key.
    const groups = new Map();
    const interned = new Map();
    for (const [, country, code, lat, lon] of cities) {
      const raw = `${country}-${code}`;
      let key = interned.get(raw);
      if (key === undefined) {
        key = KEY_FIXES.get(raw) ?? raw;
        interned.set(raw, key);
      }
      if (!groups.has(country)) groups.set(country, []);
      groups.get(country).push([key, Number(lat), Number(lon)]);
    }
    this.byCountry = new Map();
    for (const [country, list] of groups) {
      const index = new KDBush(list.length, 64, Float32Array);
      for (const [, lat, lon] of list) index.add(lon, lat);
      index.finish();
      this.byCountry.set(country, { index, keys: list.map(([key]) => key) });
    }
    delete require.cache[cityFile];
    delete require.cache[stateFile];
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
      if (found.length > 0) return c.keys[found[0]];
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
