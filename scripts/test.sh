#!/usr/bin/env bash
# usage: scripts/test.sh [--quick]
# The full test run (what CI runs), each step timed:
#   - the run command as a new user meets it, without a display: kalvixctl
#     built alone (warnings shown, not fatal) and its first CSV line on a
#     clean standard output;
#   - the normal build (GCC, Release, warnings as errors) and its tests;
#   - a Release build with clang that only has to compile without a warning;
#   - clang-tidy on the layers without the GUI toolkit;
#   - an AddressSanitizer + UndefinedBehaviorSanitizer build and its tests;
#   - a ThreadSanitizer build of the threaded layers and their tests;
#   - each fuzz target for 30 s, two at a time, beside a 2-minute soak.
# --quick runs the normal build's tests only. Each GUI test runs on an X
# display of its own (cmake/Tests.cmake), so they run side by side; the other
# tests share one private display.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

quick=false
case ${1:-} in
  "") ;;
  --quick) quick=true ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

bash scripts/setup.sh

# Sanitizer reports fail the run. GTK and GLib keep process-lifetime
# allocations; those are suppressed in the files named here, nothing of ours.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp"

# More tests than cores: most of a GUI test's time is spent waiting for a
# window, a pass or a simulated unit.
jobs=$(( $(nproc) * 2 ))
run_ctest() {
  local dir=$1 status=0
  bash scripts/with-x.sh ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 ||
    status=$?
  # The slowest tests, so that a run that grows shows where.
  echo "slowest tests:"
  sed -n 's/^\([^ ]*\) [0-9]* \([0-9.]*\)$/\2 \1/p' "$dir/Testing/Temporary/CTestCostData.txt" |
    sort -rn | head -n 20 | awk '{ printf "  %7.1f s  %s\n", $1, $2 }'
  return "$status"
}

# Starts a step: ends the one before with the time it took, so a run that
# grows past its budget shows where.
step_name=""
step_start=$SECONDS
step() {
  if [ -n "$step_name" ]; then
    echo "-- $step_name: $(( (SECONDS - step_start) / 60 )) min $(( (SECONDS - step_start) % 60 )) s"
  fi
  step_name=$1
  step_start=$SECONDS
  [ -n "$step_name" ] && echo "== $step_name"
  return 0
}
trap 'step ""; echo "-- total: $(( SECONDS / 60 )) min $(( SECONDS % 60 )) s"' EXIT

if ! $quick; then
  step "the run command without a display (kalvixctl on the built-in simulator)"
  bash scripts/check-run.sh
fi

step "build (GCC, Release) and its tests"
bash scripts/build.sh build-gcc
run_ctest build-gcc
if $quick; then
  exit 0
fi

# The tests ran on the GCC build; clang only has to compile every target
# without a warning (it warns where GCC does not).
step "build (clang, Release), compiling only"
bash scripts/build.sh build-clang -DCMAKE_CXX_COMPILER=clang++

step "clang-tidy (the layers without the GUI toolkit)"
bash scripts/tidy.sh build-gcc

step "AddressSanitizer + UndefinedBehaviorSanitizer"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVIX_SANITIZE=address
run_ctest build-asan

step "ThreadSanitizer"
bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVIX_SANITIZE=thread \
  "-DKALVIX_LAYERS=link;sim;driver;formats;write;host;mqtt;connection"
run_ctest build-tsan

# The soak mostly waits on its paced simulators; the fuzzers run beside it,
# below its priority, so that its programs answer on time.
step "Fuzzing (30 s per target) beside a 2-minute soak"
soak_log=$(mktemp)
KALVIX_BUILD_DIR=build-gcc bash scripts/soak.sh 2 >"$soak_log" 2>&1 &
soak_pid=$!
fuzz_status=0
nice -n 10 bash scripts/fuzz.sh --all 30 || fuzz_status=$?
soak_status=0
wait "$soak_pid" || soak_status=$?
echo "-- soak"
cat "$soak_log"
rm -f "$soak_log"
[ "$fuzz_status" -eq 0 ] && [ "$soak_status" -eq 0 ]
