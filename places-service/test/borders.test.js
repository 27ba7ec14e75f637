// Points near borders whose country is known: the place names a city of the
// country the point lies in, even where the nearest city is across the
// border.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Geocoder } from '../src/geocoder.js';
import { FineBorders } from '../src/borders.js';
import { dataVersion } from '../src/dataversion.js';
import { placeReply } from '../src/server.js';
import { iso1A2Code } from '@rapideditor/country-coder';
import { PlaceTable } from '../src/places.js';
import { CROSSING_POINTS, FARTHER_POINTS } from './labelled/crossings.js';

const geocoder = new Geocoder();

// [where, lat, long, country, city (where one city is certain)]
const BORDERS = [
  ['Basel, left bank of the Rhine', 47.575, 7.565, 'CH', 'Basel'],
  ['Hégenheim, French side of Basel', 47.565, 7.55, 'FR', null],
  ['Weil am Rhein, German side of Basel', 47.59, 7.59, 'DE', 'Weil am Rhein'],
  ['Strasbourg, Port du Rhin', 48.574, 7.794, 'FR', 'Strasbourg'],
  ['Kehl, across the Rhine', 48.572, 7.815, 'DE', 'Kehl'],
  ['El Paso, east of downtown', 31.755, -106.43, 'US', 'El Paso'],
  ['Ciudad Juárez, west', 31.725, -106.51, 'MX', 'Ciudad Juárez'],
  ['Detroit riverfront', 42.328, -83.04, 'US', 'Detroit'],
  ['Windsor, south of the river', 42.2975, -83.07, 'CA', 'Windsor'],
  ['Geneva, south-west (Bernex)', 46.17, 6.07, 'CH', null],
  ['French suburb south of Geneva', 46.15, 6.18, 'FR', null],
  ['Gibraltar', 36.14, -5.35, 'GI', 'Gibraltar'],
  ['La Línea, north of the border fence', 36.1537, -5.3387, 'ES', 'La Línea de la Concepción'],
  ['Tornio, Finnish bank of the Torne', 65.82, 24.1537, 'FI', 'Tornio'],
  ['Haparanda, Swedish bank', 65.8425, 24.1387, 'SE', 'Haparanda'],
];

// Both sides of the crossings (test/labelled/crossings.js), measured as a
// whole: 264 of 269 in the right country, 255 with the right town too (the
// rest are towns missing from the city list, whose country then has no town
// within reach or whose nearest town is another). Town names are compared
// without diacritics ("Sinŭiju" is Sinuiju).
const fold = (s) => String(s).normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();

function measure(points) {
  let country = 0;
  let both = 0;
  const misses = [];
  for (const [where, lat, lon, code, town] of points) {
    const d = placeReply(geocoder, lat, lon, 'en-US', true).place_data;
    const rightCountry = d.country_code === code;
    const rightTown = town.split('|').map(fold).includes(fold(d.city));
    if (rightCountry) country++;
    if (rightCountry && rightTown) both++;
    else misses.push(`${where}: ${d.city}, ${d.country_code}`);
  }
  return { country, both, misses };
}

test('both sides of the crossings: the country right for 97.5 %, town and country for 93 %', () => {
  assert.ok(CROSSING_POINTS.length >= 250);
  const { country, both, misses } = measure(CROSSING_POINTS);
  const n = CROSSING_POINTS.length;
  assert.ok(country >= 0.975 * n && both >= 0.93 * n, `${country} and ${both} of ${n}; ${misses.join('; ')}`);
  // The earlier set's points farther from the line: all right.
  const far = measure(FARTHER_POINTS);
  assert.equal(far.both, FARTHER_POINTS.length, far.misses.join('; '));
});

// Great-circle distance, written apart from the service's.
function km(lat1, lon1, lat2, lon2) {
  const r = Math.PI / 180;
  const a = Math.sin((lat2 - lat1) * r / 2) ** 2 +
      Math.cos(lat1 * r) * Math.cos(lat2 * r) * Math.sin((lon2 - lon1) * r / 2) ** 2;
  return 2 * 6371.0088 * Math.asin(Math.sqrt(a));
}

test('a town of the point\'s own country wins even where one across the line is nearer', () => {
  // The towns of the places file by themselves, without the service's indexes.
  const table = new PlaceTable();
  const towns = [];
  for (let i = 0; i < table.size; i++) {
    if (table.featureCode(i) !== 'PPLX') towns.push({ country: table.country(i), lat: table.lat[i], lon: table.lon[i] });
  }
  const territory = { HK: 'CN', MO: 'CN', GF: 'FR', MF: 'FR', SX: 'NL', GI: 'GB' };
  let checked = 0;
  const wrong = [];
  for (const [where, lat, lon, code] of CROSSING_POINTS) {
    let own = Infinity;
    let foreign = Infinity;
    for (const t of towns) {
      if (Math.abs(t.lat - lat) > 0.6) continue;
      const d = km(lat, lon, t.lat, t.lon);
      if (t.country === code) own = Math.min(own, d);
      else if (territory[code] !== t.country && territory[t.country] !== code) foreign = Math.min(foreign, d);
    }
    if (!(foreign < own && own <= geocoder.radiusKm)) continue;
    checked++;
    const d = placeReply(geocoder, lat, lon, 'en-US', true).place_data;
    if (d.country_code !== code) wrong.push(`${where}: ${d.city}, ${d.country_code}`);
  }
  assert.ok(checked >= 8, `${checked}`);
  assert.deepEqual(wrong, []);
});

