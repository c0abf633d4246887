#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz, then runs each one for the given number of seconds (default 60),
# starting from its committed seed corpus under fuzz/corpus. Stops at the first
# failure and shows its report; the input that caused it is kept in build-fuzz/artifacts.
#   scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/install-deps.sh

build=build-fuzz
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CXX=clang++ cmake -S . -B "$build" -DSKELVO_FUZZ=ON -DBUILD_TESTING=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_targets

mkdir -p "$build/artifacts"
for seeds in fuzz/corpus/*/; do
  name="$(basename "$seeds")"
  target="$build/fuzz/fuzz_$name"
  work="$build/corpus/$name"  # grows as the fuzzer learns; the committed seeds stay as they are
  log="$build/fuzz_$name.log"
  mkdir -p "$work"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$name-" "$work" "$seeds" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz_$name: FAILED (full log: $log)"
    exit 1
  fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  echo "fuzz_$name: ${runs:-?} executions in ${seconds} s, no failure"
done
