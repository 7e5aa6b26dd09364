#include "kx/ui/overlay/desktop_menu.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kx/core/clipboard_store.h"
#include "kx/core/config/data_dir.h"
#include "kx/core/config/shared_config.h"
#include "kx/core/diagnostics.h"
#include "kx/core/language.h"
#include "kx/core/paths.h"
#include "kx/services/weather/weather_snapshot.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/ui_command.h"
#include "overlay_test_support.h"

#include <gtest/gtest.h>

namespace kx::ui::overlay {
namespace {

using Log = std::vector<std::string>;

clipboard::ClipboardEntry text_entry(std::string text) {
    return clipboard::ClipboardEntry{.text = std::move(text)};
}

clipboard::ClipboardEntry image_entry(std::string file, std::int32_t w, std::int32_t h) {
    return clipboard::ClipboardEntry{.kind = "image", .image_file = std::move(file), .width = w, .height = h};
}

std::vector<std::uint32_t> ids_of(std::span<const MenuItem> items) {
    std::vector<std::uint32_t> ids;
    for (const MenuItem& item : items) {
        ids.push_back(item.id);
    }
    return ids;
}

BgraPicture solid_picture(std::uint32_t w,
                          std::uint32_t h,
                          std::uint8_t b,
                          std::uint8_t g,
                          std::uint8_t r,
                          std::uint8_t a) {
    BgraPicture picture{.width = w, .height = h};
    for (std::uint32_t i = 0; i < w * h; ++i) {
        picture.pixels.insert(picture.pixels.end(), {b, g, r, a});
    }
    return picture;
}

// An overlay state over a data folder of the test's own, its menus chosen and its commands kept.
class DesktopMenuTest : public ::testing::Test {
protected:
    DesktopMenuTest() {
        state_ = make_overlay_state(std::make_shared<config::SharedConfig>(), {}, OverlayGeometry{.scale = 1}, "key");
        state_.services.save_config = [this](const config::AppConfig&) -> std::expected<void, std::string> {
            ++saves_;
            return {};
        };
        state_.send_command = UiCommandSender{commands_, [] { return std::uint32_t{0}; }};
        state_.clipboard = history_;
        state_.config->config.clipboard.slot_hotkeys.clear();
        history_->data_dir = config::resolve_data_dir();
        env_.compose = [this] { log_.push_back("compose"); };
        env_.rescan_desktop = [this] { log_.push_back("rescan"); };
        env_.popup_menu = [this](std::span<const MenuItem> items, ScreenPoint at) {
            shown_.assign(items.begin(), items.end());
            shown_at_ = at;
            return choice_;
        };
        env_.clipboard_previews.render_text_card = [this](std::span<const std::string> lines, std::size_t count,
                                                          float scale) -> std::optional<BgraPicture> {
            cards_.push_back({std::vector<std::string>(lines.begin(), lines.end()), count});
            const auto [w, h] = clipboard_text_card_pixels(lines.size(), scale);
            return solid_picture(w, h, 1, 2, 3, 0);
        };
    }
    ~DesktopMenuTest() override { language::EnglishUi.store(false); }

    config::AppConfig& cfg() { return state_.config->config; }
    Log take_log() { return std::exchange(log_, {}); }
    std::vector<UiCommand> commands() { return testing::take_commands(*commands_); }
    MenuItem clipboard_menu(float scale = 1) {
        return build_clipboard_submenu(history_.get(), cfg().clipboard, scale, env_.clipboard_previews);
    }

    struct Card {
        std::vector<std::string> lines;
        std::size_t count = 0;
    };

