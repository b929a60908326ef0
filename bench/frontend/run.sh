#!/usr/bin/env bash
# Front-end figures: navigation to the first full draw, and the redraw of a 20-piece nest
# (the drawing alone, and a selection change through POST /api/kit until the nest is redrawn).
# Uses the vellumark of $BUILD_DIR (or build/release) and Debian's chromium through playwright-core.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${BUILD_DIR:-build/release}/src/app/vellumark
[ -x "$bin" ] || bin=${BUILD_DIR:-build/release}/vellumark
if [ ! -x "$bin" ] || [ ! -d tests/node_modules/playwright-core ] || [ ! -x /usr/bin/chromium ]; then
  echo "bench/frontend: needs $bin, tests/node_modules/playwright-core and /usr/bin/chromium; skipped"
  exit 0
fi
exec node bench/frontend/bench.mjs "$bin" "$(pwd)"
