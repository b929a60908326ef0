#!/usr/bin/env bash
# The document's PDF and its delivery against a private SMTP server: starts scripts/peers/smtp,
# runs bench_mail, and stops the server.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
exe="${BUILD_DIR:?}/bench/mail/bench_mail"
[ -x "$exe" ] || { echo "bench/mail: no bench_mail at $exe"; exit 1; }
peers=$(mktemp -d /tmp/vellumark-bench-peers.XXXXXX)
cleanup() { "$root/scripts/peers/smtp" stop "$peers" >/dev/null 2>&1 || true; rm -rf "$peers"; }
trap cleanup EXIT
"$root/scripts/peers/smtp" start "$peers"
set -a; . "$peers/env"; set +a
"$exe" --benchmark_counters_tabular=true
