#!/usr/bin/env python3
"""A loopback stand-in for the maker's pattern feed: a small HTTPS static file server.

usage: feed_server.py CERT KEY PORT_FILE SITE_DIR

Builds the feed's files in SITE_DIR (manifests, catalogs, kit SVGs and zips, hostile zips among
them), then serves SITE_DIR on 127.0.0.1 and an ephemeral port, written to PORT_FILE once it
listens. In every .json file the text {BASE} is replaced by the server's own address and
{OTHER_HOST} by the same server reached as "localhost" (a download on another host).

Special paths:
  /slow/<path>   the file in small pieces over about three seconds (a slow server)
  /cut/<path>    announces the whole length, sends half the file and closes (a broken transfer)
  /html/<path>   an HTML page whatever is asked (a host that answers with a page)
"""
import hashlib
import http.server
import io
import json
import os
import ssl
import sys
import time
import zipfile

MANIFESTS = {
    # A full feed: kit files, a JSON catalog and a film catalog.
    "feed-a/latest.json": {
        "catalog_version": "2025.07.01",
        "kits_url": "{BASE}/zips/kits-a.zip",
        "catalog_url": "{BASE}/feed-a/catalog.json",
        "film_catalog_url": "{BASE}/feed-a/film_catalog.json",
        "kit_count": 3,
        "pattern_notes": "Three published kits.",
    },
    # The next publication: a catalog zip (catalog.json and kit files); feed-f150-2023 is gone.
    "feed-b/latest.json": {
        "catalog_version": "2025.08.01",
        "catalog_url": "{BASE}/zips/catalog-b.zip",
        "kit_count": 3,
    },
    # Every older field name in place of the newer one.
    "feed-fallbacks/latest.json": {
        "patterns_version": "2025.09.01",
        "catalog_url": "{BASE}/feed-a/catalog.json",
        "version": "0.99.1",
        "release_notes": "Program notes (release_notes).",
        "patterns_notes": "Pattern notes (patterns_notes).",
        "whats_new_and_improved": "New things (whats_new_and_improved).",
        "coming": "Coming things (coming).",
        "added_kits": 4,
        "installer_url": {"url": "https://127.0.0.1:9/Vellumark-0.99.1.pkg"},
    },
    # A stamp equal to the shop's, but more kits than the shop has.
    "feed-recount/latest.json": {
        "catalog_version": "2024.05.01",
        "catalog_url": "{BASE}/feed-a/catalog.json",
        "kit_count": 40,
    },
    # version.json holds only the program; the same folder's latest.json holds the patterns.
    "feed-split/version.json": {"app_version": "0.10.72"},
    "feed-split/latest.json": {
        "catalog_version": "2025.07.01",
        "catalog_url": "{BASE}/feed-a/catalog.json",
    },
    # Hostile or broken downloads; every one must leave the shop's files as they were.
    "feed-traversal/latest.json": {"catalog_version": "2030.01.01", "kits_url": "{BASE}/zips/traversal.zip"},
    "feed-backslash/latest.json": {"catalog_version": "2030.01.01", "kits_url": "{BASE}/zips/backslash.zip"},
    "feed-absolute/latest.json": {"catalog_version": "2030.01.01", "kits_url": "{BASE}/zips/absolute.zip"},
    "feed-link/latest.json": {"catalog_version": "2030.01.01", "kits_url": "{BASE}/zips/link.zip"},
    "feed-outside/latest.json": {"catalog_version": "2030.01.01", "kits_url": "{BASE}/zips/outside.zip"},
    "feed-bomb/latest.json": {"catalog_version": "2030.01.01", "kits_url": "{BASE}/zips/bomb.zip"},
    "feed-many/latest.json": {"catalog_version": "2030.01.01", "kits_url": "{BASE}/zips/many.zip"},
    "feed-truncated/latest.json": {"catalog_version": "2030.01.01", "kits_url": "{BASE}/zips/truncated.zip"},
    "feed-html/latest.json": {"catalog_version": "2030.01.01", "kits_url": "{BASE}/html/zips/kits-a.zip"},
    # The kit files arrive; then the catalog transfer breaks halfway.
    "feed-halfway/latest.json": {
        "catalog_version": "2030.01.01",
        "kits_url": "{BASE}/zips/kits-a.zip",
        "catalog_url": "{BASE}/cut/feed-a/catalog.json",
        "film_catalog_url": "{BASE}/feed-a/film_catalog.json",
    },
    # The kit files and the film catalog arrive; the catalog is missing on the host.
    "feed-late-404/latest.json": {
        "catalog_version": "2030.01.01",
        "kits_url": "{BASE}/zips/kits-a.zip",
        "film_catalog_url": "{BASE}/feed-a/film_catalog.json",
        "catalog_url": "{BASE}/feed-a/no-such-catalog.json",
    },
    # The kit files come slowly.
    "feed-slow/latest.json": {
        "catalog_version": "2025.07.01",
        "kits_url": "{BASE}/slow/zips/kits-a.zip",
        "catalog_url": "{BASE}/feed-a/catalog.json",
        "kit_count": 3,
    },
}


