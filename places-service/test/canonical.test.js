import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { canonicalQuery, percentDecode, splitTarget } from '../src/signature.js';

const text = (b) => (b === null ? null : b.toString('latin1'));

describe('percent-decoding', () => {
  const cases = [
    ['a%2Fb', 'a/b'],
    ['%41%62', 'Ab'],
    ['%0A', '.'],
    ['tab\there', 'tab.here'],
    ['%zz', '%zz'],
    ['end%4', 'end%4'],
    ['end%', 'end%'],
    ['%252F', '%2F'],
    ['a+b', 'a+b'],
    ['%C3%A9', '\xc3\xa9'],
  ];
  for (const [raw, want] of cases) {
    test(JSON.stringify(raw), () => assert.equal(text(percentDecode(raw)), want));
  }
});

describe('canonical query', () => {
  const cases = [
    ['lat=1&long=2&place_data=true&locale=en-us', 'lat=1&locale=en-us&long=2&place_data=true'],
    ['b=1&&a=2', '&a=2&b=1'],
    ['a=1&', '&a=1'],
    ['ab&a', 'a&ab'],
    ['z=\xe9&z=a', 'z=a&z=\xe9'],
    ['', ''],
  ];
  for (const [query, want] of cases) {
    test(JSON.stringify(query), () => {
      assert.equal(text(canonicalQuery(Buffer.from(query, 'latin1'))), want);
    });
  }
});

describe('request target', () => {
  const cases = [
    { target: '/v1/system/places?lat=1', path: 'v1/system/places', query: 'lat=1' },
    { target: '//./v1/x', path: 'v1/x', query: null },
    { target: '/v1/a%3Fb?x', path: 'v1/a?b', query: 'x' },
    { target: '/v1/x?', path: 'v1/x', query: '' },
    { target: '/', path: null, query: null },
  ];
  for (const c of cases) {
    test(c.target, () => {
      const got = splitTarget(c.target);
      assert.deepEqual({ path: text(got.path), query: text(got.query) }, { path: c.path, query: c.query });
    });
  }
});
