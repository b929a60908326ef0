#!/usr/bin/python3
"""A loopback stand-in for OpenStreetMap's Nominatim geocoder, over HTTPS.

usage: geocoder.py CERT KEY PORTFILE

GET /search?format=json&limit=1&q=TEXT answers a JSON list of places in Nominatim's documented
shape ([{"place_id", "licence", "lat", "lon", "display_name", ...}]), empty for unknown text;
GET /reverse?format=json&lat=..&lon=.. answers one place with its "address" object, or
{"error": "Unable to geocode"} away from the places below. The text "geofail" (or the
coordinates 1,1) answers HTTP 500. See peer_common.py for /__requests and /t/TAG/.
"""
import json
import sys

from peer_common import Handler, serve

LICENCE = "Data \u00a9 OpenStreetMap contributors, ODbL 1.0. http://osm.org/copyright"
PLACES = {
    "springfield il": ("39.7990175", "-89.6439575",
                       "Springfield, Sangamon County, Illinois, United States"),
    "springfield": ("39.7990175", "-89.6439575",
                    "Springfield, Sangamon County, Illinois, United States"),
    "90210": ("34.0901", "-118.4065",
              "Beverly Hills, Los Angeles County, California, 90210, United States"),
    "1234": ("47.3769", "8.5417", "1234, Zürich, Schweiz/Suisse/Svizzera/Svizra"),
}
# (lat, lon) rounded to one decimal -> address
REVERSE = {
    ("30.3", "-97.7"): {"display_name": "Congress Avenue, Austin, Travis County, Texas, 78701, "
                                        "United States",
                        "address": {"road": "Congress Avenue", "city": "Austin",
                                    "county": "Travis County", "state": "Texas",
                                    "postcode": "78701", "country": "United States",
                                    "country_code": "us"}},
    ("44.0", "-72.4"): {"display_name": "Corinth, Orange County, Vermont, 05039, United States",
                        "address": {"village": "Corinth", "county": "Orange County",
                                    "state": "Vermont", "postcode": "05039",
                                    "country": "United States", "country_code": "us"}},
    ("0.0", "0.0"): {"display_name": "Soul Buoy", "address": {}},
}


def place(n, lat, lon, display):
    return {"place_id": 100000 + n, "licence": LICENCE, "osm_type": "relation",
            "osm_id": 120000 + n, "lat": lat, "lon": lon, "class": "boundary",
            "type": "administrative", "place_rank": 16, "importance": 0.6,
            "addresstype": "city", "name": display.split(",")[0], "display_name": display,
            "boundingbox": [lat, lat, lon, lon]}


class GeoHandler(Handler):
    def route(self, method, path, query, form):
        if method != "GET":
            return None
        q = lambda k: query.get(k, [""])[0]
        if path == "/search":
            text = " ".join(q("q").lower().split())
            if text == "geofail":
                return 500, "<html><body>Internal Server Error</body></html>", "text/html"
            found = PLACES.get(text)
            body = [place(1, *found)] if found else []
            return 200, json.dumps(body[: int(q("limit") or 10)]), "application/json"
        if path == "/reverse":
            try:
                lat, lon = float(q("lat")), float(q("lon"))
            except ValueError:
                return 400, json.dumps({"error": {"code": 400, "message":
                                                  "Parameter 'lat' must be a number."}}), \
                    "application/json"
            if (lat, lon) == (1.0, 1.0):
                return 500, "", "text/html"
            hit = REVERSE.get((f"{lat:.1f}", f"{lon:.1f}"))
            if not hit:
                return 200, json.dumps({"error": "Unable to geocode"}), "application/json"
            body = dict(place(2, q("lat"), q("lon"), hit["display_name"]))
            body["address"] = hit["address"]
            return 200, json.dumps(body), "application/json"
        return None


if __name__ == "__main__":
    serve(GeoHandler, sys.argv)
