#!/usr/bin/env bash
# Makes the README's screenshots of the panel connected to the built-in
# simulator, in English and in German, under a private X server:
#   bash scripts/screenshots.sh [BUILD_DIR]
# Needs Xvfb, openbox, xdotool and ImageMagick's import (apt-get install
# imagemagick); writes docs/screenshot-en.png and docs/screenshot-de.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
kalvix=$build/tools/kalvix/kalvix
[ -x "$kalvix" ] || { echo "build $kalvix first (bash scripts/build.sh $build)" >&2; exit 1; }
command -v import >/dev/null || { echo "import is missing: apt-get install imagemagick" >&2; exit 1; }

if [ -z "${KALVIX_SCREENSHOT_DISPLAY:-}" ]; then
  exec env KALVIX_SCREENSHOT_DISPLAY=1 KALVIX_X_SCREEN=1920x1600x24 bash scripts/with-x.sh bash "$0" "$@"
fi

mkdir -p docs
shoot() {
  local out=$1; shift
  "$kalvix" --port sim "$@" &
  local pid=$!
  local window=""
  # Searching races with windows that come and go (X errors); ask again.
  for _ in $(seq 200); do
    window=$(xdotool search --onlyvisible --name 'Kalvix' 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { kill "$pid"; echo "the panel's window did not appear" >&2; return 1; }
  # Connecting takes about a second and a polling pass of 20 paced units
  # 1.5 s; a busy machine takes longer. After some passes every column shows
  # the simulator's values.
  sleep 10
  xdotool getwindowgeometry "$window" | sed -n 3p
  import -window "$window" "$out"
  kill "$pid"
  wait "$pid" || true
  echo "wrote $out"
}
shoot docs/screenshot-en.png
shoot docs/screenshot-de.png -l de
