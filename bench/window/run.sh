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
  # The program ends its web processes, and xvfb-run then its virtual display.
  if [ -s "$tmp/pid" ]; then
    kill -TERM "$(cat "$tmp/pid")" 2>/dev/null || true
  elif [ -n "$runner" ]; then
    kill "$runner" 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM PIPE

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
  # Proportional shares depend on whatever else maps the same libraries at the time; the pages
  # the processes hold, each counted once, do not.
  local once
  once=$(distinct_kb $(tree_pids "$pid"))
  [ -n "$once" ] && printf '  %-18s %9.1f   (each resident page counted once)\n' "all, once" "$(mb "$once")"
  return 0
}
# The resident pages of the processes, each physical page once (page frame numbers from
# /proc/PID/pagemap, which only root may read); empty when they cannot be read.
distinct_kb() {
  python3 - "$@" <<'PY' 2>/dev/null
import os, struct, sys
page = os.sysconf("SC_PAGE_SIZE")
frames = set()
for pid in sys.argv[1:]:
    try:
        with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
            for line in maps:
                lo, hi = (int(x, 16) for x in line.split()[0].split("-"))
                try:
                    pagemap.seek(lo // page * 8)
                    data = pagemap.read((hi - lo) // page * 8)
                except OSError:
                    continue
                for (entry,) in struct.iter_unpack("<Q", data):
                    if entry >> 63 and entry & ((1 << 55) - 1):
                        frames.add(entry & ((1 << 55) - 1))
    except OSError:
        pass
if frames:
    print(len(frames) * page // 1024)
PY
}
# Where each process's resident memory lies: the libraries every WebKit process maps (counted
# again in each), Mesa's GL driver with LLVM, the anonymous memory of each process (heaps,
# stacks) and the rest (other libraries, fonts, shared images). The last row counts each
# physical page once (root only, as above).
breakdown() {
  echo "$1 (RSS MB by mapping):"
  python3 - $(tree_pids "$pid") <<'PY'
import os, re, struct, sys
page = os.sysconf("SC_PAGE_SIZE")
kinds = ["webkit", "jsc", "flite", "mesa+llvm", "anon", "rest"]
def kind(name):
    if "libwebkit2gtk" in name: return "webkit"
    if "libjavascriptcoregtk" in name: return "jsc"
    if "libflite" in name: return "flite"
    if re.search(r"libLLVM|/dri/|libgallium|libGLX_mesa|libEGL_mesa|libglapi", name): return "mesa+llvm"
    if not name or name.startswith("["): return "anon"
    return "rest"
print("  %-18s" % "process" + "".join("%10s" % k for k in kinds))
once = {k: set() for k in kinds}
for pid in sys.argv[1:]:
    rss = dict.fromkeys(kinds, 0)
    try:
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
        name = ""
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                    parts = line.split(None, 5)
                    name = parts[5].strip() if len(parts) > 5 else ""
                    lo, hi = (int(x, 16) for x in parts[0].split("-"))
                    try:
                        with open(f"/proc/{pid}/pagemap", "rb") as pm:
                            pm.seek(lo // page * 8)
                            for (e,) in struct.iter_unpack("<Q", pm.read((hi - lo) // page * 8)):
                                if e >> 63 and e & ((1 << 55) - 1):
                                    once[kind(name)].add(e & ((1 << 55) - 1))
                    except OSError:
                        pass
                elif line.startswith("Rss:"):
                    rss[kind(name)] += int(line.split()[1])
    except OSError:
        continue
    print("  %-18s" % comm[:18] + "".join("%10.1f" % (rss[k] / 1024) for k in kinds))
if any(once.values()):
    print("  %-18s" % "all, once" + "".join("%10.1f" % (len(once[k]) * page / 1048576) for k in kinds))
PY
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
