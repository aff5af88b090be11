#!/usr/bin/env bash
# The test command: set-up, a build with warnings as errors and all tests, then all tests again
# under AddressSanitizer + UndefinedBehaviorSanitizer, then every fuzz target for a short time,
# then the thread tests under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${ZZ_BUILD_ROOT:-$root/build}
jobs=$(nproc)
"$root/scripts/setup.sh"

echo "== build with warnings as errors"
"$root/scripts/build.sh" "$out/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZZ_WERROR=ON
ctest --test-dir "$out/release" --output-on-failure -j "$jobs" --timeout 300

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
"$root/scripts/build.sh" "$out/asan" -DCMAKE_BUILD_TYPE=Debug -DZZ_WERROR=ON -DZZ_SANITIZE=address \
  -DZZ_BUILD_BENCH=OFF -DZZ_BUILD_EXAMPLES=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$out/asan" --output-on-failure -j "$jobs" --timeout 600

echo "== fuzz targets (${ZZ_FUZZ_SECONDS:-15} s each on the committed corpus)"
"$root/scripts/fuzz.sh" "${ZZ_FUZZ_SECONDS:-15}"

echo "== ThreadSanitizer (tests that use threads)"
"$root/scripts/build.sh" "$out/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZZ_WERROR=ON -DZZ_SANITIZE=thread \
  -DZZ_BUILD_BENCH=OFF -DZZ_BUILD_EXAMPLES=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$out/tsan" --output-on-failure -j "$jobs" --timeout 600 -L threads
