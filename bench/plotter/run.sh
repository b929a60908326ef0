#!/usr/bin/env bash
# What the plotter status costs the routes that show it: GET /api/plotter and GET /api/state
# with 1 and with 20 queues on a private CUPS scheduler.
#  - wrk, one connection: back-to-back requests (throughput and latency percentiles);
#  - polled: single requests 1.5 s apart, as a screen that polls sees them (each one finds the
#    last shared status reading older than a second unless the monitor keeps it fresh).
# Goal: a single GET /api/state under 5 ms whatever the number of queues.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
exe="${BUILD_DIR:?}/src/app/vellumark"
[ -x "$exe" ] || { echo "bench/plotter: no program at $exe"; exit 1; }
seconds=${BENCH_SECONDS:-5}
polls=${BENCH_POLLS:-12}
tmp=$(mktemp -d /tmp/vellumark-bench-plotter.XXXXXX)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  "$root/scripts/peers/cups" stop "$tmp/peers" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

VM_CUPS_QUEUES=none "$root/scripts/peers/cups" start "$tmp/peers"
set -a
. "$tmp/peers/env"
set +a

add_queue() {
  lpadmin -p "$1" -E -v "file://$VM_CUPS_DEVICES/$1.out" -P "$VM_CUPS_PPD" 2>/dev/null
}

port=$(( 20000 + RANDOM % 30000 ))
VELLUMARK_ROOT="$root/resources" VELLUMARK_DATA_DIR="$tmp/data" VELLUMARK_PORT=$port \
  VELLUMARK_HEADLESS=1 "$exe" >"$tmp/log" 2>&1 &
pid=$!
until curl -sf -o /dev/null "http://127.0.0.1:$port/api/plotter"; do
  sleep 0.01
  kill -0 "$pid" 2>/dev/null || { echo "bench/plotter: program exited"; cat "$tmp/log"; exit 1; }
done

add_queue USB_Plotter
curl -sf -o /dev/null -H 'Content-Type: application/json' -d '{"queue": "USB_Plotter"}' \
  "http://127.0.0.1:$port/api/plotter"

# Median and slowest of single requests spaced 1.5 s apart, in ms.
polled() {
  local path=$1 times
  times=$(for _ in $(seq 1 "$polls"); do
    sleep 1.5
    curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$port$path"
  done | sort -n)
  awk -v n="$polls" '{ t[NR] = $1 * 1000 } END {
    printf "    polled every 1.5 s (%d requests): median %.2f ms, slowest %.2f ms\n",
      n, t[int((n + 1) / 2)], t[n] }' <<<"$times"
}

measure() {
  local n=$1
  for path in /api/plotter /api/state; do
    echo "-- $path, $n queue(s)"
    echo "    wrk, 1 connection, ${seconds} s:"
    wrk -t1 -c1 -d"${seconds}s" --latency "http://127.0.0.1:$port$path" \
      | grep -E "Requests/sec|^ +(50|90|99)%|Socket errors|Non-2xx" | sed 's/^ */      /'
    polled "$path"
  done
}

measure 1
for i in $(seq 2 20); do add_queue "Shop_Printer_$i"; done
measure 20
echo "goal: a single GET /api/state under 5 ms whatever the number of queues"
