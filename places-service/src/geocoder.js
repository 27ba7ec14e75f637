// Reverse geocoding: the country from real borders (country-coder, offline),
// then the city a person would write for a point of that country, chosen
// among the GeoNames places of 500 people or more (places.js) by a
// population-aware rule, with its district where the data has one, the
// first-level subdivision (state.js) and the country's usual name.
//
// The rule. Every place is given a radius that grows with the square root
// of its population (a city of constant density covers an area in proportion
// to its people): RADIUS_PER_ROOT_KM * sqrt(population). A point inside
// one or more circles belongs to the place it lies relatively deepest in (the
// least distance divided by radius: a town's own centre stays the town's even
// inside a metropolis's circle); outside every circle, to the place whose
// circle is nearest (the least distance minus radius). In the middle of Paris
// this is Paris, not Neuilly whose centre is nearer; in the countryside,
// where every radius is small, it is the nearest town.
//
// Sections of a city never name the point themselves. A section is a place
// GeoNames marks as a section of a populated place (feature code PPLX), or a
// place that lies inside the circle of a place of the same country and
// first-level subdivision with at least SECTION_POPULATION_RATIO times its
// population, where that larger place holds SUBDIVISION_SHARE or more of the
// subdivision's people (Manhattan and Brooklyn in New York City, Iztapalapa in
// Mexico City, Üsküdar in Istanbul). The share keeps the separate towns
// around a capital that is a small part of its region apart (Neuilly and
// Boulogne beside Paris, Makati beside Manila, Glendale beside Los Angeles):
// the data cannot tell a borough from a town otherwise. A place with less of
// its subdivision's people still takes as sections the places in the core of
// its circle, within CORE_SHARE of its radius (the City of Westminster and
// Islington in London, whose subdivision is England). A seat of a second- or
// third-level division (GeoNames PPLA2, PPLA3) beyond that core is a
// municipality of its own and no section (Sakai beside Osaka, Makati and
// Pasig beside Quezon City), unless the larger place is itself no seat of
// any division (a plain PPL): such a city spans several divisions, and their
// seats are its parts (New York City's five boroughs are counties).
//
// Where a country's GeoNames codes name its municipalities (municipality.js),
// two places of different municipalities are never one the other's section,
// whatever their sizes: Guarulhos, Osasco and Santo André beside São Paulo,
// Niterói beside Rio de Janeiro, Higashiōsaka and Suita beside Osaka, all in
// the metropolis's own state. Two places of one municipality are as above,
// seats included (Songjiang is a district of Shanghai). A city without a
// code of its own is, where it holds WHOLE_SUBDIVISION_SHARE of its
// subdivision's people, that subdivision (Tokyo's wards, Mexico City's
// alcaldías and Vienna's districts are coded as municipalities but are those
// cities); where it holds less, its code is a gap in the data, and only
// GeoNames' sections (PPLX) are its own. A place without a code is as above.
//
// Where the codes name no municipality (the United States, India, Britain,
// Australia and the countries outside municipality.js), a city still has an
// extent where its own sections tell it: the second-level units (counties,
// districts, council areas) that at least two of the PPLX it owns carry, its
// own unit and the units of the seats it takes as parts. A place with a
// second-level code outside that extent is no section of the city (Yonkers
// and Mount Vernon in Westchester, Valley Stream and Great Neck in Nassau,
// beside New York City's five counties). Only a city that owns at least
// EXTENT_SECTIONS coded sections, and most of its sections coded, has an
// extent; a PPLX is owned by the place whose reach it lies relatively
// deepest in.
//
// The nearest section of the chosen city whose own circle (at least
// DISTRICT_MIN_KM, at most DISTRICT_KM) holds the point is its district.
//
// As the country comes first, so does the point's own first-level
// subdivision, from real outlines (admin1.js): a point in Jersey City is in
// New Jersey, and New York City's circle does not take it (see
// ownSubdivision for where the outlines are not trusted).

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import KDBush from 'kdbush';
import { around, distance } from 'geokdbush';
import { iso1A2Code } from '@rapideditor/country-coder';
import { StateIndex } from './state.js';
import { FineBorders } from './borders.js';
import { cityStates } from './citystates.js';
import { PlaceTable } from './places.js';
import { WHOLE_SUBDIVISION_SHARE, NO_MUNICIPALITY, MUNICIPALITY_LEVEL, municipalities } from './municipality.js';
import { Subdivisions } from './admin1.js';
import { codeDigest, encodeArrays, readArrays } from './arrayfile.js';
import { RULE_VERSION, lockedVersions } from './dataversion.js';

