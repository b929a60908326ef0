#!/usr/bin/python3
"""A loopback stand-in for DuckDuckGo's Instant Answer API, over HTTPS.

usage: web_search.py CERT KEY PORTFILE

GET /?q=TEXT&format=json&no_html=1&no_redirect=1 answers the Instant Answer object in its
documented shape (Abstract, AbstractText, Answer, Definition, Heading, RelatedTopics with
entries {"FirstURL", "Icon", "Result", "Text"} and groups {"Name", "Topics"}, Results, Type,
...), served as application/x-javascript as the service does. The answer depends on the place at
the end of the text (the program asks for "average window tint installation cost PLACE"):

  Springfield    a related topic quoting $150 and then $400
  Beverly Hills  only $25, $3000 and $25000: no price in range
  Austin         an Answer of $250 (a nested group quoting $99 is not read)
  Corinth        an abstract with markup and script text around $180
  searchfail     HTTP 500
  anything else  an empty answer
See peer_common.py for /__requests and /t/TAG/.
"""
import json
import sys

from peer_common import Handler, serve


def empty():
    return {"Abstract": "", "AbstractSource": "", "AbstractText": "", "AbstractURL": "",
            "Answer": "", "AnswerType": "", "Definition": "", "DefinitionSource": "",
            "DefinitionURL": "", "Entity": "", "Heading": "", "Image": "", "ImageHeight": "",
            "ImageIsLogo": "", "ImageWidth": "", "Infobox": "", "Redirect": "",
            "RelatedTopics": [], "Results": [], "Type": "",
            "meta": {"name": "Instant Answer", "src_domain": "duckduckgo.com"}}


def topic(text, url="https://duckduckgo.com/Window_film"):
    return {"FirstURL": url, "Icon": {"Height": "", "URL": "", "Width": ""},
            "Result": f'<a href="{url}">Window film</a> {text}', "Text": text}


def answer_for(q):
    a = empty()
    low = q.lower()
    if low.endswith("springfield, sangamon county, illinois, united states") or \
            low.endswith("springfield"):
        a["Heading"] = "Window tinting"
        a["Type"] = "D"
        a["RelatedTopics"] = [
            topic("Window tinting in Springfield typically costs $150 to $400 for a sedan."),
            {"Name": "Prices", "Topics": [topic("Ceramic film from $600.")]},
        ]
    elif "beverly hills" in low:
        a["AbstractText"] = ("Film is sold from $25 a roll; a whole fleet can run $3000, and "
                             "a showroom $25000.")
        a["AbstractSource"] = "Wikipedia"
        a["Type"] = "A"
    elif "austin" in low:
        a["Answer"] = "The average cost is $250."
        a["AnswerType"] = "calc"
        a["RelatedTopics"] = [{"Name": "Cheap", "Topics": [topic("Kits from $99.")]}]
    elif "corinth" in low:
        a["AbstractText"] = ('<b>Average</b> price <script>alert("x")</script> is $ 180.50 '
                             "& up")
        a["Type"] = "A"
    return a


class SearchHandler(Handler):
    def route(self, method, path, query, form):
        if method != "GET" or path not in ("/", ""):
            return None
        q = query.get("q", [""])[0]
        if q.lower().endswith("searchfail"):
            return 500, "<html><body>Server Error</body></html>", "text/html"
        return 200, json.dumps(answer_for(q)), "application/x-javascript"


if __name__ == "__main__":
    serve(SearchHandler, sys.argv)
