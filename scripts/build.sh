#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures and builds into DIR.
set -euo pipefail
dir=$1; shift
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S "$(dirname "$0")/.." -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVIX_WERROR=$werror "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