export const RADIUS_PER_ROOT_KM = 0.009;
export const SECTION_POPULATION_RATIO = 3;
export const SUBDIVISION_SHARE = 0.25;
export const CORE_SHARE = 1 / 3;
export const DISTRICT_KM = 3;
export const DISTRICT_MIN_KM = 1;
export const EXTENT_SECTIONS = 3;
export const EXTENT_CODE_SECTIONS = 2;
// Places of this many people or more bear out the subdivisions' keys (see
// admin1.js check).
const CHECK_POPULATION = 5000;
export const OUTLINE_KM = 1;
export const CONTRARY_PLACE_KM = 3;
export const SUBDIVISION_REACH_KM = 5;
// Places with a radius of BIG_RADIUS_KM or more are searched farther than
// the nearest place: they can win from well beyond it.
const BIG_RADIUS_KM = 2;
// Seats of second- and third-level divisions: municipalities of their own
// beyond a city's core, unless that city is a plain PPL (see the top).
const SEAT = new Set(['PPLA2', 'PPLA3']);

// What the rule derives from the places and the subdivisions alone (the
// sections and their parents, the indexes, the city-states, the checked
// subdivision keys), built at install time by scripts/build-index.js.
export const INDEX_FILE = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'data', 'index.bin');
const INDEX_MAGIC = 'WWI1';
const INDEX_HINT = 'run "npm run build-index" in places-service';
// The code that derives the file, and that cuts the places and the
// subdivisions it is derived from: a change to any of it makes the file
// stale.
const INDEX_CODE = ['geocoder.js', 'places.js', 'municipality.js', 'citystates.js', 'admin1.js', 'arrayfile.js',
  '../scripts/build-places.js', '../scripts/build-admin1.js', '../scripts/build-index.js']
  .map((f) => new URL(f, import.meta.url));

// The stamp of the index file: the rule's version, the locked versions of
// the data packages and the code that derives it.
export function indexStamp() {
  const lock = JSON.parse(fs.readFileSync(new URL('../package-lock.json', import.meta.url), 'utf8'));
  const packages = lockedVersions(lock).map(([n, v]) => `${n}@${v}`);
  return [`${INDEX_MAGIC} rule ${RULE_VERSION}`, ...packages, `code ${codeDigest(INDEX_CODE)}`].join(' ');
}

export function radiusKm(population) {
  return RADIUS_PER_ROOT_KM * Math.sqrt(Math.max(0, population || 0));
}

// The language part of a locale such as "fr-FR" or "pt_BR", lower case, or
// "en" when there is none that CLDR knows.
export function languageOf(locale) {
  if (typeof locale !== 'string') return 'en';
  const lang = locale.trim().split(/[-_]/)[0].toLowerCase();
  if (!/^[a-z]{2,3}$/.test(lang)) return 'en';
  try {
    return Intl.DisplayNames.supportedLocalesOf([lang]).length > 0 ? lang : 'en';
  } catch {
    return 'en';
  }
}

// CLDR's standard names, except where the standard form is not the one people
// use and CLDR's short form is (the short form elsewhere is an abbreviation,
// such as "US" or "UK").
const SHORT_NAME_REGIONS = new Set(['HK', 'MO', 'PS']);
const displayNames = new Map();

