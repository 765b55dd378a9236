#!/usr/bin/env bash
# Builds the iCalendar fuzz targets with clang and runs each for a while.
#
#   fuzz/run.sh [SECONDS]      (default 300 per target)
#
# Corpora grow in build-fuzz/corpus/<target>; inputs that crash are written
# to build-fuzz/artifacts. Keep a crashing input as a regression fixture in
# tests/data/ical/regress/ (IcsCli.RegressionInputsNeverCrash imports each).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-300}"
cxx="${CXX:-$(command -v clang++-19 || command -v clang++)}"
cc="${CC:-$(command -v clang-19 || command -v clang)}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLOR_BUILD_TESTS=OFF -DPELLOR_FUZZ=ON \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" --target fuzz_ics_document fuzz_ics_values
mkdir -p "$build/artifacts" "$build/corpus/fuzz_ics_document" "$build/corpus/fuzz_ics_values"
seeds=("$root/tests/data/ical")
for target in fuzz_ics_document fuzz_ics_values; do
  extra=()
  [ "$target" = fuzz_ics_document ] && extra=(-dict="$root/fuzz/ics.dict" -max_len=16384)
  echo "== $target for ${seconds}s"
  "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/" "${extra[@]}" "$build/corpus/$target" "${seeds[@]}" 2>&1 |
    grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|SUMMARY|==[0-9]+==)|artifact_prefix|Test unit written'
done
