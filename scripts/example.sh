#!/usr/bin/env bash
# Installs what is missing, builds, and runs the example: a host that links libzazaradaz.so and
# nothing else, run with the simulated pad behind the hidraw path (scripts/simpad-run), which
# writes a signature that the library draws into the host's bitmap; printed as text.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${ZZ_BUILD_ROOT:-$root/build}/example
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZZ_BUILD_TESTS=OFF \
  -DZZ_BUILD_BENCH=OFF -DZZ_BUILD_EXAMPLES=ON >/dev/null
"$out/sim/simpad_run" "$out/examples/signature_demo"