function namesFor(lang, style) {
  const key = `${lang}/${style}`;
  let names = displayNames.get(key);
  if (names === undefined) {
    names = new Intl.DisplayNames([lang], { type: 'region', style, fallback: 'none' });
    displayNames.set(key, names);
  }
  return names;
}

// The country's usual name in a language ("China", "South Korea",
// "Côte d’Ivoire", "Hong Kong"), from Node's CLDR data; English where the
// language has none, and the code itself where CLDR has no name at all.
export function countryName(code, lang = 'en') {
  const style = SHORT_NAME_REGIONS.has(code) ? 'short' : 'long';
  for (const l of [lang, 'en']) {
    const name = namesFor(l, style).of(code);
    if (name !== undefined && name !== code) return name;
  }
  return code;
}

// The places and what the rule derives from them, in columns: the radius of
// each, its parent (the place it is a section of, or -1), whether GeoNames
// marks it a section (PPLX), the index of its first-level subdivision (its
// unit) and, where `derive` (at install time), its municipality
// (municipality.js) and whether it is a seat or a plain PPL.
function loadPlaces(file, derive) {
  const table = new PlaceTable(file);
  const n = table.size;
  const radius = new Float64Array(n);
  for (let i = 0; i < n; i++) radius[i] = radiusKm(table.population[i]);
  const pplx = new Uint8Array(n);
  const pplxId = table.idOf('PPLX');
  for (let i = 0; i < n; i++) pplx[i] = table.featureId[i] === pplxId ? 1 : 0;
  const places = { table, radius, pplx, parent: new Int32Array(n).fill(-1) };
  if (!derive) return places;
  const seat = new Uint8Array(n);
  const plain = new Uint8Array(n);
  const pplId = table.idOf('PPL');
  const seatIds = new Set([...SEAT].map((c) => table.idOf(c)));
  const unitOf = new Map();
  const unit = new Int32Array(n);
  for (let i = 0; i < n; i++) {
    const f = table.featureId[i];
    seat[i] = seatIds.has(f) ? 1 : 0;
    plain[i] = f === pplId ? 1 : 0;
    const key = table.countryId[i] * 2 ** 21 + table.adminId[0][i];
    let u = unitOf.get(key);
    if (u === undefined) unitOf.set(key, (u = unitOf.size));
    unit[i] = u;
  }
  return { ...places, seat, plain, unit, unitCount: unitOf.size, municipality: municipalities(table) };
}

function indexOf(places, ids) {
  const index = new KDBush(Math.max(1, ids.length));
  for (const i of ids) index.add(places.table.lon[i], places.table.lat[i]);
  index.finish();
  return { index, ids };
}

// Marks every place inside the circle of a place with SECTION_POPULATION_RATIO
// times its people (same country and subdivision; the larger holding
// SUBDIVISION_SHARE of the subdivision's people, or else only in the core of
// its circle) as a section of the one it lies deepest in, unless the two are
// different municipalities by their codes, or the smaller lies outside the
// larger's extent (see the top). Only big places have circles that reach
// another place, so only their neighbourhoods are searched: once for all
// places, and again, with the extents, for the few places an extent takes
// from the city they were first given to.
function markSections(places, all) {
  const { table, pplx, unit, parent } = places;
  const n = table.size;
  const people = new Float64Array(places.unitCount);
  for (let i = 0; i < n; i++) if (!pplx[i]) people[unit[i]] += table.population[i];
  const best = new Float64Array(n).fill(Infinity);
  const owner = new Int32Array(n).fill(-1);
  const ownerDepth = new Float64Array(n).fill(Infinity);
  const found = { best, owner, ownerDepth };
  for (let l = 0; l < n; l++) claimSections(places, l, all, people, found, null);
  const extents = extentsOf(places, owner);
  if (extents.size === 0) return;
  const moved = [];
  for (let p = 0; p < n; p++) {
    const l = parent[p];
    if (l >= 0 && outside(places, extents.get(l), p)) {
      parent[p] = -1;
      best[p] = Infinity;
      moved.push(p);
    }
  }
  if (moved.length === 0) return;
  const again = indexOf(places, moved);
  for (let l = 0; l < n; l++) claimSections(places, l, again, people, found, extents);
}

