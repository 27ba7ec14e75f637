#!/usr/bin/env bash
# The plug-in library defines exactly one dynamic symbol: QVBCreateInstance.
set -euo pipefail
lib=$1
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$symbols" != "QVBCreateInstance" ]; then
  echo "wanted QVBCreateInstance alone among the defined dynamic symbols of $lib, got:"
  echo "$symbols"
  exit 1
fi
echo "only QVBCreateInstance is exported"
