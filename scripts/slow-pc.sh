#!/usr/bin/env bash
# slow-pc.sh: the panel on a slow PC. Runs kalvix under a CPU quota against a
# paced 20-unit kalvix-sim (static model, so the screen changes only by what
# the script does) on a private X server, and reports:
#   - the process CPU of the panel without a quota: window shown, minimised,
#     and with the Trend window open;
#   - under the quota: how long the File menu takes to open, how long a typed
#     key takes to show (in the file name of File > Record...), how old the
#     values are when shown (the panel's KALVIX_TRACE_LAG lines), and the
#     resident memory every 30 s.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: scripts/slow-pc.sh [--quota FRACTION|none] [--minutes N] [--kalvix PATH] [--sim PATH]
  --quota    the share of one core the panel gets (default 0.25; 0.1 a tenth)
  --minutes  how long the memory is watched under the quota (default 5)
  --kalvix   the panel (default build/tools/kalvix/kalvix)
  --sim      the simulator (default build/tools/kalvix-sim/kalvix-sim)
Needs root for the quota (a cgroup), xdotool, xwininfo and ImageMagick's import.
USAGE
}

root=$(cd "$(dirname "$0")/.." && pwd)
quota=0.25
minutes=5
kalvix=$root/build/tools/kalvix/kalvix
sim=$root/build/tools/kalvix-sim/kalvix-sim
while [ $# -gt 0 ]; do
  case $1 in
    --quota) quota=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    --kalvix) kalvix=$2; shift 2 ;;
    --sim) sim=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
for tool in xdotool xwininfo import; do
  command -v "$tool" >/dev/null || { echo "slow-pc.sh: $tool is missing" >&2; exit 1; }
done

# Without a display, run again under a private one with a window manager.
if [ -z "${DISPLAY:-}" ]; then
  exec bash "$root/scripts/with-x.sh" bash "$0" --quota "$quota" --minutes "$minutes" \
    --kalvix "$kalvix" --sim "$sim"
fi

