"""Loopback stand-ins for the two quick-translate services, over HTTPS with the test CA's leaf.

    translate_primary      answers /translate_a/single like the primary service
    translate_primary_500  answers everything with 500
    translate_silent       completes TLS, then never answers
    translate_fallback     answers /get like the fallback service

Each records the requests it gets; GET /requests returns them as a JSON list of
{"target", "user_agent", "in_flight"} (requests still unanswered when this one arrived) and clears
the record; GET /answered gives {"answered": N}, the number
of requests answered so far. A text beginning with "慢" is answered after
SLOW_SECONDS. Translations: "你好" <-> "Hello", anything else "[<target language>] <text>".
"""

import http.server
import json
import os
import socketserver
import ssl
import threading
import time
import urllib.parse

SLOW_SECONDS = 4.5
WORDS = {"你好": "Hello", "Hello": "你好"}


def translation(text, target):
    return WORDS.get(text, "[%s] %s" % (target, text))


class Fake(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KxTranslateFake"

    def log_message(self, *args):
        pass

    def send_body(self, code, body, content_type="application/json"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/requests":
            with self.server.lock:
                seen, self.server.seen = self.server.seen, []
            self.send_body(200, json.dumps(seen).encode())
            return
        if url.path == "/answered":
            with self.server.lock:
                answered = self.server.answered
            self.send_body(200, json.dumps({"answered": answered}).encode())
            return
        with self.server.lock:
            self.server.seen.append({"target": self.path, "user_agent": self.headers.get("User-Agent", ""),
                                     "in_flight": self.server.in_flight})
            self.server.in_flight += 1
        query = urllib.parse.parse_qs(url.query)
        try:
            self.server.answer(self, url.path, query)
        finally:
            with self.server.lock:
                self.server.answered += 1
                self.server.in_flight -= 1


def primary(handler, path, query):
    if path != "/translate_a/single":
        handler.send_body(404, b"[]")
        return
    text = query.get("q", [""])[0]
    if text.startswith("慢"):
        time.sleep(SLOW_SECONDS)
    target = query.get("tl", [""])[0]
    body = [[[translation(text, target), text, None, None, 10]], None, query.get("sl", [""])[0]]
    handler.send_body(200, json.dumps(body, ensure_ascii=False).encode())


def failing(handler, path, query):
    handler.send_body(500, b"server error", "text/plain")


def silent(handler, path, query):
    time.sleep(60)
    handler.close_connection = True


def fallback(handler, path, query):
    if path != "/get":
        handler.send_body(404, b"{}")
        return
    text = query.get("q", [""])[0]
    target = query.get("langpair", ["|"])[0].split("|")[-1]
    body = {"responseData": {"translatedText": translation(text, target), "match": 1}, "responseStatus": 200}
    handler.send_body(200, json.dumps(body, ensure_ascii=False).encode())


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, certs, answer):
        super().__init__(("127.0.0.1", 0), Fake)
        self.answer = answer
        self.lock = threading.Lock()
        self.seen = []
        self.answered = 0
        self.in_flight = 0
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(certs, "leaf.pem"), os.path.join(certs, "leaf.key"))
        self.socket = context.wrap_socket(self.socket, server_side=True)


def make_servers(certs):
    return {
        "translate_primary": Server(certs, primary),
        "translate_primary_500": Server(certs, failing),
        "translate_silent": Server(certs, silent),
        "translate_fallback": Server(certs, fallback),
    }
