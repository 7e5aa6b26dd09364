#!/usr/bin/env python3
# Writes the normalisation fixture corpus: one file per upgrade step, per repaired key and per
# box-list example, each a list of cases with an input configuration and the keys its
# normalised form must hold (null: the key is absent). The expected values are written here by
# hand, never taken from the program.
#
#   python3 libs/kx-core/tools/gen_normalize_fixtures.py libs/kx-core/tests/fixtures/normalize
import json, os, sys
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
BUILTIN = ["system","programs","documents","folders","images","archives","recent","other"]
CLOUD = ["%USERPROFILE%\\WPS Cloud Files","%LOCALAPPDATA%\\Kingsoft\\WPS Cloud Files","WPS Cloud Files","WPS网盘",
 "%USERPROFILE%\\OneDrive","OneDrive","BaiduNetdisk","百度网盘","AliyunDrive","阿里云盘","QuarkCloudDrive","夸克网盘",
 "Nutstore","我的坚果云","坚果云","Weiyun","iCloudDrive","Dropbox","Google Drive"]
SYSTEM_EXCLUDES = ["%WINDIR%\\WinSxS","%WINDIR%\\Installer","%WINDIR%\\servicing","%WINDIR%\\SoftwareDistribution",
 "%WINDIR%\\assembly","%WINDIR%\\System32\\DriverStore","%WINDIR%\\Prefetch","%SystemDrive%\\$WinREAgent","%TEMP%"]
SLOTS = ["Ctrl+%d" % i for i in range(1,10)] + ["Ctrl+0"]
OLD_SLOTS = ["Ctrl+Alt+%d" % i for i in range(1,10)] + ["Ctrl+Alt+0"]
files = {}
def case(note, inp, exp, version=30):
    inp = dict(inp)
    if version is not None:
        inp = {"version": version, **inp}
    return {"note": note, "input": inp, "expected": exp}
def put(name, *cases):
    assert name not in files, name
    files[name] = list(cases)
def ids(*names): return [{"id": n} for n in names]
def box(i, **kw): return {"id": i, **kw}
ALL = [box(n, kind=n) for n in BUILTIN]

# ---- version upgrades, one file per row ----
put("upgrade_01_hide_native_icons",
    case("below 3", {"general": {"hide_native_icons": False}}, {"general": {"hide_native_icons": True}, "version": 30}, 2),
    case("3 keeps it", {"general": {"hide_native_icons": False}}, {"general": {"hide_native_icons": False}}, 3))
other_first = [box("other"), box("system"), box("programs"), box("documents"), box("folders"), box("images"), box("archives"), box("recent")]
put("upgrade_02_other_to_end",
    case("3 moves other last", {"boxes": other_first}, {"boxes": ids("system","programs","documents","folders","images","archives","recent","other")}, 3),
    case("4 keeps other, system still goes first", {"boxes": other_first}, {"boxes": ids("system","other","programs","documents","folders","images","archives","recent")}, 4))
put("upgrade_03_screenshot_defaults",
    case("below 14 takes the defaults", {"screenshot": {"hotkey": "F1", "jpg_quality": 50, "annot_width": 3, "ocr_success_tip": False, "format": "jpg"}},
         {"screenshot": {"hotkey": "Alt+Z", "jpg_quality": 92, "annot_width": 7, "ocr_success_tip": True, "format": "png"}}, 13),
    case("14 keeps the section", {"screenshot": {"hotkey": "F1", "jpg_quality": 50, "format": "jpg"}},
         {"screenshot": {"hotkey": "F1", "jpg_quality": 50, "format": "jpg"}}, 14))
put("upgrade_04_annot_width",
    case("14: 3 becomes 7", {"screenshot": {"annot_width": 3}}, {"screenshot": {"annot_width": 7}}, 14),
    case("14: 4 stays", {"screenshot": {"annot_width": 4}}, {"screenshot": {"annot_width": 4}}, 14),
    case("15: 3 stays", {"screenshot": {"annot_width": 3}}, {"screenshot": {"annot_width": 3}}, 15))
