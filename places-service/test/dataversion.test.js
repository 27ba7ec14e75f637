// The data version: a digest that moves with every data package's locked
// version and with the rule version, and with nothing else.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { DATA_PACKAGES, RULE_VERSION, dataVersion, dataVersionOf, lockedVersions } from '../src/dataversion.js';

const lock = JSON.parse(fs.readFileSync(new URL('../package-lock.json', import.meta.url), 'utf8'));

test('the digest of a known input', () => {
  // printf 'rule 1\na@1.0.0\nb@2.0.0\n' | sha256sum | cut -c1-12
  assert.equal(dataVersionOf(1, [['a', '1.0.0'], ['b', '2.0.0']]), '4a15bbabaa64');
});

test('the service\'s version is the digest of its rule and its locked data packages', () => {
  const pairs = DATA_PACKAGES.map((n) => [n, lock.packages[`node_modules/${n}`].version]);
  assert.equal(dataVersion(), dataVersionOf(RULE_VERSION, [...pairs, ['node-cldr', process.versions.cldr]]));
  // Every data package the service loads is a locked dependency of its own.
  for (const n of DATA_PACKAGES) assert.ok(lock.packages[''].dependencies[n], n);
});

test('a new rule or any new package version gives a new digest', () => {
  const base = lockedVersions(lock);
  const seen = new Set([dataVersionOf(RULE_VERSION, base), dataVersionOf(RULE_VERSION + 1, base)]);
  for (let i = 0; i < base.length; i++) {
    const bumped = base.map(([n, v], j) => [n, j === i ? `${v}-1` : v]);
    seen.add(dataVersionOf(RULE_VERSION, bumped));
  }
  assert.equal(seen.size, base.length + 2);
});

test('a data package missing from the lock is refused', () => {
  assert.throws(() => lockedVersions({ packages: {} }), /does not lock @rapideditor\/country-coder/);
});