# The program's own updates (version.json manifests) and the package they name. The package
# bytes are made here, and each manifest carries the checksum it means to publish.
APP_PACKAGE = b"!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n" + bytes(range(256)) * 64
APP_PACKAGE_SHA = hashlib.sha256(APP_PACKAGE).hexdigest()
OTHER_SHA = hashlib.sha256(b"another package").hexdigest()
APP_PKG = "{BASE}/desk/vellumark_0.11.0_amd64.deb"
APP_MANIFESTS = {
    # A good Debian package, its checksum in the download object.
    "app-good/version.json": {
        "app_version": "0.11.0",
        "deb_url": {"url": APP_PKG, "sha256": APP_PACKAGE_SHA},
        "notes": "Faster nesting and a new invoice layout.",
    },
    # The any-system field as a text with the manifest's checksum, in capitals; the patterns
    # live in the same folder's latest.json.
    "app-text/version.json": {
        "version": "0.11.0",
        "download_url": APP_PKG,
        "sha256": APP_PACKAGE_SHA.upper(),
    },
    "app-text/latest.json": {"catalog_version": "2024.05.01", "catalog_url": "{BASE}/feed-a/catalog.json"},
    # The package arrives slowly, so its progress can be seen.
    "app-slow/version.json": {
        "app_version": "0.11.0",
        "deb_url": {"url": "{BASE}/slow/desk/vellumark_0.11.0_amd64.deb", "sha256": APP_PACKAGE_SHA},
        "notes": "Faster nesting and a new invoice layout.",
    },
    # A checksum that the package does not match.
    "app-badhash/version.json": {"app_version": "0.11.0", "deb_url": {"url": APP_PKG, "sha256": OTHER_SHA}},
    # No checksum for the picked download (the top-level one belongs to the text fields only).
    "app-nohash/version.json": {"app_version": "0.11.0", "deb_url": {"url": APP_PKG}},
    # A plain-http address.
    "app-http/version.json": {
        "app_version": "0.11.0",
        "deb_url": {"url": "http://127.0.0.1:9/desk/vellumark_0.11.0_amd64.deb", "sha256": APP_PACKAGE_SHA},
    },
    # The right package and checksum, on another host.
    "app-foreign/version.json": {
        "app_version": "0.11.0",
        "deb_url": {"url": "{OTHER_HOST}/desk/vellumark_0.11.0_amd64.deb", "sha256": APP_PACKAGE_SHA},
    },
    # The running version, padded: nothing to download.
    "app-current/version.json": {"app_version": "0.10.72.0", "deb_url": {"url": APP_PKG, "sha256": APP_PACKAGE_SHA}},
}


def svg(w, h):
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}in" height="{h}in" '
        f'viewBox="0 0 {w} {h}"><path d="M0,0 L{w},0 L{w},{h} L0,{h} Z"/></svg>'
    )


def piece(name, path):
    return {"name": name, "svg": path}


CATALOG_A = {
    "version": "2025.07.01",
    "pattern_pipeline": "legacy-local-v1",
    "kits": [
        {"id": "feed-civic-2022", "label": "2022 Honda Civic", "year": "2022", "make": "Honda",
         "model": "Civic", "pieces": [
             piece("LEFT FRONT ROLLUP", "kits/feed-civic-2022/LFR.svg"),
             piece("RIGHT FRONT ROLLUP", "kits/feed-civic-2022/RFR.svg")]},
        {"id": "feed-f150-2023", "label": "2023 Ford F-150", "year": "2023", "make": "Ford",
         "model": "F-150", "pieces": [
             piece("LEFT FRONT ROLLUP", "kits/feed-f150-2023/LFR.svg"),
             {"name": "RIGHT FRONT ROLLUP", "file": "kits/feed-f150-2023/RFR.svg"},
             piece("PASSWORDS", "/etc/passwd"),
             piece("SETTINGS", "kits/../settings.json")]},
        {"id": "shop-taken", "label": "2021 Published Taken", "pieces": [
            piece("DOOR", "kits/shop-taken/DOOR.svg")]},
    ],
}

CATALOG_B = {
    "version": "2025.08.01",
    "kits": [
        CATALOG_A["kits"][0],
        {"id": "feed-model-y-2024", "label": "2024 Tesla Model Y", "pieces": [
            piece("LEFT FRONT ROLLUP", "kits/feed-model-y-2024/LFR.svg")]},
        CATALOG_A["kits"][2],
    ],
}

FILM = {
    "version": "2025.07.01",
    "sizes": [{"id": "60x100", "width_in": 60, "length_ft": 100, "label": '60" x 100 ft'}],
    "brands": [{"name": "Feedshield", "lines": [
        {"name": "Published Ceramic", "kind": "tint", "vlts": [15, 35], "sizes": ["60x100"]}]}],
}

