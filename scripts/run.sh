#!/usr/bin/env bash
# Builds the panel and opens it on the built-in simulator (20 units paced like
# the real bus). Without a display it says so, builds kalvixctl instead and
# polls the same simulator from the command line, one CSV line a pass on
# standard output; everything else (apt, the build) goes to standard error.
# Only the program that runs is built, and compiler warnings are shown, never
# fatal. Extra arguments are passed on.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >&2
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  bash scripts/build.sh --target kalvix build -DKALVIX_WERROR=OFF >&2
  exec build/tools/kalvix/kalvix --port sim "$@"
fi
echo "run.sh: no display (DISPLAY is not set), so the panel cannot open;" \
     "polling the built-in simulator with kalvixctl instead (Ctrl-C stops it)." >&2
bash scripts/build.sh --target kalvixctl build -DKALVIX_WERROR=OFF >&2
exec build/tools/kalvixctl/kalvixctl --port sim poll "$@"
