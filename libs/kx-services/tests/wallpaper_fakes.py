"""Loopback stand-ins for the daily pictures' archive site and image service, over HTTPS with the
test CA's leaf.

    wallpaper_archive  answers /zh-cn/day/YYYYMM/DD.html with a page naming the picture
                       "OHR.DayYYYYMMDD_ZH-CN" on wallpaper_images; special days of November 2026:
                       01 names "OHR.Html01", 02 "OHR.Huge02", 03 "OHR.Silent03", 04 names none
    wallpaper_images   answers /th?id=...: a JPEG made with ImageMagick, 1920 x 1080 for w=1920 and
                       3840 x 2160 for w=3840, padded past 20 KiB with a comment segment; for
                       "OHR.Html..." an HTML page of 30 KB, for "OHR.Huge..." a 26 MiB body, for
                       "OHR.Silent..." nothing at all

Each records its requests like the translate fakes (GET /requests returns and clears them).
"""

import re
import subprocess
import threading

import translate_fakes

SPECIAL = {"20261101": "OHR.Html01", "20261102": "OHR.Huge02", "20261103": "OHR.Silent03", "20261104": None}

pictures = {}
pictures_lock = threading.Lock()


def picture(width, height):
    with pictures_lock:
        if (width, height) not in pictures:
            jpeg = subprocess.run(
                ["convert", "-size", "%dx%d" % (width, height), "xc:#3060a0", "-quality", "90", "jpg:-"],
                check=True, capture_output=True).stdout
            comment = b"x" * 30000
            segment = b"\xff\xfe" + (len(comment) + 2).to_bytes(2, "big") + comment
            pictures[(width, height)] = jpeg[:2] + segment + jpeg[2:]
        return pictures[(width, height)]


def images(handler, path, query):
    if path != "/th":
        handler.send_body(404, b"not found", "text/plain")
        return
    ident = query.get("id", [""])[0]
    if ident.startswith("OHR.Html"):
        handler.send_body(200, b"<html><body>" + b" " * 30000 + b"</body></html>", "text/html")
    elif ident.startswith("OHR.Huge"):
        handler.send_body(200, b"\xff\xd8\xff" + b"\0" * (26 << 20), "image/jpeg")
    elif ident.startswith("OHR.Silent"):
        translate_fakes.silent(handler, path, query)
    elif query.get("w", [""])[0] == "3840":
        handler.send_body(200, picture(3840, 2160), "image/jpeg")
    else:
        handler.send_body(200, picture(1920, 1080), "image/jpeg")


def make_archive(image_port):
    def archive(handler, path, query):
        m = re.fullmatch(r"/zh-cn/day/(\d{6})/(\d{2})\.html", path)
        if not m:
            handler.send_body(404, b"not found", "text/plain")
            return
        day = m.group(1) + m.group(2)
        ident = SPECIAL.get(day, "OHR.Day%s_ZH-CN" % day)
        image = ""
        if ident is not None:
            image = '<img src="https://localhost:%d/th?id=%s&amp;rf=LaDigue_1920x1080.jpg">' % (image_port, ident)
        page = "<html><head><title>%s-%s-%s 的风景 | 必应每日壁纸</title></head><body>%s</body></html>" % (
            day[:4], day[4:6], day[6:], image)
        handler.send_body(200, page.encode("utf-8"), "text/html; charset=utf-8")

    return archive


def make_servers(certs):
    image_server = translate_fakes.Server(certs, images)
    return {
        "wallpaper_images": image_server,
        "wallpaper_archive": translate_fakes.Server(certs, make_archive(image_server.server_address[1])),
    }