// Whether place p lies outside `extent` (a set of second-level codes, or
// undefined for none): a place GeoNames marks as a section, or that carries
// no second-level code, never does.
function outside(places, extent, p) {
  const code = places.table.adminId[1][p];
  return extent !== undefined && !places.pplx[p] && code !== 0 && !extent.has(code);
}

// Marks the places of `set` (an index, see indexOf) that the rule makes
// sections of place l, where l is deeper for them than any place before; and,
// in the first pass (no `extents`), notes of every PPLX within l's reach the
// place it lies relatively deepest in (its owner, for extentsOf).
function claimSections(places, l, set, people, found, extents) {
  const { table, radius, pplx, seat, plain, unit, municipality, parent } = places;
  const { lat, lon, population } = table;
  const { best, owner, ownerDepth } = found;
  if (pplx[l] || radius[l] < 0.5) return;
  // A place that holds less of its subdivision's people takes as sections
  // only the places in the core of its circle.
  const dominant = population[l] >= SUBDIVISION_SHARE * people[unit[l]];
  const reach = dominant ? radius[l] : radius[l] * CORE_SHARE;
  // Without a municipality code of its own, a city is its subdivision's
  // municipalities (where it holds most of its people) or, where it holds
  // less, a gap in the codes: then only GeoNames' own sections are its
  // parts.
  const bigTown = municipality[l];
  const whole = bigTown === NO_MUNICIPALITY && population[l] >= WHOLE_SUBDIVISION_SHARE * people[unit[l]];
  const extent = extents?.get(l);
  const dLat = reach / 111.2;
  const dLon = dLat / Math.max(0.01, Math.cos(lat[l] * Math.PI / 180));
  for (const k of set.index.range(lon[l] - dLon, lat[l] - dLat, lon[l] + dLon, lat[l] + dLat)) {
    const p = set.ids[k];
    if (p === l || unit[p] !== unit[l]) continue;
    if (pplx[p] && extents === null) {
      const depth = distance(lon[p], lat[p], lon[l], lat[l]) / radius[l];
      if (depth < reach / radius[l] && depth < ownerDepth[p]) {
        ownerDepth[p] = depth;
        owner[p] = l;
      }
    }
    if (population[l] < SECTION_POPULATION_RATIO * population[p]) continue;
    const town = municipality[p];
    if (!pplx[p] && town !== NO_MUNICIPALITY && town !== bigTown && !whole) continue;
    if (outside(places, extent, p)) continue;
    const d = distance(lon[p], lat[p], lon[l], lat[l]);
    // Where the codes tell that the seat lies in the larger place's own
    // municipality, it is the seat of one of its divisions (Songjiang in
    // Shanghai).
    const sameTown = town !== NO_MUNICIPALITY && town === bigTown;
    if (seat[p] && !plain[l] && !sameTown && d > radius[l] * CORE_SHARE) continue;
    const depth = d - reach;
    if (depth < 0 && depth < best[p]) {
      best[p] = depth;
      parent[p] = l;
    }
  }
}

