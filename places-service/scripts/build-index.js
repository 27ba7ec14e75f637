#!/usr/bin/env node
// Builds data/index.bin, what the naming rule derives from the places and
// the subdivisions alone: which places are sections and of which city, the
// kd-tree indexes of the top-level places (all, the big ones, per country)
// and of the sections, the city-states and the subdivision keys that the
// places bear out (see src/geocoder.js). Run by `npm ci` (postinstall, after
// data/places.bin and data/admin1.bin) and by `npm run build-index`; takes
// about a second. The same data and code give the same bytes.
// `node scripts/build-index.js OUT` writes OUT instead of data/index.bin.
import path from 'node:path';
import { writeWhole } from '../src/arrayfile.js';
import { Geocoder, INDEX_FILE } from '../src/geocoder.js';

const t0 = Date.now();
const out = process.argv[2] ?? INDEX_FILE;
const geocoder = new Geocoder({ derive: true });
const bytes = geocoder.encodeIndex();
writeWhole(out, bytes);
console.error(`index: ${geocoder.size} places, ${geocoder.sections.ids.length} sections, ` +
    `${(bytes.length / 1e6).toFixed(1)} MB in ${((Date.now() - t0) / 1000).toFixed(1)} s -> ${path.relative(process.cwd(), out)}`);