    kx::testing::TempDir dir_{"desktop-menu"};
    kx::testing::ScopedEnv data_env_{"KX_DATA_DIR", core::path_to_utf8(dir_.path())};
    std::shared_ptr<clipboard::ClipboardHistory> history_ = std::make_shared<clipboard::ClipboardHistory>();
    OverlayState state_;
    PointerEnv env_;
    Log log_;
    int saves_ = 0;
    std::vector<MenuItem> shown_;
    ScreenPoint shown_at_;
    std::optional<std::uint32_t> choice_;
    std::vector<Card> cards_;
    std::shared_ptr<CommandQueue> commands_ = std::make_shared<CommandQueue>();
};

// ---- Main menu ----

TEST_F(DesktopMenuTest, EighteenEntriesInOrderInBothLanguages) {
    struct Entry {
        MenuItemKind kind;
        std::uint32_t id;
        const char* zh;
        const char* en;
    };
    using K = MenuItemKind;
    const Entry expected[] = {
        {K::Item, 1001, "立即整理桌面", "Organize Desktop Now"},
        {K::Item, 1017, "按当前屏幕智能重排窗口", "Smart Reflow Windows to Screen"},
        {K::Submenu, 0, "图标大小 (32 px)", "Icon Size (32 px)"},
        {K::Item, 1002, "新建便条", "New Note"},
        {K::Submenu, 0, "多粘贴板 (0)", "Clipboard (0)"},
        {K::Submenu, 0, "换壁纸", "Wallpaper"},
        {K::Item, 1003, "立即更新天气", "Refresh Weather"},
        {K::Item, 1004, "立即对时", "Sync Time (NTP)"},
        {K::Item, 1005, "搜索文件…", "Search Files…"},
        {K::Item, 1016, "Scrubbard…", "Scrubbard…"},
        {K::Item, 0, "锁定所有便条", "Lock All Notes"},
        {K::Separator, 0, "", ""},
        {K::Item, 1014, "显示日期与天气", "Show Date & Weather"},
        {K::Item, 1015, "资源监控", "Resource Monitor"},
        {K::Item, 1007, "开机自动启动", "Start with Windows"},
        {K::Item, 1008, "设置…", "Settings…"},
        {K::Item, 1009, "隐藏桌面窗口", "Hide Desktop Boxes"},
        {K::Item, 1099, "退出", "Exit"},
    };
    cfg().appearance.icon_size = 32;
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Chinese");
        language::EnglishUi.store(english);
        show_desktop_menu(state_, env_, {300, 200});
        ASSERT_EQ(shown_.size(), std::size(expected));
        for (std::size_t i = 0; i < shown_.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(shown_[i].kind, expected[i].kind);
            EXPECT_EQ(shown_[i].id, expected[i].id);
            EXPECT_EQ(shown_[i].text, english ? expected[i].en : expected[i].zh);
        }
        EXPECT_EQ(ids_of(shown_[5].children), (std::vector<std::uint32_t>{1010, 1011, 1012, 1013}));
    }
    EXPECT_EQ(shown_at_.x, 300);
    EXPECT_EQ(shown_at_.y, 200);
}

TEST_F(DesktopMenuTest, ChecksAndTheLockEntryFollowTheState) {
    bool encrypted = false;
    bool locked = false;
    state_.services.notes_encrypted = [&encrypted] { return encrypted; };
    state_.services.notes_locked = [&locked] { return locked; };
    struct Case {
        bool encrypted;
        bool locked;
        std::uint32_t lock_id;
    };
    for (const Case c : {Case{false, false, 0}, Case{true, true, 0}, Case{true, false, 1006}}) {
        encrypted = c.encrypted;
        locked = c.locked;
        const std::vector<MenuItem> menu = build_desktop_menu(desktop_menu_snapshot(state_), {}, {});
        EXPECT_EQ(menu[10].id, c.lock_id);
        EXPECT_EQ(menu[10].disabled, c.lock_id == 0);
    }
    cfg().wallpaper.pinned = true;
    cfg().datetime.enabled = false;
    cfg().monitor.enabled = true;
    state_.autostart = true;
    const std::vector<MenuItem> menu = build_desktop_menu(desktop_menu_snapshot(state_), {}, {});
    EXPECT_TRUE(menu[5].children[3].checked) << "1013 with `wallpaper.pinned`";
    EXPECT_FALSE(menu[12].checked);
    EXPECT_TRUE(menu[13].checked);
    EXPECT_TRUE(menu[14].checked);
    cfg().wallpaper.pinned = false;
    EXPECT_FALSE(build_desktop_menu(desktop_menu_snapshot(state_), {}, {})[5].children[3].checked);
}

TEST_F(DesktopMenuTest, WidgetTogglesSaveAndSendTheirCommands) {
    cfg().datetime.enabled = false;
    run_desktop_menu_command(state_, env_, kMenuDateWidget);
    EXPECT_TRUE(cfg().datetime.enabled);
    std::vector<UiCommand> sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].index(), 3u) << "no weather yet: a refresh";
    run_desktop_menu_command(state_, env_, kMenuDateWidget);  // off again: no refresh
    state_.weather = std::make_shared<const weather::WeatherSnapshot>();
    run_desktop_menu_command(state_, env_, kMenuDateWidget);  // on with a snapshot: none either
    EXPECT_TRUE(commands().empty());

    run_desktop_menu_command(state_, env_, kMenuMonitorWidget);
    EXPECT_EQ(cfg().monitor.enabled, false);
    sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].index(), 11u);
    EXPECT_EQ(saves_, 4);
    EXPECT_EQ(take_log(), (Log{"compose", "compose", "compose", "compose"}));
}

