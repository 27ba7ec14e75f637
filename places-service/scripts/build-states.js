#!/usr/bin/env node
// Builds data/states.bin, the places of country-state-city's database (about
// 148,000, each with its first-level subdivision) indexed per country, and
// the subdivisions' names (see src/state.js). Run by `npm ci` (postinstall)
// and by `npm run build-states`; takes about half a second. The same
// database gives the same bytes.
// `node scripts/build-states.js OUT` writes OUT instead of data/states.bin.
import path from 'node:path';
import { writeWhole } from '../src/arrayfile.js';
import { STATES_FILE, encodeStates } from '../src/state.js';

const t0 = Date.now();
const out = process.argv[2] ?? STATES_FILE;
const bytes = encodeStates();
writeWhole(out, bytes);
console.error(`states: ${(bytes.length / 1e6).toFixed(1)} MB in ${((Date.now() - t0) / 1000).toFixed(1)} s -> ` +
    `${path.relative(process.cwd(), out)}`);
