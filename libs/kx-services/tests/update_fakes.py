"""Loopback stand-ins for the update site, over HTTPS with the test CA's leaf.

    update_site    serves manifests by path:
                     /version.js          a newer release (2.5.0) with an https installer
                     /current/version.js  the running release (2.4.7)
                     /file/version.js     a newer release whose url is a file: address
                     /page/version.js     a newer release with only a web page
                     /dl/STEM/KIND/version.js
                                          a newer release whose installer is /files/STEM-KIND.exe
                                          and whose sha256 is that of STEM-signed.exe
                   /files/NAME serves update-files/NAME of the certificates' folder (made by
                   sign_fixture.sh); anything else 404
    update_silent  completes TLS, then never answers

Each records the requests it gets; GET /requests returns them as a JSON list of
{"method", "target", "user_agent", "cache_control"} and clears the record.
"""

import hashlib
import http.server
import json
import os
import socketserver
import ssl
import threading
import time

MANIFESTS = {
    "/version.js": 'var manifest = {"version": "2.5.0", "notes_zh": "修复若干问题", "notes_en": "Fixes", '
    '"url": "https://localhost/release", "download_url": "https://localhost/Velloran-2.5.0.exe"};',
    "/current/version.js": '{"version": "v2.4.7"}',
    "/file/version.js": '{"version": "9.9.9", "url": "file:///C:/windows/system32/calc.exe"}',
    "/page/version.js": '{"version": "2.5.0", "url": "https://localhost/release"}',
}


class Fake(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KxUpdateFake"

    def log_message(self, *args):
        pass

    def send_body(self, code, body, content_type="application/javascript"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == "/requests":
            with self.server.lock:
                seen, self.server.seen = self.server.seen, []
            self.send_body(200, json.dumps(seen).encode(), "application/json")
            return
        with self.server.lock:
            self.server.seen.append(
                {
                    "method": self.command,
                    "target": self.path,
                    "user_agent": self.headers.get("User-Agent", ""),
                    "cache_control": self.headers.get("Cache-Control", ""),
                }
            )
        self.server.answer(self, path)


def file_bytes(handler, name):
    if "/" in name or name.startswith("."):
        return None
    try:
        with open(os.path.join(handler.server.certs, "update-files", name), "rb") as f:
            return f.read()
    except OSError:
        return None


def download_manifest(handler, path):
    parts = path.split("/")
    if len(parts) != 5 or parts[1] != "dl" or parts[4] != "version.js":
        return None
    stem, kind = parts[2], parts[3]
    signed = file_bytes(handler, stem + "-signed.exe")
    if signed is None:
        return None
    port = handler.server.server_address[1]
    return json.dumps(
        {
            "version": "2.5.0",
            "notes_zh": "修复若干问题",
            "url": "https://localhost/release",
            "download_url": "https://localhost:%d/files/%s-%s.exe" % (port, stem, kind),
            "sha256": hashlib.sha256(signed).hexdigest(),
        }
    )


def site(handler, path):
    if path.startswith("/files/"):
        body = file_bytes(handler, path[len("/files/"):])
        if body is None:
            handler.send_body(404, b"not found", "text/plain")
        else:
            handler.send_body(200, body, "application/octet-stream")
        return
    manifest = MANIFESTS.get(path) or download_manifest(handler, path)
    if manifest is None:
        handler.send_body(404, b"not found", "text/plain")
        return
    handler.send_body(200, manifest.encode())


def silent(handler, path):
    time.sleep(60)
    handler.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, certs, answer):
        super().__init__(("127.0.0.1", 0), Fake)
        self.answer = answer
        self.certs = certs
        self.lock = threading.Lock()
        self.seen = []
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(certs, "leaf.pem"), os.path.join(certs, "leaf.key"))
        self.socket = context.wrap_socket(self.socket, server_side=True)


def make_servers(certs):
    return {
        "update_site": Server(certs, site),
        "update_silent": Server(certs, silent),
    }
