#!/usr/bin/env bash
# fuzz.sh TARGET [SECONDS]: builds the libFuzzer targets with clang (ASan and
# UBSan on) into build-fuzz and runs TARGET for SECONDS (default 30), starting
# from the seeds in fuzz/corpus/TARGET. New inputs go to build-fuzz/corpus,
# crashes to build-fuzz/crashes, the whole output to build-fuzz/TARGET.log;
# the seeds in the repository stay as they are.
# fuzz.sh --list: prints the targets, one a line, as fuzz/CMakeLists.txt
# declares them (kalvix_fuzzer lines); scripts/test.sh runs each of them.
# Exits non-zero when the target found a crash, a leak or undefined behaviour.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=$(sed -n 's/^kalvix_fuzzer(\([A-Za-z0-9_]*\)[ )].*/\1/p' fuzz/CMakeLists.txt)
if [ "${1:-}" = "--list" ]; then
  echo "$targets"
  exit 0
fi
target=${1:?usage: fuzz.sh TARGET [SECONDS] | fuzz.sh --list}
seconds=${2:-30}
if ! grep -qx -- "$target" <<<"$targets"; then
  echo "fuzz.sh: no target '$target'; the targets are:" $targets >&2
  exit 2
fi
dir=build-fuzz

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S fuzz -B "$dir" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=None "${launcher[@]}" >/dev/null
fi
cmake --build "$dir" --target "$target" -j 2 >/dev/null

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
