#!/usr/bin/env bash
# example.sh [FOLDER]: installs what the example needs, builds it against libzazaradaz.so and
# runs it with the simulated pad behind the hidraw path (scripts/simpad-run), which writes a
# signature that the library draws; the example saves it as PNG, SVG and PDF into FOLDER
# (default: a fresh folder under /tmp) and prints the paths.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${ZZ_BUILD_ROOT:-$root/build}/example
echo "example: checking the Debian packages the example needs"
"$root/scripts/setup.sh" example
echo "example: building the library, the simulated pad's runner and the example into $out"
"$root/scripts/build.sh" "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZZ_BUILD_TESTS=OFF \
  -DZZ_BUILD_BENCH=OFF -DZZ_BUILD_EXAMPLES=ON >/dev/null
echo "example: running it with the simulated pad, which writes a signature; it takes a few seconds"
"$out/sim/simpad_run" "$out/examples/signature_demo" "$@"
