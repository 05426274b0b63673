#!/usr/bin/env bash
# Makes the README's screenshots of the panel, in English and in German, on a
# 1920x1080 and a 1366x768 screen, and of the trend window, each over a
# kalvix-sim bus whose lasers run, under a private X server of that size:
#   bash scripts/screenshots.sh [BUILD_DIR [panel|small|trend|laser-on|laser-on-de]...]
# (all of them but laser-on-de unless some are named; laser-on-de, the German
# dialog in docs/laser-on-de.png, is for checking the translation by eye)
# Needs Xvfb, openbox, xdotool and ImageMagick's import (apt-get install
# imagemagick); writes docs/screenshot-en.png, docs/screenshot-de.png
# (1920x1080), docs/screenshot-1366-en.png, docs/screenshot-1366-de.png,
# docs/trend-en.png and docs/laser-on-en.png. The panel starts without a
# remembered place (a scratch HOME), so it opens as large as the screen allows.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
kalvix=$build/tools/kalvix/kalvix
sim=$build/tools/kalvix-sim/kalvix-sim
ctl=$build/tools/kalvixctl/kalvixctl
[ -x "$kalvix" ] || { echo "build $kalvix first (bash scripts/build.sh $build)" >&2; exit 1; }
command -v import >/dev/null || { echo "import is missing: apt-get install imagemagick" >&2; exit 1; }

if [ -z "${KALVIX_SCREENSHOT_DISPLAY:-}" ]; then
  [ $# -gt 0 ] && { build_arg=$1; shift; } || build_arg=build
  wanted=("$@")
  [ ${#wanted[@]} -gt 0 ] || wanted=(panel small trend laser-on)
  # One X server per screen size: the panel fits itself to the screen.
  for shot in "${wanted[@]}"; do
    case $shot in
      small) screen=1366x768x24 ;;
      *) screen=1920x1080x24 ;;
    esac
    env KALVIX_SCREENSHOT_DISPLAY=1 KALVIX_X_SCREEN=$screen bash scripts/with-x.sh \
      bash "$0" "$build_arg" "$shot"
  done
  exit 0
fi

[ $# -gt 0 ] && shift
shots=("$@")
# What the panel remembers goes to a scratch home, never the user's.
HOME=$(mktemp -d)
export HOME
trap 'rm -rf "$HOME"' EXIT

mkdir -p docs
# The panel over a kalvix-sim bus of 20 units whose first three lasers run
# (channels 1-3 at 0.8, 1.2 and 1.6 A), so the estimated power and the photo
# current show what a running laser reports.
shoot() {
  local out=$1; shift
  local simPid port
  start_sim
  for address in 1 2 3; do
    "$ctl" --port "$port" --address "$address" set LCT $((400 + 400 * address)) > /dev/null
    "$ctl" --port "$port" --address "$address" set L 1 > /dev/null
  done
  "$kalvix" --port "$port" "$@" &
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
  kill "$pid" "$simPid"
  wait "$pid" "$simPid" || true
  echo "wrote $out"
}
# Starts kalvix-sim on 20 units paced at 115200 baud; sets simPid and port.
start_sim() {
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  "$sim" --addresses 1-20 --pace 115200 > "$fifo" &
  simPid=$!
  read -r port < "$fifo"
  rm -f "$fifo"
}
# Waits for a visible window whose name matches $1 and prints its id.
find_window() {
  local window=""
  for _ in $(seq 200); do
    window=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && { echo "$window"; return 0; }
    sleep 0.1
  done
  return 1
}

# The trend window after a minute and a half of polling 20 units whose lasers
# run at currents 40 mA apart; the lasers go on just before the panel connects.
shoot_trend() {
  local out=$1
  local simPid port
  start_sim
  for address in $(seq 20); do
    "$ctl" --port "$port" --address "$address" set LCT $((1000 + 40 * address)) > /dev/null
  done
  "$ctl" --port "$port" broadcast L 1
  "$kalvix" --port "$port" &
  local pid=$!
  local window
  window=$(find_window 'Kalvix') || { kill "$pid" "$simPid"; echo "no panel window" >&2; return 1; }
  sleep 3
  xdotool windowactivate --sync "$window"
  xdotool key alt+v
  sleep 1
  xdotool key t
  local trend
  trend=$(find_window '^Trend$') || { kill "$pid" "$simPid"; echo "no trend window" >&2; return 1; }
  sleep 90
  import -window "$trend" "$out"
  kill "$pid" "$simPid"
  wait "$pid" "$simPid" || true
  echo "wrote $out"
}

# The laser-on dialog with every condition holding, taken by the window test
# that opens it: only a test can press a laser button and answer the dialog.
shoot_laser_on() {
  local out=$1
  KALVIX_LASER_ON_SCREENSHOT=$PWD/$out "$build/tests/app/kalvix_window_tests" \
    --gtest_filter=LaserOnWindow.EachFailingConditionWithholdsOnUntilItHoldsAgain > /dev/null
  echo "wrote $out"
}

shoot_laser_on_de() {
  local out=$1
  KALVIX_LASER_ON_SCREENSHOT_DE=$PWD/$out "$build/tests/app/kalvix_window_tests" \
    --gtest_filter=LaserOnWindow.ReadsInGermanAndEscapeStillSendsNothing > /dev/null
  echo "wrote $out"
}

for shot in "${shots[@]}"; do
  case $shot in
    panel) shoot docs/screenshot-en.png; shoot docs/screenshot-de.png -l de ;;
    small) shoot docs/screenshot-1366-en.png; shoot docs/screenshot-1366-de.png -l de ;;
    trend) shoot_trend docs/trend-en.png ;;
    laser-on) shoot_laser_on docs/laser-on-en.png ;;
    laser-on-de) shoot_laser_on_de docs/laser-on-de.png ;;
    *) echo "unknown screenshot '$shot' (panel, small, trend, laser-on, laser-on-de)" >&2; exit 2 ;;
  esac
done
