// The municipality of a GeoNames place, from GeoNames' own administrative
// codes, where the country has a level of them that names municipalities
// (or units that never split one). Two places with different codes at that
// level are different municipalities, however near and however unequal:
// Guarulhos is not a part of São Paulo, Higashiōsaka not of Osaka, Foshan
// not of Guangzhou. Where a country has no such level in GeoNames, or a
// place carries no code at it, the codes tell nothing.
//
// The levels come from each country's administrative structure as GeoNames
// codes it (first-level code a1, then a2, a3, a4):
//   AR 2  partidos of Buenos Aires province, departamentos elsewhere
//   AT 3  Gemeinden
//   BR 2  municípios (IBGE codes)
//   CA 2  census divisions (Statistics Canada draws every municipality
//         inside one: Montréal's is the island, Laval its own)
//   CH 3  communes
//   CN 2  prefecture-level cities (the county-level cities lie inside them)
//   CO 2  municipios
//   CZ 3  obce (Prague's city districts are coded as such)
//   DE 4  Gemeinden (the Gemeindeschlüssel)
//   ES 3  municipios
//   FI 3  kunnat
//   FR 4  communes (INSEE codes)
//   ID 2  kabupaten and kota
//   IT 3  comuni (ISTAT codes)
//   JP 2  shi, ku, machi and mura (Tokyo's special wards are municipalities
//         of their own; the wards of Osaka and the other designated cities
//         lie one level below, inside their city)
//   MX 2  municipios, and Mexico City's alcaldías
//   NL 2  gemeenten
//   NZ 2  territorial authorities
//   PH 3  cities and municipalities
//   PL 3  gminy
//   PT 2  concelhos
//   SE 2  kommuner
//   ZA 2  metropolitan and district municipalities (the local
//         municipalities lie inside the districts)
// Left out on purpose: the United States (counties: New York City spans
// five, Houston and Dallas several), India (districts: Mumbai, Hyderabad
// and Chennai span more than one), the United Kingdom (London, Manchester
// and most large cities carry no district code of their own), Australia
// (Sydney spans some thirty local government areas), Chile and Belgium
// (Santiago's comunas and Brussels's communes are what most people call
// Santiago and Brussels).

export const MUNICIPALITY_LEVEL = Object.freeze({
  AR: 2, AT: 3, BR: 2, CA: 2, CH: 3, CN: 2, CO: 2, CZ: 3, DE: 4, ES: 3,
  FI: 3, FR: 4, ID: 2, IT: 3, JP: 2, MX: 2, NL: 2, NZ: 2, PH: 3, PL: 3,
  PT: 2, SE: 2, ZA: 2,
});

// A city without a municipality code of its own that holds this share of
// its first-level subdivision's people is that subdivision (Tokyo, Mexico
// City, Vienna, Prague, Buenos Aires, Jakarta): its municipalities are its
// parts.
export const WHOLE_SUBDIVISION_SHARE = 0.5;

// No municipality code (the country has no level, or the place no code).
export const NO_MUNICIPALITY = -1;

// For every place of `table` (src/places.js), a number that is equal for two
// places of one country exactly when they lie in the same municipality by
// their codes, and NO_MUNICIPALITY where the codes tell nothing.
export function municipalities(table) {
  const levelOf = new Map();
  for (const [code, level] of Object.entries(MUNICIPALITY_LEVEL)) {
    const id = table.idOf(code);
    if (id >= 0) levelOf.set(id, level);
  }
  const n = table.size;
  const out = new Int32Array(n).fill(NO_MUNICIPALITY);
  // One map per level: a group of level l and a code make a group of l + 1.
  const groups = [new Map(), new Map(), new Map(), new Map()];
  const admin = table.adminId;
  // String indexes are below 2^21 (checked), so a group and a code make one
  // exact number.
  const WIDTH = 2 ** 21;
  if (table.stringCount >= WIDTH) throw new Error('too many strings for the municipality keys');
  for (let i = 0; i < n; i++) {
    const level = levelOf.get(table.countryId[i]);
    if (level === undefined) continue;
    let key = table.countryId[i];
    for (let l = 0; l < level && key >= 0; l++) {
      const code = admin[l][i];
      if (code === 0) key = -1;
      else {
        const k = key * WIDTH + code;
        let g = groups[l].get(k);
        if (g === undefined) groups[l].set(k, (g = groups[l].size));
        key = g;
      }
    }
    if (key >= 0) out[i] = key;
  }
  return out;
}
