#!/usr/bin/env python3
"""Loopback peers for the network tests: origins (plain, trusted TLS, untrusted TLS), HTTP
proxies, SOCKS4/4a/5 proxies, a 407 proxy, a silent socket and the quick-translate services'
fakes (translate_fakes.py), the weather forecast fakes (weather_fakes.py), the update site's (update_fakes.py) and the daily
pictures' (wallpaper_fakes.py), each on 127.0.0.1 with an ephemeral port. The ports go to a JSON file that the tests read.

    net_servers.py --ports FILE --certs DIR [--lifetime SECONDS]

DIR holds leaf.pem/leaf.key (signed by the test CA, for DNS:localhost) and
untrusted.pem/untrusted.key (self-signed). The process ends on SIGTERM or after --lifetime.
"""

import argparse
import base64
import http.server
import json
import os
import signal
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse

import translate_fakes
import weather_fakes
import update_fakes
import wallpaper_fakes

PROXY_USER = "u"
PROXY_PASSWORD = "p@ss:w"
SOCKS_USER = "su"
SOCKS_PASSWORD = "spw"

stats_lock = threading.Lock()
stats = {}


def count(name):
    with stats_lock:
        stats[name] = stats.get(name, 0) + 1


def body_bytes(n):
    """The deterministic body of /bytes/N: byte i is (i * 31 + 7) mod 251."""
    return bytes((i * 31 + 7) % 251 for i in range(n))


class Origin(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KxTestOrigin"

    def log_message(self, *args):
        pass

    def send_body(self, code, body, content_type="application/octet-stream", extra=()):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_POST(self):
        self.do_GET()

    def do_GET(self):
        count("origin_requests")
        path = urllib.parse.urlsplit(self.path).path
        parts = [p for p in path.split("/") if p]
        length = int(self.headers.get("Content-Length") or 0)
        request_body = self.rfile.read(length) if length else b""
        if parts[:1] == ["bytes"] and len(parts) == 2:
            self.send_body(200, body_bytes(int(parts[1])))
        elif parts[:1] == ["redirect"] and len(parts) == 2:
            n = int(parts[1])
            if n == 0:
                self.send_body(200, b"arrived", "text/plain")
            else:
                self.send_body(302, b"", extra=[("Location", "/redirect/%d" % (n - 1))])
        elif parts[:1] == ["redirect-to"] and len(parts) == 2:
            # /redirect-to/<percent-encoded absolute URL>
            self.send_body(302, b"", extra=[("Location", urllib.parse.unquote(parts[1]))])
        elif parts[:1] == ["status"] and len(parts) == 2:
            self.send_body(int(parts[1]), b"status body", "text/plain")
        elif parts == ["stall"]:
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"x" * 1000)
            self.wfile.flush()
            time.sleep(30)
            self.close_connection = True
        elif parts == ["trickle"]:
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            try:
                for _ in range(300):
                    self.wfile.write(b"y" * 10)
                    self.wfile.flush()
                    time.sleep(0.2)
            except OSError:
                pass
            self.close_connection = True
        elif parts == ["trickle-head"]:
            # A response head that never ends: one header line every 0.5 s.
            try:
                self.wfile.write(b"HTTP/1.1 200 OK\r\n")
                for i in range(120):
                    self.wfile.write(b"X-Trickle-%d: y\r\n" % i)
                    self.wfile.flush()
                    time.sleep(0.5)
            except OSError:
                pass
            self.close_connection = True
        elif parts == ["slow-head"]:
            time.sleep(30)
            self.close_connection = True
        elif parts == ["echo"]:
            echo = {
                "method": self.command,
                "target": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": request_body.decode("latin-1"),
            }
            self.send_body(200, json.dumps(echo).encode(), "application/json")
        elif parts == ["version.js"]:
            self.send_body(200, b'var manifest = {"version": "2.4.7"};', "application/javascript")
        elif parts == ["stats"]:
            with stats_lock:
                snapshot = dict(stats)
            self.send_body(200, json.dumps(snapshot).encode(), "application/json")
        else:
            self.send_body(404, b"not found", "text/plain")


