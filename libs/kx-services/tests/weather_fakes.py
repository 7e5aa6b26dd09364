"""Loopback stand-ins for the weather forecast service, over HTTPS with the test CA's leaf.

    weather_forecast  answers /v1/forecast with a recorded body (17.6 °C, code 0, 3 days)
    weather_500       answers everything with 500
    weather_not_json  answers with an HTML page
    weather_huge      answers with a JSON body of 2 MiB
    weather_silent    completes TLS, then never answers

Each records its requests like the translate fakes (GET /requests returns and clears them).
"""

import json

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


def make_servers(certs):
    return {
        "weather_forecast": translate_fakes.Server(certs, forecast),
        "weather_500": translate_fakes.Server(certs, failing),
        "weather_not_json": translate_fakes.Server(certs, not_json),
        "weather_huge": translate_fakes.Server(certs, huge),
        "weather_silent": translate_fakes.Server(certs, translate_fakes.silent),
    }
