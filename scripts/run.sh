#!/usr/bin/env bash
# Builds the project and opens the panel on the built-in simulator (20 units
# paced like the real bus). Without a display it says so and polls the same
# simulator from the command line instead. Extra arguments are passed on.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
if [ -x build/tools/kalvix/kalvix ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/tools/kalvix/kalvix --port sim "$@"
fi
if [ -x build/tools/kalvix/kalvix ]; then
  echo "run.sh: no display (DISPLAY is not set), so the panel cannot open;" \
       "polling the built-in simulator with kalvixctl instead (Ctrl-C stops it)." >&2
fi
if [ -x build/tools/kalvixctl/kalvixctl ]; then
  exec build/tools/kalvixctl/kalvixctl --port sim poll "$@"
else
  exec build/tools/kalvix-sim/kalvix-sim "$@"
fi
