#!/usr/bin/env bash
# with-x.sh COMMAND [ARGS...]: runs a command with a private Xvfb display and
# an openbox window manager (focus and activation need one), then tears both
# down. The command's exit status is the script's.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: scripts/with-x.sh COMMAND [ARGS...]" >&2
  exit 2
fi

display=99
while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do
  display=$((display + 1))
done

# KALVIX_X_SCREEN overrides the screen size (the screenshots need the whole window).
Xvfb ":${display}" -screen 0 "${KALVIX_X_SCREEN:-1600x1200x24}" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

export DISPLAY=":${display}" GDK_BACKEND=x11
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X${display}" ] && break
  sleep 0.05
done
openbox >/dev/null 2>&1 &
wm_pid=$!
# Focus and activation need the window manager running: wait until openbox
# has put up its own window, rather than for a fixed time.
wm_ready=false
for _ in $(seq 200); do
  if xdotool search --class openbox >/dev/null 2>&1; then
    wm_ready=true
    break
  fi
  kill -0 "$wm_pid" 2>/dev/null || break
  sleep 0.05
done
if [ "$wm_ready" != true ]; then
  echo "with-x.sh: the window manager did not start on display :${display}" >&2
  exit 1
fi

"$@"
