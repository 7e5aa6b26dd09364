/*
 * Builds the desktop's context menu and carries out the chosen entry. `show_desktop_menu` takes
 * one snapshot of config and state, builds the two dynamic submenus and the main list from it, and
 * hands them to the platform popup. The id that comes back goes first to the submenu handler,
 * which reports whether it was its own, and otherwise to the main handler. Ids are the only link
 * between building and handling, so both sides must use the same bases and numbering. Most of the
 * work is sent to the controller as commands; config toggles are changed and saved here.
 */
#include "kx/ui/overlay/desktop_menu.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "kx/core/diagnostics.h"
#include "kx/core/text.h"
#include "kx/ui/overlay/compose.h"

#include "menu_helpers.h"

namespace kx::ui::overlay {

namespace {

using detail::compose;
using detail::menu_entry;
using detail::menu_separator;
using detail::pick;
using detail::send;
using detail::with_config;

struct IconSize {
    std::int32_t px;
    std::string_view zh;
    std::string_view en;
};
// Both the submenu builder and `icon_size_of` walk this table, so a new size needs only a new row.
// The pixel size is also part of the menu id and must stay unique.
constexpr std::array<IconSize, 7> kIconSizes = {{
    {16, "小（16 px）", "Small (16 px)"},
    {24, "中（24 px）", "Medium (24 px)"},
    {32, "大（32 px）", "Large (32 px)"},
    {48, "特大（48 px）", "Extra Large (48 px)"},
    {64, "超大（64 px）", "XXL (64 px)"},
    {80, "巨大（80 px）", "Huge (80 px)"},
    {96, "巨型（96 px）", "Giant (96 px)"},
}};

// Matches the id against the table rather than subtracting the base, so only a listed size can
// reach the config: base + 48 gives 48, while base + 50 gives none.
std::optional<std::int32_t> icon_size_of(std::uint32_t id) {
    for (const IconSize& size : kIconSizes) {
        if (id == kIconSizeIdBase + static_cast<std::uint32_t>(size.px)) {
            return size.px;
        }
    }
    return std::nullopt;
}

// The slot hotkey of entry `n` (from 1) as "  (Ctrl+1)", or nothing.
std::string slot_suffix(const config::ClipboardCfg& cfg, std::size_t n) {
    // The zero test must come first: `n - 1` below would wrap around to a huge index.
    if (n == 0 || n > cfg.slot_hotkeys.size()) {
        return {};
    }
    const std::string_view hotkey = core::trim_white_space(cfg.slot_hotkeys[n - 1]);
    return hotkey.empty() ? std::string() : core::fill_template("  ({})", {hotkey});
}

// A picture row from rendered straight pixels: every alpha made opaque.
MenuItem opaque_row(BgraPicture picture) {
    // Pixels are four bytes in B, G, R, A order, so the alphas sit at offsets 3, 7, 11 and so on.
    for (std::size_t i = 3; i < picture.pixels.size(); i += 4) {
        picture.pixels[i] = 255;
    }
    MenuItem row;
    row.kind = MenuItemKind::BitmapRow;
    row.id = kBitmapRowCommandId;
    row.width = picture.width;
    row.height = picture.height;
    row.pixels = std::move(picture.pixels);
    return row;
}

// Puts the preview at the top of an entry's submenu. An image gets its picture when it can be
// decoded and, in every case, a caption with its size. Text gets a rendered card or, when there is
// no renderer or its result is unusable, a plain row. So there is always at least one row above
// the separator.
void add_preview_rows(std::vector<MenuItem>& rows,
                      const clipboard::ClipboardEntry& entry,
                      float scale,
                      const ClipboardPreviews& previews) {
    if (entry.is_image()) {
        if (!entry.image_file.empty() && previews.decode_image) {
            const auto [box_w, box_h] = clipboard_picture_box(scale);
            if (const std::optional<BgraPicture> picture = previews.decode_image(entry.image_file, box_w, box_h)) {
                if (std::optional<MenuItem> row = clipboard_picture_row(*picture, scale)) {
                    rows.push_back(std::move(*row));
                }
            }
        }
        rows.push_back(MenuItem::new_item(
            kClipboardPreviewRow,
            core::fill_template("{} · {} × {} px",
                                {pick("预览", "Preview"), std::to_string(entry.width), std::to_string(entry.height)})));
        return;
    }
    const std::vector<std::string> lines = clipboard_preview_lines(entry.text);
    const float s = clipboard_preview_scale(scale);
    if (previews.render_text_card) {
        // The byte count is checked against the dimensions before the card is accepted, since the
        // row carries the width, height and pixels on as they are.
        if (std::optional<BgraPicture> card = previews.render_text_card(lines, clipboard_char_count(entry.text), s);
            card && bitmap_bytes_suffice(card->width, card->height, card->pixels.size())) {
            rows.push_back(opaque_row(std::move(*card)));
            return;
        }
    }
    // The plain row has a single line, so the preview lines are joined by spaces: "a" and "b"
    // become "a b". Empty lines at the start add no space.
    std::string joined;
    for (const std::string& line : lines) {
        joined += joined.empty() ? line : " " + line;
    }
    rows.push_back(MenuItem::new_item(kClipboardPreviewRow, joined));
}

// `n` is the entry's position from 1, newest first. It appears in the title, selects the slot
// hotkey and is added to each command base, so entry 3 over a base of 7100 gets id 7103.
// `entry_number` reverses this and accepts only 1 to 99, which limits how many entries may be
// shown.
MenuItem entry_submenu(const clipboard::ClipboardEntry& entry,
                       std::size_t n,
                       const config::ClipboardCfg& cfg,
                       float scale,
                       const ClipboardPreviews& previews) {
    std::vector<MenuItem> rows;
    add_preview_rows(rows, entry, scale, previews);
    const auto id = static_cast<std::uint32_t>(n);
    rows.push_back(menu_separator());
    rows.push_back(menu_entry(kClipboardSetActiveBase + id, "激活为当前（置顶排序）", "Set Active (Pin to Top)"));
    rows.push_back(menu_entry(kClipboardPasteBase + id, "立即粘贴", "Paste Now"));
    rows.push_back(menu_separator());
    rows.push_back(menu_entry(kClipboardDeleteBase + id, "删除这条", "Delete Entry"));
    const std::string title =
        core::fill_template("{}. {}{}", {std::to_string(n), clipboard_entry_label(entry), slot_suffix(cfg, n)});
    return MenuItem::new_submenu(title, std::move(rows));
}

// Ids 7101-7199, 7201-7299, 7301-7399: the entry number, else none.
std::optional<std::uint64_t> entry_number(std::uint32_t id, std::uint32_t base) {
    // The base itself is excluded because entries count from 1. With base 7200, id 7205 gives 5,
    // while 7200 and 7300 give none.
    if (id > base && id < base + 100) {
        return id - base;
    }
    return std::nullopt;
}

void toggle_date_widget(OverlayState& state, const PointerEnv& env) {
    const bool was_on = with_config(state, [&state](config::AppConfig& cfg) {
        const bool on = cfg.datetime.enabled;
        cfg.datetime.enabled = !on;
        save_config_quietly(state, cfg);
        return on;
    });
    // Weather is requested only when the widget has just been switched on and there is none to
    // show yet.
    if (!was_on && !state.weather) {
        send(state, cmd::RefreshWeather{});
    }
    compose(env);
}

void toggle_monitor_widget(OverlayState& state, const PointerEnv& env) {
    with_config(state, [&state](config::AppConfig& cfg) {
        cfg.monitor.enabled = !cfg.monitor.enabled;
        save_config_quietly(state, cfg);
    });
    // Sent after the config change, so that the controller applies the new setting and not the old
    // one.
    send(state, cmd::ApplyMonitorConfig{});
    compose(env);
}

// The entries that only send a command to the controller.
std::optional<UiCommand> menu_command(std::uint32_t id) {
    // The number in `cmd::Wallpaper` is a code, not a distance: -1 and 1 step back and forward, 0
    // picks at random and 2 belongs to the pin entry.
    switch (id) {
        case kMenuWallpaperPrevious:
            return cmd::Wallpaper{-1};
        case kMenuWallpaperNext:
            return cmd::Wallpaper{1};
        case kMenuWallpaperRandom:
            return cmd::Wallpaper{0};
        case kMenuWallpaperPin:
            return cmd::Wallpaper{2};
        case kMenuRefreshWeather:
            return cmd::RefreshWeather{};
        case kMenuSyncTime:
            return cmd::NtpSyncNow{};
        case kMenuSearch:
            return cmd::ToggleSearch{};
        case kMenuCleaner:
            return cmd::OpenCleaner{};
        case kMenuAutostart:
            return cmd::ToggleAutostart{};
        case kMenuSettings:
            return cmd::OpenSettings{};
        case kMenuHideBoxes:
            return cmd::ToggleBoxes{};
        case kMenuExit:
            return cmd::Exit{};
        default:
            return std::nullopt;
    }
}

}  // namespace

// The title shows the configured size even when it is not in the table; in that case no row is
// checked.
MenuItem build_icon_size_submenu(std::int32_t icon_size) {
    std::vector<MenuItem> sizes;
    for (const IconSize& size : kIconSizes) {
        sizes.push_back(MenuItem::new_check(kIconSizeIdBase + static_cast<std::uint32_t>(size.px),
                                            pick(size.zh, size.en), size.px == icon_size));
    }
    const std::string title =
        core::fill_template("{} ({} px)", {pick("图标大小", "Icon Size"), std::to_string(icon_size)});
    return MenuItem::new_submenu(title, std::move(sizes));
}

// Accepts a null `history`, which gives the same menu as an empty one. Disabling the clipboard
// changes only the title: entries already recorded stay listed and usable.
MenuItem build_clipboard_submenu(clipboard::ClipboardHistory* history,
                                 const config::ClipboardCfg& clipboard_cfg,
                                 float overlay_scale,
                                 const ClipboardPreviews& previews) {
    std::vector<clipboard::ClipboardEntry> newest_first;
    if (history != nullptr) {
        // The lock covers only the copy and ends with this block. Decoding pictures and rendering
        // cards below can take long, and they work on the copy without holding up other users of
        // the history.
        const std::unique_lock lock = clipboard::lock_clipboard_history(*history);
        // The history keeps its newest entry last; reversing it here makes the newest one number
        // 1.
        newest_first.assign(history->entries.rbegin(), history->entries.rend());
    }
    const std::string title =
        clipboard_cfg.enabled
            ? core::fill_template("{} ({})", {pick("多粘贴板", "Clipboard"), std::to_string(newest_first.size())})
            : std::string(pick("多粘贴板（已停用）", "Clipboard (Disabled)"));
    std::vector<MenuItem> rows;
    if (newest_first.empty()) {
        rows.push_back(MenuItem::new_disabled(pick("（暂无剪贴板记录）", "(No clipboard history)")));
    } else {
        // Only the rows are capped. The count in the title is that of the whole history.
        const std::size_t shown = std::min(newest_first.size(), kClipboardMenuEntries);
        for (std::size_t i = 0; i < shown; ++i) {
            rows.push_back(entry_submenu(newest_first[i], i + 1, clipboard_cfg, overlay_scale, previews));
        }
        rows.push_back(menu_separator());
        rows.push_back(menu_entry(kClipboardClearAll, "清空全部记录", "Clear All History"));
    }
    rows.push_back(menu_separator());
    rows.push_back(menu_entry(kClipboardSettings, "粘贴板设置…", "Clipboard Settings…"));
    return MenuItem::new_submenu(title, std::move(rows));
}

// Takes the two submenus ready-made, so the list depends on nothing but its arguments and the
// language that `pick` chooses. They are taken by value and moved into place.
std::vector<MenuItem> build_desktop_menu(const DesktopMenuSnapshot& s,
                                         MenuItem icon_size_submenu,
                                         MenuItem clipboard_submenu) {
    std::vector<MenuItem> wallpaper = {
        menu_entry(kMenuWallpaperPrevious, "上一张", "Previous"),
        menu_entry(kMenuWallpaperNext, "下一张", "Next"),
        menu_entry(kMenuWallpaperRandom, "随机一张", "Random"),
        MenuItem::new_check(kMenuWallpaperPin, pick("固定当天的壁纸", "Pin Today's Wallpaper"), s.wallpaper_pinned),
    };
    const std::string_view lock_caption = pick("锁定所有便条", "Lock All Notes");
    return {
        menu_entry(kMenuOrganize, "立即整理桌面", "Organize Desktop Now"),
        menu_entry(kMenuSmartReflow, "按当前屏幕智能重排窗口", "Smart Reflow Windows to Screen"),
        std::move(icon_size_submenu),
        menu_entry(kMenuNewNote, "新建便条", "New Note"),
        std::move(clipboard_submenu),
        MenuItem::new_submenu(pick("换壁纸", "Wallpaper"), std::move(wallpaper)),
        menu_entry(kMenuRefreshWeather, "立即更新天气", "Refresh Weather"),
        menu_entry(kMenuSyncTime, "立即对时", "Sync Time (NTP)"),
        menu_entry(kMenuSearch, "搜索文件…", "Search Files…"),
        MenuItem::new_item(kMenuCleaner, "Scrubbard…"),
        s.notes_lockable ? MenuItem::new_item(kMenuLockNotes, lock_caption) : MenuItem::new_disabled(lock_caption),
        menu_separator(),
        MenuItem::new_check(kMenuDateWidget, pick("显示日期与天气", "Show Date & Weather"), s.date_widget),
        MenuItem::new_check(kMenuMonitorWidget, pick("资源监控", "Resource Monitor"), s.monitor_widget),
        MenuItem::new_check(kMenuAutostart, pick("开机自动启动", "Start with Windows"), s.autostart),
        menu_entry(kMenuSettings, "设置…", "Settings…"),
        menu_entry(kMenuHideBoxes, "隐藏桌面窗口", "Hide Desktop Boxes"),
        menu_entry(kMenuExit, "退出", "Exit"),
    };
}

// Returns true when the id belongs to one of the submenus, even if nothing had to be done; false
// passes it on to `run_desktop_menu_command`. The fixed ids are compared before the numbered
// clipboard ranges are tried.
bool handle_desktop_submenu_command(OverlayState& state, const PointerEnv& env, std::uint32_t id) {
    if (const std::optional<std::int32_t> px = icon_size_of(id)) {
        with_config(state, [&state, px](config::AppConfig& cfg) {
            cfg.appearance.icon_size = *px;
            save_config_quietly(state, cfg);
        });
        compose(env);
        return true;
    }
    // The preview row is there to be read. Choosing it counts as handled and has no effect.
    if (id == kClipboardPreviewRow) {
        return true;
    }
    if (id == kClipboardClearAll) {
        send(state, cmd::ClipboardClear{});
        return true;
    }
    if (id == kClipboardSettings) {
        send(state, cmd::OpenSettings{.page = "粘贴板"});
        return true;
    }
    if (const std::optional<std::uint64_t> n = entry_number(id, kClipboardSetActiveBase)) {
        send(state, cmd::ClipboardSetActive{*n});
    } else if (const std::optional<std::uint64_t> paste = entry_number(id, kClipboardPasteBase)) {
        send(state, cmd::ClipboardPaste{*paste});
    } else if (const std::optional<std::uint64_t> drop = entry_number(id, kClipboardDeleteBase)) {
        send(state, cmd::ClipboardDelete{*drop});
    } else {
        return false;
    }
    return true;
}

// Handles the ids of the main list. Entries that map directly to a controller command are sent and
// done; the rest need work in the overlay itself, and those that change what is drawn here compose
// again. An unknown id is ignored.
void run_desktop_menu_command(OverlayState& state, const PointerEnv& env, std::uint32_t id) {
    if (std::optional<UiCommand> command = menu_command(id)) {
        send(state, std::move(*command));
        return;
    }
    switch (id) {
        case kMenuOrganize:
            // The rescan comes before `compose`, so the new picture shows its result.
            if (env.rescan_desktop) {
                env.rescan_desktop();
            }
            compose(env);
            return;
        case kMenuSmartReflow:
            smart_reflow(state, env.primary_work_area ? env.primary_work_area() : core::native::kFallbackWorkArea);
            compose(env);
            return;
        case kMenuNewNote:
            create_note_from_overlay(state);
            return;
        case kMenuLockNotes:
            if (state.services.lock_notes) {
                state.services.lock_notes();
            }
            compose(env);
            return;
        case kMenuDateWidget:
            toggle_date_widget(state, env);
            return;
        case kMenuMonitorWidget:
            toggle_monitor_widget(state, env);
            return;
        default:
            return;
    }
}

// Copies everything the menu needs out of the config in a single `with_config` call, so check
// marks, icon size and clipboard settings all come from the same state. Autostart is not part of
// that config and is read from the overlay state.
DesktopMenuSnapshot desktop_menu_snapshot(const OverlayState& state) {
    DesktopMenuSnapshot snapshot = with_config(state, [](const config::AppConfig& cfg) {
        return DesktopMenuSnapshot{.icon_size = cfg.appearance.icon_size,
                                   .wallpaper_pinned = cfg.wallpaper.pinned,
                                   .date_widget = cfg.datetime.enabled,
                                   .monitor_widget = cfg.monitor.enabled,
                                   .clipboard = cfg.clipboard};
    });
    snapshot.autostart = state.autostart;
    const OverlayServices& s = state.services;
    // The first two tests ask whether the services are set, the last two call them; the order
    // keeps an unset one from being called. Notes can be locked only when they are encrypted and
    // not locked already.
    snapshot.notes_lockable = s.notes_encrypted && s.notes_locked && s.notes_encrypted() && !s.notes_locked();
    return snapshot;
}

void show_desktop_menu(OverlayState& state, const PointerEnv& env, ScreenPoint at) {
    const DesktopMenuSnapshot snapshot = desktop_menu_snapshot(state);
    MenuItem clipboard_submenu =
        build_clipboard_submenu(state.clipboard.get(), snapshot.clipboard, state.scale, env.clipboard_previews);
    const std::vector<MenuItem> items =
        build_desktop_menu(snapshot, build_icon_size_submenu(snapshot.icon_size), std::move(clipboard_submenu));
    if (!env.popup_menu) {
        return;
    }
    // No value means the menu was closed without a choice. The submenu handler has to run first,
    // because its true result ends the processing.
    const std::optional<std::uint32_t> chosen = env.popup_menu(items, at);
    if (!chosen || handle_desktop_submenu_command(state, env, *chosen)) {
        return;
    }
    run_desktop_menu_command(state, env, *chosen);
}

void create_note_from_overlay(OverlayState& state) {
    // Without the service the request is dropped, and the log gets a single line however often it
    // is tried.
    if (!state.services.new_note) {
        core::diag_log_once("overlay: " + std::string(state.services.new_note.member()) + " not available");
        return;
    }
    state.services.new_note();
}

}  // namespace kx::ui::overlay
