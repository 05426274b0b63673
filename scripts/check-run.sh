#!/usr/bin/env bash
# check-run.sh: runs the README's run command as a new user without a display
# meets it (bash scripts/run.sh > data.csv), and fails unless kalvixctl's first
# CSV record arrives on standard output and standard output holds nothing but
# CSV. Prints the time from the start to the first record. The build is the
# run command's own (build, warnings shown, not fatal).
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
run_pid=""
cleanup() {
  [ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start=$SECONDS
env -u DISPLAY -u WAYLAND_DISPLAY bash scripts/run.sh >"$work/out.csv" 2>"$work/err.log" &
run_pid=$!
# A header and one record. The build may take many minutes on a cold machine.
until [ "$(wc -l <"$work/out.csv")" -ge 2 ]; do
  if ! kill -0 "$run_pid" 2>/dev/null; then
    echo "check-run: the run command ended before its first record:" >&2
    tail -n 30 "$work/err.log" >&2
    exit 1
  fi
  if (( SECONDS - start > 1800 )); then
    echo "check-run: no record after 30 minutes" >&2
    exit 1
  fi
  sleep 0.2
done
echo "check-run: first record $(( SECONDS - start )) s after the start"
kill "$run_pid"
wait "$run_pid" 2>/dev/null || true
run_pid=""

# Every line a CSV record: fields separated by commas, no line of apt's,
# cmake's or the script's own.
head -n 2 "$work/out.csv" | sed 's/^/  /'
if grep -v -- ',' "$work/out.csv" | grep -q .; then
  echo "check-run: standard output holds lines that are not CSV:" >&2
  grep -v -- ',' "$work/out.csv" | head -n 5 >&2
  exit 1
fi
echo "check-run: compiler warnings shown: $(grep -c 'warning:' "$work/err.log" || true)"
