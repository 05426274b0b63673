#!/usr/bin/env bash
# package_test.sh CPACK BUILD_DIR VERSION: makes the Debian package of the
# build, checks its file list and its dependencies, has lintian,
# desktop-file-validate and appstreamcli check it, unpacks it into a scratch
# root and runs the unpacked programs: --help, a detection on the built-in
# simulator, and the panel in German (its catalog found beside it).
set -euo pipefail
cpack=$1
build=$2
version=$3

scratch=$(mktemp -d)
panel=
cleanup() {
  [ -n "$panel" ] && kill "$panel" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=("$scratch"/out/kalvix_"$version"_*.deb)
[ -f "${deb[0]}" ] || fail "no kalvix_${version}_*.deb in $(ls "$scratch/out")"

# The file list: the four programs, their man pages, the gateway's systemd
# unit, the catalog, the desktop entry, its icon and AppStream metadata, and the copyright and changelog that
# Debian wants in the doc folder; nothing of the tests or benchmarks.
dpkg-deb --contents "${deb[0]}" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$scratch/files"
expected=(
  /lib/systemd/system/kalvix-gateway@.service
  /usr/bin/kalvix
  /usr/bin/kalvix-gateway
  /usr/bin/kalvix-sim
  /usr/bin/kalvixctl
  /usr/share/applications/kalvix.desktop
  /usr/share/doc/kalvix/changelog.gz
  /usr/share/doc/kalvix/copyright
  /usr/share/kalvix/locale/de/LC_MESSAGES/kalvixui.mo
  /usr/share/man/man1/kalvix-gateway.1.gz
  /usr/share/man/man1/kalvix-sim.1.gz
  /usr/share/man/man1/kalvix.1.gz
  /usr/share/man/man1/kalvixctl.1.gz
  /usr/share/metainfo/org.kalvix.Control.metainfo.xml
  /usr/share/pixmaps/kalvix.png
)
printf '%s\n' "${expected[@]}" | sort >"$scratch/expected"
diff -u "$scratch/expected" "$scratch/files" || fail "the package's files differ from the list above"

# Dependencies come from the shared libraries the programs link.
depends=$(dpkg-deb --field "${deb[0]}" Depends)
for library in libc6 libwxgtk3.2-1 libwxbase3.2-1 libgtk-3-0 libgmp10; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

dpkg -x "${deb[0]}" "$scratch/root"
bin=$scratch/root/usr/bin

# Debian's own checks: lintian passes with no error and no warning (a tag we
# keep is overridden in the package, with its reason), and the desktop entry
# and the AppStream metadata are valid (the latter checked offline).
for checker in lintian desktop-file-validate appstreamcli; do
  command -v "$checker" >/dev/null || fail "$checker is missing (bash scripts/setup.sh installs it)"
done
lintian --fail-on error,warning --tag-display-limit 0 "${deb[0]}" >"$scratch/lintian" 2>&1 ||
  { cat "$scratch/lintian" >&2; fail "lintian found errors or warnings"; }
# desktop-file-validate ends with 0 on a mere warning: any line fails here.
desktop_report=$(desktop-file-validate "$scratch/root/usr/share/applications/kalvix.desktop" 2>&1) &&
  [ -z "$desktop_report" ] || fail "desktop-file-validate on kalvix.desktop: $desktop_report"
appstreamcli validate --no-net "$scratch/root/usr/share/metainfo/org.kalvix.Control.metainfo.xml" ||
  fail "appstreamcli refused the AppStream metadata"

"$bin/kalvix" --help >"$scratch/help" || fail "kalvix --help failed"
grep -q -- '--port' "$scratch/help" || fail "kalvix --help does not list --port"
for tool in kalvix kalvixctl kalvix-sim kalvix-gateway; do
  zcat "$scratch/root/usr/share/man/man1/$tool.1.gz" | grep -q '^\.SH DESCRIPTION' ||
    fail "the man page of $tool has no DESCRIPTION"
done

detected=$(cd "$scratch" && timeout 60 "$bin/kalvixctl" --port sim detect --addresses 3)
[ "$detected" = 3 ] || fail "kalvixctl --port sim detect --addresses 3 printed '$detected'"

# The unpacked panel finds its German catalog beside its bin folder: its
# window carries the German title.
if [ -n "${DISPLAY:-}" ]; then
  (cd "$scratch" && exec "$bin/kalvix" --lang de) &
  panel=$!
  timeout 30 xdotool search --sync --name '^Kalvix Bedienoberfläche$' >/dev/null ||
    fail "no window titled 'Kalvix Bedienoberfläche' appeared"
else
  echo "no X display: the German window title was not checked" >&2
fi
echo "package ${deb[0]##*/}: files, dependencies and the unpacked programs are right"
