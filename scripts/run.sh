#!/usr/bin/env bash
# Builds the project and runs the most complete user-facing program. Without
# hardware it talks to the built-in simulator. Extra arguments are passed on.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
if [ -x build/tools/kalvixctl/kalvixctl ]; then
  exec build/tools/kalvixctl/kalvixctl --port sim poll "$@"
else
  exec build/tools/kalvix-sim/kalvix-sim "$@"
fi
