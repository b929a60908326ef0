#!/usr/bin/env bash
# Start-up time to the first answer, /api/state throughput and latency (wrk, 1 and 16
# connections), resident memory at idle, and /api/state latency while 200 slow clients trickle
# their headers (slow_clients.py; the goal is an answer within a second). Uses the release
# program of $BUILD_DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
exe="${BUILD_DIR:?}/src/app/vellumark"
[ -x "$exe" ] || { echo "bench/app: no program at $exe"; exit 1; }
tmp=$(mktemp -d /tmp/vellumark-bench.XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT

start_ns=$(date +%s%N)
VELLUMARK_ROOT="$root/resources" VELLUMARK_DATA_DIR="$tmp/data" VELLUMARK_PORT=$port \
  VELLUMARK_HEADLESS=1 "$exe" >"$tmp/log" 2>&1 &
pid=$!
until curl -sf -o /dev/null "http://127.0.0.1:$port/api/state"; do
  sleep 0.005
  kill -0 "$pid" 2>/dev/null || { echo "bench/app: program exited"; cat "$tmp/log"; exit 1; }
done
end_ns=$(date +%s%N)
echo "start-up to first /api/state answer: $(( (end_ns - start_ns) / 1000000 )) ms"

sleep 1
echo "resident memory at idle: $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"

for conns in 1 16; do
  threads=$(( conns < 4 ? conns : 4 ))
  echo "-- wrk /api/state, $conns connection(s), 5 s"
  wrk -t"$threads" -c"$conns" -d5s --latency "http://127.0.0.1:$port/api/state" \
    | grep -E "Requests/sec|50%|99%|Latency|requests in|Socket errors"
done
echo "resident memory after load: $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"

# Last: the slow clients hold connections until the header deadline cuts them off.
python3 "$here/slow_clients.py" "$port" 200 20
