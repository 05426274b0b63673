#!/usr/bin/env bash
# with-x.sh [--own-pts] COMMAND [ARGS...]: runs a command with a private Xvfb
# display and an openbox window manager (focus and activation need one), then
# tears both down. The command's exit status is the script's.
# --own-pts (the GUI tests, which run side by side): where it may mount them
# (as root, as CI runs), the command also gets pseudo-terminals of its own, so
# a panel that reconnects to its vanished simulator's port by name never
# reaches the simulator of the test beside it that was given the same
# /dev/pts number. Without it, or where mounting is not allowed, the command
# sees the system's own, as a simulator started outside needs.
set -euo pipefail
usage() {
  echo "usage: scripts/with-x.sh [--own-pts] COMMAND [ARGS...]" >&2
  exit 2
}
[ $# -gt 0 ] || usage
if [ "$1" = "--own-pts" ]; then
  shift
  [ $# -gt 0 ] || usage
  if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
    exec unshare --mount --propagation private bash -c '
      if mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts /dev/pts 2>/dev/null; then
        mount --bind /dev/pts/ptmx /dev/ptmx 2>/dev/null || umount /dev/pts
      fi
      exec bash "$0" "$@"' "$0" "$@"
  fi
fi

# KALVIX_X_SCREEN overrides the screen size (the screenshots need the whole
# window). Xvfb picks a free display itself and writes its number, so two runs
# side by side never share a display.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 "${KALVIX_X_SCREEN:-1600x1200x24}" -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -f "$display_file"
}
trap cleanup EXIT

for _ in $(seq 200); do
  [ -s "$display_file" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
display=$(head -n 1 "$display_file")
if [ -z "$display" ]; then
  echo "with-x.sh: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":${display}" GDK_BACKEND=x11
# Xvfb names its display a moment before every client gets through (seen
# with many servers starting side by side): wait until one does.
for _ in $(seq 200); do
  timeout 2 xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.05
done
# Focus and activation need the window manager running: wait until openbox
# has put up its own window, rather than for a fixed time. An openbox that
# could not open the display after all is started again. Each question to the
# server has a time-out: one asked while openbox takes over the screen has
# been seen to wait for ever.
wm_ready=false
for _ in 1 2 3; do
  openbox >/dev/null 2>&1 &
  wm_pid=$!
  for _ in $(seq 200); do
    if timeout 2 xdotool search --class openbox >/dev/null 2>&1; then
      wm_ready=true
      break
    fi
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.05
  done
  "$wm_ready" && break
done
if [ "$wm_ready" != true ]; then
  echo "with-x.sh: the window manager did not start on display :${display}" >&2
  exit 1
fi

"$@"
