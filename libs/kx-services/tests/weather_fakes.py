"""Loopback stand-ins for the weather forecast service, over HTTPS with the test CA's leaf.

    weather_forecast  answers /v1/forecast with a recorded body (17.6 °C, code 0, 3 days)
    weather_500       answers everything with 500
    weather_not_json  answers with an HTML page
    weather_huge      answers with a JSON body of 2 MiB
    weather_silent    completes TLS, then never answers
    weather_site      the weather site's seven-day pages, /weather/<code>.shtml, over plain HTTP
    weather_site_rt   the weather site's realtime pages, /sk_2d/<code>.html, over plain HTTP
    weather_geocode   the geocoding service, /v1/search

The site's pages by code: 101280601 in UTF-8 (its realtime object without a city name),
101010100 in GBK without a byte-order mark, 101020100 in UTF-16LE with its mark, 101030100 an
error status, 101040100 silence; the seven-day pages hold yesterday and the next seven days of
the fake's local date. Geocoding answers "深圳" with two hits and "fail" with 500; anything else
with no hits.

Each records its requests like the translate fakes (GET /requests returns and clears them); the
site's fakes also record the Referer, User-Agent and Accept-Language of each page request
(GET /headers returns and clears them).
"""

import datetime
import http.server
import json
import threading
import urllib.parse

import translate_fakes

RECORDED = {
    "latitude": 22.5,
    "longitude": 114.0,
    "timezone": "Asia/Shanghai",
    "current_units": {"temperature_2m": "°C", "relative_humidity_2m": "%"},
    "current": {
        "time": "2026-12-28T11:00",
        "interval": 900,
        "temperature_2m": 17.6,
        "relative_humidity_2m": 58,
        "weather_code": 0,
        "wind_speed_10m": 13.2,
        "wind_direction_10m": 30,
    },
    "daily": {
        "time": ["2026-12-28", "2026-12-29", "2026-12-30"],
        "weather_code": [0, 3, 61],
        "temperature_2m_max": [21.4, 19.5, 16.0],
        "temperature_2m_min": [12.2, 11.8, 10.1],
    },
}


def forecast(handler, path, query):
    if path != "/v1/forecast":
        handler.send_body(404, b"{}")
        return
    handler.send_body(200, json.dumps(RECORDED, ensure_ascii=False).encode())


def failing(handler, path, query):
    handler.send_body(500, b'{"error": true, "reason": "busy"}')


def not_json(handler, path, query):
    handler.send_body(200, b"<html><body>busy</body></html>", "application/json")


def huge(handler, path, query):
    padding = b" " * (2 << 20)
    handler.send_body(200, b'{"current": {}, "pad": "' + padding + b'"}')


SITE_WEATHER = ["晴", "多云", "小雨", "阴", "多云转晴", "阵雨", "晴", "雷阵雨"]

REALTIME = {
    "101280601": {"nameen": "shenzhen", "temp": "23", "tempf": "73", "WD": "东北风", "wde": "NE",
                  "WS": "2级", "wse": "8km/h", "SD": "61%", "sd": "61%", "qy": "1012", "time": "11:00",
                  "aqi": "35", "weather": "多云", "weathere": "Cloudy", "weathercode": "d01"},
    "101010100": {"cityname": "北京市", "temp": "-3", "WD": "西北风", "WS": "4级", "SD": "20%",
                  "aqi": "60", "weather": "晴"},
    "101020100": {"cityname": "上海", "temp": "8", "WD": "北风", "WS": "3级", "SD": "70%",
                  "aqi": "40", "weather": "小雨"},
}


def day_item(day, offset, weather):
    label = {-1: "昨天", 0: "今天", 1: "明天", 2: "后天"}.get(offset, "周%d" % day.isoweekday())
    on = " on" if offset == 0 else ""
    return ('<li class="sky skyid lv%d%s">\n<h1>%d日（%s）</h1>\n<big class="png40 d01"></big>\n'
            '<big class="png40 n01"></big>\n<p title="%s" class="wea">%s</p>\n<p class="tem">\n'
            '<span>%d℃</span>/<i>%d℃</i>\n</p>\n<p class="win">\n<em>\n'
            '<span title="东北风" class="NE"></span>\n<span title="北风" class="N"></span>\n</em>\n'
            '<i>3级</i>\n</p>\n<div class="slid"></div>\n</li>\n'
            % (1 + offset % 3, on, day.day, label, weather, weather, 20 + offset, 10 + offset))


