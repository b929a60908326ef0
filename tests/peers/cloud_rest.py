#!/usr/bin/python3
"""A loopback stand-in for the maker's cloud project, over HTTPS, with its data in PostgreSQL.

usage: cloud_rest.py CERT KEY PORTFILE
environment: VM_PG_DSN (the database, schema of cloud_schema.sql), VM_CLOUD_ANON_KEY (the
publishable key every shop call must carry), VM_CLOUD_PORT (a port to bind; 0 or unset = any),
VM_CLOUD_INSERT_DELAY_MS (a pause between storing inserted rows and replying, so that a test
that kills the stand-in may lose replies of rows already stored; 0 or unset = none).

It speaks the hosted service's conventions the desk program uses:
  POST /rest/v1/<table>         insert a JSON object or array; `Prefer: return=minimal` gives 201
                                with no body, `return=representation` the rows
  GET  /rest/v1/<table>?...     filters `col=op.value` (eq, neq, gt, gte, lt, lte, like, ilike,
                                is), `select=a,b`, `order=a.asc.nullslast,b.desc`, `limit`
  POST /rest/v1/rpc/<fn>        a server function (named arguments from the JSON body)
  POST /functions/v1/project-api  the customer portal function, JSON body with `action`
  GET  /functions/v1/project-api?token=T  the customer's page; the page's form posts back
Every shop call needs `apikey` and `Authorization: Bearer` with the publishable key; the jobs
table needs a portal user's session token (table portal_sessions) as the bearer instead and
shows only that user's organization. Errors come in the service's shape ({"code", "message"}).
Values reach PostgreSQL only as query parameters; names only as checked identifiers.
"""
import html
import json
import os
import re
import ssl
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

import psycopg2
import psycopg2.extras
from psycopg2 import sql

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_common import Server  # noqa: E402

DSN = os.environ.get("VM_PG_DSN", "")
ANON = os.environ.get("VM_CLOUD_ANON_KEY", "")
INSERT_DELAY = int(os.environ.get("VM_CLOUD_INSERT_DELAY_MS") or 0) / 1000.0
NAME = re.compile(r"^[a-z_][a-z0-9_]*$")
INSERTABLE = {"shop_pattern_requests"}
READABLE = {"jobs"}
OPS = {"eq": "=", "neq": "<>", "gt": ">", "gte": ">=", "lt": "<", "lte": "<=", "like": "like",
       "ilike": "ilike"}
FUNCTION = "/functions/v1/project-api"
ACTIONS = {
    # action: (server function, [(argument, body key, kind)])
    "portal_create": ("portal_create", [("p_project", "project", "json"), ("p_shop", "shop", "json")]),
    "progress_update": ("portal_progress_update", [
        ("p_token", "portal_token", "text"), ("p_progress", "progress", "json"),
        ("p_inspection", "inspection", "json"), ("p_status", "status", "text"),
        ("p_notify", "notify_email", "bool"), ("p_email", "customer_email", "text"),
        ("p_shop", "shop", "json")]),
    "inspection_update": ("portal_inspection_update", [
        ("p_token", "portal_token", "text"), ("p_inspection", "inspection", "json"),
        ("p_progress", "progress", "json"), ("p_status", "status", "text"),
        ("p_shop", "shop", "json")]),
    "send_status_email": ("portal_send_status_email", [
        ("p_token", "portal_token", "text"), ("p_email", "customer_email", "text"),
        ("p_stage", "stage", "text"), ("p_note", "note", "text"), ("p_kind", "kind", "text"),
        ("p_shop", "shop", "json")]),
    "activity_list": ("portal_activity_list", [("p_token", "portal_token", "text")]),
    "create": ("portal_approval_create", [("p_project", "project", "json")]),
    "status": ("portal_approval_status", [("p_approval_token", "approval_token", "text")]),
}


def connect():
    conn = psycopg2.connect(DSN)
    conn.autocommit = True
    return conn


def columns_of(cur, table):
    cur.execute("select column_name from information_schema.columns "
                "where table_schema = 'public' and table_name = %s", (table,))
    return {r[0] for r in cur.fetchall()}


def error(status, code, message):
    return status, {"code": code, "message": message, "details": None, "hint": None}


def argument(kind, value):
    if kind == "json":
        return psycopg2.extras.Json(value if value is not None else {})
    if kind == "bool":
        return bool(value)
    return "" if value is None else str(value)


def call_function(cur, fn, args):
    parts = [sql.SQL("{} => %s").format(sql.Identifier(a)) for a, _ in args]
    cur.execute(sql.SQL("select {}({})::jsonb").format(sql.Identifier(fn), sql.SQL(", ").join(parts)),
                [v for _, v in args])
    return cur.fetchone()[0]


class CloudHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "cloud-standin"

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, body, ctype="application/json; charset=utf-8"):
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        if data or status != 204:
            self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def bearer(self):
        auth = self.headers.get("Authorization", "")
        return auth[7:] if auth.startswith("Bearer ") else ""

    def shop_key_ok(self):
        return bool(ANON) and self.headers.get("apikey", "") == ANON

    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def do_PATCH(self):
        self.dispatch("PATCH")

    def dispatch(self, method):
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length > 0 else b""
        self.stored_rows = False
        try:
            with connect() as conn, conn.cursor() as cur:
                answer = self.route(cur, method, url.path, url.query, raw)
            # Committed (leaving the block commits): a kill from here on loses only the reply.
            if self.stored_rows and INSERT_DELAY:
                time.sleep(INSERT_DELAY)
        except psycopg2.Error as e:
            code = e.pgcode or "XX000"
            status = 409 if code == "23505" else 400
            answer = error(status, code, (e.pgerror or str(e)).strip())
        if answer is None:
            answer = error(404, "PGRST125", "Invalid path specified in request URL")
        status, body, *ctype = answer
        self.reply(status, body, *ctype)

    def route(self, cur, method, path, query, raw):
        if path == FUNCTION:
            return self.portal_function(cur, method, query, raw)
        if not path.startswith("/rest/v1/"):
            return None
        if not self.shop_key_ok():
            return error(401, "PGRST301", "Invalid API key")
        rest = path[len("/rest/v1/"):]
        if rest.startswith("rpc/") and method == "POST":
            return self.rpc(cur, rest[4:], raw)
        if not NAME.match(rest):
            return None
        if method == "POST" and rest in INSERTABLE:
            if self.bearer() != ANON:
                return error(401, "PGRST301", "JWT invalid")
            return self.insert(cur, rest, raw)
        if method == "GET" and rest in READABLE:
            return self.select(cur, rest, query)
        return error(405, "PGRST105", "Operation not allowed on this table")

    def insert(self, cur, table, raw):
        try:
            rows = json.loads(raw.decode("utf-8"))
        except ValueError:
            return error(400, "PGRST102", "Empty or invalid json")
        rows = rows if isinstance(rows, list) else [rows]
        known = columns_of(cur, table)
        out = []
        for row in rows:
            if not isinstance(row, dict):
                return error(400, "PGRST102", "All object keys must match")
            unknown = [k for k in row if k not in known]
            if unknown:
                return error(400, "PGRST204",
                             f"Could not find the '{unknown[0]}' column of '{table}' in the schema cache")
            keys = list(row)
            values = [psycopg2.extras.Json(row[k]) if isinstance(row[k], (dict, list)) else row[k]
                      for k in keys]
            cur.execute(sql.SQL("insert into {} ({}) values ({}) returning to_jsonb({}.*)").format(
                sql.Identifier(table), sql.SQL(", ").join(map(sql.Identifier, keys)),
                sql.SQL(", ").join(sql.Placeholder() * len(keys)), sql.Identifier(table)), values)
            got = cur.fetchone()
            if got:
                out.append(got[0])
        self.stored_rows = True
        prefer = self.headers.get("Prefer", "")
        if "return=representation" in prefer:
            return 201, out
        return 201, b""

    def select(self, cur, table, query):
        token = self.bearer()
        cur.execute("select organization_id from portal_sessions where access_token = %s "
                    "and expires_at > now()", (token,))
        session = cur.fetchone()
        if not session:
            return error(401, "PGRST301", "JWT expired or invalid")
        known = columns_of(cur, table)
        where, params, cols, order, limit = [sql.SQL("organization_id = %s")], [session[0]], None, [], None
        for pair in query.split("&") if query else []:
            key, _, value = pair.partition("=")
            key, value = urllib.parse.unquote(key), urllib.parse.unquote(value)
            if key == "select":
                cols = [c for c in value.split(",") if c]
                if not all(c in known for c in cols):
                    return error(400, "42703", "column does not exist")
            elif key == "order":
                for term in value.split(","):
                    bits = term.split(".")
                    if bits[0] not in known:
                        return error(400, "42703", "column does not exist")
                    part = sql.Identifier(bits[0])
                    direction = sql.SQL(" desc" if "desc" in bits[1:] else " asc")
                    nulls = sql.SQL(" nulls last" if "nullslast" in bits[1:] else
                                    " nulls first" if "nullsfirst" in bits[1:] else "")
                    order.append(part + direction + nulls)
            elif key == "limit":
                limit = int(value)
            else:
                if key not in known:
                    return error(400, "42703", f"column {table}.{key} does not exist")
                op, _, operand = value.partition(".")
                if op == "is" and operand in ("null", "true", "false"):
                    where.append(sql.SQL("{} is " + operand).format(sql.Identifier(key)))
                elif op in OPS:
                    where.append(sql.SQL("{}::text " + OPS[op] + " %s").format(sql.Identifier(key)))
                    params.append(operand)
                else:
                    return error(400, "PGRST100", f'failed to parse filter ({value})')
        select_list = sql.SQL(", ").join(map(sql.Identifier, cols)) if cols else sql.SQL("*")
        q = sql.SQL("select coalesce(jsonb_agg(to_jsonb(t)), '[]'::jsonb) from (select {} from {} where {}{}{}) t").format(
            select_list, sql.Identifier(table), sql.SQL(" and ").join(where),
            sql.SQL(" order by ") + sql.SQL(", ").join(order) if order else sql.SQL(""),
            sql.SQL(" limit %s") if limit is not None else sql.SQL(""))
        cur.execute(q, params + ([limit] if limit is not None else []))
        return 200, cur.fetchone()[0]

    def rpc(self, cur, fn, raw):
        if not NAME.match(fn) or not fn.startswith("portal_") or self.bearer() != ANON:
            return error(404, "PGRST202", f"Could not find the function public.{fn}")
        try:
            body = json.loads(raw.decode("utf-8") or "{}")
        except ValueError:
            return error(400, "PGRST102", "Empty or invalid json")
        if not isinstance(body, dict) or not all(NAME.match(k) for k in body):
            return error(400, "PGRST102", "Arguments must be an object")
        args = [(k, psycopg2.extras.Json(v) if isinstance(v, (dict, list)) else v) for k, v in body.items()]
        return 200, call_function(cur, fn, args)

    def portal_function(self, cur, method, query, raw):
        ctype = self.headers.get("Content-Type", "")
        params = urllib.parse.parse_qs(query)
        if method == "GET":
            return self.customer_page(cur, params.get("token", [""])[0])
        if ctype.startswith("application/x-www-form-urlencoded"):
            form = dict(urllib.parse.parse_qsl(raw.decode("utf-8", "replace")))
            got = call_function(cur, "portal_customer_act", [
                ("p_token", form.get("token", "")), ("p_decision", form.get("decision", "")),
                ("p_message", form.get("message", ""))])
            if not got.get("ok"):
                return 404, "<p>This portal link is not valid.</p>", "text/html; charset=utf-8"
            return 200, "<!doctype html><meta charset=utf-8><p id=thanks>Thank you, the shop has your answer.</p>", \
                "text/html; charset=utf-8"
        if not self.shop_key_ok() or self.bearer() != ANON:
            return 401, {"ok": False, "error": "Invalid API key"}
        try:
            body = json.loads(raw.decode("utf-8"))
        except ValueError:
            return 400, {"ok": False, "error": "Body must be JSON."}
        if not isinstance(body, dict):
            return 400, {"ok": False, "error": "Body must be a JSON object."}
        action = body.get("action", "")
        if action == "resend_status":
            return 200, {"ok": True, "code": "", "resend_configured": True, "from": "updates@cloud.vellumark.test"}
        if action not in ACTIONS:
            return 400, {"ok": False, "error": f"Unknown action: {action}"}
        fn, spec = ACTIONS[action]
        got = call_function(cur, fn, [(a, argument(kind, body.get(key))) for a, key, kind in spec])
        base = f"https://{self.headers.get('Host', '127.0.0.1')}{FUNCTION}?token="
        if got.get("ok") and got.get("portal_token"):
            got["portal_url"] = base + urllib.parse.quote(got["portal_token"], safe="")
        if got.get("ok") and got.get("approval_token"):
            got["approval_url"] = base + urllib.parse.quote(got["approval_token"], safe="")
        return (200 if got.get("ok") else 404), got

    def customer_page(self, cur, token):
        cur.execute("select portal_customer_view(%s)", (token,))
        view = cur.fetchone()[0]
        if not token or not view:
            return 404, "<!doctype html><meta charset=utf-8><p>This portal link is not valid.</p>", \
                "text/html; charset=utf-8"
        snap, shop = view.get("snapshot") or {}, view.get("shop") or {}
        progress = snap.get("progress") or {}
        inspection = snap.get("inspection") or {}
        e = lambda v: html.escape(str(v if v is not None else ""))  # noqa: E731
        page = ("<!doctype html><meta charset=utf-8><title>Your project</title>"
                f"<h1 id=shop>{e(shop.get('shop_name') or snap.get('shop_name'))}</h1>"
                f"<p id=stage>{e(progress.get('stage'))}</p><p id=percent>{e(progress.get('percent'))}%</p>"
                f"<p id=note>{e(progress.get('note'))}</p><p id=inspection>{e(inspection.get('status'))}</p>"
                f"<p id=status>{e(view.get('status'))}</p>"
                f"<form method=post action='{FUNCTION}'><input type=hidden name=token value='{e(token)}'>"
                "<textarea name=message></textarea>"
                "<button name=decision value=approve id=approve>Approve</button>"
                "<button name=decision value=decline id=decline>Decline</button></form>")
        return 200, page, "text/html; charset=utf-8"


def main(argv):
    cert, key, port_file = argv[1:4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    Server.allow_reuse_address = True
    server = Server(("127.0.0.1", int(os.environ.get("VM_CLOUD_PORT") or 0)), CloudHandler, context)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main(sys.argv)
