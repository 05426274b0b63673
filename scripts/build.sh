#!/usr/bin/env bash
# Configures and builds into a folder; warnings are errors, as in CI.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: scripts/build.sh DIR [CMAKE_OPTION...]
Configures the project into DIR (RelWithDebInfo, warnings as errors) and builds
every target. Options go to cmake, e.g.
  scripts/build.sh build
  scripts/build.sh build-rel -DCMAKE_BUILD_TYPE=Release
  CXX=clang++ scripts/build.sh build-clang -DCMAKE_BUILD_TYPE=Release
  scripts/build.sh build-asan -DKALVIX_SANITIZE=address
  scripts/build.sh build-tsan -DKALVIX_SANITIZE=thread "-DKALVIX_LAYERS=link;sim;driver;formats;connection"
  scripts/build.sh build -DKALVIX_WERROR=OFF     # warnings only, while experimenting
USAGE
}

if [ $# -eq 0 ] || [ "$1" = "-h" ] || [ "$1" = "--help" ]; then
  usage
  [ $# -eq 0 ] && exit 2
  exit 0
fi
case $1 in
  -*) usage >&2; exit 2 ;;
esac

dir=$1; shift
launcher=()
# A compiler cache, where one is installed, makes rebuilds across work trees
# cheap. It cannot share the compilations that read a precompiled header (each
# folder makes its own), so with a cache the headers are not precompiled;
# without one (CI) they are.
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DKALVIX_PCH=OFF)
fi
# The options given come last, so they override these (-DCMAKE_BUILD_TYPE=Release).
cmake -S "$(dirname "$0")/.." -B "$dir" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVIX_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
