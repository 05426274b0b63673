#!/usr/bin/env bash
# Configures and builds into a folder, the same way on every machine: Release,
# the toolkit's and GoogleTest's headers precompiled, warnings as errors. No
# setting depends on what a machine happens to have installed.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: scripts/build.sh [--target NAME]... DIR [CMAKE_OPTION...]
Configures the project into DIR (Release, warnings as errors) and builds every
target, or only the ones named with --target. Options go to cmake, e.g.
  scripts/build.sh build-gcc
  CXX=clang++ scripts/build.sh build-clang
  scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVIX_SANITIZE=address
  scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVIX_SANITIZE=thread "-DKALVIX_LAYERS=link;sim;driver;formats;write;host;mqtt;connection"
  scripts/build.sh build -DKALVIX_WERROR=OFF     # warnings only (the run command)
USAGE
}

targets=()
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    --target) [ $# -ge 2 ] || { usage >&2; exit 2; }; targets+=(--target "$2"); shift 2 ;;
    -*) usage >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  usage >&2
  exit 2
fi

dir=$1; shift
# The options given come last, so they override these (-DCMAKE_BUILD_TYPE=RelWithDebInfo).
cmake -S "$(dirname "$0")/.." -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKALVIX_PCH=ON \
  -DKALVIX_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