def seven_day_page():
    today = datetime.date.today()
    items = "".join(day_item(today + datetime.timedelta(days=k), k, SITE_WEATHER[k + 1]) for k in range(-1, 7))
    return ('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>天气预报</title></head><body>\n'
            '<div class="con today clearfix"><div id="7d" class="c7d"><ul class="t clearfix">\n'
            + items + '</ul></div></div>\n</body></html>\n')


def realtime_page(code):
    return "var dataSK=" + json.dumps(REALTIME[code], ensure_ascii=False)


def encoded(code, text):
    if code == "101010100":
        return text.encode("gbk")
    if code == "101020100":
        return b"\xff\xfe" + text.encode("utf-16-le")
    return text.encode("utf-8")


def site_page(handler, path, prefix, suffix, make):
    code = path[len(prefix):-len(suffix)] if path.startswith(prefix) and path.endswith(suffix) else ""
    if code == "101030100":
        handler.send_body(500, b"busy", "text/html")
    elif code == "101040100":
        translate_fakes.silent(handler, path, {})
    elif code in REALTIME:
        handler.send_body(200, encoded(code, make(code)), "text/html")
    else:
        handler.send_body(404, b"not found", "text/html")


def seven_day(handler, path, query):
    site_page(handler, path, "/weather/", ".shtml", lambda code: seven_day_page())


def realtime(handler, path, query):
    site_page(handler, path, "/sk_2d/", ".html", realtime_page)


GEOCODE_HITS = [
    {"id": 1795565, "name": "深圳", "latitude": 22.54554, "longitude": 114.0683, "elevation": 9.0,
     "country_code": "CN", "admin1": "广东", "country": "中国", "timezone": "Asia/Shanghai"},
    {"id": 1, "name": "深圳湾", "latitude": 22.5, "longitude": 113.95, "admin1": "广东", "admin2": "南山",
     "country": "中国"},
]


def geocode(handler, path, query):
    if path != "/v1/search":
        handler.send_body(404, b"{}")
        return
    name = query.get("name", [""])[0]
    if name == "fail":
        handler.send_body(500, b'{"error": true}')
        return
    body = {"results": GEOCODE_HITS, "generationtime_ms": 0.4} if name == "深圳" else {"generationtime_ms": 0.2}
    handler.send_body(200, json.dumps(body, ensure_ascii=False).encode())


class SiteFake(translate_fakes.Fake):
    server_version = "KxWeatherSiteFake"

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/headers":
            with self.server.lock:
                seen, self.server.headers_seen = self.server.headers_seen, []
            self.send_body(200, json.dumps(seen, ensure_ascii=False).encode())
            return
        if path not in ("/requests", "/answered"):
            with self.server.lock:
                self.server.headers_seen.append({name: self.headers.get(name, "")
                                                 for name in ("Referer", "User-Agent", "Accept-Language")})
        super().do_GET()


class PlainServer(translate_fakes.Server):
    """The translate fakes' server without TLS, as the weather site is read."""

    def __init__(self, answer):
        http.server.HTTPServer.__init__(self, ("127.0.0.1", 0), SiteFake)
        self.answer = answer
        self.lock = threading.Lock()
        self.seen = []
        self.headers_seen = []
        self.answered = 0
        self.in_flight = 0


def make_servers(certs):
    return {
        "weather_forecast": translate_fakes.Server(certs, forecast),
        "weather_500": translate_fakes.Server(certs, failing),
        "weather_not_json": translate_fakes.Server(certs, not_json),
        "weather_huge": translate_fakes.Server(certs, huge),
        "weather_silent": translate_fakes.Server(certs, translate_fakes.silent),
        "weather_site": PlainServer(seven_day),
        "weather_site_rt": PlainServer(realtime),
        "weather_geocode": translate_fakes.Server(certs, geocode),
    }
