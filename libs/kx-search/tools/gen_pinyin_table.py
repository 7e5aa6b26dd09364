#!/usr/bin/env python3
"""Writes src/pinyin/pinyin_table.inc, the built-in pinyin table (60,916 bytes), from the
Mandarin readings of Debian's Unihan data (package unicode-data).

    python3 libs/kx-search/tools/gen_pinyin_table.py /usr/share/unicode/Unihan_Readings.txt.bz2 \
        > libs/kx-search/src/pinyin/pinyin_table.inc

Layout (little-endian): a 16-byte header (416 as u16, 1770 as u32, 3622 as u32, six zero bytes);
the 416 syllables from byte 16, each a length byte and its letters; the polyphone area from byte
1770: 290 lists of two and 14 lists of three syllable numbers, each list a u16 count and its u16
numbers; from byte 3622 one u16 entry per code point U+3007..U+9FED: 0xFFFF no reading, high bit
set a polyphone (list at 1770 + (entry & 0x7FFF) * 2), else the number of the only syllable.

Readings: tones are stripped, u with diaeresis is written v, except after j, q, x and y where it
is written u. A character's readings, in order of preference and without repeats: kMandarin, then
kHanyuPinlu ordered by its frequency counts (highest first), then kXHC1983, then kTGHZ2013.
kHanyuPinyin gives the reading of a character only when none of these has one. Readings outside
the 416 syllables are dropped. U+3007..U+33FF carry no reading.

The polyphone area has room for 304 lists, fewer than the characters that have several readings.
Rule (most common readings first): characters are taken in order of their kHanyuPinlu frequency
(the sum of the counts, highest first; characters without counts after, in code point order).
A character with three or more readings gets a list of its first three while fewer than 14 such
lists exist; otherwise a list of its first two while fewer than 290 such lists exist. A character
whose list equals one already stored points to that list, also after the area is full. Every
other character keeps only its first reading.
"""
import bz2
import collections
import re
import sys
import unicodedata

FINALS = {
    "": "a ai an ang ao e ei en eng er o ou",
    "b": "a ai an ang ao ei en eng i ian iao ie in ing o u",
    "p": "a ai an ang ao ei en eng i ian iao ie in ing o ou u",
    "m": "a ai an ang ao e ei en eng i ian iao ie in ing iu o ou u",
    "f": "a an ang ei en eng iao o ou u",
    "d": "a ai an ang ao e ei en eng i ia ian iao ie ing iu ong ou u uan ui un uo",
    "t": "a ai an ang ao e eng i ian iao ie ing ong ou u uan ui un uo",
    "n": "a ai an ang ao e ei en eng i ian iang iao ie in ing iu ong ou u uan un uo v ve",
    "l": "a ai an ang ao e ei eng i ia ian iang iao ie in ing iu o ong ou u uan un uo v ve",
    "g": "a ai an ang ao e ei en eng ong ou u ua uai uan uang ui un uo",
    "k": "a ai an ang ao e ei en eng ong ou u ua uai uan uang ui un uo",
    "h": "a ai an ang ao e ei en eng ong ou u ua uai uan uang ui un uo",
    "j": "i ia ian iang iao ie in ing iong iu u uan ue un",
    "q": "i ia ian iang iao ie in ing iong iu u uan ue un",
    "x": "i ia ian iang iao ie in ing iong iu u uan ue un",
    "zh": "a ai an ang ao e en eng i ong ou u ua uai uan uang ui un uo",
    "ch": "a ai an ang ao e en eng i ong ou u ua uai uan uang ui un uo",
    "sh": "a ai an ang ao e ei en eng i ou u ua uai uan uang ui un uo",
    "r": "an ang ao e en eng i ong ou u ua uan ui un uo",
    "z": "a ai an ang ao e ei en eng i ong ou u uan ui un uo",
    "c": "a ai an ang ao e en eng i ong ou u uan ui un uo",
    "s": "a ai an ang ao e en eng i ong ou u uan ui un uo",
    "y": "a an ang ao e i in ing o ong ou u uan ue un",
    "w": "a ai an ang ei en eng o u",
}
NASALS = "hm hng m n ng"

FIRST_CP, LAST_CP = 0x3007, 0x9FED
POLY_OFFSET, TABLE_OFFSET, TOTAL = 1770, 3622, 60916
TWO_LISTS, THREE_LISTS = 290, 14


def syllables():
    out = set(NASALS.split())
    for initial, finals in FINALS.items():
        out.update(initial + f for f in finals.split())
    return sorted(out, key=lambda s: s.encode())


