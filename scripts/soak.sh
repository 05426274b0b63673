#!/usr/bin/env bash
# soak.sh MINUTES: polls a kalvix-sim of 20 paced units, with random faults at
# a low rate, through kalvixctl and, when it is built, through the panel
# kalvix under Xvfb and through kalvix-gateway publishing to a local mosquitto
# (each on a simulator of its own). Every 30 s it samples the
# resident memory and open descriptors of every process. It fails on growth
# beyond 10 % over the sample taken after the first minute, on more than 10 s
# without a record from kalvixctl, traffic from the panel or a unit's state
# from the gateway, and on a process
# that ends before its time. KALVIX_BUILD_DIR names the build (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:?usage: scripts/soak.sh MINUTES}
build=${KALVIX_BUILD_DIR:-build}
sim=$build/tools/kalvix-sim/kalvix-sim
ctl=$build/tools/kalvixctl/kalvixctl
panel=$build/tools/kalvix/kalvix
gateway=$build/tools/kalvix-gateway/kalvix-gateway
for program in "$sim" "$ctl"; do
  [ -x "$program" ] || { echo "soak.sh: $program is not built" >&2; exit 2; }
done

work=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "soak: FAILED: $*" >&2
  for log in "$work"/*.err; do
    [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; tail -n 5 "$log" >&2; }
  done
  exit 1
}

faults=(--fault '*:no-echo:rate=0.001' --fault '*:wrong-checksum:rate=0.001'
        --fault '*:garbage:rate=0.001' --fault '*:late-reply:rate=0.0005:delay=150')

# start_sim NAME [kalvix-sim options]: a simulator whose port lands in NAME.port.
start_sim() {
  local name=$1; shift
  "$sim" --addresses 1-20 --pace 115200 --seed "$RANDOM" "${faults[@]}" "$@" \
    >"$work/$name.port" 2>"$work/$name.err" &
  started+=($!)
  eval "${name}_pid=$!"
  for _ in $(seq 100); do [ -s "$work/$name.port" ] && break; sleep 0.05; done
  [ -s "$work/$name.port" ] || fail "$name did not start"
}

start_sim ctl_sim
"$ctl" --port "$(head -n 1 "$work/ctl_sim.port")" poll --interval 0.1 \
  >>"$work/records.csv" 2>"$work/ctl.err" &
ctl_pid=$!
started+=("$ctl_pid")
watched=(ctl_sim ctl)

if [ -x "$panel" ]; then
  # The panel's traffic is its record: the simulator logs every byte, and the
  # log is emptied at every check so that it stays small.
  start_sim panel_sim --log "$work/panel.traffic"
  bash scripts/with-x.sh bash -c 'echo $$ >"$1"; exec "$2" --port "$3"' soak \
    "$work/panel.pid" "$panel" "$(head -n 1 "$work/panel_sim.port")" >/dev/null 2>"$work/panel.err" &
  started+=($!)
  for _ in $(seq 200); do [ -s "$work/panel.pid" ] && break; sleep 0.05; done
  [ -s "$work/panel.pid" ] || fail "the panel did not start"
  panel_pid=$(cat "$work/panel.pid")
  started+=("$panel_pid")
  watched+=(panel_sim panel)
fi

if [ -x "$gateway" ] && command -v mosquitto_sub >/dev/null && [ -x /usr/sbin/mosquitto ]; then
  # The gateway's record is what a subscriber receives of its units' states.
  broker_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir "$work/gateway"
  {
    echo "listener $broker_port 127.0.0.1"
    echo "allow_anonymous true"
    echo "persistence false"
    [ "$(id -u)" = 0 ] && echo "user root"
  } >"$work/mosquitto.conf"
  /usr/sbin/mosquitto -c "$work/mosquitto.conf" 2>"$work/broker.err" &
  broker_pid=$!
  started+=("$broker_pid")
  for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$broker_port") 2>/dev/null && break; sleep 0.05; done
  # Appending, so that emptying the file at each check starts it again at 0.
  mosquitto_sub -V mqttv5 -p "$broker_port" -t 'kalvix/v1/soak/+/state' >>"$work/gateway.states" 2>"$work/sub.err" &
  started+=($!)
  printf '[mqtt]\nhost = 127.0.0.1\nport = %s\ngateway = soak\n' "$broker_port" >"$work/gateway/ventaro.conf"
  start_sim gateway_sim
  "$gateway" --port "$(head -n 1 "$work/gateway_sim.port")" --config "$work/gateway" \
    >/dev/null 2>"$work/gateway.err" &
  gateway_pid=$!
  started+=("$gateway_pid")
  watched+=(broker gateway_sim gateway)
fi

pid_of() { eval "echo \${${1}_pid}"; }
rss_of() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
fds_of() { ls "/proc/$1/fd" | wc -l; }
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }

declare -A base_rss base_fds peak_growth
last_record=$SECONDS
last_panel=$SECONDS
last_state=$SECONDS
states=0
records_size=0
end=$((SECONDS + minutes * 60))
next_sample=$((SECONDS + 30))
printf '%-8s %-10s %10s %5s\n' time process rss_kB fds
while ((SECONDS < end)); do
  sleep 1
  for name in "${watched[@]}"; do
    kill -0 "$(pid_of "$name")" 2>/dev/null || fail "$name ended before its time"
  done
  size=$(size_of "$work/records.csv")
  if ((size > records_size)); then records_size=$size; last_record=$SECONDS; fi
  ((SECONDS - last_record <= 10)) || fail "kalvixctl wrote no record for more than 10 s"
  if [ -n "${panel_pid:-}" ]; then
    if (($(size_of "$work/panel.traffic") > 0)); then last_panel=$SECONDS; : >"$work/panel.traffic"; fi
    ((SECONDS - last_panel <= 10)) || fail "the panel's bus was silent for more than 10 s"
  fi
  if [ -n "${gateway_pid:-}" ]; then
    if (($(size_of "$work/gateway.states") > 0)); then
      states=$((states + $(wc -l <"$work/gateway.states")))
      last_state=$SECONDS
      : >"$work/gateway.states"
    fi
    ((SECONDS - last_state <= 10)) || fail "the gateway published no unit's state for more than 10 s"
  fi
  ((SECONDS >= next_sample)) || continue
  next_sample=$((next_sample + 30))
  elapsed=$((SECONDS / 60)):$(printf '%02d' $((SECONDS % 60)))
  for name in "${watched[@]}"; do
    pid=$(pid_of "$name")
    rss=$(rss_of "$pid")
    fds=$(fds_of "$pid")
    printf '%-8s %-10s %10s %5s\n' "$elapsed" "$name" "$rss" "$fds"
    if [ -z "${base_rss[$name]:-}" ]; then
      # The first minute is warm-up: caches, the traffic log and buffers fill.
      if ((SECONDS >= 60)); then base_rss[$name]=$rss; base_fds[$name]=$fds; fi
      continue
    fi
    growth=$(((rss - base_rss[$name]) * 1000 / base_rss[$name]))
    ((growth > ${peak_growth[$name]:--1000})) && peak_growth[$name]=$growth
    ((rss * 10 <= base_rss[$name] * 11)) ||
      fail "$name grew from ${base_rss[$name]} kB to $rss kB"
    ((fds * 10 <= base_fds[$name] * 11)) ||
      fail "$name went from ${base_fds[$name]} to $fds open descriptors"
  done
done

kill -INT "$ctl_pid"
status=0
wait "$ctl_pid" || status=$?
((status == 0)) || fail "kalvixctl ended with status $status"
records=$(($(wc -l <"$work/records.csv") - 1))
for name in "${watched[@]}"; do
  [ -n "${peak_growth[$name]:-}" ] &&
    echo "soak: $name peak memory growth over the first minute: $((peak_growth[$name] / 10)).$((peak_growth[$name] % 10 < 0 ? -peak_growth[$name] % 10 : peak_growth[$name] % 10)) %"
done
echo "soak: OK after $minutes min: $records records from kalvixctl, $(grep -c . "$work/ctl.err" || true) failures reported"
[ -n "${gateway_pid:-}" ] && echo "soak: $states unit states published by the gateway"
exit 0
