// HTTP dates: the three forms HTTP/1.1 recipients accept (IMF-fixdate,
// RFC 850 and asctime), all read as UTC, and the IMF-fixdate form written.

const MONTHS = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];
const IMF = /^(?:mon|tue|wed|thu|fri|sat|sun), (\d{2}) ([a-z]{3}) (\d{4}) (\d{2}):(\d{2}):(\d{2}) gmt$/;
const RFC850 = /^(?:monday|tuesday|wednesday|thursday|friday|saturday|sunday), (\d{2})-([a-z]{3})-(\d{2}) (\d{2}):(\d{2}):(\d{2}) gmt$/;
const ASCTIME = /^(?:mon|tue|wed|thu|fri|sat|sun) ([a-z]{3}) ([ \d]\d) (\d{2}):(\d{2}):(\d{2}) (\d{4})$/;

function toMillis(year, monthName, day, hour, minute, second) {
  const month = MONTHS.indexOf(monthName);
  if (month < 0) return null;
  if (hour > 23 || minute > 59 || second > 60) return null;
  const ms = Date.UTC(year, month, day, hour, minute, Math.min(second, 59));
  // Date.UTC rolls impossible days over into the next month; refuse them.
  const d = new Date(ms);
  if (d.getUTCDate() !== day || d.getUTCMonth() !== month) return null;
  return ms + (second === 60 ? 1000 : 0);
}

// Milliseconds since 1970 for a valid HTTP date, else null.
export function parseHttpDate(text) {
  if (typeof text !== 'string') return null;
  const t = text.trim().toLowerCase();
  let m = IMF.exec(t);
  if (m) return toMillis(+m[3], m[2], +m[1], +m[4], +m[5], +m[6]);
  m = RFC850.exec(t);
  if (m) {
    // Two-digit years: RFC 7231 reads one more than 50 years ahead as the past century.
    let year = 2000 + +m[3];
    if (year > new Date().getUTCFullYear() + 50) year -= 100;
    return toMillis(year, m[2], +m[1], +m[4], +m[5], +m[6]);
  }
  m = ASCTIME.exec(t);
  if (m) return toMillis(+m[6], m[1], +m[2].trim(), +m[3], +m[4], +m[5]);
  return null;
}

export function formatHttpDate(ms) {
  return new Date(ms).toUTCString();
}