put("upgrade_05_slot_count",
    case("15: two entries become the default ten", {"clipboard": {"slot_hotkeys": ["F1", "F2"]}}, {"clipboard": {"slot_hotkeys": SLOTS}}, 15),
    case("15: eleven entries become the default ten", {"clipboard": {"slot_hotkeys": ["F%d" % i for i in range(1, 12)]}}, {"clipboard": {"slot_hotkeys": SLOTS}}, 15),
    case("15: ten entries stay", {"clipboard": {"slot_hotkeys": ["F%d" % i for i in range(1, 11)]}}, {"clipboard": {"slot_hotkeys": ["F%d" % i for i in range(1, 11)]}}, 15),
    case("16: two entries are filled up", {"clipboard": {"slot_hotkeys": ["F1", "F2"]}}, {"clipboard": {"slot_hotkeys": ["F1", "F2"] + SLOTS[2:]}}, 16))
put("upgrade_06_old_slot_defaults",
    case("16: old defaults in their place, any case", {"clipboard": {"slot_hotkeys": ["CTRL+ALT+1", "ctrl+alt+2", "F3", "Ctrl+Alt+9"] + OLD_SLOTS[4:]}},
         {"clipboard": {"slot_hotkeys": ["Ctrl+1", "Ctrl+2", "F3", "Ctrl+Alt+9"] + SLOTS[4:]}}, 16),
    case("17 keeps them", {"clipboard": {"slot_hotkeys": ["CTRL+ALT+1"] + OLD_SLOTS[1:]}},
         {"clipboard": {"slot_hotkeys": ["CTRL+ALT+1"] + OLD_SLOTS[1:]}}, 17))
put("upgrade_07_search_switches",
    case("17", {"search": {"use_everything": True, "double_ctrl": False, "index_drives": False}},
         {"search": {"use_everything": False, "double_ctrl": True, "index_drives": True}}, 17),
    case("18", {"search": {"use_everything": True, "double_ctrl": False, "index_drives": False}},
         {"search": {"use_everything": False, "double_ctrl": False, "index_drives": False}}, 18))
put("upgrade_08_empty_search_lists",
    case("18: empty lists take the defaults", {"search": {"exclude_dirs": [], "skip_names": []}},
         {"search": {"exclude_dirs": SYSTEM_EXCLUDES + CLOUD, "skip_names": ["~$*"]}}, 18),
    case("18: lists with entries stay", {"search": {"exclude_dirs": ["X"] + CLOUD, "skip_names": ["*.tmp"]}},
         {"search": {"exclude_dirs": ["X"] + CLOUD, "skip_names": ["*.tmp"]}}, 18),
    case("19: empty lists stay (cloud folders still come in)", {"search": {"exclude_dirs": [], "skip_names": []}},
         {"search": {"exclude_dirs": CLOUD, "skip_names": []}}, 19))
put("upgrade_09_search_hotkey",
    case("19", {"hotkeys": {"search": "ctrl+SPACE"}}, {"hotkeys": {"search": "Ctrl+Alt+-"}}, 19),
    case("19: another key stays", {"hotkeys": {"search": "Ctrl+Shift+Space"}}, {"hotkeys": {"search": "Ctrl+Shift+Space"}}, 19),
    case("20", {"hotkeys": {"search": "ctrl+SPACE"}}, {"hotkeys": {"search": "ctrl+SPACE"}}, 20))
put("upgrade_10_screenshot_hotkey_ctrl_alt_a",
    case("20: through both rows", {"screenshot": {"hotkey": "ctrl+alt+a"}}, {"screenshot": {"hotkey": "Alt+Z"}}, 20),
    case("21 keeps it", {"screenshot": {"hotkey": "ctrl+alt+a"}}, {"screenshot": {"hotkey": "ctrl+alt+a"}}, 21))
