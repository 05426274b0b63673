#!/usr/bin/env bash
# fuzz.sh TARGET [SECONDS]: builds the libFuzzer targets with clang (ASan and
# UBSan on) into build-fuzz and runs TARGET for SECONDS (default 30), starting
# from the seeds in fuzz/corpus/TARGET. New inputs go to build-fuzz/corpus,
# crashes to build-fuzz/crashes, the whole output to build-fuzz/TARGET.log;
# the seeds in the repository stay as they are.
# fuzz.sh --list: prints the targets, one a line, as fuzz/CMakeLists.txt
# declares them (kalvix_fuzzer lines).
# fuzz.sh --all [SECONDS]: builds every target, then runs each for SECONDS, as
# many side by side as the machine has cores (each fuzzer uses one); this is
# what scripts/test.sh runs.
# Exits non-zero when a target found a crash, a leak or undefined behaviour.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=$(sed -n 's/^kalvix_fuzzer(\([A-Za-z0-9_]*\)[ )].*/\1/p' fuzz/CMakeLists.txt)
if [ "${1:-}" = "--list" ]; then
  echo "$targets"
  exit 0
fi
dir=build-fuzz

configure() {
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S fuzz -B "$dir" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=None >/dev/null
  fi
}

if [ "${1:-}" = "--all" ]; then
  seconds=${2:-30}
  configure
  cmake --build "$dir" -j "$(nproc)" >/dev/null
  # Each run prints its own figures once it ends, so the lines of two runs
  # never interleave; the first failure's status is the script's.
  status=0
  printf '%s\n' $targets |
    KALVIX_FUZZ_BUILT=1 xargs -P "$(nproc)" -I{} bash -c 'out=$(bash "$0" {} "$1" 2>&1); rc=$?; printf -- "-- %s\n%s\n" {} "$out"; exit $rc' \
      "$0" "$seconds" || status=$?
  exit "$status"
fi
target=${1:?usage: fuzz.sh TARGET [SECONDS] | fuzz.sh --list}
seconds=${2:-30}
if ! grep -qx -- "$target" <<<"$targets"; then
  echo "fuzz.sh: no target '$target'; the targets are:" $targets >&2
  exit 2
fi
# Under --all every target is built already, and two builds in one folder at
# once would race.
if [ -z "${KALVIX_FUZZ_BUILT:-}" ]; then
  configure
  cmake --build "$dir" --target "$target" -j "$(nproc)" >/dev/null
fi

mkdir -p "$dir/corpus/$target" "$dir/crashes/$target"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
log="$dir/$target.log"
status=0
"$dir/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$dir/crashes/$target/" "$dir/corpus/$target" "fuzz/corpus/$target" \
  >"$log" 2>&1 || status=$?
# The run's figures, and on a finding its report (the whole log is in $log).
grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|==[0-9]+==|SUMMARY|artifact_prefix|Test unit written)|runtime error' "$log" || true
exit "$status"
