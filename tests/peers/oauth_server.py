#!/usr/bin/python3
"""A loopback stand-in for Google's OAuth 2.0 endpoints, over HTTPS.

usage: oauth_server.py CERT KEY TOKENS_FILE PORTFILE

  GET  /authorize   checks the request (response_type "code", a client_id, a redirect_uri on
                    127.0.0.1, an S256 code_challenge, a state) and redirects at once, as a
                    signed-in user consenting would, to redirect_uri?code=...&state=...; a
                    client_id ending in "-deny" gets ?error=access_denied&state=... instead;
                    with the header "X-VM-Show-Redirect: 1" it answers 200 {"location"} instead
                    of redirecting, so a test can replay the callback
  POST /token       grant_type "authorization_code": the code must be unused, for the same
                    client and redirect_uri, and SHA-256(code_verifier) must equal the
                    challenge (PKCE); grant_type "refresh_token": a refresh token it issued.
                    Answers {"access_token", "expires_in", "token_type", "scope", "id_token"}
                    and, for a code, "refresh_token"; 400 {"error": "invalid_grant"} otherwise
  GET  /userinfo    {"email"} for an access token it issued (Authorization: Bearer ...)

Each access token is appended to TOKENS_FILE as {"token", "email", "expires_at", "client_id"},
where the SMTP stand-in checks XOAUTH2 logins. For tests (each uses a client_id of its own):
  POST /__config?client_id=C  JSON {"expires_in": n or null, "userinfo": false, "id_token":
                              false, "refresh_token": false} changes the answers for C
  POST /__expire?client_id=C  every access token of C expires now
  GET  /__stats?client_id=C   {"authorize", "code", "refresh", "userinfo", "bad": counts}
The port it listens on (127.0.0.1) is written to PORTFILE once it accepts connections.
"""
import base64
import hashlib
import hmac
import json
import os
import secrets
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
CODES = {}      # code -> {client_id, redirect_uri, challenge, email, used}
REFRESH = {}    # refresh token -> {client_id, email}
ACCESS = {}     # access token -> {client_id, email, expires_at}
CONFIG = {}     # client_id -> overrides
STATS = {}      # client_id -> counts
TOKENS_FILE = None


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def count(client_id, what):
    s = STATS.setdefault(client_id, {"authorize": 0, "code": 0, "refresh": 0, "userinfo": 0, "bad": 0})
    s[what] += 1


def write_tokens():
    lines = [json.dumps({"token": t, "email": a["email"], "expires_at": a["expires_at"],
                         "client_id": a["client_id"]}) for t, a in ACCESS.items()]
    tmp = TOKENS_FILE + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + ("\n" if lines else ""))
    os.replace(tmp, TOKENS_FILE)