put("upgrade_11_result_limit",
    case("24: 5", {"search": {"result_limit": 5}}, {"search": {"result_limit": 500}}, 24),
    case("24: 1", {"search": {"result_limit": 1}}, {"search": {"result_limit": 500}}, 24),
    case("24: 20", {"search": {"result_limit": 20}}, {"search": {"result_limit": 500}}, 24),
    case("24: 21 stays", {"search": {"result_limit": 21}}, {"search": {"result_limit": 21}}, 24),
    case("24: 0 stays", {"search": {"result_limit": 0}}, {"search": {"result_limit": 0}}, 24),
    case("25: 5 stays", {"search": {"result_limit": 5}}, {"search": {"result_limit": 5}}, 25))
put("upgrade_12_ocr_success_tip",
    case("26", {"screenshot": {"ocr_success_tip": False}}, {"screenshot": {"ocr_success_tip": True}}, 26),
    case("27", {"screenshot": {"ocr_success_tip": False}}, {"screenshot": {"ocr_success_tip": False}}, 27))
put("upgrade_13_screenshot_hotkey_alt_j",
    case("27", {"screenshot": {"hotkey": "alt+J"}}, {"screenshot": {"hotkey": "Alt+Z"}}, 27),
    case("28 keeps it", {"screenshot": {"hotkey": "Alt+J"}}, {"screenshot": {"hotkey": "Alt+J"}}, 28))
put("upgrade_14_cloud_dirs",
    case("28: missing ones appended in order", {"search": {"exclude_dirs": ["X", "onedrive", "dropbox"]}},
         {"search": {"exclude_dirs": ["X", "onedrive", "dropbox"] + [d for d in CLOUD if d not in ("OneDrive", "Dropbox")]}}, 28),
    case("29 keeps the list", {"search": {"exclude_dirs": ["X"]}}, {"search": {"exclude_dirs": ["X"]}}, 29))
sys_second = [box("programs"), box("f", kind="dir"), box("system")] + [box(n) for n in BUILTIN if n not in ("programs", "system")]
put("upgrade_15_system_to_front",
    case("29", {"boxes": sys_second}, {"boxes": ids("system", "programs", "f", "documents", "folders", "images", "archives", "recent", "other")}, 29),
    case("29: a folder box named system stays", {"boxes": [box("programs"), box("system", kind="dir"), box("system", kind="system")]},
         {"boxes": ids("system", "programs", "system", "documents", "folders", "images", "archives", "recent", "other")}, 29),
    case("30 keeps the order", {"boxes": sys_second}, {"boxes": ids("programs", "f", "system", "documents", "folders", "images", "archives", "recent", "other")}, 30))
put("upgrade_16_version",
    case("no version key reads as 11", {"screenshot": {"hotkey": "Ctrl+Alt+A"}}, {"version": 30, "screenshot": {"hotkey": "Alt+Z"}}, None),
    case("a newer version", {"screenshot": {"hotkey": "Alt+J"}}, {"version": 30, "screenshot": {"hotkey": "Alt+J"}}, 45),
    case("a negative version", {}, {"version": 30, "general": {"hide_native_icons": True}}, -4))

# ---- box list ----
fa = box("A", kind="dir", pins=["C:\\A"]); fb = box("B", kind="dir", pins=["C:\\B"])
put("boxes_01_insert_after_other",
    case("two folder boxes and other", {"boxes": [fa, fb, box("other", kind="other")]},
         {"boxes": ids("system", "A", "B", "other", "programs", "documents", "folders", "images", "archives", "recent")}))
put("boxes_02_archives_after_images",
    case("images in the middle", {"boxes": [box(n, kind=n) for n in ["system", "programs", "images", "documents", "folders", "recent", "other"]]},
         {"boxes": ids("system", "programs", "images", "archives", "documents", "folders", "recent", "other")}))