KIT_FILES = {
    "kits/feed-civic-2022/LFR.svg": svg(28, 18),
    "kits/feed-civic-2022/RFR.svg": svg(28, 18),
    "kits/feed-f150-2023/LFR.svg": svg(30, 20),
    "kits/feed-f150-2023/RFR.svg": svg(30, 20),
    "kits/shop-taken/DOOR.svg": svg(12, 10),
}


def zip_bytes(entries):
    """entries: (ZipInfo or name, bytes) pairs."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in entries:
            z.writestr(info, data)
    return buf.getvalue()


def link_entry(name, target):
    info = zipfile.ZipInfo(name)
    info.create_system = 3  # Unix, so the mode bits below count
    info.external_attr = (0o120777 << 16)
    return info, target


def bomb_zip(path, size):
    """One entry of `size` zero bytes: a file of a few hundred kilobytes."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo("kits/bomb/BIG.svg")
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, "w", force_zip64=True) as out:
            chunk = b"\0" * (1 << 20)
            for _ in range(size >> 20):
                out.write(chunk)


def build_site(site):
    def put(rel, data):
        path = os.path.join(site, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())

    for rel, doc in list(MANIFESTS.items()) + list(APP_MANIFESTS.items()):
        put(rel, json.dumps(doc, indent=2))
    put("desk/vellumark_0.11.0_amd64.deb", APP_PACKAGE)
    put("feed-a/catalog.json", json.dumps(CATALOG_A, indent=2))
    put("feed-a/film_catalog.json", json.dumps(FILM, indent=2))
    kits_a = zip_bytes([("kits/", b"")] + list(KIT_FILES.items()))
    put("zips/kits-a.zip", kits_a)
    put("zips/catalog-b.zip", zip_bytes([
        ("catalog.json", json.dumps(CATALOG_B, indent=2)),
        ("kits/feed-civic-2022/LFR.svg", svg(28, 18)),
        ("kits/feed-civic-2022/RFR.svg", svg(28, 18)),
        ("kits/feed-model-y-2024/LFR.svg", svg(32, 19)),
        ("kits/shop-taken/DOOR.svg", svg(12, 10)),
    ]))
    good = [("kits/feed-civic-2022/LFR.svg", svg(28, 18))]
    put("zips/traversal.zip", zip_bytes(good + [("kits/../../evil.txt", "escaped")]))
    put("zips/backslash.zip", zip_bytes(good + [("kits\\..\\..\\evil.txt", "escaped")]))
    put("zips/absolute.zip", zip_bytes(good + [("/tmp/vellumark-feed-evil.txt", "escaped")]))
    put("zips/link.zip", zip_bytes(good + [link_entry("kits/feed-civic-2022/RFR.svg", "/etc/passwd")]))
    put("zips/outside.zip", zip_bytes(good + [("settings.json", '{"update_url": "https://evil.example"}')]))
    bomb_zip(os.path.join(site, "zips/bomb.zip"), 300 << 20)
    put("zips/many.zip", zip_bytes([(f"kits/many/{i:05d}.svg", "x") for i in range(10001)]))
    put("zips/truncated.zip", kits_a[: len(kits_a) // 2])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    site = "."
    base = ""
    other = ""

    def log_message(self, fmt, *args):
        sys.stderr.write("feed: " + (fmt % args) + "\n")

    def body_of(self, rel):
        path = os.path.realpath(os.path.join(self.site, rel))
        if not path.startswith(os.path.realpath(self.site) + os.sep) or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            data = f.read()
        if path.endswith(".json"):
            data = data.replace(b"{BASE}", self.base.encode()).replace(b"{OTHER_HOST}", self.other.encode())
        return data

    def head(self, status, length, ctype="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(length))
        self.end_headers()

    def do_GET(self):
        path = self.path.split("?", 1)[0].lstrip("/")
        mode = ""
        for m in ("slow/", "cut/", "html/"):
            if path.startswith(m):
                mode, path = m[:-1], path[len(m):]
        if mode == "html":
            page = b"<!DOCTYPE html><html><body>Sign in to continue</body></html>"
            self.head(200, len(page), "text/html")
            self.wfile.write(page)
            return
        data = self.body_of(path)
        if data is None:
            msg = b"Not Found"
            self.head(404, len(msg), "text/plain")
            self.wfile.write(msg)
            return
        ctype = ("application/json" if path.endswith(".json")
                 else "application/vnd.debian.binary-package" if path.endswith(".deb")
                 else "application/zip")
        self.head(200, len(data), ctype)
        if mode == "cut":
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if mode == "slow":
            pieces = 30
            step = max(1, len(data) // pieces)
            for i in range(0, len(data), step):
                self.wfile.write(data[i:i + step])
                self.wfile.flush()
                time.sleep(3.0 / pieces)
            return
        self.wfile.write(data)


def main():
    cert, key, port_file, site = sys.argv[1:5]
    os.makedirs(site, exist_ok=True)
    build_site(site)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    Handler.site = site
    Handler.base = f"https://127.0.0.1:{port}"
    Handler.other = f"https://localhost:{port}"
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
