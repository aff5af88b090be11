#!/usr/bin/env bash
# fuzz.sh SECONDS [TARGET...]: builds the libFuzzer targets with clang (ASan + UBSan) and runs
# each for SECONDS on its committed seed corpus (tests/fuzz/corpus/<target>); new inputs go to a
# scratch folder, findings (crash-*, leak-*, timeout-*) to build/fuzz/findings/<target>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: fuzz.sh SECONDS [TARGET...]}
shift
out=${ZZ_BUILD_ROOT:-$root/build}/fuzz
CC=clang CXX=clang++ "$root/scripts/build.sh" "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZZ_BUILD_FUZZ=ON -DZZ_BUILD_TESTS=OFF -DZZ_BUILD_BENCH=OFF -DZZ_BUILD_EXAMPLES=OFF
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$out"/tests/fuzz/fuzz_*; do targets+=("$(basename "$t")"); done
fi
failed=0
for t in "${targets[@]}"; do
  seeds=$root/tests/fuzz/corpus/$t
  scratch=$(mktemp -d)
  findings=$out/findings/$t
  mkdir -p "$findings"
  echo "== $t (${seconds}s)"
  if ! ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
       UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       "$out/tests/fuzz/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
       -max_len=8192 -print_final_stats=1 -artifact_prefix="$findings/" \
       "$scratch" "$seeds" 2>"$findings/log" ; then
    echo "$t: finding (see $findings)"; tail -n 40 "$findings/log"; failed=1
  else
    grep -E '^stat::number_of_executed_units' "$findings/log" | sed "s/^/$t: /"
  fi
  rm -rf "$scratch"
done
exit $failed
