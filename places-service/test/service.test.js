import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { dataVersion } from '../src/dataversion.js';
import { Geocoder } from '../src/geocoder.js';
import { createPlacesService } from '../src/server.js';
import { TEST_SETTINGS, authorizationFor, httpDate, placesTarget, send } from './helpers.js';

// One city index for every service in this file; building it is the slow part.
const geocoder = new Geocoder({ radiusKm: 50 });

async function startService(options = {}) {
  const service = createPlacesService({
    settings: TEST_SETTINGS, geocoder, logLevel: 'quiet', maxRps: 0, ...options,
  });
  const base = await service.listen(0, '127.0.0.1');
  return { service, base };
}

function withService(options, body) {
  let ctx;
  before(async () => {
    ctx = await startService(options);
  });
  after(() => ctx.service.close());
  body(() => ctx.base);
}

const PARIS = placesTarget(48.8566, 2.3522);

describe('signature', () => {
  withService({}, (base) => {
    const port = () => new URL(base()).port;
    const cases = [
      { name: 'signed with the service key for a service host', want: 200 },
      { name: 'no signature', opts: { sign: false }, want: 401 },
      { name: 'signed with the fallback key for a service host',
        opts: { signAs: { key: TEST_SETTINGS.fallbackKey } }, want: 401 },
      { name: 'signed with the fallback key for another host',
        opts: () => ({ hostHeader: `places.other.test:${port()}` }), want: 200 },
      { name: 'signed with the service key for another host',
        opts: () => ({ hostHeader: `places.other.test:${port()}`,
          signAs: { key: TEST_SETTINGS.serviceKey } }), want: 401 },
      { name: 'host with capitals and an extra label around a service host name',
        opts: () => ({ hostHeader: `EU.Media.Example.COM:${port()}` }), want: 200 },
      { name: 'bracketed literal host selects the fallback key',
        opts: () => ({ hostHeader: `[::1]:${port()}` }), want: 200 },
      { name: 'query fields sent in another order than signed',
        target: 'v1/system/places?place_data=true&long=2.3522&lat=48.8566',
        opts: { signTarget: 'v1/system/places?lat=48.8566&long=2.3522&place_data=true' }, want: 200 },
      { name: 'query changed after signing',
        target: 'v1/system/places?lat=48.8566&long=2.3523&place_data=true',
        opts: { signTarget: 'v1/system/places?lat=48.8566&long=2.3522&place_data=true' }, want: 401 },
      { name: 'percent-escapes are signed decoded',
        target: 'v1/system/places?lat=48.8566&long=2.3522&place_data=true&locale=fr%2DFR',
        opts: { signTarget: 'v1/system/places?lat=48.8566&long=2.3522&place_data=true&locale=fr-FR' },
        want: 200 },
      { name: 'query case does not matter to the signature',
        target: 'v1/system/places?lat=48.8566&long=2.3522&place_data=true&locale=FR-fr',
        opts: { signTarget: 'v1/system/places?lat=48.8566&long=2.3522&place_data=true&locale=fr-fr' },
        want: 200 },
      { name: 'Authorization and X-ZTC-NETWORK headers are signed',
        opts: { headers: { Authorization: '  Bearer ABC  ', 'X-ZTC-NETWORK': ' Wifi-5G ' } }, want: 200 },
      { name: 'Authorization header added after signing',
        opts: { signTarget: PARIS, headers: {} }, addAfter: { Authorization: 'Bearer x' }, want: 401 },
      { name: 'X-ZTC-NETWORK case is signed as sent',
        opts: { headers: { 'X-ZTC-NETWORK': 'Wifi' } }, alter: { 'X-ZTC-NETWORK': 'wifi' }, want: 401 },
      { name: 'another client code is signed and accepted',
        opts: { signAs: { clientCode: 'abc1' } }, want: 200 },
      { name: 'signature without a colon', opts: { sign: false, headers: { 'X-ZTC-AUTHORIZATION': 'vnt2' } },
        want: 401 },
      { name: 'signature truncated', truncate: true, want: 401 },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        let opts = typeof c.opts === 'function' ? c.opts() : { ...c.opts };
        const target = c.target ?? PARIS;
        if (c.addAfter || c.alter || c.truncate) {
          // Sign first, then send a request that differs from what was signed.
          const host = opts.hostHeader ?? new URL(base()).host;
          const headers = { Date: httpDate(), ...opts.headers };
          const auth = authorizationFor(`http://${host}/${target}`, headers, TEST_SETTINGS);
          const sent = { ...headers, ...c.addAfter, ...c.alter,
            'X-ZTC-AUTHORIZATION': c.truncate ? auth.slice(0, -2) : auth };
          opts = { ...opts, sign: false, headers: sent };
        }
        const r = await send(base(), target, opts);
        assert.equal(r.status, c.want, r.body);
      });
    }

    test('a refusal is JSON with a Date header', async () => {
      const r = await send(base(), PARIS, { sign: false });
      assert.equal(r.status, 401);
      assert.equal(r.json.error, 'unauthorized');
      assert.ok(Date.parse(r.headers.date) > 0, r.headers.date);
      assert.doesNotMatch(r.body, new RegExp(TEST_SETTINGS.serviceKey));
    });

    test('a Date header given twice is refused', async () => {
      const d = httpDate();
      const auth = authorizationFor(`http://${new URL(base()).host}/${PARIS}`, { Date: d });
      const r = await send(base(), PARIS, {
        sign: false, headers: { Date: [d, d], 'X-ZTC-AUTHORIZATION': auth },
      });
      assert.equal(r.status, 401);
    });
  });
});

