#!/usr/bin/python3
"""A loopback stand-in for NHTSA's vPIC VIN decoder, over HTTPS.

usage: vin_decoder.py CERT KEY PORTFILE

Serves GET /api/vehicles/DecodeVinValues/<VIN>?format=json[&modelyear=YYYY] in vPIC's
documented flat shape ({"Count", "Message", "SearchCriteria", "Results": [{...}]}) for the
VINs in VEHICLES below, and, for the tests of failures:

  SLWSLWSLWSLWSLW17  answers a clean decode, but only after SLOW_SECONDS
  ERRERRERRERRERR50  HTTP 500 with an HTML page
  TXTTXTTXTTXTTXT20  HTTP 200 with a body that is not JSON
  any other VIN      vPIC's "no detailed data" answer (empty make and model)

Tests that run side by side keep their calls apart with a prefix of their own: a base address
https://127.0.0.1:PORT/t/TAG/api/vehicles/ serves the same answers, and GET /__requests?t=TAG
gives {"count": decode requests so far, "last": {"path", "query", "user_agent"}} of that tag
(no t: the calls without a prefix), so a test can tell whether a call was made. The port it
listens on (127.0.0.1) is written to PORTFILE once it accepts connections.
"""
import json
import os
import re
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SLOW_SECONDS = 20
MESSAGE = ("Results returned successfully. NOTE: Any missing decoded values should be "
           "interpreted as NHTSA does not have data on the specific variable. Missing value "
           "should NOT be interpreted as an indication that a feature or technology is "
           "unavailable for a vehicle.")

# The variables a decode fills; every other vPIC variable comes back as "".
VEHICLES = {
    "1FTFW1E50MFA12345": {
        "ModelYear": "2021", "Make": "FORD", "Model": "F-150", "Trim": "XLT",
        "BodyClass": "Pickup", "VehicleType": "TRUCK",
        "Manufacturer": "FORD MOTOR COMPANY, USA", "PlantCountry": "UNITED STATES (USA)",
        "DriveType": "4WD/4-Wheel Drive/4x4", "Doors": "4", "FuelTypePrimary": "Gasoline",
        "ErrorCode": "0", "ErrorText": "0 - VIN decoded clean. Check Digit (9th position) is correct",
    },
    "5YJ3E1EA7KF317000": {
        "ModelYear": "2019", "Make": "TESLA", "Model": "Model 3", "Trim": "Long Range",
        "BodyClass": "Sedan/Saloon", "VehicleType": "PASSENGER CAR",
        "Manufacturer": "TESLA, INC.", "PlantCountry": "UNITED STATES (USA)",
        "FuelTypePrimary": "Electric", "Doors": "4",
        "ErrorCode": "0", "ErrorText": "0 - VIN decoded clean. Check Digit (9th position) is correct",
    },
    # A European VIN: its 9th position is no check digit and its 10th no model year, so vPIC
    # warns and leaves the year to the caller's modelyear.
    "WVWZZZ1JZXW000001": {
        "ModelYear": "", "Make": "VOLKSWAGEN", "Model": "Golf", "Trim": "",
        "BodyClass": "Hatchback/Liftback/Notchback", "VehicleType": "PASSENGER CAR",
        "Manufacturer": "VOLKSWAGEN AG", "PlantCountry": "GERMANY",
        "ErrorCode": "1,11",
        "ErrorText": ("1 - Check Digit (9th position) does not calculate properly; 11 - Incorrect "
                      "Model Year - Position 10 does not match valid model year codes (I, O, Q, "
                      "U, Z, 0). Decoded data may not be accurate."),
    },
    # A decode without a model and without an error text.
    "1HGCM82633A004352": {
        "ModelYear": "2003", "Make": "HONDA", "Model": "", "ErrorCode": "", "ErrorText": "",
    },
    "SLWSLWSLWSLWSLW17": {
        "ModelYear": "2020", "Make": "TOYOTA", "Model": "Tacoma", "ErrorCode": "0",
        "ErrorText": "0 - VIN decoded clean. Check Digit (9th position) is correct",
    },
}
SLOW_VIN = "SLWSLWSLWSLWSLW17"
ERROR_VIN = "ERRERRERRERRERR50"
TEXT_VIN = "TXTTXTTXTTXTTXT20"
NO_DATA = {"ErrorCode": "8", "ErrorText": "8 - No detailed data available currently"}
VARIABLES = ["ABS", "AdditionalErrorText", "BodyClass", "DisplacementL", "Doors", "DriveType",
             "EngineCylinders", "ErrorCode", "ErrorText", "FuelTypePrimary", "Make", "MakeID",
             "Manufacturer", "ManufacturerId", "Model", "ModelID", "ModelYear", "PlantCity",
             "PlantCountry", "Series", "SuggestedVIN", "Trim", "VIN", "VehicleType"]

DECODE_PATH = re.compile(r"^(?:/t/([A-Za-z0-9_.-]+))?/api/vehicles/DecodeVinValues/([^/]*)$")
lock = threading.Lock()
requests = {}  # tag -> {"count", "last"}


def decode(vin, modelyear):
    row = {name: "" for name in VARIABLES}
    row.update(VEHICLES.get(vin, NO_DATA))
    row["VIN"] = vin
    return {"Count": len(row), "Message": MESSAGE,
            "SearchCriteria": f"VIN(s): {vin}" + (f" | Model Year: {modelyear}" if modelyear else ""),
            "Results": [row]}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # quiet: the tests read replies, not logs
        pass

    def send(self, status, body, content_type):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/__requests":
            tag = query.get("t", [""])[0]
            with lock:
                seen = requests.get(tag, {"count": 0, "last": None})
                self.send(200, json.dumps(seen), "application/json")
            return
        match = DECODE_PATH.match(url.path)
        if not match:
            self.send(404, json.dumps({"Message": "Not found"}), "application/json")
            return
        tag = match.group(1) or ""
        vin = urllib.parse.unquote(match.group(2))
        with lock:
            seen = requests.setdefault(tag, {"count": 0, "last": None})
            seen["count"] += 1
            seen["last"] = {"path": url.path[len(f"/t/{tag}"):] if tag else url.path,
                            "query": url.query, "user_agent": self.headers.get("User-Agent", "")}
        if vin == ERROR_VIN:
            self.send(500, "<html><body>Internal Server Error</body></html>", "text/html")
            return
        if vin == TEXT_VIN:
            self.send(200, "Service Unavailable. Try again later.", "text/plain")
            return
        if vin == SLOW_VIN:
            time.sleep(SLOW_SECONDS)
        modelyear = query.get("modelyear", [""])[0]
        self.send(200, json.dumps(decode(vin, modelyear)), "application/json; charset=utf-8")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, context):
        super().__init__(address, Handler)
        self.context = context

    # The TLS handshake runs on the request's own thread, so a client that stalls or refuses
    # the certificate holds up nobody else.
    def finish_request(self, request, client_address):
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)


def main():
    cert, key, port_file = sys.argv[1:4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", 0), context)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
