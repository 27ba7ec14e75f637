#!/usr/bin/env python3
"""Seals fuzz_replychunks inputs in place: writes into bytes 1-2 the value
that makes an input with flags 0xA0-0xAF play its reply behind megabytes of
real blanks (Sealed in replychunks.cpp). Use it on a new seed of that kind.

    tests/fuzz/seal-replychunks.py tests/fuzz/corpus/replychunks/blanks-*
"""
import sys


def seal(data: bytes) -> bytes:
    h = 2166136261
    for i, b in enumerate(data):
        if i in (1, 2):
            continue
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    value = (h >> 16) ^ (h & 0xFFFF)
    return data[:1] + bytes([value >> 8, value & 0xFF]) + data[3:]


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            data = f.read()
        if len(data) < 4 or data[0] & 0xF0 != 0xA0:
            print(f"{path}: not a blanks input (byte 0 must be 0xA0-0xAF)", file=sys.stderr)
            return 1
        with open(path, "wb") as f:
            f.write(seal(data))
    return 0


if __name__ == "__main__":
    sys.exit(main())