for (const [where, lat, lon, country, city] of BORDERS) {
  test(`${where} is in ${country}`, () => {
    const reply = placeReply(geocoder, lat, lon, 'en-US', true);
    assert.equal(reply.place_data.country_code, country, reply.place);
    if (city !== null) assert.equal(reply.place_data.city, city);
    assert.ok(reply.place_data.distance_km <= geocoder.radiusKm);
  });
}

test('a point in the open sea has no place', () => {
  for (const [lat, lon] of [[40, -30], [0, -140], [-40, 80]]) {
    assert.deepEqual(placeReply(geocoder, lat, lon, 'en-US', true), { place_data: { data_version: dataVersion() } });
  }
});

test('the fine borders decide only near a land border, and are found or refused', () => {
  const fine = geocoder.borders;
  // Far from any land border: no say.
  for (const [lat, lon] of [[48.8566, 2.3522], [40.7128, -74.006], [-33.8688, 151.2093]]) {
    assert.equal(fine.countriesAt(lat, lon), null, `${lat},${lon}`);
  }
  // Both banks of the Rhine at Basel, and of the Torne at Tornio (the river itself is no land of either).
  assert.deepEqual(fine.countriesAt(47.575, 7.565), ['CH']);
  assert.deepEqual(fine.countriesAt(47.5947, 7.6206), ['DE']);
  assert.deepEqual(fine.countriesAt(65.85, 24.16), ['FI']);
  assert.deepEqual(fine.countriesAt(65.8425, 24.1387), ['SE']);
  const missing = path.join(os.tmpdir(), `no-borders-${process.pid}.bin`);
  assert.throws(() => new FineBorders(missing), /npm run build-borders/);
  const bad = path.join(os.tmpdir(), `bad-borders-${process.pid}.bin`);
  fs.writeFileSync(bad, 'not a borders file');
  try {
    assert.throws(() => new FineBorders(bad), /not a borders file; run "npm run build-borders"/);
  } finally {
    fs.rmSync(bad, { force: true });
  }
});

test('on a border river the fine outlines leave out, the nearer bank decides', () => {
  // GeoNames' centres of Tornio (on the Torne, Haparanda across it) and of
  // Süttő (on the Danube, Slovakia across it) lie where no fine outline is;
  // the simplified outlines put both across the river.
  const table = geocoder.places.table;
  const at = (name, code) => {
    for (let i = 0; i < table.size; i++) {
      if (table.name(i) === name && table.country(i) === code) return [table.lon[i], table.lat[i]];
    }
    throw new Error(`${name}, ${code} is not among the places`);
  };
  for (const [name, code] of [['Tornio', 'FI'], ['Süttő', 'HU']]) {
    const [lon, lat] = at(name, code);
    assert.deepEqual(geocoder.borders.countriesAt(lat, lon), [], name);
    const d = placeReply(geocoder, lat, lon, 'en-US', true).place_data;
    assert.deepEqual([d.city, d.country_code], [name, code]);
  }
  // Where one country's outline follows the other's shore (Malawi's takes in
  // the lake up to Tanzania's shore), neither bank is nearer: Manda stays
  // in Tanzania.
  const [lon, lat] = at('Manda', 'TZ');
  assert.equal(geocoder.borders.nearestAt(lat, lon), null);
  assert.equal(placeReply(geocoder, lat, lon, 'en-US', true).place_data.country_code, 'TZ');
});

// GeoNames gives every town its country, apart from either border data. Of
// the 8953 places (500 people or more) near a land border, the simplified
// outlines alone put 8406 in their own country, the service's choice 8452.
test('towns near a land border: the fine borders put more in their own country', () => {
  const towns = geocoder.places.table;
  let near = 0;
  let coarse = 0;
  let chosen = 0;
  for (let i = 0; i < towns.size; i++) {
    const [lat, lon, country] = [towns.lat[i], towns.lon[i], towns.country(i)];
    if (geocoder.borders.countriesAt(lat, lon) === null) continue;
    const simple = [iso1A2Code([lon, lat], { level: 'territory' }), iso1A2Code([lon, lat])].filter(Boolean);
    if (simple.length === 0) continue;
    near++;
    if (simple.includes(country)) coarse++;
    const codes = geocoder.countriesAt(lat, lon);
    if (codes[0] === country || (codes.join() === simple.join() && simple.includes(country))) chosen++;
  }
  assert.ok(near > 5000, `${near}`);
  assert.ok(chosen >= coarse + 15, `${chosen} against ${coarse} of ${near}`);
});