TEST_F(DesktopMenuTest, PlainEntriesSendTheirCommands) {
    struct Case {
        std::uint32_t id;
        std::size_t command;
        std::int32_t wallpaper_step = 0;
    };
    const Case cases[] = {
        {1010, 10, -1}, {1011, 10, 1}, {1012, 10, 0}, {1013, 10, 2}, {1003, 3}, {1004, 4},
        {1005, 5},      {1016, 6},     {1007, 13},    {1008, 0},     {1009, 1}, {1099, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        run_desktop_menu_command(state_, env_, c.id);
        const std::vector<UiCommand> sent = commands();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].index(), c.command);
        if (const auto* step = std::get_if<cmd::Wallpaper>(&sent[0])) {
            EXPECT_EQ(step->step, c.wallpaper_step);
        }
        if (const auto* settings = std::get_if<cmd::OpenSettings>(&sent[0])) {
            EXPECT_FALSE(settings->page.has_value()) << "the first page";
        }
    }
    EXPECT_TRUE(take_log().empty());
    EXPECT_EQ(saves_, 0);
}

TEST_F(DesktopMenuTest, OrganizeReflowNoteAndLockActOnTheOverlay) {
    choice_ = kMenuOrganize;
    show_desktop_menu(state_, env_, {0, 0});
    EXPECT_EQ(take_log(), (Log{"rescan", "compose"}));

    cfg().reflow_pending = true;
    env_.primary_work_area = [] { return core::native::ScreenRect{0, 0, 1280, 760}; };
    run_desktop_menu_command(state_, env_, kMenuSmartReflow);
    EXPECT_FALSE(cfg().reflow_pending) << "the reflow ran";
    EXPECT_TRUE(cfg().layout_profiles.contains("key"));
    EXPECT_EQ(take_log(), (Log{"compose"}));

    int notes = 0;
    int locks = 0;
    state_.services.new_note = [&notes] { ++notes; };
    state_.services.lock_notes = [&locks] { ++locks; };
    run_desktop_menu_command(state_, env_, kMenuNewNote);
    run_desktop_menu_command(state_, env_, kMenuLockNotes);
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(take_log(), (Log{"compose"}));

    choice_ = std::nullopt;  // dismissed
    show_desktop_menu(state_, env_, {0, 0});
    EXPECT_TRUE(take_log().empty());
    EXPECT_TRUE(commands().empty());
}

