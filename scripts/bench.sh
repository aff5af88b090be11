#!/usr/bin/env bash
# Builds optimised and runs every benchmark; extra arguments go to each benchmark binary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${ZZ_BUILD_ROOT:-$root/build}/bench
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$out" -DCMAKE_BUILD_TYPE=Release -DZZ_BUILD_TESTS=OFF -DZZ_BUILD_BENCH=ON
for b in "$out"/bench/*/*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