// The extents of the cities of the countries whose codes name no
// municipality (municipality.js): for a top-level city that owns at least
// EXTENT_SECTIONS of GeoNames' sections (PPLX) with a second-level code,
// and that are at least half of the sections it owns, the codes that
// EXTENT_CODE_SECTIONS of them or more carry (one alone may be a stray), its
// own, and those of the seats of divisions it took as sections (New York
// City's five counties by their boroughs). A map from the city to a set of
// codes.
function extentsOf(places, owner) {
  const { table, seat, parent } = places;
  const a2 = table.adminId[1];
  const top = (i) => {
    while (parent[i] >= 0) i = parent[i];
    return i;
  };
  const counts = new Map();
  for (let p = 0; p < table.size; p++) {
    if (owner[p] < 0) continue;
    const l = top(owner[p]);
    if (MUNICIPALITY_LEVEL[table.country(l)] !== undefined) continue;
    let c = counts.get(l);
    if (c === undefined) counts.set(l, (c = { owned: 0, coded: 0, codes: new Map(), seats: new Set() }));
    c.owned++;
    if (a2[p] === 0) continue;
    c.coded++;
    c.codes.set(a2[p], (c.codes.get(a2[p]) ?? 0) + 1);
  }
  for (let q = 0; q < table.size; q++) {
    if (seat[q] && parent[q] >= 0 && a2[q] !== 0) counts.get(top(q))?.seats.add(a2[q]);
  }
  const extents = new Map();
  for (const [l, { owned, coded, codes, seats }] of counts) {
    if (coded < EXTENT_SECTIONS || coded < owned / 2) continue;
    const extent = new Set(seats);
    for (const [code, k] of codes) if (k >= EXTENT_CODE_SECTIONS) extent.add(code);
    if (a2[l] !== 0) extent.add(a2[l]);
    extents.set(l, extent);
  }
  return extents;
}

export class Geocoder {
  // Reads the places, the subdivisions and what the rule derives from them
  // (INDEX_FILE); throws where a file is missing, stale or damaged, naming
  // the command that builds it. With `derive` the derived part is computed
  // from the places instead (what scripts/build-index.js does).
  constructor({ radiusKm: radius = 50, placesFile, indexFile = INDEX_FILE, derive = false } = {}) {
    this.radiusKm = radius;
    this.places = loadPlaces(placesFile, derive);
    this.subdivisions = new Subdivisions();
    if (derive) this.derive();
    else this.readIndex(indexFile);
    this.maxRadius = 0;
    for (const i of this.big.ids) this.maxRadius = Math.max(this.maxRadius, this.places.radius[i]);
    this.states = new StateIndex();
    this.borders = new FineBorders();
  }

  // The sections and their parents, the indexes, the city-states and the
  // subdivisions' units, from the places.
  derive() {
    const places = this.places;
    const { table, pplx, parent } = places;
    const n = table.size;
    const all = indexOf(places, Array.from({ length: n }, (_, i) => i));
    markSections(places, all);
    const top = [];
    const big = [];
    const sections = [];
    for (let i = 0; i < n; i++) {
      if (pplx[i] || parent[i] >= 0) sections.push(i);
      else {
        top.push(i);
        if (places.radius[i] >= BIG_RADIUS_KM) big.push(i);
      }
    }
    this.maxRadius = big.reduce((m, i) => Math.max(m, places.radius[i]), 0);
    this.top = indexOf(places, top);
    this.big = indexOf(places, big);
    // One index per country: a search filtered by country in one index would
    // visit the whole tree where the country has no place within reach.
    const byCountry = (ids) => {
      const groups = new Map();
      for (const i of ids) {
        const c = table.country(i);
        if (!groups.has(c)) groups.set(c, []);
        groups.get(c).push(i);
      }
      return new Map([...groups].map(([c, g]) => [c, indexOf(places, g)]));
    };
    this.topBy = byCountry(top);
    this.bigBy = byCountry(big);
    this.sections = indexOf(places, sections);
    this.cityStates = cityStates(places, top);
    // The outlines' subdivisions, each tied to its unit of the city list
    // (country and admin1 code, as loadPlaces numbers them) and checked
    // against the places of CHECK_POPULATION or more.
    const unitOf = new Map();
    const seen = new Uint8Array(places.unitCount);
    const weigh = [];
    for (let i = 0; i < n; i++) {
      const u = places.unit[i];
      if (!seen[u]) {
        seen[u] = 1;
        unitOf.set(`${table.country(i)}.${table.admin(i, 1)}`, u);
      }
      if (table.population[i] >= CHECK_POPULATION) weigh.push(i);
    }
    this.subdivisions.check(unitOf, weigh, table.lat, table.lon, places.unit);
    // A PPLX names no parent in the data: its parent is the city that the
    // rule gives for its own position.
    for (const i of sections) {
      if (parent[i] < 0) parent[i] = this.bestTop(table.lat[i], table.lon[i], table.country(i), 20)?.id ?? -1;
    }
  }