TEST_F(DesktopMenuTest, EveryIconSizeIsHandledAndOtherIdsAreNot) {
    for (const std::int32_t px : {16, 24, 32, 48, 64, 80, 96}) {
        SCOPED_TRACE(px);
        EXPECT_TRUE(handle_desktop_submenu_command(state_, env_, 6000 + static_cast<std::uint32_t>(px)));
        EXPECT_EQ(cfg().appearance.icon_size, px);
        const MenuItem sub = build_icon_size_submenu(px);
        ASSERT_EQ(sub.children.size(), 7u);
        for (const MenuItem& size : sub.children) {
            EXPECT_EQ(size.checked, size.id == 6000 + static_cast<std::uint32_t>(px));
        }
    }
    EXPECT_EQ(saves_, 7);
    for (const std::uint32_t other : {6000u, 6017u, 6100u, 1001u, 7100u, 7200u, 7400u}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(handle_desktop_submenu_command(state_, env_, other));
    }
    EXPECT_EQ(cfg().appearance.icon_size, 96);
    language::EnglishUi.store(true);
    EXPECT_EQ(build_icon_size_submenu(24).children[1].text, "Medium (24 px)");
}

// ---- Clipboard ----

TEST_F(DesktopMenuTest, TheFifteenNewestEntriesAreListedAndAddressedFromTheNewest) {
    for (int i = 1; i <= 20; ++i) {
        history_->entries.push_back(text_entry("entry " + std::to_string(i)));  // oldest first
    }
    cfg().clipboard.slot_hotkeys = {" Ctrl+Alt+1 ", "", "Ctrl+Alt+3"};
    const MenuItem menu = clipboard_menu();
    EXPECT_EQ(menu.text, "多粘贴板 (20)");
    ASSERT_EQ(menu.children.size(), 15u + 4u);
    EXPECT_EQ(menu.children[0].text, "1. entry 20  (Ctrl+Alt+1)");
    EXPECT_EQ(menu.children[1].text, "2. entry 19") << "a blank slot text adds nothing";
    EXPECT_EQ(menu.children[2].text, "3. entry 18  (Ctrl+Alt+3)");
    EXPECT_EQ(menu.children[14].text, "15. entry 6");
    const std::vector<MenuItem>& first = menu.children[0].children;
    EXPECT_EQ(first[0].kind, MenuItemKind::BitmapRow);
    EXPECT_EQ(ids_of(first), (std::vector<std::uint32_t>{7090, 0, 7101, 7201, 0, 7301}));
    EXPECT_EQ(ids_of(menu.children[14].children).back(), 7315u);
    EXPECT_EQ(ids_of(std::span(menu.children).last(4)), (std::vector<std::uint32_t>{0, 7098, 0, 7099}));

    struct Case {
        std::uint32_t id;
        std::size_t command;
        std::uint64_t n;
    };
    for (const Case& c : {Case{7101, 14, 1}, Case{7115, 14, 15}, Case{7202, 15, 2}, Case{7315, 16, 15}}) {
        SCOPED_TRACE(c.id);
        EXPECT_TRUE(handle_desktop_submenu_command(state_, env_, c.id));
        const std::vector<UiCommand> sent = commands();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0].index(), c.command);
        std::visit(
            [&c](const auto& command) {
                if constexpr (requires { command.n; }) {
                    EXPECT_EQ(command.n, c.n);
                }
            },
            sent[0]);
    }
    EXPECT_TRUE(handle_desktop_submenu_command(state_, env_, 7090));
    EXPECT_TRUE(commands().empty()) << "a preview row does nothing";
    EXPECT_TRUE(handle_desktop_submenu_command(state_, env_, 7098));
    EXPECT_TRUE(handle_desktop_submenu_command(state_, env_, 7099));
    const std::vector<UiCommand> sent = commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].index(), 17u);
    EXPECT_EQ(std::get<cmd::OpenSettings>(sent[1]).page, std::optional<std::string>("粘贴板"));
}

