#!/usr/bin/env bash
# usage: scripts/test.sh [--quick]
# The full test run (what CI runs): a normal build (GCC, Release) and its
# tests, a Release build with clang that only has to compile without a
# warning, clang-tidy on the layers without the GUI toolkit, an
# AddressSanitizer + UndefinedBehaviorSanitizer build, and a ThreadSanitizer
# build of the threaded layers, then each fuzz target for 30 s and a 2-minute
# soak. Each step prints the minutes it took.
# --quick runs the normal build's tests only. Every test runs under a private
# X server, since the GUI tests need one.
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

run_ctest() {
  local dir=$1
  bash scripts/with-x.sh ctest --test-dir "$dir" --output-on-failure -j 2 --timeout 600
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
trap 'step ""' EXIT

step "build (GCC, Release) and its tests"
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
run_ctest build
if $quick; then
  exit 0
fi

# The tests ran on the GCC build; clang only has to compile every target
# without a warning (it warns where GCC does not).
step "build (clang, Release), compiling only"
bash scripts/build.sh build-clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++

step "clang-tidy (the layers without the GUI toolkit)"
bash scripts/tidy.sh build

step "AddressSanitizer + UndefinedBehaviorSanitizer"
bash scripts/build.sh build-asan -DKALVIX_SANITIZE=address
run_ctest build-asan

step "ThreadSanitizer"
bash scripts/build.sh build-tsan -DKALVIX_SANITIZE=thread "-DKALVIX_LAYERS=link;sim;driver;formats;connection"
run_ctest build-tsan

step "Fuzzing (30 s per target)"
for target in $(bash scripts/fuzz.sh --list); do
  echo "-- $target"
  bash scripts/fuzz.sh "$target" 30
done

step "Soak (2 minutes)"
bash scripts/soak.sh 2