  // The bytes of INDEX_FILE for what derive() found.
  encodeIndex(stamp = indexStamp()) {
    const { parent, unit } = this.places;
    const arrays = { parent, unit, units: this.subdivisions.units };
    arrays.kept = Uint8Array.from(this.subdivisions.keys, (k) => (k === null ? 0 : 1));
    const indexes = [];
    const ids = [];
    const add = (kind, country, { index, ids: list }) => {
      arrays[`kd${indexes.length}`] = index.data;
      indexes.push([kind, country, ids.length, list.length]);
      for (const i of list) ids.push(i);
    };
    add('top', null, this.top);
    add('big', null, this.big);
    add('sections', null, this.sections);
    for (const [c, x] of this.topBy) add('topBy', c, x);
    for (const [c, x] of this.bigBy) add('bigBy', c, x);
    arrays.ids = Int32Array.from(ids);
    const meta = { places: parent.length, subdivisions: this.subdivisions.size, indexes, cityStates: [...this.cityStates] };
    return encodeArrays(INDEX_MAGIC, stamp, arrays, meta);
  }

  readIndex(file) {
    const { meta, arrays } = readArrays(file, INDEX_MAGIC, indexStamp(), INDEX_HINT);
    const { places, subdivisions } = this;
    if (meta.places !== places.table.size || meta.subdivisions !== subdivisions.size) {
      throw new Error(`${file}: built from other places or subdivisions; ${INDEX_HINT}`);
    }
    places.parent = arrays.parent;
    places.unit = arrays.unit;
    subdivisions.units = arrays.units;
    for (let id = 0; id < subdivisions.size; id++) if (!arrays.kept[id]) subdivisions.keys[id] = null;
    this.topBy = new Map();
    this.bigBy = new Map();
    meta.indexes.forEach(([kind, country, at, count], k) => {
      const x = { index: KDBush.from(arrays[`kd${k}`]), ids: arrays.ids.subarray(at, at + count) };
      if (country === null) this[kind] = x;
      else this[kind].set(country, x);
    });
    this.cityStates = new Map(meta.cityStates);
  }

  // Place i as an object (for tests and tools; the look-ups read the
  // columns).
  place(i) {
    const { table, radius, pplx, parent } = this.places;
    return {
      name: table.name(i), country: table.country(i), adminCode: table.admin(i, 1),
      featureCode: table.featureCode(i), population: table.population[i], lat: table.lat[i], lon: table.lon[i],
      radius: radius[i], pplx: pplx[i] === 1, parent: parent[i],
    };
  }

  get size() {
    return this.places.table.size;
  }

  // The codes a city of the point's country may carry, most specific first:
  // where the point is near a land border, the country of the fine outlines
  // (borders.js) first, unless the simplified ones already agree;
  // the territory's own (HK for Hong Kong, GI for Gibraltar, PR for Puerto
  // Rico), then its sovereign's (CN, GB, US), as the city list uses either.
  // Empty where the borders name no country (open sea, or land the border
  // data leaves out).
  countriesAt(lat, lon) {
    const coarse = [];
    for (const level of ['territory', 'country']) {
      const code = iso1A2Code([lon, lat], { level });
      if (code && !coarse.includes(code)) coarse.push(code);
    }
    // Near a land border the fine outlines decide; where they agree with
    // the simplified ones (or overlap, as China's and Macao's do), the
    // simplified ones keep their order.
    let fine = this.borders.countriesAt(lat, lon);
    // On a river between two countries, the nearer bank's.
    if (fine !== null && fine.length === 0) {
      const bank = this.borders.nearestAt(lat, lon);
      fine = bank === null || coarse.includes(bank) ? [] : [bank];
    }
    if (fine === null || fine.length === 0 || fine.includes(coarse[0])) return coarse;
    return [...fine, ...coarse.filter((c) => !fine.includes(c))];
  }

