#!/usr/bin/env bash
# Runs a command with a private Xvfb display and an openbox window manager
# (focus and activation need one), then tears both down.
set -euo pipefail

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
sleep 0.5

"$@"
