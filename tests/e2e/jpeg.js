// Smallest JPEG files that carry an EXIF GPS position, for wherewit-host
// import: SOI, an APP1 "Exif" segment (little-endian TIFF, IFD0 with only a
// GPS IFD pointer; GPS IFD with the latitude and longitude and their
// references) and EOI. No picture: import reads the metadata only.
function rationals(value) {
  const v = Math.abs(value);
  const deg = Math.floor(v);
  const min = Math.floor((v - deg) * 60);
  const sec = Math.round(((v - deg) * 60 - min) * 60 * 1e6);
  return [[deg, 1], [min, 1], [sec, 1e6]];
}

export function gpsJpeg(lat, lon) {
  const tiff = Buffer.alloc(8 + 2 + 12 + 4 + 2 + 4 * 12 + 4 + 48);
  let o = 0;
  const u16 = (v) => { tiff.writeUInt16LE(v, o); o += 2; };
  const u32 = (v) => { tiff.writeUInt32LE(v, o); o += 4; };
  const entry = (tag, type, count, value) => { u16(tag); u16(type); u32(count); value(); };
  tiff.write('II', 0); o = 2; u16(42); u32(8);
  // IFD0 at 8: one entry, the GPS IFD pointer.
  const gpsIfd = 8 + 2 + 12 + 4;
  u16(1);
  entry(0x8825, 4, 1, () => u32(gpsIfd));
  u32(0);
  // GPS IFD: four entries, then the two rational triples.
  const data = gpsIfd + 2 + 4 * 12 + 4;
  const ascii = (c) => () => { tiff.write(c, o, 'latin1'); o += 4; };
  u16(4);
  entry(0x0001, 2, 2, ascii(lat < 0 ? 'S\0\0\0' : 'N\0\0\0'));
  entry(0x0002, 5, 3, () => u32(data));
  entry(0x0003, 2, 2, ascii(lon < 0 ? 'W\0\0\0' : 'E\0\0\0'));
  entry(0x0004, 5, 3, () => u32(data + 24));
  u32(0);
  for (const [n, d] of [...rationals(lat), ...rationals(lon)]) { u32(n); u32(d); }
  const exif = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const length = Buffer.alloc(2);
  length.writeUInt16BE(exif.length + 2);
  return Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe1]), length, exif, Buffer.from([0xff, 0xd9])]);
}