  // The top-level place of country `code` (any country when null) that
  // the rule gives for the point (see the top of this file), the nearest
  // within `limit` km deciding the search's reach; null when none is within
  // `limit`.
  bestTop(lat, lon, code, limit) {
    const { table: { lat: lats, lon: lons }, radius } = this.places;
    const top = code === null ? this.top : this.topBy.get(code);
    const big = code === null ? this.big : this.bigBy.get(code);
    if (top === undefined) return null;
    const nearest = around(top.index, lon, lat, 1, limit);
    if (nearest.length === 0) return null;
    let bestId = top.ids[nearest[0]];
    const d0 = distance(lon, lat, lons[bestId], lats[bestId]);
    let bestScore = d0 - radius[bestId];
    let bestD = d0;
    let inside = -1;
    let insideD = 0;
    const consider = (id) => {
      const d = distance(lon, lat, lons[id], lats[id]);
      if (d > limit) return;
      if (d < radius[id] && (inside < 0 || d / radius[id] < insideD / radius[inside])) {
        inside = id;
        insideD = d;
      }
      const score = d - radius[id];
      if (score < bestScore) {
        bestScore = score;
        bestId = id;
        bestD = d;
      }
    };
    // A small place can beat the nearest only from within d0 + BIG_RADIUS_KM;
    // a big one from within d0 + the largest radius.
    for (const k of around(top.index, lon, lat, Infinity, Math.min(limit, d0 + BIG_RADIUS_KM))) {
      consider(top.ids[k]);
    }
    if (big !== undefined) {
      for (const k of around(big.index, lon, lat, Infinity, Math.min(limit, d0 + this.maxRadius))) {
        consider(big.ids[k]);
      }
    }
    if (inside >= 0) return { id: inside, distanceKm: insideD };
    return { id: bestId, distanceKm: bestD };
  }

  // The nearest section of city `id` whose own circle (at least
  // DISTRICT_MIN_KM, at most DISTRICT_KM) holds the point, or null: a
  // point in Montmartre is not "in" Saint-Ouen because its centre is nearest.
  districtOf(id, lat, lon) {
    // Unfiltered and bounded: a filtered search visits the whole tree when
    // nothing passes the filter.
    const { table, radius, parent } = this.places;
    for (const k of around(this.sections.index, lon, lat, Infinity, DISTRICT_KM)) {
      const p = this.sections.ids[k];
      if (parent[p] === id &&
          distance(lon, lat, table.lon[p], table.lat[p]) <= Math.min(DISTRICT_KM, Math.max(DISTRICT_MIN_KM, radius[p]))) {
        return table.name(p);
      }
    }
    return null;
  }

  // The top-level place of the city list's unit `unit` (a first-level
  // subdivision of country `code`) that the rule gives for the point, by the
  // same rule as bestTop, among those within `limit` km; null where there is
  // none. A bounded search of the country's places with the filter after it:
  // the rare points that get here do not pay for an index per subdivision.
  bestOfSubdivision(lat, lon, code, unit, limit) {
    const top = this.topBy.get(code);
    if (top === undefined) return null;
    const { table: { lat: lats, lon: lons }, radius, unit: units } = this.places;
    const dLat = limit / 111.2;
    const dLon = Math.min(180, dLat / Math.max(0.01, Math.cos((lat * Math.PI) / 180)));
    let best = null;
    let bestScore = Infinity;
    let inside = null;
    let insideDepth = Infinity;
    for (const k of top.index.range(lon - dLon, lat - dLat, lon + dLon, lat + dLat)) {
      const id = top.ids[k];
      if (units[id] !== unit) continue;
      const d = distance(lon, lat, lons[id], lats[id]);
      if (d > limit) continue;
      if (d < radius[id] && d / radius[id] < insideDepth) {
        inside = { id, distanceKm: d };
        insideDepth = d / radius[id];
      }
      if (d - radius[id] < bestScore) {
        best = { id, distanceKm: d };
        bestScore = d - radius[id];
      }
    }
    return inside ?? best;
  }

