// The first-level subdivisions' outlines (data/admin1.bin) and the rule that
// puts the cities of the point's own subdivision first.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Geocoder } from '../src/geocoder.js';
import { ADMIN1_FILE, Subdivisions } from '../src/admin1.js';

const geocoder = new Geocoder();
const checked = geocoder.subdivisions;
const raw = new Subdivisions();

test('a point is in the subdivision whose outline holds it', () => {
  // GeoNames' admin1 codes, as the city list carries them: Tokyo 40,
  // Kanagawa 19, Chiba 04, Osaka 32; Bavaria 02; São Paulo 27; Buenos Aires
  // province 01; New South Wales 02; Delhi 07, Uttar Pradesh 36.
  const POINTS = [
    ['Midtown Manhattan', 40.758, -73.9855, 'US.NY'],
    ['Jersey City centre', 40.7178, -74.0431, 'US.NJ'],
    ['Denver', 39.7392, -104.9903, 'US.CO'],
    ['Shinjuku', 35.6896, 139.7006, 'JP.40'],
    ['Yokohama', 35.466, 139.6223, 'JP.19'],
    ['Chiba', 35.6073, 140.1063, 'JP.04'],
    ['Umeda, Osaka', 34.7025, 135.4959, 'JP.32'],
    ['Munich', 48.1374, 11.5755, 'DE.02'],
    ['São Paulo', -23.5505, -46.634, 'BR.27'],
    ['La Plata', -34.9215, -57.9545, 'AR.01'],
    ['Sydney', -33.8688, 151.2093, 'AU.02'],
    ['Connaught Place, Delhi', 28.6315, 77.2167, 'IN.07'],
    ['Noida', 28.5355, 77.391, 'IN.36'],
    ['the Hudson off Hoboken', 40.745, -74.022, 'US.NJ'],
    ['the Hudson off Midtown', 40.7615, -74.003, 'US.NY'],
    ['the Atlantic, 130 km off New Jersey', 39.8, -72.5, null],
    ['the Pacific', 0, -140, null],
  ];
  for (const [where, lat, lon, key] of POINTS) assert.equal(checked.keyAt(lat, lon), key, where);
  // The same subdivision on both sides of the antimeridian (Chukotka, Fiji).
  for (const lat of [66, -16.5]) {
    const east = checked.keyAt(lat, 179.999);
    assert.ok(east !== null);
    for (const lon of [180, -180, -179.999]) assert.equal(checked.keyAt(lat, lon), east, `${lat} ${lon}`);
  }
});

test('keys the city list does not bear out are dropped', () => {
  // Natural Earth has France's départements and Britain's counties where
  // GeoNames has regions and nations: "FR.75" is the département of Paris
  // in the outlines but Nouvelle-Aquitaine in the city list.
  assert.equal(raw.keyAt(48.8566, 2.3522), 'FR.75');
  for (const [where, lat, lon] of [['Paris', 48.8566, 2.3522], ['Manchester', 53.4808, -2.2426],
    ['Milan', 45.4642, 9.19]]) {
    assert.equal(checked.keyAt(lat, lon), null, where);
  }
  const paris = geocoder.nearest(48.8566, 2.3522);
  assert.equal(paris.name, 'Paris');
});

test('the cities of the point\'s own subdivision come first', () => {
  // [where, lat, long, the country's best alone, the city]
  const CASES = [
    ['Jersey City centre (New Jersey)', 40.7178, -74.0431, 'New York City', 'Jersey City'],
    ['Noida (Uttar Pradesh)', 28.5355, 77.391, 'Delhi', 'Noida'],
    ['Haneda airport (Tokyo)', 35.5494, 139.7798, 'Kawasaki', 'Tokyo'],
    ['Funabashi station (Chiba)', 35.7017, 139.9853, 'Tokyo', 'Funabashi'],
  ];
  for (const [where, lat, lon, alone, city] of CASES) {
    const code = geocoder.countriesAt(lat, lon)[0];
    assert.equal(geocoder.place(geocoder.bestTop(lat, lon, code, 50).id).name, alone, where);
    assert.equal(geocoder.nearest(lat, lon).name, city, where);
  }
});

test('where the outlines cannot decide, the country\'s best city stays', () => {
  // [where, lat, long, the key the outlines give, the city]
  const CASES = [
    // The outlines are a kilometre or so off: Koiwa, a kilometre west of the
    // Edogawa, lies in Chiba by them; within a kilometre of another
    // subdivision they do not decide.
    ['Koiwa, Tokyo', 35.733, 139.883, 'JP.04', 'Tokyo'],
    // Jakarta's outline is crude and holds the centre of Bekasi (West Java),
    // whose own place, 1.6 km off, says otherwise.
    ['Bekasi centre', -6.2383, 106.9756, 'ID.04', 'Bekasi'],
    // GeoNames still gives Batam, the city, to Riau, whose islands became a
    // province of their own; its own quarters are coded to the new one. The
    // outlines put Batam's centre in the point's subdivision too: the code
    // is what differs, and Batam stays (not its quarter Sekupang).
    ['Batam, west', 1.1101, 103.9509, 'ID.40', 'Batam'],
    // A point of Tennessee beside McCaysville, Georgia: the nearest town of
    // Tennessee is 34 km off, beyond reach.
    ['Tennessee hills by McCaysville', 35.0184, -84.3374, 'US.TN', 'McCaysville'],
  ];
  for (const [where, lat, lon, key, city] of CASES) {
    assert.equal(checked.keyAt(lat, lon), key, where);
    assert.equal(geocoder.nearest(lat, lon).name, city, where);
  }
  // Utah at the Four Corners: no town of Utah within 50 km, so the country's
  // best, a town of another state, names the point.
  const corner = geocoder.nearest(37.0, -109.05);
  assert.equal(checked.keyAt(37.0, -109.05), 'US.UT');
  assert.notEqual(corner.adminCode, 'UT');
  assert.equal(corner.name, geocoder.place(geocoder.bestTop(37.0, -109.05, 'US', 50).id).name);
});

test('the subdivisions file is found, or refused with the command that builds it', () => {
  assert.ok(raw.size > 4000);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'admin1-'));
  try {
    assert.throws(() => new Subdivisions(path.join(dir, 'missing.bin')), /npm run build-admin1/);
    const foreign = path.join(dir, 'foreign.bin');
    fs.writeFileSync(foreign, Buffer.alloc(64, 7));
    assert.throws(() => new Subdivisions(foreign), /not a subdivisions file; run "npm run build-admin1"/);
    const cut = path.join(dir, 'cut.bin');
    const whole = fs.readFileSync(ADMIN1_FILE);
    fs.writeFileSync(cut, whole.subarray(0, whole.length - 2));
    assert.throws(() => new Subdivisions(cut), /truncated.*; run "npm run build-admin1"/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