TEST_F(DesktopMenuTest, BlankTextAndLongTextCards) {
    history_->entries = {text_entry(std::string(250, 'x')), text_entry(" \r\n  \n\t ")};
    const MenuItem menu = clipboard_menu();
    EXPECT_EQ(menu.children[0].text, "1. （空白文本）");
    ASSERT_EQ(cards_.size(), 2u);
    EXPECT_EQ(cards_[0].lines, (std::vector<std::string>{"（空白文本）"})) << "a one-line card";
    ASSERT_EQ(cards_[1].lines.size(), 6u);
    EXPECT_EQ(cards_[1].lines[0], std::string(38, 'x'));
    EXPECT_EQ(cards_[1].lines[5], std::string(10, 'x') + "…");
    EXPECT_EQ(cards_[1].count, 250u);
    // The card's row: the rendered size, every pixel opaque.
    const MenuItem& row = menu.children[0].children[0];
    EXPECT_EQ(row.width, 296u);
    EXPECT_EQ(row.height, 19u + 32u);
    EXPECT_EQ(row.pixels[3], 255);

    RecordingCanvas canvas;
    paint_clipboard_text_card(canvas, cards_[1].lines, 250);
    const std::vector<DrawCall>& calls = canvas.calls();
    ASSERT_EQ(calls.size(), 4u + 6u + 1u);
    // The corners outside the rounding turned black when the card was made opaque.
    EXPECT_EQ(calls[0].op, DrawOp::FillRect);
    EXPECT_EQ(calls[0].colour, 0xFFF5F5F5u) << "an opaque ground first";
    EXPECT_FLOAT_EQ(calls[0].rect.w, 296);
    EXPECT_FLOAT_EQ(calls[0].rect.h, 19 * 6 + 32);
    EXPECT_EQ(calls[1].colour, 0xFFFFF6F0u);
    EXPECT_FLOAT_EQ(calls[1].rect.h, 19 * 6 + 32);
    EXPECT_EQ(calls[3].colour, 0xFFEB6325u) << "the accent bar";
    EXPECT_FLOAT_EQ(calls[9].rect.y, 7 + 19 * 5);
    EXPECT_EQ(calls[9].style.weight, FontWeight::Semibold);
    EXPECT_EQ(calls.back().text, "预览 · 共 250 字");
    EXPECT_FLOAT_EQ(calls.back().rect.y, 7 + 19 * 6 + 1);
    EXPECT_FLOAT_EQ(calls.back().style.size, 10.5f);

    // A card that cannot be rendered becomes a plain row of the lines.
    env_.clipboard_previews.render_text_card = nullptr;
    history_->entries = {text_entry("one\r\ntwo")};
    EXPECT_EQ(clipboard_menu().children[0].children[0], MenuItem::new_item(7090, "one two"));
}

// Every menu open decoded every stored picture at full size again.
TEST(ClipboardPreviewTest, TheCachedDecoderDecodesEachFileStampAndBoxOnce) {
    std::vector<std::string> decoded;
    std::map<std::string, std::string> stamps{{"a.png", "1:10"}, {"b.png", "2:20"}, {"gone.png", ""}};
    const PictureDecoder decode = cached_picture_decoder(
        [&decoded](std::string_view file, std::uint32_t w, std::uint32_t) -> std::optional<BgraPicture> {
            std::string call(file);
            call.append("@").append(std::to_string(w));
            decoded.push_back(std::move(call));
            if (file == "bad.png") {
                return std::nullopt;
            }
            return solid_picture(w, 2, 1, 2, 3, 255);
        },
        [&stamps](std::string_view file) { return stamps[std::string(file)]; });
    for (int open = 0; open < 3; ++open) {
        for (const char* file : {"a.png", "b.png", "bad.png", "gone.png"}) {
            const std::optional<BgraPicture> picture = decode(file, 4, 4);
            EXPECT_EQ(picture.has_value(), std::string_view(file) != "bad.png") << file;
        }
    }
    EXPECT_EQ(decoded, (std::vector<std::string>{"a.png@4", "b.png@4", "bad.png@4", "gone.png@4", "bad.png@4",
                                                 "gone.png@4", "bad.png@4", "gone.png@4"}))
        << "failures and files without a stamp are never kept";
    decoded.clear();
    stamps["a.png"] = "1:11";  // written again
    EXPECT_EQ(decode("a.png", 4, 4)->width, 4u);
    EXPECT_EQ(decode("a.png", 8, 8)->width, 8u) << "another scale is another box";
    EXPECT_EQ(decode("b.png", 4, 4)->width, 4u);
    EXPECT_EQ(decoded, (std::vector<std::string>{"a.png@4", "a.png@8"}));
    // The oldest goes first once the cache is full.
    for (std::size_t i = 0; i < kMaxCachedPictures; ++i) {
        std::string file = "f";
        file.append(std::to_string(i)).append(".png");
        stamps[file] = "1:1";
        (void)decode(file, 4, 4);
    }
    decoded.clear();
    (void)decode("b.png", 4, 4);
    (void)decode("f31.png", 4, 4);
    EXPECT_EQ(decoded, (std::vector<std::string>{"b.png@4"}));
}