def issue(client_id, email, with_refresh):
    cfg = CONFIG.get(client_id, {})
    expires_in = cfg.get("expires_in", 3600)
    lifetime = 3600 if expires_in is None else int(expires_in)
    access = "ya29.vm-" + secrets.token_hex(16)
    ACCESS[access] = {"client_id": client_id, "email": email, "expires_at": time.time() + lifetime}
    write_tokens()
    reply = {"access_token": access, "token_type": "Bearer", "scope": "https://mail.google.com/"}
    if expires_in is not None:
        reply["expires_in"] = expires_in
    if cfg.get("id_token", True):
        claims = b64url(json.dumps({"email": email, "aud": client_id}).encode())
        reply["id_token"] = b64url(b'{"alg":"none"}') + "." + claims + ".sig"
    if with_refresh and cfg.get("refresh_token", True):
        refresh = "1//vm-" + secrets.token_hex(16)
        REFRESH[refresh] = {"client_id": client_id, "email": email}
        reply["refresh_token"] = refresh
    return reply


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, obj, headers=None):
        body = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def query(self):
        return dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query))

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        q = self.query()
        with LOCK:
            if path == "/authorize":
                return self.authorize(q)
            if path == "/userinfo":
                auth = self.headers.get("Authorization", "")
                token = auth[7:] if auth.startswith("Bearer ") else ""
                a = ACCESS.get(token)
                if not a or a["expires_at"] < time.time():
                    return self.answer(401, {"error": "invalid_token"})
                count(a["client_id"], "userinfo")
                if not CONFIG.get(a["client_id"], {}).get("userinfo", True):
                    return self.answer(500, {"error": "backend_error"})
                return self.answer(200, {"email": a["email"], "email_verified": True})
            if path == "/__stats":
                return self.answer(200, STATS.get(q.get("client_id", ""), {}))
        self.answer(404, {"error": "not_found"})

    def authorize(self, q):
        client_id = q.get("client_id", "")
        redirect = q.get("redirect_uri", "")
        state = q.get("state", "")
        ok = (q.get("response_type") == "code" and client_id and state and
              redirect.startswith("http://127.0.0.1:") and
              q.get("code_challenge_method") == "S256" and len(q.get("code_challenge", "")) == 43 and
              q.get("scope") == "https://mail.google.com/")
        if not ok:
            count(client_id, "bad")
            return self.answer(400, {"error": "invalid_request"})
        count(client_id, "authorize")
        if client_id.endswith("-deny"):
            target = redirect + "?" + urllib.parse.urlencode({"error": "access_denied", "state": state})
        else:
            code = "4/vm-" + secrets.token_hex(12)
            CODES[code] = {"client_id": client_id, "redirect_uri": redirect, "used": False,
                           "challenge": q["code_challenge"],
                           "email": q.get("login_hint") or "owner@gmail.test"}
            target = redirect + "?" + urllib.parse.urlencode({"state": state, "code": code})
        if self.headers.get("X-VM-Show-Redirect") == "1":
            return self.answer(200, {"location": target})
        self.send_response(302)
        self.send_header("Location", target)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        q = self.query()
        body = self.read_body()
        with LOCK:
            if path == "/token":
                return self.token(dict(urllib.parse.parse_qsl(body.decode())))
            if path == "/__config":
                CONFIG[q.get("client_id", "")] = json.loads(body or b"{}")
                return self.answer(200, {"ok": True})
            if path == "/__expire":
                for a in ACCESS.values():
                    if a["client_id"] == q.get("client_id", ""):
                        a["expires_at"] = time.time() - 1
                write_tokens()
                return self.answer(200, {"ok": True})
        self.answer(404, {"error": "not_found"})

    def token(self, form):
        client_id = form.get("client_id", "")
        grant = form.get("grant_type", "")
        if grant == "authorization_code":
            c = CODES.get(form.get("code", ""))
            verifier = form.get("code_verifier", "")
            challenge = b64url(hashlib.sha256(verifier.encode()).digest())
            if (not c or c["used"] or c["client_id"] != client_id or
                    c["redirect_uri"] != form.get("redirect_uri") or
                    not hmac.compare_digest(challenge, c["challenge"])):
                count(client_id, "bad")
                return self.answer(400, {"error": "invalid_grant"})
            c["used"] = True
            count(client_id, "code")
            return self.answer(200, issue(client_id, c["email"], True))
        if grant == "refresh_token":
            r = REFRESH.get(form.get("refresh_token", ""))
            if not r or r["client_id"] != client_id:
                count(client_id, "bad")
                return self.answer(400, {"error": "invalid_grant"})
            count(client_id, "refresh")
            return self.answer(200, issue(client_id, r["email"], False))
        count(client_id, "bad")
        self.answer(400, {"error": "unsupported_grant_type"})


def main():
    global TOKENS_FILE
    cert, key, TOKENS_FILE, portfile = sys.argv[1:5]
    with LOCK:
        write_tokens()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(portfile + ".tmp", portfile)
    server.serve_forever()


if __name__ == "__main__":
    main()