put("boxes_03_recent_after_archives",
    case("both missing", {"boxes": [box(n, kind=n) for n in ["images", "other", "system", "programs", "documents", "folders"]]},
         {"boxes": ids("images", "archives", "recent", "other", "system", "programs", "documents", "folders")}),
    case("archives present elsewhere", {"boxes": [box(n, kind=n) for n in ["archives", "system", "programs", "documents", "folders", "images", "other"]]},
         {"boxes": ids("archives", "recent", "system", "programs", "documents", "folders", "images", "other")}))
put("boxes_04_empty_list",
    case("all eight in default order", {"boxes": []},
         {"boxes": [{"id": "system", "name": "系统", "kind": "system"}, {"id": "programs", "name": "程序"}, {"id": "documents"}, {"id": "folders"},
                    {"id": "images"}, {"id": "archives"}, {"id": "recent", "recent_days": 7, "name": "最近 7 天"}, {"id": "other", "name": "其他"}]}))
put("boxes_05_system_box",
    case("a folder box named system does not count", {"boxes": [box("system", kind="dir")] + [box(n, kind=n) for n in BUILTIN[1:]]},
         {"boxes": [{"id": "system", "kind": "system", "pins": None}, {"id": "system", "kind": "dir", "pins": []}] + ids(*BUILTIN[1:])}),
    case("a category box of kind system counts", {"boxes": [box("system", kind="DIR"), box("desk", kind="system")] + [box(n, kind=n) for n in BUILTIN[1:]]},
         {"boxes": ids("system", "desk", *BUILTIN[1:])}))
put("boxes_06_visibility",
    case("all category boxes hidden", {"boxes": [box("f", kind="dir", visible=False)] + [box(n, kind=n, visible=False) for n in BUILTIN]},
         {"boxes": [{"id": "f", "visible": False}, {"id": "system", "visible": True}] + [{"id": n, "visible": False} for n in BUILTIN[1:]]}),
    case("one visible is enough", {"boxes": [box(n, kind=n, visible=(n == "recent")) for n in BUILTIN]},
         {"boxes": [{"id": n, "visible": n == "recent"} for n in BUILTIN]}))
put("boxes_07_folder_pins",
    case("path first, then pins", {"boxes": ALL + [box("f", kind="Dir", path=" C:/Users/Me/Work/ ", subfolders=True,
                                                        pins=["c:\\users\\me\\work", "   ", "D:\\Media\\\\", "d:/media"])]},
         {"boxes": ids(*BUILTIN) + [{"id": "f", "pins": ["C:\\Users\\Me\\Work", "D:\\Media"], "path": None, "subfolders": None}]}),
    case("blank path and no pins", {"boxes": ALL + [box("f", kind="dir", path="  ")]},
         {"boxes": ids(*BUILTIN) + [{"id": "f", "pins": [], "path": None}]}),
    case("drive roots keep their separator, shares stay whole", {"boxes": ALL + [box("f", kind="dir", pins=["D:\\", "E:/", "e:", "F:\\\\", "\\\\server\\share", "\\\\server\\share\\", "//nas/docs/", "\\\\"])]},
         {"boxes": ids(*BUILTIN) + [{"id": "f", "pins": ["D:\\", "E:\\", "e:", "F:\\", "\\\\server\\share", "\\\\nas\\docs"]}]}))
put("boxes_08_category_box_fields",
    case("pins and path go", {"boxes": [box(n, kind=n) for n in BUILTIN[:-1]] + [box("other", kind="other", pins=["C:\\x"], path="C:\\y", hide_when_empty=True)]},
         {"boxes": ids(*BUILTIN[:-1]) + [{"id": "other", "pins": None, "path": None, "hide_when_empty": False}]}),
    case("hide_when_empty stays on other boxes", {"boxes": [box(n, kind=n, hide_when_empty=True) for n in BUILTIN]},
         {"boxes": [{"id": n, "hide_when_empty": n != "other"} for n in BUILTIN]}))