TEST(ClipboardPreviewTest, LinesWrapByWidthAndDropBlankChunks) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    const std::string wide(20, ' ');
    const std::vector<Case> cases = {
        {"a line feed breaks, CR before it too", "ab\r\ncd\rx", {"ab", "cd\rx"}},
        {"blank lines are dropped", "a\n\n  \nb", {"a", "b"}},
        {"19 wide characters fill 38",
         "一二三四五六七八九十一二三四五六七八九十",
         {"一二三四五六七八九十一二三四五六七八九", "十"}},
        {"nothing but blanks", "   ", {"（空白文本）"}},
        {"at most six chunks", "1\n2\n3\n4\n5\n6\n7", {"1", "2", "3", "4", "5", "6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clipboard_preview_lines(c.text), c.lines);
    }
    // 200 characters exactly: no ellipsis; 201: one.
    EXPECT_FALSE(clipboard_preview_lines(std::string(200, 'a')).back().ends_with("…"));
    EXPECT_EQ(clipboard_preview_lines(std::string(150, 'a') + "\n" + std::string(50, 'b')).size(), 6u);
    std::string blank_tail(201, ' ');
    blank_tail[0] = '\n';
    EXPECT_EQ(clipboard_preview_lines(blank_tail).back(), "（空白文本）…");

    EXPECT_EQ(clipboard_entry_label(clipboard::ClipboardEntry{.text = "\r\n  第一行\n第二行  "}), "第一行 第二行");
    EXPECT_EQ(clipboard_entry_label(clipboard::ClipboardEntry{.text = std::string(40, 'y')}), std::string(28, 'y'));
    EXPECT_EQ(clipboard_entry_label(image_entry("a.png", 640, 480)), "[图片 640×480]");
    EXPECT_EQ(clipboard_char_count("预览ab"), 4u);
}

TEST(ClipboardPreviewTest, PicturesFitTheirBoxAtLeast24WithAGreyBorder) {
    struct Case {
        std::uint32_t w;
        std::uint32_t h;
        float scale;
        std::uint32_t out_w;
        std::uint32_t out_h;
    };
    const Case cases[] = {
        {10, 10, 1.0f, 24, 24},       {4000, 1000, 1.0f, 260, 65}, {4000, 1000, 0.8f, 260, 65},
        {4000, 1000, 2.0f, 520, 130}, {100, 4000, 1.0f, 24, 180},  {200, 100, 3.0f, 200, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.scale));
        const std::optional<MenuItem> row = clipboard_picture_row(solid_picture(c.w, c.h, 0, 0, 255, 255), c.scale);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->width, c.out_w);
        EXPECT_EQ(row->height, c.out_h);
        EXPECT_EQ(row->id, kBitmapRowCommandId);
        ASSERT_EQ(row->pixels.size(), std::size_t{c.out_w} * c.out_h * 4);
        const auto pixel = [&row](std::uint32_t x, std::uint32_t y) {
            const std::uint8_t* p = &row->pixels[(std::size_t{y} * row->width + x) * 4];
            return std::vector<int>{p[0], p[1], p[2], p[3]};
        };
        EXPECT_EQ(pixel(0, 0), (std::vector<int>{180, 180, 180, 255}));
        EXPECT_EQ(pixel(c.out_w - 1, c.out_h / 2), (std::vector<int>{180, 180, 180, 255}));
        EXPECT_EQ(pixel(c.out_w / 2, c.out_h / 2), (std::vector<int>{0, 0, 255, 255})) << "opaque red stays red";
    }
    // Half-transparent black over the light background: 245 / 2.
    const std::optional<MenuItem> half = clipboard_picture_row(solid_picture(30, 30, 0, 0, 0, 128), 1);
    ASSERT_TRUE(half.has_value());
    const std::uint8_t* inner = &half->pixels[(15 * 30 + 15) * 4];
    EXPECT_EQ(inner[0], 122);
    EXPECT_EQ(inner[3], 255);
    EXPECT_FALSE(
        clipboard_picture_row(BgraPicture{.width = 10, .height = 10, .pixels = std::vector<std::uint8_t>(399)}, 1)
            .has_value());
}

