#!/usr/bin/env bash
# usage: scripts/tidy.sh [BUILD_DIR]
# Runs clang-tidy 14 with the checks of .clang-tidy over the layers that do
# not use the GUI toolkit (src/link, src/sim, src/driver, src/formats,
# src/write, src/host, src/mqtt, the connection's wxBase event layer in
# src/connection, the fixed-point decimal in src/controls, and the headless
# programs kalvix-sim, kalvixctl and kalvix-gateway), two files at a
# time, with the compile commands of BUILD_DIR (default: build, configured by
# scripts/build.sh). Any finding fails the run; the time it took is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: no $build/compile_commands.json; run scripts/build.sh $build first" >&2
  exit 2
fi

# Matched against the absolute paths of the compile commands.
files='/src/(link|sim|driver|formats|write|host|mqtt|connection)/[^/]+\.cpp$|/src/controls/(fixedpoint|decimaltext)\.cpp$|/tools/(kalvix-sim|kalvixctl|kalvix-gateway)/[^/]+\.cpp$'

start=$SECONDS
# clang-tidy tells on standard error how many warnings it saw and hid in
# system headers; only the findings in our own files are worth a line.
# Those lines may start with colour codes.
esc=$'\e'
noise="^($esc\\[[0-9;]*m)*([0-9]+ warnings? (and [0-9]+ errors? )?generated\\.|Suppressed [0-9]+ warnings|Use -header-filter=|Use -system-headers|clang-tidy-14 .*-p=)"
set +e
run-clang-tidy-14 -clang-tidy-binary clang-tidy-14 -p "$build" -j 2 -quiet "$files" 2>&1 | grep -vE "$noise"
status=${PIPESTATUS[0]}
set -e
echo "tidy: $(( SECONDS - start )) s on two jobs"
if [ "$status" -ne 0 ]; then
  echo "tidy: clang-tidy reported findings (above)" >&2
  exit 1
fi
echo "tidy: no findings"