def days(kind, v): return box("x", kind=kind, recent_days=v)
put("boxes_09_recent_days",
    case("bounds", {"boxes": ALL + [days("recent", 0), days("recent", 1), days("recent", 365), days("recent", 400),
                                     days("custom", -5), days("custom", 0), days("dir", 400), days("Recent", 0)]},
         {"boxes": ids(*BUILTIN) + [{"recent_days": v} for v in (1, 1, 365, 365, 0, 0, 365, 0)]}))
def size(**kw): return box("x", **kw)
put("boxes_10_size",
    case("bounds", {"boxes": ALL + [size(height=50), size(height=79.9), size(height=80), size(height=300), size(height=4000), size(height=5000),
                                     size(height=-3), size(width=80), size(width=119.5), size(width=120), size(width=9000)]},
         {"boxes": ids(*BUILTIN) + [{"height": None}, {"height": None}, {"height": 80}, {"height": 300}, {"height": 4000}, {"height": 4000},
                                    {"height": None}, {"width": 120}, {"width": 120}, {"width": 120}, {"width": 9000}]}))

# ---- merged box ----
def merged(m, e, note, boxes=None):
    inp = {"merged": m}
    if boxes is not None:
        inp["boxes"] = boxes
    return case(note, inp, {"merged": e})
put("merged_01_identity",
    merged({"id": "desk", "kind": "dir", "pins": ["C:\\x"]}, {"id": "merged", "kind": "merged", "pins": ["C:\\x"]}, "id and kind"))
put("merged_02_width",
    merged({"width": 199}, {"width": 200}, "below"), merged({"width": 200}, {"width": 200}, "low"),
    merged({"width": 760}, {"width": 760}, "high"), merged({"width": 761}, {"width": 760}, "above"))
put("merged_03_max_rows",
    merged({"max_rows": 0}, {"max_rows": 6}, "0"), merged({"max_rows": 1}, {"max_rows": 2}, "1"),
    merged({"max_rows": -4}, {"max_rows": 2}, "negative"), merged({"max_rows": 2}, {"max_rows": 2}, "2"),
    merged({"max_rows": 12}, {"max_rows": 12}, "12"), merged({"max_rows": 30}, {"max_rows": 12}, "30"))
hidden_sys = [box("f", kind="dir"), box("system", kind="system", visible=False)] + [box(n, kind=n) for n in BUILTIN[1:]]
put("merged_04_active_tab",
    merged({"active_tab": "images"}, {"active_tab": "images"}, "a visible box stays", ALL),
    merged({"active_tab": "system"}, {"active_tab": "programs"}, "a hidden box", hidden_sys),
    merged({"active_tab": "f"}, {"active_tab": "programs"}, "a folder box", hidden_sys),
    merged({"active_tab": "Images"}, {"active_tab": "system"}, "exact case only", ALL),
    merged({"active_tab": "gone"}, {"active_tab": "system"}, "unknown", ALL))

# ---- repairs on every run, one file per row ----
def clamp(name, section, key, pairs):
    put(name, *[case("%s -> %s" % (json.dumps(a), json.dumps(b)), {section: {key: a}}, {section: {key: b}}) for a, b in pairs])
def words(name, section, key, valid, fallback, invalid):
    pairs = [(v, v) for v in valid] + [(v, fallback) for v in invalid]
    clamp(name, section, key, pairs)
clamp("repair_general_backup_keep_count", "general", "backup_keep_count", [(0, 1), (1, 1), (100, 100), (101, 100)])
put("repair_appearance_theme",
    case("Dark stays as written", {"appearance": {"theme": "Dark"}}, {"appearance": {"theme": "Dark"}}),
    *[case(t, {"appearance": {"theme": t}}, {"appearance": {"theme": t}}) for t in
      ["system", "frost_glass", "obsidian_night", "morandi_sage", "warm_latte", "sakura_mist", "nordic_slate", "cyber_dusk", "light", "DARK"]],
    case("unknown", {"appearance": {"theme": "neon"}}, {"appearance": {"theme": "system"}}),
    case("blank-padded", {"appearance": {"theme": " dark"}}, {"appearance": {"theme": "system"}}),
    case("empty", {"appearance": {"theme": ""}}, {"appearance": {"theme": "system"}}))
