#!/usr/bin/env python3
"""Writes the seeds of fuzz/corpus/content_cache: saved content caches (magic, one gzip member of
the entries) and a few damaged ones."""
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "content_cache")


def entry(key, stamp, text):
    k = key.encode("utf-8") if isinstance(key, str) else key
    t = text.encode("utf-8") if isinstance(text, str) else text
    return struct.pack("<I", len(k)) + k + struct.pack("<I", stamp) + struct.pack("<I", len(t)) + t


def payload(entries, count=None):
    return struct.pack("<I", len(entries) if count is None else count) + b"".join(entries)


def gzip_member(data):
    # The header the program writes: 1F 8B 08 00, time 0, extra flags 4, system 255.
    raw = zlib.compressobj(1, zlib.DEFLATED, -15)
    body = raw.compress(data) + raw.flush()
    header = bytes([0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 4, 0xFF])
    return header + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def cache(entries, magic=0x43435332, count=None):
    return struct.pack("<I", magic) + gzip_member(payload(entries, count))


def main():
    os.makedirs(HERE, exist_ok=True)
    docs = [
        entry("c:\\users\\me\\documents\\报告.docx", 1700000000, "年度报告\n第二行 report 2024"),
        entry("c:\\users\\me\\documents\\empty.pdf", 1700000100, ""),
        entry("d:\\src\\main.cpp", 1700000200, "int main() {\r\n    return 0;\r\n}\n"),
    ]
    whole = cache(docs)
    seeds = {
        "saved": whole,
        "saved_old_magic": cache(docs, magic=0x43435331),
        "empty": cache([]),
        "duplicate_keys": cache([entry("c:\\a.txt", 1, "old"), entry("c:\\a.txt", 2, "new")]),
        "invalid_utf8": cache([entry(b"c:\\\xff.txt", 1, "x"), entry("c:\\ok.txt", 2, b"\xc3(")]),
        "count_above_entries": cache(docs, count=5000),
        "key_too_long": cache([entry("k" * 4097, 1, "t")]),
        "text_length_huge": struct.pack("<I", 0x43435332)
        + gzip_member(payload([struct.pack("<I", 1) + b"k" + struct.pack("<II", 1, 0xFFFFFFF0)])),
        "cut_in_last_entry": cache([docs[0], docs[1][:-2]]),
        "gzip_cut": whole[:-9],
        "wrong_magic": b"XSCC" + whole[4:],
        "long_text": cache([entry("c:\\long.txt", 5, "长文本 long text " * 3000)]),
    }
    for name, data in seeds.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
