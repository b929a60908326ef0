#!/usr/bin/env bash
# The cut end to end against a private CUPS scheduler: starts scripts/peers/cups with no queues,
# adds one file-device cutter queue, runs bench_cut, and stops the scheduler.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
exe="${BUILD_DIR:?}/bench/invoices/bench_cut"
[ -x "$exe" ] || { echo "bench/invoices: no bench_cut at $exe"; exit 1; }
peers=$(mktemp -d /tmp/vellumark-bench-peers.XXXXXX)
cleanup() { "$root/scripts/peers/cups" stop "$peers" >/dev/null 2>&1 || true; rm -rf "$peers"; }
trap cleanup EXIT
VM_CUPS_QUEUES=none "$root/scripts/peers/cups" start "$peers"
set -a; . "$peers/env"; set +a
lpadmin -p Bench_Cutter -E -v "file://$VM_CUPS_DEVICES/Bench_Cutter.out" -P "$VM_CUPS_PPD"
VM_CUT_QUEUE=Bench_Cutter "$exe" --benchmark_counters_tabular=true
