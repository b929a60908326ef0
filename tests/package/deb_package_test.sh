#!/usr/bin/env bash
# usage: deb_package_test.sh CPACK BUILD_DIR VERSION
# Builds the .deb of BUILD_DIR's program, checks its control data and file list, unpacks it into
# a throw-away root and starts the unpacked program headless: it must answer /api/state from its
# packaged resources and keep its data in the XDG data folder (then in ~/.local/share without
# XDG_DATA_HOME), never beside the resources.
set -euo pipefail
cpack=${1:?cpack}
build=${2:?build folder}
version=${3:?version}
work=$(mktemp -d /tmp/vellumark-deb-test.XXXXXX)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# No compression and no stripping here: the test reads the package, it does not ship it.
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" \
  -D CPACK_DEBIAN_COMPRESSION_TYPE=none -D CPACK_STRIP_FILES=OFF >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack did not build the package"; }
arch=$(dpkg --print-architecture)
deb="$work/out/vellumark_${version}_${arch}.deb"
[ -f "$deb" ] || { ls -l "$work/out" >&2; fail "no $deb"; }

# Control data.
info=$(dpkg-deb -I "$deb")
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vellumark ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
for dep in cups-client xdg-utils ca-certificates libcurl4 libssl3 libzip4 libpugixml1v5; do
  [[ ", $depends," == *", $dep"[\ ,]* ]] || fail "Depends lacks $dep: $depends"
done
[ -n "$(field Description)" ] || fail "no Description"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"

# Contents.
dpkg-deb -c "$deb" >"$work/listing"
# The names: what follows the mode, owner, size, date and time columns (names may hold blanks).
sed -E 's/^([^ ]+ +){5}//' "$work/listing" >"$work/files"
for f in ./usr/bin/vellumark ./usr/share/vellumark/static/index.html \
         ./usr/share/vellumark/static/invoice.html ./usr/share/vellumark/catalog.json \
         ./usr/share/vellumark/film_catalog.json ./usr/share/applications/vellumark.desktop \
         ./usr/share/icons/hicolor/512x512/apps/vellumark.png; do
  grep -qx -- "$f" "$work/files" || fail "the package lacks $f"
done
if grep -q '^./usr/share/vellumark/output' "$work/files"; then fail "a development data folder was packaged"; fi
if grep -qv '^./usr/' "$work/files"; then fail "files outside /usr: $(grep -v '^./usr/' "$work/files" | head -3)"; fi
mode=$(awk '$NF == "./usr/bin/vellumark" {print $1}' "$work/listing")
[ "$mode" = "-rwxr-xr-x" ] || fail "the program's mode is $mode"

# The desktop entry starts the program by name with its icon.
root="$work/root"
dpkg -x "$deb" "$root"
desktop="$root/usr/share/applications/vellumark.desktop"
grep -qx 'Exec=vellumark' "$desktop" || fail "desktop entry Exec"
grep -qx 'Icon=vellumark' "$desktop" || fail "desktop entry Icon"
grep -qx 'Type=Application' "$desktop" || fail "desktop entry Type"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Starts the unpacked program with the given extra environment, waits for /api/state, then
# stops it. Leaves the reply in $work/state.json.
run_packaged() {
  local port
  port=$(free_port)
  env -u VELLUMARK_ROOT -u VELLUMARK_DATA_DIR -u XDG_DATA_HOME HOME="$work/home" \
    VELLUMARK_PORT="$port" VELLUMARK_HEADLESS=1 "$@" "$root/usr/bin/vellumark" \
    >"$work/program.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    if curl -sf "http://127.0.0.1:$port/api/state" -o "$work/state.json" 2>/dev/null; then break; fi
    kill -0 "$pid" 2>/dev/null || { cat "$work/program.log" >&2; fail "the packaged program ended"; }
    sleep 0.2
  done
  [ -s "$work/state.json" ] || { cat "$work/program.log" >&2; fail "no /api/state reply"; }
  curl -sf "http://127.0.0.1:$port/static/index.html" -o "$work/index.html" ||
    fail "the front end is not served from the package"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  python3 - "$work/state.json" "$version" <<'PY'
import json, sys
state = json.load(open(sys.argv[1]))
assert state.get("os") == "Linux", state.get("os")
assert state.get("app_version") == sys.argv[2], state.get("app_version")
assert len(state.get("kits", [])) > 0, "no kits from the packaged catalog"
PY
}

mkdir -p "$work/home"
run_packaged XDG_DATA_HOME="$work/xdg"
[ -d "$work/xdg/Vellumark/estimates" ] || fail "no data folder at \$XDG_DATA_HOME/Vellumark"
[ -f "$work/xdg/Vellumark/.demo_seed_applied" ] || fail "the first start did not seed \$XDG_DATA_HOME/Vellumark"
[ ! -e "$root/usr/share/vellumark/output" ] || fail "data written beside the resources"
[ ! -e "$work/home/.local/share/Vellumark" ] || fail "~/.local/share used although XDG_DATA_HOME is set"

run_packaged
[ -d "$work/home/.local/share/Vellumark/estimates" ] || fail "no data folder at ~/.local/share/Vellumark"
[ ! -e "$root/usr/share/vellumark/output" ] || fail "data written beside the resources"
echo "ok: $(basename "$deb") ($(stat -c %s "$deb") bytes), $(wc -l <"$work/files") entries"