clamp("repair_appearance_opacity", "appearance", "opacity", [(-1, 0), (0, 0), (100, 100), (101, 100)])
clamp("repair_appearance_corner_radius", "appearance", "corner_radius", [(-1, 0), (0, 0), (16, 16), (17, 16)])
clamp("repair_appearance_icon_size", "appearance", "icon_size", [(v, v) for v in (16, 24, 32, 48, 64, 80, 96)] + [(30, 24), (0, 24), (128, 24)])
clamp("repair_appearance_font_scale", "appearance", "font_scale", [(0.5, 0.8), (0.8, 0.8), (2.0, 2.0), (2.5, 2.0)])
clamp("repair_appearance_icon_scale", "appearance", "icon_scale", [(0.79, 0.8), (0.8, 0.8), (2.5, 2.5), (3, 2.5)])
clamp("repair_appearance_icon_gap_x", "appearance", "icon_gap_x", [(-1, 0), (0, 0), (32, 32), (33, 32)])
clamp("repair_appearance_icon_gap_y", "appearance", "icon_gap_y", [(-1, 0), (0, 0), (32, 32), (33, 32)])
clamp("repair_search_use_everything", "search", "use_everything", [(True, False), (False, False)])
words("repair_search_sort", "search", "sort", ["name", "size", "created", "modified", "relevance"], "relevance", ["Name", "date", ""])
clamp("repair_search_result_limit", "search", "result_limit", [(-5, 500), (-1, 500), (0, 0), (5, 5), (100000, 100000)])
clamp("repair_search_max_index_items", "search", "max_index_items", [(0, 200000), (199999, 200000), (200000, 200000), (10000000, 10000000), (10000001, 10000000), (18446744073709551615, 10000000)])
clamp("repair_ntp_interval_hours", "ntp", "interval_hours", [(v, v) for v in (1, 3, 6, 12, 24)] + [(0, 6), (2, 6), (48, 6)])
ten = ["ntp%d.example" % i for i in range(10)]
put("repair_ntp_servers",
    case("ten distinct keep the first eight", {"ntp": {"servers": ten}}, {"ntp": {"servers": ten[:8]}}),
    case("trimmed, blanks and repeats dropped", {"ntp": {"servers": [" a.example ", "", "  ", "B.example", "A.EXAMPLE", "b.example\t", "c"]}},
         {"ntp": {"servers": ["a.example", "B.example", "c"]}}),
    case("repeats do not count toward eight", {"ntp": {"servers": ["x"] * 5 + ten}}, {"ntp": {"servers": ["x"] + ten[:7]}}))
put("repair_ntp_lan_servers",
    case("ten distinct keep the first eight", {"ntp": {"lan_servers": ten}}, {"ntp": {"lan_servers": ten[:8]}}),
    case("trimmed, blanks and repeats dropped", {"ntp": {"lan_servers": ["\u3000192.168.1.1 ", "192.168.1.1", ""]}}, {"ntp": {"lan_servers": ["192.168.1.1"]}}))
put("repair_ntp_lan_pinned",
    case("300 Chinese characters", {"ntp": {"lan_pinned": "时" * 300}}, {"ntp": {"lan_pinned": "时" * 84}}),
    case("253 bytes stay", {"ntp": {"lan_pinned": "a" * 253}}, {"ntp": {"lan_pinned": "a" * 253}}),
    case("254 bytes", {"ntp": {"lan_pinned": "a" * 254}}, {"ntp": {"lan_pinned": "a" * 253}}),
    case("a character across the limit", {"ntp": {"lan_pinned": "a" * 252 + "é"}}, {"ntp": {"lan_pinned": "a" * 252}}))