TEST_F(DesktopMenuTest, ImagesShowTheirPictureAndCaptionAndDisabledHistoryStillLists) {
    std::vector<std::string> decoded;
    env_.clipboard_previews.decode_image = [&decoded](std::string_view file, std::uint32_t w,
                                                      std::uint32_t h) -> std::optional<BgraPicture> {
        EXPECT_EQ(w, 260u);
        EXPECT_EQ(h, 180u);
        decoded.emplace_back(file);
        if (file == "broken.png") {
            return std::nullopt;
        }
        return solid_picture(10, 10, 9, 9, 9, 255);
    };
    history_->entries = {image_entry("", 5, 6), image_entry("broken.png", 7, 8), image_entry("good.png", 10, 10)};
    cfg().clipboard.enabled = false;
    const MenuItem menu = clipboard_menu();
    EXPECT_EQ(menu.text, "多粘贴板（已停用）");
    ASSERT_EQ(menu.children.size(), 3u + 4u);
    EXPECT_EQ(menu.children[0].text, "1. [图片 10×10]");
    const std::vector<MenuItem>& good = menu.children[0].children;
    EXPECT_EQ(good[0].kind, MenuItemKind::BitmapRow);
    EXPECT_EQ(good[0].width, 24u);
    EXPECT_EQ(good[1], MenuItem::new_item(7090, "预览 · 10 × 10 px"));
    EXPECT_EQ(menu.children[1].children[0], MenuItem::new_item(7090, "预览 · 7 × 8 px"))
        << "a picture that cannot be decoded";
    EXPECT_EQ(menu.children[2].children[0], MenuItem::new_item(7090, "预览 · 5 × 6 px"));
    EXPECT_EQ(decoded, (std::vector<std::string>{"good.png", "broken.png"})) << "no file: nothing to decode";

    language::EnglishUi.store(true);
    EXPECT_EQ(clipboard_menu().text, "Clipboard (Disabled)");
    history_->entries.clear();
    const MenuItem empty = clipboard_menu();
    ASSERT_EQ(empty.children.size(), 3u);
    EXPECT_EQ(empty.children[0], MenuItem::new_disabled("(No clipboard history)"));
    EXPECT_EQ(empty.children[2], MenuItem::new_item(7099, "Clipboard Settings…"));
}

TEST_F(DesktopMenuTest, TheNewNoteActionIsLoggedOnceWhileUnwired) {
    kx::testing::TempDir dir("menu-log");
    core::set_diag_log_path(dir / "diag.log");
    core::forget_logged_once_for_testing();
    create_note_from_overlay(state_);
    create_note_from_overlay(state_);
    const std::vector<std::string> lines = core::recent_log_lines(5);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("overlay: new_note not available"), std::string::npos);
    core::set_diag_log_path(std::nullopt);
}

}  // namespace
}  // namespace kx::ui::overlay