describe('date window', () => {
  const minutes = (n) => n * 60_000;
  const table = [
    { name: 'now', offset: 0, want: 200 },
    { name: '14 minutes ahead', offset: minutes(14), want: 200 },
    { name: '14 minutes behind', offset: -minutes(14), want: 200 },
    { name: '16 minutes ahead', offset: minutes(16), want: 401 },
    { name: '16 minutes behind', offset: -minutes(16), want: 401 },
  ];
  describe('service clock on time', () => {
    withService({}, (base) => {
      for (const c of table) {
        test(c.name, async () => {
          const r = await send(base(), PARIS, { headers: { Date: httpDate(Date.now() + c.offset) } });
          assert.equal(r.status, c.want, r.body);
        });
      }
      for (const [name, date] of [['no Date header', null], ['a Date that does not parse', 'yesterday'],
        ['an ISO date', new Date().toISOString()]]) {
        test(`refuses ${name} even when signed`, async () => {
          const r = await send(base(), PARIS, { headers: { Date: date } });
          assert.equal(r.status, 401);
        });
      }
    });
  });

  describe('service clock an hour ahead', () => {
    withService({ clockOffsetSeconds: 3600 }, (base) => {
      test('a request dated by the real clock is refused', async () => {
        const r = await send(base(), PARIS);
        assert.equal(r.status, 401);
      });
      test('a request dated by the service clock is answered, and the reply carries it', async () => {
        const r = await send(base(), PARIS, { headers: { Date: httpDate(Date.now() + 3_600_000) } });
        assert.equal(r.status, 200, r.body);
        const skew = Date.parse(r.headers.date) - Date.now();
        assert.ok(Math.abs(skew - 3_600_000) < 60_000, `reply Date ${r.headers.date}`);
      });
    });
  });
});

describe('pacing', () => {
  // 0.1 requests per second: the bucket does not refill during the test.
  withService({ maxRps: 0.1, burst: 2 }, (base) => {
    test('a client past its burst gets 429 with Retry-After in whole seconds', async () => {
      const got = [];
      for (let i = 0; i < 3; i++) got.push(await send(base(), PARIS));
      assert.deepEqual(got.map((r) => r.status), [200, 200, 429]);
      const retry = got[2].headers['retry-after'];
      assert.match(retry, /^\d+$/);
      assert.ok(+retry >= 1 && +retry <= 10, retry);
      assert.ok(Date.parse(got[2].headers.date) > 0);
    });
    test('another client address has its own allowance', async () => {
      const r = await send(base(), PARIS, { localAddress: '127.0.0.2' });
      assert.equal(r.status, 200, r.body);
    });
    test('unsigned requests use up the allowance too', async () => {
      const a = await send(base(), PARIS, { localAddress: '127.0.0.3', sign: false });
      const b = await send(base(), PARIS, { localAddress: '127.0.0.3', sign: false });
      const c = await send(base(), PARIS, { localAddress: '127.0.0.3' });
      assert.deepEqual([a.status, b.status, c.status], [401, 401, 429]);
    });
  });
});

describe('routes and parameters', () => {
  withService({ basePath: '/wherewit' }, (base) => {
    test('the base path is part of the URL', () => {
      assert.match(base(), /\/wherewit\/$/);
    });
    test('answers on the base path', async () => {
      assert.equal((await send(base(), PARIS)).status, 200);
    });
    const root = () => base().replace(/wherewit\/$/, '');
    const cases = [
      { name: 'the endpoint without the base path', at: root, target: PARIS, want: 404 },
      { name: 'another path', target: 'v1/system/other?lat=1&long=2', want: 404 },
      { name: 'the endpoint with a trailing slash', target: 'v1/system/places/?lat=1&long=2', want: 404 },
      { name: 'POST', method: 'POST', want: 405, allow: 'GET' },
      { name: 'DELETE', method: 'DELETE', want: 405, allow: 'GET' },
      { name: 'no lat', target: 'v1/system/places?long=2&place_data=true', want: 400 },
      { name: 'lat not a number', target: 'v1/system/places?lat=abc&long=2', want: 400 },
      { name: 'lat beyond 90', target: 'v1/system/places?lat=90.5&long=2', want: 400 },
      { name: 'long beyond -180', target: 'v1/system/places?lat=1&long=-180.01', want: 400 },
      { name: 'lat NaN', target: 'v1/system/places?lat=NaN&long=2', want: 400 },
      { name: 'lat overflowing to infinity', target: 'v1/system/places?lat=1e400&long=2', want: 400 },
      { name: 'empty long', target: 'v1/system/places?lat=1&long=', want: 400 },
      { name: 'lat with trailing text', target: 'v1/system/places?lat=1x&long=2', want: 400 },
      { name: 'the poles and the date line', target: 'v1/system/places?lat=-90&long=180', want: 200 },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        const r = await send(c.at ? c.at() : base(), c.target ?? PARIS, { method: c.method ?? 'GET' });
        assert.equal(r.status, c.want, r.body);
        assert.equal(typeof r.json?.error === 'string', c.want !== 200, r.body);
        if (c.allow) assert.equal(r.headers.allow, c.allow);
      });
    }
  });
});

