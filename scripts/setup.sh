#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, as root. Only missing
# packages are fetched, so a second run is quick.
set -euo pipefail
# Everything said here (apt, locale-gen) goes to standard error, so that a
# program started after it owns standard output (run.sh > data.csv).
exec 1>&2

PACKAGES=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev   # tests and benchmarks
  libwxgtk3.2-dev                              # windowing toolkit (wxBase for the connection layer)
  libgtk-3-dev                                 # GTK itself, for the compact padding of the entry controls
  libgmp-dev                                   # unbounded integers behind the fixed-point decimal
  gettext                                      # msgfmt for the message catalogs
  locales                                      # de_DE.UTF-8 for the locale tests
  xvfb xauth openbox xdotool                   # a real X server and window manager for GUI tests
  clang libfuzzer-14-dev                       # the fuzz targets (scripts/fuzz.sh)
  help2man dpkg-dev                            # man pages from --help; dpkg-shlibdeps for the package
  ser2net                                      # a real serial server for the tests of tcp:// and rfc2217:// ports
  libmosquitto-dev                             # the MQTT client that publishes the bus to a broker
  mosquitto mosquitto-clients                  # a real broker (and mosquitto_sub) for the publishing tests
  dbus at-spi2-core python3-pyatspi            # an accessibility bus, to read the panel as a screen reader does
  clang-tidy-14                                # clang-tidy-14 and run-clang-tidy-14 (scripts/tidy.sh)
  lintian desktop-file-utils appstream         # the Debian package's checks (tests/package)
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# German locale: the wire format and every internal parse must ignore it.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen
fi