work=$(mktemp -d)
sim_pid='' panel_pid='' group=''
cleanup() {
  [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  [ -n "$group" ] && rmdir "$group" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
# Clock ticks of user and system time the process used so far.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
visible_windows() { xdotool search --onlyvisible --name '' 2>/dev/null | wc -l; }
# Waits up to $2 seconds for the command $1 to succeed.
wait_until() {
  local deadline
  deadline=$(awk -v t="$(now)" -v d="$2" 'BEGIN { printf "%.3f", t + d }')
  until eval "$1"; do
    awk -v t="$(now)" -v d="$deadline" 'BEGIN { exit !(t > d) }' && return 1
    sleep 0.02
  done
}

"$sim" --addresses 1-20 --pace 115200 --static >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
wait_until '[ -s "$work/sim.out" ]' 10 || { echo "slow-pc.sh: kalvix-sim did not start" >&2; exit 1; }
port=$(head -n 1 "$work/sim.out")

KALVIX_TRACE_LAG=1 "$kalvix" --port "$port" 2>"$work/panel.err" >/dev/null &
panel_pid=$!
wait_until 'xdotool search --onlyvisible --pid "$panel_pid" >/dev/null 2>&1' 30 ||
  { echo "slow-pc.sh: the panel did not show a window" >&2; exit 1; }
window=$(xdotool search --onlyvisible --pid "$panel_pid" | head -n 1)
sleep 10  # detection and a few passes

# ---- CPU without a quota
hz=$(getconf CLK_TCK)
cpu_share() {  # the panel's CPU over $1 seconds, in % of one core
  local t0 t1
  t0=$(ticks "$panel_pid"); sleep "$1"; t1=$(ticks "$panel_pid")
  awk -v a="$t0" -v b="$t1" -v s="$1" -v hz="$hz" 'BEGIN { printf "%.1f", 100 * (b - a) / hz / s }'
}
echo "CPU of the panel, % of one core (20 s each, no quota):"
echo "  shown:     $(cpu_share 20)"
xdotool windowminimize "$window"; sleep 2
echo "  minimised: $(cpu_share 20)"
# Keys go to the focused window (a key sent to a window directly is marked
# as synthetic, and GTK ignores it).
focus_panel() { xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true; xdotool windowfocus --sync "$window" >/dev/null 2>&1 || true; }
focus_panel; sleep 2
xdotool key alt+v; sleep 1; xdotool key t
wait_until 'xdotool search --onlyvisible --name "^Trend$" >/dev/null 2>&1' 20 || echo "  (no Trend window)"
sleep 2
echo "  Trend open: $(cpu_share 20)"
trend=$(xdotool search --onlyvisible --name '^Trend$' | head -n 1 || true)
[ -n "$trend" ] && xdotool windowclose "$trend" 2>/dev/null || true
focus_panel
sleep 2

# ---- The quota: cgroup v2's cpu.max where it has a cpu controller, else v1.
period=100000
limit=$(awk -v q="$quota" -v p="$period" 'BEGIN { printf "%d", q * p }')
if [ "$quota" != none ]; then
  if [ -f /sys/fs/cgroup/cgroup.controllers ] && grep -qw cpu /sys/fs/cgroup/cgroup.controllers; then
    group=/sys/fs/cgroup/kalvix-slow-pc.$$
    mkdir "$group"
    echo "$limit $period" >"$group/cpu.max"
  elif [ -d /sys/fs/cgroup/cpu ]; then
    group=/sys/fs/cgroup/cpu/kalvix-slow-pc.$$
    mkdir "$group"
    echo "$period" >"$group/cpu.cfs_period_us"
    echo "$limit" >"$group/cpu.cfs_quota_us"
  else
    echo "slow-pc.sh: no cpu controller in /sys/fs/cgroup" >&2; exit 1
  fi
  for task in /proc/"$panel_pid"/task/*; do echo "${task##*/}" >"$group/cgroup.procs" 2>/dev/null || echo "${task##*/}" >"$group/tasks"; done
  echo "under a quota of $quota of one core ($group):"
else
  echo "without a quota:"
fi
sleep 20  # let a backlog build, if the panel builds one

# The File menu: from the key to a new window on screen.
focus_panel
before=$(visible_windows)
start=$(now)
xdotool key alt+f
if wait_until '[ "$(visible_windows)" -gt "$before" ]' 120; then
  echo "  File menu opened after $(elapsed "$start" "$(now)") s"
else
  echo "  File menu: not open after 120 s"
fi
# Re&cord... opens a file dialog whose name field has the focus.
xdotool key c
if wait_until 'xdotool search --onlyvisible --name "^Record Measurements$" >/dev/null 2>&1' 120; then
  dialog=$(xdotool search --onlyvisible --name '^Record Measurements$' | head -n 1)
  sleep 1
  shot() { import -silent -window "$dialog" rgb:- 2>/dev/null | md5sum; }
  plain=$(shot)
  start=$(now)
  xdotool key x
  if wait_until '[ "$(shot)" != "$plain" ]' 120; then
    echo "  a typed key showed after $(elapsed "$start" "$(now)") s"
  else
    echo "  a typed key: not shown after 120 s"
  fi
  xdotool key Escape
else
  echo "  the Record dialog did not open within 120 s"
fi

# Memory and the values' age over the run.
echo "  resident memory (kB) every 30 s for $minutes min:"
: >"$work/lag.mark"
lines_before=$(wc -l <"$work/panel.err")
samples=$((minutes * 2))
for i in $(seq "$samples"); do
  sleep 30
  printf '    %5s s  %s kB' "$((i * 30))" "$(rss_kb "$panel_pid")"
  lag=$(tail -n +"$((lines_before + 1))" "$work/panel.err" | awk '/^kalvix: lag/ { l = $3 } END { print l }')
  [ -n "$lag" ] && printf '  values shown %s s after they were measured' "$lag"
  echo
done
if ! grep -q '^kalvix: lag' "$work/panel.err"; then
  echo "  (this panel does not report the values' age: no KALVIX_TRACE_LAG)"
fi
