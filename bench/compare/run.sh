#!/usr/bin/env bash
# The table of the shop's waiting points side by side with a bare cpp-httplib server
# (bare_server.cpp), three rounds (BENCH_ROUNDS), wrk runs of BENCH_SECONDS (3) seconds: each
# figure per round, its median, its ratio to the bare server and its goal. Uses the release
# program and bare_server of $BUILD_DIR; needs wrk and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
exe="${BUILD_DIR:?}/src/app/vellumark"
bare="${BUILD_DIR:?}/bench/compare/bare_server"
[ -x "$exe" ] || { echo "bench/compare: no program at $exe"; exit 1; }
[ -x "$bare" ] || { echo "bench/compare: no bare server at $bare"; exit 1; }
command -v wrk >/dev/null || { echo "bench/compare: wrk is missing (scripts/install-deps)"; exit 1; }
exec python3 "$here/compare.py" "$exe" "$bare" "$root"