  // The best city of the point's own first-level subdivision in place of
  // `found`, the best of country `code`, where that is another
  // subdivision's: Hoboken and Jersey City (New Jersey) beside New York
  // City, Noida (Uttar Pradesh) beside Delhi, Haneda (Tokyo) beside
  // Kawasaki (Kanagawa). The outlines are about a kilometre off in places
  // and cruder around some capitals, so `found` stays where they cannot
  // decide: where they put `found` itself in the point's subdivision,
  // within OUTLINE_KM of another subdivision, where the nearest
  // place within CONTRARY_PLACE_KM is of another subdivision (the data
  // knows where its places are), and where the subdivision has no city
  // within reach: none whose circle's edge is within SUBDIVISION_REACH_KM
  // of the point, or of `found`'s edge where the point lies beyond that (a
  // small island, a data gap, the countryside by a state line).
  ownSubdivision(lat, lon, code, found) {
    const { table, radius, unit } = this.places;
    const subdivisions = this.subdivisions;
    const id = subdivisions.at(lat, lon);
    if (id < 0) return found;
    const own = subdivisions.units[id];
    if (own < 0 || own === unit[found.id] || !subdivisions.keys[id].startsWith(`${code}.`)) return found;
    // The outlines put that city in the point's own subdivision too: its
    // code in the city list is what differs (Batam, which GeoNames still
    // gives to Riau rather than the Riau Islands).
    if (subdivisions.at(table.lat[found.id], table.lon[found.id]) === id) return found;
    if (!subdivisions.clearOf(lat, lon, OUTLINE_KM)) return found;
    let near = -1;
    let nearKm = CONTRARY_PLACE_KM;
    for (const set of [this.top, this.sections]) {
      for (const k of around(set.index, lon, lat, 1, nearKm)) {
        near = set.ids[k];
        nearKm = distance(lon, lat, table.lon[near], table.lat[near]);
      }
    }
    if (near >= 0 && unit[near] !== own) return found;
    const best = this.bestOfSubdivision(lat, lon, code, own, this.radiusKm);
    const edge = (f) => f.distanceKm - radius[f.id];
    if (best === null || edge(best) > Math.max(0, edge(found)) + SUBDIVISION_REACH_KM) return found;
    return best;
  }

  // The place of the point within the radius, or null. Near a border the
  // nearest city is often across it (Weil am Rhein for a point in Basel,
  // Ciudad Juárez for one in El Paso), so the country comes first, and a
  // territory's own cities before its sovereign's (Sheung Shui is in Hong
  // Kong, not in Shenzhen). Where no city of those countries is within the
  // radius (areas that the borders and the city list assign differently, such
  // as disputed ones) or the borders name no country, the cities of any
  // country within the radius compete.
  nearest(lat, lon) {
    const codes = this.countriesAt(lat, lon);
    let found = null;
    for (const code of codes) {
      found = this.bestTop(lat, lon, code, this.radiusKm);
      if (found !== null) {
        found = this.ownSubdivision(lat, lon, code, found);
        break;
      }
    }
    if (found === null) found = this.bestTop(lat, lon, null, this.radiusKm);
    if (found === null) return null;
    const { table } = this.places;
    let id = found.id;
    let distanceKm = found.distanceKm;
    let district = this.districtOf(id, lat, lon);
    // In a city-state (citystates.js) a quarter that the data gives as a
    // town of its own is the district.
    const whole = this.cityStates.get(table.country(id));
    if (whole !== undefined && whole !== id) {
      district = table.name(id);
      id = whole;
      distanceKm = distance(lon, lat, table.lon[id], table.lat[id]);
    }
    const country = table.country(id);
    const state = this.states.at(lat, lon, [country]);
    return {
      name: table.name(id), country, adminCode: table.admin(id, 1), population: table.population[id],
      lat: table.lat[id], lon: table.lon[id], distanceKm, district, state,
    };
  }
}
