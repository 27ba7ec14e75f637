// Points near borders whose country is known: the place names a city of the
// country the point lies in, even where the nearest city is across the
// border.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Geocoder } from '../src/geocoder.js';
import { dataVersion } from '../src/dataversion.js';
import { placeReply } from '../src/server.js';

const geocoder = new Geocoder();

// [where, lat, long, country, city (where one city is certain)]
const BORDERS = [
  ['Basel, left bank of the Rhine', 47.575, 7.565, 'CH', 'Basel'],
  ['Hégenheim, French side of Basel', 47.565, 7.55, 'FR', null],
  ['Weil am Rhein, German side of Basel', 47.59, 7.59, 'DE', 'Weil am Rhein'],
  ['Strasbourg, Port du Rhin', 48.574, 7.794, 'FR', 'Strasbourg'],
  ['Kehl, across the Rhine', 48.572, 7.815, 'DE', 'Kehl'],
  ['El Paso, east of downtown', 31.755, -106.43, 'US', 'El Paso'],
  ['Ciudad Juárez, west', 31.725, -106.51, 'MX', 'Juárez'],
  ['Detroit riverfront', 42.328, -83.04, 'US', 'Detroit'],
  ['Windsor, south of the river', 42.2975, -83.07, 'CA', 'Windsor'],
  ['Geneva, south-west', 46.15, 6.07, 'CH', null],
  ['French suburb south of Geneva', 46.15, 6.18, 'FR', null],
  ['Gibraltar', 36.14, -5.35, 'GI', 'Gibraltar'],
  ['La Línea, north of the border fence', 36.1537, -5.3387, 'ES', 'La Línea de la Concepción'],
  ['Tornio, Finnish bank of the Torne', 65.82, 24.1537, 'FI', 'Tornio'],
  ['Haparanda, Swedish bank', 65.8425, 24.1387, 'SE', 'Haparanda'],
];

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
