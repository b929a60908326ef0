#!/usr/bin/env bash
# The program with its window on a virtual X server: the time from the program's start to the
# main window's page shown and ready, and the memory of the whole program (its own process and
# the web view's processes) with the main window open, then with an invoice window too.
# Goal: under 150 MB resident for all of them together. Uses the program of $BUILD_DIR.
# Resident memory counts every shared library page again in each process: WebKitGTK always runs
# three (the program, its web process, its network process), each mapping libwebkit2gtk,
# JavaScriptCore and the flite voices, and the web process needs Mesa's GL driver (with LLVM
# under Xvfb) for its display. Those pages alone pass 150 MB; the proportional figure shares
# them out and is the one that shows what the program costs the machine.
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
exe="${BUILD_DIR:?}/src/app/vellumark"
[ -x "$exe" ] || { echo "bench/window: no program at $exe"; exit 1; }
command -v xvfb-run >/dev/null || { echo "bench/window: xvfb-run missing (scripts/install-deps)"; exit 0; }
if ! nm -D --undefined-only "$exe" 2>/dev/null | grep webkit_web_view >/dev/null; then
  echo "bench/window: $exe was built without the window"; exit 0
fi
tmp=$(mktemp -d /tmp/vellumark-bench-window.XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
runner=""
cleanup() {
  [ -n "$runner" ] && kill "$runner" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# The start is taken inside the virtual display, just before the program is started.
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c \
  'date +%s%N >"$1/t0"; echo $$ >"$1/pid"; exec env VELLUMARK_ROOT="$2" VELLUMARK_DATA_DIR="$1/data" VELLUMARK_PORT="$3" "$4"' \
  _ "$tmp" "$root/resources" "$port" "$exe" >"$tmp/log" 2>&1 &
runner=$!

ready=""
for _ in $(seq 1 1200); do
  if grep -q "Main window shown: page ready" "$tmp/log" 2>/dev/null; then ready=1; break; fi
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.05
done
[ -n "$ready" ] || { echo "bench/window: the page never showed"; cat "$tmp/log"; exit 1; }
now_ns=$(date +%s%N)
pid=$(cat "$tmp/pid")
echo "start to main window's page ready (program's own clock): $(grep -o 'page ready [0-9]* ms' "$tmp/log" | head -1 | grep -o '[0-9]*') ms"
echo "start to page ready seen here (includes the log poll): $(( (now_ns - $(cat "$tmp/t0")) / 1000000 )) ms"

# The program and every process below it (the web view's web and network processes).
tree_pids() {
  local p=$1
  echo "$p"
  for c in $(ps -o pid= --ppid "$p" 2>/dev/null); do tree_pids "$c"; done
}
# Resident counts each shared library once per process (the WebKit library is resident in all
# three); proportional shares it out; private is what each process alone holds. One line per
# process, then the sums.
memory() {
  local rss=0 pss=0 priv=0 n=0
  echo "$1:"
  printf '  %-18s %9s %9s %9s\n' process "RSS MB" "PSS MB" "private"
  for p in $(tree_pids "$pid"); do
    [ -r "/proc/$p/smaps_rollup" ] || continue
    read -r r s u < <(awk '/^Rss:/ {r = $2} /^Pss:/ {s = $2} /^Private_(Clean|Dirty):/ {u += $2}
      END {print r + 0, s + 0, u + 0}' "/proc/$p/smaps_rollup")
    rss=$((rss + r)); pss=$((pss + s)); priv=$((priv + u)); n=$((n + 1))
    printf '  %-18s %9.1f %9.1f %9.1f\n' "$(cat "/proc/$p/comm")" "$(mb "$r")" "$(mb "$s")" "$(mb "$u")"
  done
  printf '  %-18s %9.1f %9.1f %9.1f   (%d processes; goal: RSS under 150 MB)\n' all "$(mb "$rss")" \
    "$(mb "$pss")" "$(mb "$priv")" "$n"
}
# Where each process's resident memory lies: the libraries every WebKit process maps (counted
# again in each), Mesa's software rasterizer with LLVM, and the process's own private memory.
breakdown() {
  echo "$1 (RSS MB by mapping):"
  printf '  %-18s %8s %8s %8s %8s %8s %8s\n' process webkit jsc flite mesa+llvm anon rest
  for p in $(tree_pids "$pid"); do
    [ -r "/proc/$p/smaps" ] || continue
    awk -v name="$(cat "/proc/$p/comm")" '
      /^[0-9a-f]+-[0-9a-f]+ / {f = $6; k = "rest"
        if (f ~ /libwebkit2gtk/) k = "webkit"; else if (f ~ /libjavascriptcoregtk/) k = "jsc"
        else if (f ~ /libflite/) k = "flite"; else if (f ~ /libLLVM|dri\/|libgallium|libGLX_mesa|libEGL_mesa|libglapi/) k = "mesa"
        else if (f == "" || f ~ /^\[/) k = "anon"}
      /^Rss:/ {t[k] += $2}
      END {printf "  %-18s %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f\n", name, t["webkit"] / 1024, t["jsc"] / 1024,
        t["flite"] / 1024, t["mesa"] / 1024, t["anon"] / 1024, t["rest"] / 1024}' "/proc/$p/smaps"
  done
}
mb() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

sleep 2
memory "memory with the main window open"
breakdown "where it lies"
id=$(ls "$tmp/data/estimates" | grep -v '^index' | head -1 | sed 's/\.json$//')
if [ -n "$id" ]; then
  curl -s -o /dev/null -X POST -H 'Content-Type: application/json' \
    -d "{\"id\": \"$id\"}" "http://127.0.0.1:$port/api/window/invoice"
  for _ in $(seq 1 200); do grep -q "Invoice window shown" "$tmp/log" && break; sleep 0.05; done
  sleep 2
  memory "memory with an invoice window open too"
fi
kill -TERM "$pid"
wait "$runner" && echo "stopped by SIGTERM: exit status 0" || echo "stopped by SIGTERM: exit status $?"