clamp("repair_ntp_best_rtt_ms", "ntp", "best_rtt_ms", [(-5, -1), (-1, -1), (0, 0), (900, 900)])
clamp("repair_ntp_task_hours", "ntp", "task_hours", [(-1, 0), (0, 0), (24, 24), (25, 24)])
def rec(i): return {"time": "2026-01-01 00:00:%02d" % i, "server": "s%d" % i, "offset_ms": i, "rtt_ms": i, "ok": True, "detail": ""}
put("repair_ntp_records",
    case("32 keep the last 30", {"ntp": {"records": [rec(i) for i in range(32)]}}, {"ntp": {"records": [{"server": "s%d" % i} for i in range(2, 32)]}}),
    case("30 stay", {"ntp": {"records": [rec(i) for i in range(30)]}}, {"ntp": {"records": [{"server": "s%d" % i} for i in range(30)]}}))
clamp("repair_wallpaper_history_days", "wallpaper", "history_days", [(-1, 0), (0, 0), (60, 60), (61, 60)])
clamp("repair_wallpaper_keep_months", "wallpaper", "keep_months", [(0, 1), (1, 1), (60, 60), (61, 60)])
words("repair_wallpaper_resolution", "wallpaper", "resolution", ["4k", "1080p", "auto"], "auto", ["4K", "720p"])
def day(d, f): return {"date": d, "file": f, "w": 1, "h": 1, "title": ""}
put("repair_wallpaper_days",
    case("newest first, equal dates keep their order", {"wallpaper": {"days": [day("2026-01-02", "b"), day("2026-01-05", "c"), day("2026-01-02", "a"), day("2025-12-31", "d")]}},
         {"wallpaper": {"days": [{"file": "c"}, {"file": "b"}, {"file": "a"}, {"file": "d"}]}}),
    case("cut to 800", {"wallpaper": {"days": [day("2026-%02d-%02d" % (1 + i // 28, 1 + i % 28), str(i)) for i in range(336)] * 3}},
         {"wallpaper": {"days": [{"file": str(335 - i // 3)} for i in range(800)]}}))
clamp("repair_weather_refresh_hours", "weather", "refresh_hours", [(0.5, 1), (1, 1), (24, 24), (25, 24)])
words("repair_datetime_mode", "datetime", "mode", ["month", "week", "day"], "day", ["Week", "year"])
clamp("repair_datetime_scale", "datetime", "scale", [(0.7, 0.8), (0.8, 0.8), (2.4, 2.4), (2.5, 2.4)])
for sec in ("todos", "monitor"):
    clamp("repair_%s_x_ratio" % sec, sec, "x_ratio", [(-0.1, 0), (0, 0), (1, 1), (1.5, 1)])
    clamp("repair_%s_y_ratio" % sec, sec, "y_ratio", [(-0.1, 0), (0, 0), (1, 1), (1.5, 1)])
    clamp("repair_%s_opacity" % sec, sec, "opacity", [(-1, 0), (0, 0), (100, 100), (101, 100)])
clamp("repair_todos_width", "todos", "width", [(219, 220), (220, 220), (520, 520), (521, 520)])
clamp("repair_todos_max_items", "todos", "max_items", [(0, 1), (1, 1), (20, 20), (21, 20)])
clamp("repair_monitor_width", "monitor", "width", [(219, 220), (220, 220), (620, 620), (621, 620)])
clamp("repair_monitor_scale", "monitor", "scale", [(0.6, 0.7), (0.7, 0.7), (2.4, 2.4), (2.5, 2.4)])
put("repair_monitor_whole_section",
    case("columns and lists repaired", {"monitor": {"columns": 9, "group_order": ["cpu", "cpu", "bogus"]}},
         {"monitor": {"columns": 2, "group_order": ["cpu", "clock", "gpu", "memory", "net", "disk", "system"]}}))
clamp("repair_notes_default_width", "notes", "default_width", [(167, 168), (168, 168), (520, 520), (521, 520)])
clamp("repair_notes_default_height", "notes", "default_height", [(-1, 0), (0, 0), (620, 620), (621, 620)])
clamp("repair_notes_auto_lock_minutes", "notes", "auto_lock_minutes", [(-1, 0), (0, 0), (240, 240), (241, 240)])
clamp("repair_notes_max_count", "notes", "max_count", [(0, 1), (1, 1), (10, 10), (11, 10)])
clamp("repair_notes_opacity", "notes", "opacity", [(-1, 0), (0, 0), (100, 100), (101, 100)])
clamp("repair_screenshot_jpg_quality", "screenshot", "jpg_quality", [(29, 30), (30, 30), (100, 100), (101, 100)])
clamp("repair_screenshot_annot_width", "screenshot", "annot_width", [(0, 1), (1, 1), (12, 12), (13, 12)])
clamp("repair_screenshot_mosaic_block", "screenshot", "mosaic_block", [(3, 4), (4, 4), (40, 40), (41, 40)])
put("repair_clipboard_slot_hotkeys",
    case("three are filled up", {"clipboard": {"slot_hotkeys": ["F1", "", "F3"]}}, {"clipboard": {"slot_hotkeys": ["F1", "", "F3"] + SLOTS[3:]}}),
    case("empty takes all ten", {"clipboard": {"slot_hotkeys": []}}, {"clipboard": {"slot_hotkeys": SLOTS}}),
    case("twelve are cut to ten", {"clipboard": {"slot_hotkeys": ["F%d" % i for i in range(1, 13)]}}, {"clipboard": {"slot_hotkeys": ["F%d" % i for i in range(1, 11)]}}))
clamp("repair_clipboard_max_items", "clipboard", "max_items", [(0, 1), (1, 1), (100, 100), (101, 100)])
words("repair_auto_clicker_mode", "auto_clicker", "mode", ["window", "cursor"], "window", ["Cursor", "screen"])
words("repair_auto_clicker_button", "auto_clicker", "button", ["left", "right", "middle", "key"], "left", ["LEFT", "x1"])
clamp("repair_auto_clicker_interval_sec", "auto_clicker", "interval_sec", [(0, 0.01), (0.01, 0.01), (60, 60), (61, 60)])
clamp("repair_auto_clicker_jitter_px", "auto_clicker", "jitter_px", [(-1, 0), (0, 0), (500, 500), (501, 500)])
words("repair_quick_actions_boss_style", "quick_actions", "boss_style", ["wps", "office"], "office", ["WPS", "excel"])
words("repair_translate_mode", "translate", "mode", ["zh2en", "en2zh", "auto"], "auto", ["ZH2EN", "fr2en"])
words("repair_proxy_mode", "proxy", "mode", ["system", "custom", "off"], "off", ["System", "manual"])
clamp("repair_proxy_url", "proxy", "url", [(" http://127.0.0.1:8080\t", "http://127.0.0.1:8080"), ("\u3000socks5://h:1\u3000", "socks5://h:1"), ("   ", ""), ("http://a b", "http://a b")])
words("repair_shutdown_mode", "shutdown", "mode", ["at_time", "countdown"], "countdown", ["AtTime", ""])
words("repair_shutdown_action", "shutdown", "action", ["sleep", "restart", "shutdown", "hibernate"], "shutdown", ["Sleep", "logoff"])
clamp("repair_shutdown_minutes", "shutdown", "minutes", [(0, 1), (1, 1), (1440, 1440), (1441, 1440)])
clamp("repair_shutdown_time_hm", "shutdown", "time_hm", [("   ", "23:30"), ("", "23:30"), (" 7:05 ", " 7:05 "), ("25:99", "25:99")])

for name, cases in files.items():
    with open(os.path.join(out, name + ".json"), "w", encoding="utf-8") as f:
        json.dump({"cases": cases}, f, ensure_ascii=False, indent=2 if len(json.dumps(cases)) < 20000 else None)
        f.write("\n")
print(len(files))
