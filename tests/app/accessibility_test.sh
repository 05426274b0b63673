#!/usr/bin/env bash
# accessibility_test.sh KALVIX LANGUAGE [CHECK [PANEL_ARGUMENT...]]: what a
# screen reader reads from the panel. Starts a private D-Bus session with its
# own accessibility bus, the panel on its built-in simulator with the
# accessibility bridge on (in LANGUAGE: "en" or "de", with any further
# arguments), and asks it over AT-SPI (CHECK, by default accessibility_check.py
# beside this script). Needs an X display, dbus, at-spi2-core and
# python3-pyatspi.
set -euo pipefail
kalvix=$1
language=$2
here=$(cd "$(dirname "$0")" && pwd)

if [ "${KALVIX_A11Y_SESSION:-}" != 1 ]; then
  for tool in dbus-run-session /usr/libexec/at-spi-bus-launcher; do
    if ! command -v "$tool" >/dev/null; then
      echo "accessibility_test.sh: $tool is missing (scripts/setup.sh installs dbus and at-spi2-core)" >&2
      exit 1
    fi
  done
  if ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
    echo "accessibility_test.sh: python3-pyatspi is missing (scripts/setup.sh installs it)" >&2
    exit 1
  fi
  export KALVIX_A11Y_SESSION=1
  exec dbus-run-session -- bash "$0" "$@"
fi

check=${3:-$here/accessibility_check.py}
shift $(( $# < 3 ? $# : 3 ))

/usr/libexec/at-spi-bus-launcher --launch-immediately &
launcher=$!
arguments=(--port sim "$@")
[ "$language" = en ] || arguments+=(-l "$language")
# The bridge loads unless NO_AT_BRIDGE is set; GTK must talk X11.
env -u NO_AT_BRIDGE GDK_BACKEND=x11 "$kalvix" "${arguments[@]}" &
panel=$!
cleanup() {
  kill "$panel" 2>/dev/null || true
  wait "$panel" 2>/dev/null || true
  kill "$launcher" 2>/dev/null || true
  wait "$launcher" 2>/dev/null || true
}
trap cleanup EXIT

/usr/bin/python3 "$check" "$panel" "$language"