def toneless(text):
    decomposed = unicodedata.normalize("NFD", text)
    kept = "".join(ch for ch in decomposed if not (0x300 <= ord(ch) <= 0x36F) or ord(ch) == 0x308)
    text = unicodedata.normalize("NFC", kept)
    out = []
    for i, ch in enumerate(text):
        if ch == "\u00fc":
            out.append("u" if i > 0 and text[i - 1] in "jqxy" else "v")
        else:
            out.append(ch)
    return "".join(out)


def dictionary_readings(value):
    # "0442.080:háng 0443.050:hàng" or "20811.060:háng,xìng"
    out = []
    for entry in value.split():
        out.extend(entry.split(":", 1)[1].split(","))
    return out


def readings_of(fields):
    ordered = []
    frequency = collections.Counter()
    if "kMandarin" in fields:
        ordered += fields["kMandarin"].split()
    if "kHanyuPinlu" in fields:
        for m in re.finditer(r"(\S+?)\((\d+)\)", fields["kHanyuPinlu"]):
            frequency[toneless(m.group(1))] += int(m.group(2))
        ordered += sorted(frequency, key=lambda s: -frequency[s])
    for key in ("kXHC1983", "kTGHZ2013"):
        if key in fields:
            ordered += dictionary_readings(fields[key])
    if not ordered and "kHanyuPinyin" in fields:
        ordered = dictionary_readings(fields["kHanyuPinyin"])[:1]
    out = []
    for reading in ordered:
        reading = toneless(reading)
        if reading not in out:
            out.append(reading)
    return out, sum(frequency.values())


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode/Unihan_Readings.txt.bz2"
    sylls = syllables()
    assert len(sylls) == 416, len(sylls)
    number = {s: i for i, s in enumerate(sylls)}

    fields = collections.defaultdict(dict)
    with bz2.open(path, "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cp, key, value = line.rstrip("\n").split("\t")
            cp = int(cp[2:], 16)
            if 0x3400 <= cp <= LAST_CP:
                fields[cp][key] = value

    readings = {}
    weight = {}
    dropped = collections.Counter()
    for cp, f in fields.items():
        found, total = readings_of(f)
        kept = [r for r in found if r in number]
        dropped.update(r for r in found if r not in number)
        if kept:
            readings[cp] = kept
            weight[cp] = total

    lists = {}  # tuple of syllable numbers -> index into the area (in u16 units)
    area = bytearray()
    counts = {2: 0, 3: 0}
    limits = {2: TWO_LISTS, 3: THREE_LISTS}
    polyphone = {}
    multi = [cp for cp in readings if len(readings[cp]) > 1]
    for cp in sorted(multi, key=lambda c: (-weight[c], c)):
        rs = readings[cp]
        for size in (3, 2):
            if len(rs) < size:
                continue
            key = tuple(number[r] for r in rs[:size])
            if key in lists:
                polyphone[cp] = lists[key]
                break
            if counts[size] < limits[size]:
                lists[key] = len(area) // 2
                area += len(key).to_bytes(2, "little")
                for n in key:
                    area += n.to_bytes(2, "little")
                counts[size] += 1
                polyphone[cp] = lists[key]
                break
    assert counts == {2: TWO_LISTS, 3: THREE_LISTS}, counts
    assert len(area) == TABLE_OFFSET - POLY_OFFSET, len(area)

    blob = bytearray()
    blob += (416).to_bytes(2, "little") + POLY_OFFSET.to_bytes(4, "little") + TABLE_OFFSET.to_bytes(4, "little")
    blob += bytes(6)
    for s in sylls:
        blob += bytes([len(s)]) + s.encode()
    assert len(blob) == POLY_OFFSET, len(blob)
    blob += area
    one = none = 0
    for cp in range(FIRST_CP, LAST_CP + 1):
        if cp in polyphone:
            entry = 0x8000 | polyphone[cp]
        elif cp in readings:
            entry = number[readings[cp][0]]
            one += 1
        else:
            entry = 0xFFFF
            none += 1
        blob += entry.to_bytes(2, "little")
    assert len(blob) == TOTAL, len(blob)

    print(f"pinyin table: {one} characters with one reading, {len(polyphone)} polyphones "
          f"({len(lists)} lists), {none} without reading; {len(multi)} characters have several readings; "
          f"dropped readings outside the syllable list: {dict(dropped)}", file=sys.stderr)
    print("// Generated by libs/kx-search/tools/gen_pinyin_table.py from Debian's Unihan data; do not edit.")
    print(f"alignas(2) constexpr unsigned char kPinyinTable[{TOTAL}] = {{")
    for i in range(0, len(blob), 20):
        print("    " + " ".join(f"0x{b:02X}," for b in blob[i:i + 20]))
    print("};")


main()
