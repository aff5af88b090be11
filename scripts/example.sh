#!/usr/bin/env bash
# Installs what is missing, builds, and runs the example: a signature written on the built-in
# simulated pad, drawn by the library into the host's bitmap and printed as text.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${ZZ_BUILD_ROOT:-$root/build}/example
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZZ_BUILD_TESTS=OFF \
  -DZZ_BUILD_BENCH=OFF -DZZ_BUILD_EXAMPLES=ON >/dev/null
"$out/examples/signature_demo"
