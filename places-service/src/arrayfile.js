// Files of typed arrays built at install time from the installed data (the
// rule's indexes, data/index.bin; the subdivision places, data/states.bin),
// so that the service reads at start what it would otherwise compute.
//
// Format (little endian): 4 bytes of magic, u32 length j of the header, the
// header (UTF-8 JSON: { stamp, digest, meta, arrays: [[name, type, offset,
// length]] }), zero padding to a multiple of 8, then the payload, each array
// at its offset (a multiple of 8) from the payload's start. `stamp` names
// what the file was built from; `digest` is the SHA-256 of the rest of the
// header and of the payload, so a damaged file is refused, not used. The
// same input gives the same bytes.
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const TYPES = { Uint8Array, Uint16Array, Int32Array, Uint32Array, Float32Array, Float64Array };
const pad8 = (n) => (8 - (n % 8)) % 8;

function digestOf(stamp, meta, list, payload) {
  return createHash('sha256').update(JSON.stringify([stamp, meta, list])).update(payload).digest('hex');
}

// The file's bytes for `arrays` (an object of typed arrays, or of
// ArrayBuffers, kept as bytes) and `meta` (anything JSON can hold).
export function encodeArrays(magic, stamp, arrays, meta) {
  if (new Uint8Array(new Uint16Array([1]).buffer)[0] !== 1) throw new Error('big-endian hosts are not supported');
  const list = [];
  const parts = [];
  let offset = 0;
  for (const [name, a] of Object.entries(arrays)) {
    const bytes = a instanceof ArrayBuffer ? Buffer.from(a) : Buffer.from(a.buffer, a.byteOffset, a.byteLength);
    const type = a instanceof ArrayBuffer ? 'ArrayBuffer' : a.constructor.name;
    if (type !== 'ArrayBuffer' && TYPES[type] === undefined) throw new Error(`${name}: unsupported ${type}`);
    list.push([name, type, offset, a instanceof ArrayBuffer ? a.byteLength : a.length]);
    parts.push(bytes, Buffer.alloc(pad8(bytes.length)));
    offset += bytes.length + pad8(bytes.length);
  }
  const payload = Buffer.concat(parts);
  const digest = digestOf(stamp, meta, list, payload);
  const header = Buffer.from(JSON.stringify({ stamp, digest, meta, arrays: list }), 'utf8');
  const head = Buffer.alloc(8);
  head.write(magic, 0, 'ascii');
  head.writeUInt32LE(header.length, 4);
  return Buffer.concat([head, header, Buffer.alloc(pad8(header.length)), payload]);
}

// Reads a file written by encodeArrays: { meta, arrays } with each array a
// view of the file's memory (an ArrayBuffer entry a copy of its own, as
// kdbush wants). Throws, naming `hint` (the command that builds the file),
// where the file is missing, not of this `magic`, built from anything else
// than `stamp`, or damaged.
export function readArrays(file, magic, stamp, hint) {
  let buf;
  try {
    buf = fs.readFileSync(file);
  } catch (e) {
    throw new Error(`${file}: ${e.code ?? e.message}; ${hint}`);
  }
  if (buf.length < 8 || buf.toString('ascii', 0, 4) !== magic) throw new Error(`${file}: not ours; ${hint}`);
  const j = buf.readUInt32LE(4);
  let header;
  try {
    header = JSON.parse(buf.toString('utf8', 8, 8 + j));
  } catch {
    throw new Error(`${file}: damaged (header); ${hint}`);
  }
  if (header.stamp !== stamp) throw new Error(`${file}: built from other data or code (${header.stamp}), stale; ${hint}`);
  const start = 8 + j + pad8(j);
  // A file read whole has a buffer of its own, aligned; a copy where not.
  const bytes = (buf.byteOffset + start) % 8 === 0 ? buf : Buffer.from(buf);
  const payload = bytes.subarray(start);
  if (digestOf(header.stamp, header.meta, header.arrays, payload) !== header.digest) {
    throw new Error(`${file}: damaged (digest); ${hint}`);
  }
  const arrays = {};
  for (const [name, type, offset, length] of header.arrays) {
    const at = payload.byteOffset + offset;
    const size = type === 'ArrayBuffer' ? length : length * TYPES[type].BYTES_PER_ELEMENT;
    if (offset + size > payload.length) throw new Error(`${file}: damaged (${name}); ${hint}`);
    arrays[name] = type === 'ArrayBuffer' ? payload.buffer.slice(at, at + size) : new TYPES[type](payload.buffer, at, length);
  }
  return { meta: header.meta, arrays };
}

// The first 16 hexadecimal digits of a SHA-256 over source files: part of a
// stamp, so that a file built by other code is refused.
export function codeDigest(urls) {
  const h = createHash('sha256');
  for (const u of urls) h.update(fs.readFileSync(u));
  return h.digest('hex').slice(0, 16);
}

// Writes `bytes` to `out` whole or not at all: beside it, flushed, read back
// and compared, then renamed over it.
export function writeWhole(out, bytes) {
  fs.mkdirSync(path.dirname(out), { recursive: true });
  const tmp = `${out}.${process.pid}.tmp`;
  try {
    const fd = fs.openSync(tmp, 'w');
    try {
      fs.writeSync(fd, bytes);
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    if (!fs.readFileSync(tmp).equals(bytes)) throw new Error(`${tmp}: read back differs`);
    fs.renameSync(tmp, out);
  } catch (e) {
    fs.rmSync(tmp, { force: true });
    throw e;
  }
}