class ThreadingHTTP(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = False


def tls_origin(certs, name):
    server = ThreadingHTTP(("127.0.0.1", 0), Origin)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(certs, name + ".pem"), os.path.join(certs, name + ".key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


# --- stream helpers -------------------------------------------------------------------------


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("peer closed")
        data += chunk
    return data


def recv_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("peer closed")
        data += chunk
        if len(data) > 65536:
            raise ConnectionError("head too long")
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def relay(a, b):
    def pump(src, dst):
        try:
            while True:
                chunk = src.recv(65536)
                if not chunk:
                    break
                dst.sendall(chunk)
        except OSError:
            pass
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join()


class TcpServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = False


# --- HTTP proxies ---------------------------------------------------------------------------


def make_http_proxy(need_auth, always_407=False):
    class Proxy(socketserver.BaseRequestHandler):
        def handle(self):
            sock = self.request
            try:
                while self.serve_one(sock):
                    pass
            except (OSError, ConnectionError, ValueError):
                pass

        def serve_one(self, sock):
            head, rest = recv_head(sock)
            lines = head.split("\r\n")
            method, target, _ = lines[0].split(" ", 2)
            headers = [tuple(x.strip() for x in line.split(":", 1)) for line in lines[1:] if ":" in line]
            count("proxy_requests")
            authorised = False
            expected = "Basic " + base64.b64encode(("%s:%s" % (PROXY_USER, PROXY_PASSWORD)).encode()).decode()
            for k, v in headers:
                if k.lower() == "proxy-authorization" and v == expected:
                    authorised = True
            if always_407 or (need_auth and not authorised):
                count("proxy_challenges")
                # The refusing proxy closes; the other keeps the connection for the retry.
                sock.sendall(
                    b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                    b'Proxy-Authenticate: Basic realm="test"\r\nContent-Length: 0\r\n'
                    + (b"Connection: close\r\n\r\n" if always_407 else b"\r\n")
                )
                return not always_407
            if method == "CONNECT":
                host, port = target.rsplit(":", 1)
                upstream = socket.create_connection((host, int(port)), timeout=10)
                upstream.settimeout(None)
                sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if rest:
                    upstream.sendall(rest)
                count("proxy_tunnels")
                relay(sock, upstream)
                return False
            url = urllib.parse.urlsplit(target)
            upstream = socket.create_connection((url.hostname, url.port or 80), timeout=10)
            upstream.settimeout(None)
            path = url.path or "/"
            if url.query:
                path += "?" + url.query
            kept = [(k, v) for k, v in headers if k.lower() not in ("proxy-authorization", "proxy-connection", "connection")]
            out = "%s %s HTTP/1.1\r\n" % (method, path)
            out += "".join("%s: %s\r\n" % kv for kv in kept)
            out += "Connection: close\r\nX-Via-Test-Proxy: 1\r\n\r\n"
            upstream.sendall(out.encode("latin-1") + rest)
            count("proxy_forwards")
            relay(sock, upstream)
            return False

    return Proxy


# --- SOCKS ----------------------------------------------------------------------------------


def make_socks(need_auth):
    class Socks(socketserver.BaseRequestHandler):
        def handle(self):
            count("socks_connections")
            sock = self.request
            sock.settimeout(10)
            try:
                version = recv_exact(sock, 1)[0]
                if version == 4:
                    upstream = self.socks4(sock)
                elif version == 5:
                    upstream = self.socks5(sock)
                else:
                    return
                if upstream is None:
                    return
                count("socks_tunnels")
                sock.settimeout(None)
                relay(sock, upstream)
            except (OSError, ConnectionError, ValueError):
                pass

        def connect(self, host, port):
            try:
                s = socket.create_connection((host, port), timeout=5)
                s.settimeout(None)
                return s
            except OSError:
                return None

        def socks4(self, sock):
            cd, port = struct.unpack(">BH", recv_exact(sock, 3))
            ip = recv_exact(sock, 4)
            user = b""
            while not user.endswith(b"\0"):
                user += recv_exact(sock, 1)
            host = socket.inet_ntoa(ip)
            if ip[:3] == b"\0\0\0" and ip[3] != 0:
                name = b""
                while not name.endswith(b"\0"):
                    name += recv_exact(sock, 1)
                host = name[:-1].decode()
                count("socks4a_requests")
            else:
                count("socks4_requests")
            upstream = self.connect(host, port) if cd == 1 and not need_auth else None
            sock.sendall(struct.pack(">BBH4s", 0, 90 if upstream else 91, 0, b"\0\0\0\0"))
            return upstream

        def socks5(self, sock):
            n = recv_exact(sock, 1)[0]
            methods = recv_exact(sock, n)
            wanted = 2 if need_auth else 0
            if wanted not in methods:
                sock.sendall(b"\x05\xff")
                return None
            sock.sendall(bytes([5, wanted]))
            if need_auth:
                ver, ulen = recv_exact(sock, 2)
                user = recv_exact(sock, ulen).decode()
                plen = recv_exact(sock, 1)[0]
                password = recv_exact(sock, plen).decode()
                ok = ver == 1 and user == SOCKS_USER and password == SOCKS_PASSWORD
                sock.sendall(b"\x01" + (b"\x00" if ok else b"\x01"))
                if not ok:
                    count("socks_auth_failures")
                    return None
            ver, cmd, _, atyp = recv_exact(sock, 4)
            if atyp == 1:
                host = socket.inet_ntoa(recv_exact(sock, 4))
            elif atyp == 3:
                host = recv_exact(sock, recv_exact(sock, 1)[0]).decode()
                count("socks5_domain_requests")
            elif atyp == 4:
                host = socket.inet_ntop(socket.AF_INET6, recv_exact(sock, 16))
            else:
                sock.sendall(b"\x05\x08\x00\x01\0\0\0\0\0\0")
                return None
            port = struct.unpack(">H", recv_exact(sock, 2))[0]
            count("socks5_requests")
            upstream = self.connect(host, port) if cmd == 1 else None
            rep = 0 if upstream else (5 if cmd == 1 else 7)
            sock.sendall(bytes([5, rep, 0, 1, 127, 0, 0, 1]) + struct.pack(">H", 0))
            return upstream

    return Socks


class Silent(socketserver.BaseRequestHandler):
    """Accepts and never answers; holds the connection until the peer goes."""

    def handle(self):
        count("silent_connections")
        try:
            while self.request.recv(4096):
                pass
        except OSError:
            pass


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ports", required=True)
    parser.add_argument("--certs", required=True)
    parser.add_argument("--lifetime", type=float, default=1800)
    args = parser.parse_args()

    servers = {
        "origin": ThreadingHTTP(("127.0.0.1", 0), Origin),
        "origin_tls": tls_origin(args.certs, "leaf"),
        "untrusted_tls": tls_origin(args.certs, "untrusted"),
        "http_proxy": TcpServer(("127.0.0.1", 0), make_http_proxy(False)),
        "http_proxy_auth": TcpServer(("127.0.0.1", 0), make_http_proxy(True)),
        "proxy_407": TcpServer(("127.0.0.1", 0), make_http_proxy(True, always_407=True)),
        "socks": TcpServer(("127.0.0.1", 0), make_socks(False)),
        "socks_auth": TcpServer(("127.0.0.1", 0), make_socks(True)),
        "silent": TcpServer(("127.0.0.1", 0), Silent),
    }
    servers.update(translate_fakes.make_servers(args.certs))
    servers.update(weather_fakes.make_servers(args.certs))
    servers.update(update_fakes.make_servers(args.certs))
    servers.update(wallpaper_fakes.make_servers(args.certs))
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()

    ports = {name: server.server_address[1] for name, server in servers.items()}
    ports["closed"] = closed_port()
    ports["pid"] = os.getpid()
    ports["proxy_user"] = PROXY_USER
    ports["proxy_password"] = PROXY_PASSWORD
    ports["socks_user"] = SOCKS_USER
    ports["socks_password"] = SOCKS_PASSWORD
    tmp = args.ports + ".tmp"
    with open(tmp, "w") as f:
        json.dump(ports, f)
    os.replace(tmp, args.ports)

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    done.wait(args.lifetime)
    try:
        os.remove(args.ports)
    except OSError:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
