// City-states: countries and territories that are, in the data, one city
// with its own quarters (Singapore with Woodlands, Hong Kong with Kowloon
// and Sheung Shui). A person there writes the city-state's name, never the
// quarter's, so such a quarter names no point: it is the point's district.
//
// A country is taken for a city-state when its most populous top-level
// place holds CITY_STATE_SHARE or more of the people of all its top-level
// places, and every one of them lies within CITY_STATE_REACH times that
// place's radius of its centre: the whole country is that city and its near
// outskirts. Countries whose capital is large but whose towns lie farther
// (Barbados, Curaçao, Jersey) keep their towns.

import { distance } from 'geokdbush';

export const CITY_STATE_SHARE = 0.5;
export const CITY_STATE_REACH = 2;

// The city-states among `places` (the place table and the radii of
// geocoder.js; the places of `ids` being the top-level ones): a map from the
// country code to the id of its one city. Countries with a single top-level
// place are left out: there is nothing to change.
export function cityStates({ table, radius }, ids) {
  const { lat, lon, population } = table;
  const byCountry = new Map();
  for (const i of ids) {
    const c = table.country(i);
    if (!byCountry.has(c)) byCountry.set(c, []);
    byCountry.get(c).push(i);
  }
  const found = new Map();
  for (const [country, group] of byCountry) {
    if (group.length < 2) continue;
    let people = 0;
    let city = group[0];
    for (const i of group) {
      people += population[i];
      if (population[i] > population[city]) city = i;
    }
    if (population[city] < CITY_STATE_SHARE * people) continue;
    const reach = CITY_STATE_REACH * radius[city];
    if (group.every((i) => distance(lon[city], lat[city], lon[i], lat[i]) <= reach)) found.set(country, city);
  }
  return found;
}