describe('places', () => {
  withService({}, (base) => {
    const cities = [
      { name: 'Paris', lat: 48.8566, long: 2.3522, city: 'Paris', code: 'FR', place: 'Paris, France' },
      { name: 'Tokyo', lat: 35.6762, long: 139.6503, city: 'Tokyo', code: 'JP', place: 'Tokyo, Japan' },
      { name: 'Sydney', lat: -33.8688, long: 151.2093, city: 'Sydney', code: 'AU',
        place: 'Sydney, Australia' },
      { name: 'New York', lat: 40.7128, long: -74.006, city: 'New York City', code: 'US',
        place: 'New York City, United States' },
    ];
    for (const c of cities) {
      test(c.name, async () => {
        const r = await send(base(), placesTarget(c.lat, c.long));
        assert.equal(r.status, 200, r.body);
        assert.equal(r.json.place, c.place);
        const d = r.json.place_data;
        assert.equal(d.city, c.city);
        assert.equal(d.country_code, c.code);
        assert.ok(d.distance_km >= 0 && d.distance_km < 10, `distance ${d.distance_km}`);
        assert.ok(Math.abs(d.lat - c.lat) < 0.1 && Math.abs(d.long - c.long) < 0.1);
        assert.ok(d.population > 1_000_000);
        assert.equal(typeof d.admin_code, 'string');
        assert.equal(d.data_version, dataVersion());
        assert.match(r.headers['content-type'], /^application\/json/);
      });
    }

    const locales = [
      { locale: 'fr', lat: 52.52, long: 13.405, country: 'Allemagne' },
      { locale: 'fr-FR', lat: 52.52, long: 13.405, country: 'Allemagne' },
      { locale: 'de_DE', lat: 48.8566, long: 2.3522, country: 'Frankreich' },
      { locale: 'ES-es', lat: 35.6762, long: 139.6503, country: 'Japón' },
      { locale: 'xx-YY', lat: 52.52, long: 13.405, country: 'Germany' },
      { locale: undefined, lat: 52.52, long: 13.405, country: 'Germany' },
    ];
    for (const c of locales) {
      test(`country name for locale ${c.locale}`, async () => {
        const r = await send(base(), placesTarget(c.lat, c.long, c.locale));
        assert.equal(r.status, 200, r.body);
        assert.equal(r.json.place_data.country, c.country);
        assert.ok(r.json.place.endsWith(`, ${c.country}`), r.json.place);
      });
    }

    test('open sea has no place and empty place data', async () => {
      const r = await send(base(), placesTarget(0, -30));
      assert.equal(r.status, 200, r.body);
      assert.deepEqual(r.json, { place_data: { data_version: dataVersion() } });
    });

    test('points far from any land are no place', async () => {
      // Point Nemo region, and one in the North Atlantic far from any island.
      for (const [lat, long] of [[-48.8767, -123.3933], [40, -40]]) {
        const r = await send(base(), placesTarget(lat, long));
        assert.equal(r.json.place, undefined, r.body);
      }
    });
  });
});

describe('known answers', () => {
  // Header values computed with openssl from the string-to-sign written out by
  // hand, so that a fault shared by the service and the test signer still
  // shows. The service clock is set back to the Date of the vector.
  const DATE = 'Sun, 06 Nov 1994 08:49:37 GMT';
  const offset = Math.round(Date.parse(DATE) / 1000 - Date.now() / 1000);
  const TARGET = 'v1/system/places?lat=47.500000000000&long=-122.250000000000&place_data=true&locale=fr-FR';
  withService({ clockOffsetSeconds: offset }, (base) => {
    const port = () => new URL(base()).port;
    const cases = [
      { name: 'service key', host: '127.0.0.1', want: 'vnt2:3T8qfX2utopFZhcxp2HMNis8QIERSdACAC3r6vtqE4k=' },
      { name: 'fallback key', host: 'places.other.test', want: 'vnt2:iWJtT8JFqUMVwWh0C/6VwuMziqihJd1FV8HEAwVw8Bw=' },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        const r = await send(base(), TARGET, {
          sign: false, hostHeader: `${c.host}:${port()}`,
          headers: { Date: DATE, 'X-ZTC-AUTHORIZATION': c.want },
        });
        assert.equal(r.status, 200, r.body);
        assert.equal(r.json.place_data.country_code, 'US');
      });
    }
  });
});
