"""What the loopback HTTPS stand-ins share: the TLS server, quiet JSON replies and the record of
the requests each test made.

Tests that run side by side keep their calls apart with a prefix of their own: a path
/t/TAG/... is answered like the same path without the prefix, and GET /__requests?t=TAG gives
{"count": requests so far, "last": {"method", "path", "query", "headers", "form"}} of that tag
(no t: the calls without a prefix), so a test can tell whether and how a call was made.
"""
import json
import os
import re
import ssl
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TAGGED = re.compile(r"^/t/([A-Za-z0-9_.-]+)(/.*)?$")
_lock = threading.Lock()
_seen = {}  # tag -> {"count", "last"}


def record(tag, entry):
    with _lock:
        seen = _seen.setdefault(tag, {"count": 0, "last": None})
        seen["count"] += 1
        seen["last"] = entry


class Handler(BaseHTTPRequestHandler):
    """Subclasses define route(self, method, path, query, form) -> (status, body, content_type)
    or None for 404."""

    protocol_version = "HTTP/1.1"
    server_version = "standin"

    def log_message(self, fmt, *args):  # quiet: the tests read replies, not logs
        pass

    def send(self, status, body, content_type="application/json; charset=utf-8", headers=()):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self, method):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        if url.path == "/__requests":
            tag = query.get("t", [""])[0]
            with _lock:
                self.send(200, json.dumps(_seen.get(tag, {"count": 0, "last": None})))
            return
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length > 0 else b""
        form = urllib.parse.parse_qsl(raw.decode("utf-8", "replace"), keep_blank_values=True)
        tag, path = "", url.path
        m = TAGGED.match(url.path)
        if m:
            tag, path = m.group(1), m.group(2) or "/"
        self.tag = tag
        record(tag, {"method": method, "path": path, "query": url.query,
                     "headers": {k.lower(): v for k, v in self.headers.items()},
                     "form": form})
        answer = self.route(method, path, query, form)
        if answer is None:
            self.send(404, json.dumps({"error": "not found"}))
            return
        status, body, ctype, *extra = answer
        self.send(status, body, ctype, extra[0] if extra else ())

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    # The TLS handshake runs on the request's own thread, so a client that stalls or refuses
    # the certificate holds up nobody else.
    def finish_request(self, request, client_address):
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)


def serve(handler, argv):
    """argv: CERT KEY PORTFILE. Listens on 127.0.0.1, writes the port once it accepts."""
    cert, key, port_file = argv[1:4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", 0), handler, context)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()
