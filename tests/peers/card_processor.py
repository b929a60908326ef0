#!/usr/bin/python3
"""A loopback stand-in for the card processor's Checkout Sessions API (Stripe), over HTTPS.

usage: card_processor.py CERT KEY PORTFILE

POST /v1/checkout/sessions, form-encoded, with HTTP Basic authorisation (the secret key as user
name, no password), creates a session in Stripe's documented shape ({"id": "cs_test_...",
"object": "checkout.session", "url", "amount_total", ...}). An Idempotency-Key header is
honoured as Stripe does: the same key with the same parameters replays the first reply (with
"Idempotent-Replayed: true"); with other parameters it is refused with an idempotency_error.
Errors come in Stripe's error shape ({"error": {"type", "message", ...}}):

  no key or not "sk_test_..."/"sk_live_..."   401 "You did not provide an API key..."
  sk_test_declined...                         401 "Invalid API Key provided: sk_test_****XXXX"
  sk_test_echo...                             401 naming the whole key (a careless processor)
  sk_test_down...                             HTTP 500 with an empty body
  sk_test_html...                             HTTP 502 with an HTML page
  sk_test_nourl...                            200 with a session without "url"
  unit_amount over 99999999                   400 invalid_request_error on that param
  a required field missing                    400 "Missing required param: ..."

GET /c/pay/<session id> shows the hosted page of a created session. GET /__sessions?t=TAG gives
{"created": sessions made under that tag}. See peer_common.py for /__requests and /t/TAG/.
"""
import base64
import html
import json
import sys
import threading
import uuid

from peer_common import Handler, serve

REQUIRED = ["mode", "success_url", "line_items[0][price_data][currency]",
            "line_items[0][price_data][unit_amount]",
            "line_items[0][price_data][product_data][name]", "line_items[0][quantity]"]
lock = threading.Lock()
idempotent = {}  # (tag, key) -> (params, status, body)
sessions = {}    # session id -> session
created = {}     # tag -> count


def error(status, type_, message, **more):
    body = {"error": dict({"type": type_, "message": message}, **more)}
    return status, json.dumps(body), "application/json"


class CardHandler(Handler):
    def api_key(self):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Basic "):
            return ""
        try:
            user = base64.b64decode(auth[6:]).decode("utf-8")
        except ValueError:
            return ""
        return user.split(":", 1)[0]

    def route(self, method, path, query, form):
        if method == "GET" and path.startswith("/c/pay/"):
            s = sessions.get(path[len("/c/pay/"):])
            if not s:
                return 404, "<p>No such checkout.</p>", "text/html; charset=utf-8"
            name = s["line_items"][0]["price_data"]["product_data"]["name"]
            page = ("<!doctype html><meta charset=utf-8><title>Pay</title>"
                    f"<h1>{html.escape(name)}</h1><p id=amount>${s['amount_total'] / 100:.2f}</p>")
            return 200, page, "text/html; charset=utf-8"
        if method == "GET" and path == "/__sessions":
            with lock:
                return 200, json.dumps({"created": created.get(query.get("t", [""])[0], 0)}), \
                    "application/json"
        if method != "POST" or path != "/v1/checkout/sessions":
            return None
        key = self.api_key()
        if not (key.startswith("sk_test_") or key.startswith("sk_live_")):
            return error(401, "invalid_request_error",
                         "You did not provide an API key. You need to provide your API key in "
                         "the Authorization header, using Bearer auth.")
        if key.startswith("sk_test_declined"):
            return error(401, "invalid_request_error",
                         f"Invalid API Key provided: sk_test_****{key[-4:]}")
        if key.startswith("sk_test_echo"):
            return error(401, "invalid_request_error", f"Invalid API Key provided: {key}")
        if key.startswith("sk_test_down"):
            return 500, "", "application/json"
        if key.startswith("sk_test_html"):
            return 502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html"
        fields = dict(form)
        for name in REQUIRED:
            if not fields.get(name):
                return error(400, "invalid_request_error", f"Missing required param: {name}.",
                             param=name)
        try:
            amount = int(fields["line_items[0][price_data][unit_amount]"])
        except ValueError:
            return error(400, "invalid_request_error", "Invalid integer: "
                         + fields["line_items[0][price_data][unit_amount]"],
                         param="line_items[0][price_data][unit_amount]")
        if amount > 99999999 or amount < 1:
            return error(400, "invalid_request_error",
                         "This value must be less than or equal to 99999999 (it currently is "
                         f"'{amount}').", param="line_items[0][price_data][unit_amount]")
        ikey = self.headers.get("Idempotency-Key", "")
        with lock:
            if ikey and (self.tag, ikey) in idempotent:
                params, status, body = idempotent[(self.tag, ikey)]
                if params != form:
                    return error(400, "idempotency_error",
                                 "Keys for idempotent requests can only be used with the same "
                                 "parameters they were first used with. Try using a key other "
                                 f"than '{ikey}' if you meant to execute a different request.")
                return status, body, "application/json", [("Idempotent-Replayed", "true")]
            sid = "cs_test_" + uuid.uuid4().hex
            host = self.headers.get("Host", "127.0.0.1")
            session = {
                "id": sid, "object": "checkout.session", "amount_subtotal": amount,
                "amount_total": amount, "currency": fields["line_items[0][price_data][currency]"],
                "mode": fields["mode"], "status": "open", "payment_status": "unpaid",
                "success_url": fields.get("success_url"), "cancel_url": fields.get("cancel_url"),
                "customer_email": fields.get("customer_email"),
                "metadata": {k[len("metadata["):-1]: v for k, v in form
                             if k.startswith("metadata[")},
                "line_items": [{"price_data": {
                    "currency": fields["line_items[0][price_data][currency]"],
                    "unit_amount": amount,
                    "product_data": {
                        "name": fields["line_items[0][price_data][product_data][name]"]}},
                    "quantity": int(fields["line_items[0][quantity]"])}],
                "url": None if key.startswith("sk_test_nourl")
                else f"https://{host}/c/pay/{sid}",
                "livemode": key.startswith("sk_live_"),
            }
            sessions[sid] = session
            created[self.tag] = created.get(self.tag, 0) + 1
            public = {k: v for k, v in session.items() if k != "line_items"}
            body = json.dumps(public)
            if ikey:
                idempotent[(self.tag, ikey)] = (form, 200, body)
        return 200, body, "application/json"


if __name__ == "__main__":
    serve(CardHandler, sys.argv)
