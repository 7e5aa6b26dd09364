// The overlay's menus on the real window: the desktop menu through WM_APP+151, the plain item menu
// when Explorer's fails, and the clipboard previews decoded with WIC and drawn with Direct2D.
#include "kx/ui/overlay/pointer_input_win.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx/core/clipboard_store.h"
#include "kx/core/config/app_config.h"
#include "kx/core/config/data_dir.h"
#include "kx/core/config/shared_config.h"
#include "kx/core/file_io.h"
#include "kx/core/native/png_writer.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"
#include "kx/ui/overlay/desktop_menu.h"
#include "kx/ui/overlay/item_menus.h"
#include "overlay_test_support.h"
#include "overlay_win_support.h"
#include "win_test_window.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace kx::ui::overlay::win {
namespace {

using testing::pump_messages;
using ui::testing::WindowCloser;

// The returned function posts the key presses to the menu window in order. It keeps the raw `sent`
// pointer, so the flag must outlive whatever runs the function. With a null `sent` there is no
// once-only guard, and each call posts the whole sequence again.
std::function<void(HWND)> keys(std::vector<WORD> presses, std::atomic<bool>* sent = nullptr) {
    return [presses = std::move(presses), sent](HWND menu) {
        if (sent != nullptr && sent->exchange(true)) {
            return;  // once: a second round would choose again in a menu still closing
        }
        for (WORD key : presses) {
            // Posted, not sent, so this side does not wait inside the menu's own message loop. The
            // pause below spaces the presses out.
            PostMessageW(menu, WM_KEYDOWN, key, 0);
            Sleep(40);
        }
    };
}

// Runs each test against a real overlay window whose data and configuration live in a temporary
// folder. Two effects are replaced by recorders: a re-scan only counts up, and the recycle bin
// only notes what it was asked to delete.
class OverlayMenusWinTest : public ::testing::Test {
protected:
    void SetUp() override {
        config::AppConfig config = config::AppConfig::make_default();
        config.first_run = false;
        config.save_path = dir_ / "config.cobalt.json";
        shared_ = config::make_shared_config(std::move(config));
        // Set before the handlers are made from `overrides_` below, so they are built from an
        // environment that already has the counter. The lambda holds `this`, which ties it to the
        // fixture's lifetime.
        overrides_.rescan_desktop = [this] { ++rescans_; };
        auto made = create_overlay(shared_, {}, OverlayOptions{.handlers = make_pointer_handlers(overrides_)});
        // A failure here ends SetUp and skips the test body, so the tests can use `overlay()`
        // without checking for a missing window.
        ASSERT_TRUE(made.has_value()) << made.error();
        overlay_ = std::move(*made);
        show_overlay(overlay());
        pump_messages();
        previous_bin_ = core::native::set_recycle_bin_for_testing(&bin_);
    }
    // `bin_` dies with the fixture, so the process-wide pointer to it must be replaced before that
    // happens.
    void TearDown() override { core::native::set_recycle_bin_for_testing(previous_bin_); }

    OverlayWindowState& overlay() { return *overlay_.record(); }

    kx::testing::TempDir dir_{"overlay-menus"};
    // Reads `dir_`, so it must be declared after it. Members are destroyed in reverse order, so
    // the variable and the folder both outlive the configuration and the overlay window below.
    kx::testing::ScopedEnv data_env_{"KX_DATA_DIR", core::path_to_utf8(dir_.path())};
    std::shared_ptr<config::SharedConfig> shared_;
    OverlayWindow overlay_;
    PointerEnv overrides_;
    int rescans_ = 0;
    overlay::testing::RecordingRecycleBin bin_;
    core::native::RecycleBin* previous_bin_ = nullptr;
};

TEST_F(OverlayMenusWinTest, APostedDesktopMenuOpensAtThePointAndOrganizes) {
    RECT menu_rect{};
    std::atomic<bool> sent = false;
    // #32768 is the window class of Win32 menus. An open menu runs its own loop inside the call
    // that shows it, so the driver has to be waiting before the message is posted. Down highlights
    // the first entry and Return chooses it.
    WindowCloser driver(L"#32768", L"", keys({VK_DOWN, VK_RETURN}, &sent),
                        [&menu_rect](HWND menu) { GetWindowRect(menu, &menu_rect); });
    // The two message parameters carry the point, x in the first and y in the second. The menu's
    // top left corner is compared with them below.
    ASSERT_TRUE(PostMessageW(overlay().hwnd, kMsgDesktopMenu, 210, 170));
    const ULONGLONG end = GetTickCount64() + 8000;
    // The menu opens from within `pump_messages`, so the loop goes on until the chosen command has
    // run. The 8 second limit turns a re-scan that never comes into a failed expectation once the
    // loop is left.
    while (rescans_ == 0 && GetTickCount64() < end) {
        pump_messages();
        Sleep(10);
    }
    // Joined before `menu_rect` is read, because the driver's callback is what writes it.
    driver.join();
    EXPECT_TRUE(driver.found()) << "no menu opened";
    EXPECT_EQ(rescans_, 1) << "the first entry, 1001, re-scans";
    EXPECT_EQ(menu_rect.left, 210);
    EXPECT_EQ(menu_rect.top, 170);
}

TEST_F(OverlayMenusWinTest, AnItemWhoseExplorerMenuFailsGetsThePlainMenuAndRecycles) {
    // Paths that do not exist: the shell cannot bind them, so its menu fails for real.
    const std::string a = core::path_to_utf8(dir_ / "gone" / "a.txt");
    const std::string b = core::path_to_utf8(dir_ / "gone" / "b.txt");
    desktop_model::DesktopItem item;
    item.path = a;
    desktop_model::DesktopItem other;
    other.path = b;
    overlay().state.category_items["documents"] = {item, other};
    {
        // The lock covers only this write and is released at the end of the block, well before the
        // menu opens.
        std::lock_guard lock(shared_->mutex);
        shared_->config.merged.active_tab = "documents";
    }
    // The selection holds lower-cased paths, while the items keep their own spelling. Both items
    // are selected, so a menu opened on the first one acts on the two of them.
    overlay().state.runtime_boxes["merged"].selection = {core::ascii_lower(a), core::ascii_lower(b)};
    std::vector<std::wstring> captions;
    std::atomic<bool> sent = false;
    // Four Downs move to the fourth entry, the recycle one in the caption list below, and Return
    // chooses it.
    WindowCloser driver(L"#32768", L"", keys({VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, &sent),
                        [&captions](HWND menu) {
                            // The driver only knows the menu's window. MN_GETHMENU gives the menu
                            // handle behind it, which the calls that read the entries need. A null
                            // handle leaves `captions` empty, and the comparison below then fails.
                            HMENU handle = reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
                            for (int i = 0; handle != nullptr && i < GetMenuItemCount(handle); ++i) {
                                wchar_t text[64] = {};
                                // Reading by position also reaches separators, which would add
                                // empty captions. The expected list has none, so it also states
                                // that the four entries stand without separators.
                                GetMenuStringW(handle, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
                                captions.emplace_back(text);
                            }
                        });
    const PointerEnv env = window_pointer_env(overlay(), overrides_);
    // Called directly instead of through a posted message, so the driver must already be running
    // when the menu takes over this thread.
    show_item_menu(overlay().state, env, "merged", item, {300, 300});
    driver.join();
    ASSERT_TRUE(driver.found()) << "no menu opened";
    EXPECT_EQ(captions, (std::vector<std::wstring>{L"打开", L"打开文件所在位置", L"属性", L"删除到回收站"}));
    EXPECT_EQ(bin_.deleted, (std::vector<std::string>{a, b})) << "3104 hands every target to the recycle bin";
    // Two paths are deleted, but the desktop is re-scanned once for the whole command.
    EXPECT_EQ(rescans_, 1);
}

TEST_F(OverlayMenusWinTest, ClipboardPreviewsAreDecodedAndDrawnForReal) {
    // A stored 40 x 20 picture, opaque blue.
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 40 * 20; ++i) {
        rgba.insert(rgba.end(), {0, 0, 255, 255});
    }
    const auto png = core::native::encode_png_rgba(40, 20, rgba);
    ASSERT_TRUE(png.has_value());
    std::filesystem::create_directories(clipboard::clipboard_images_dir());
    ASSERT_TRUE(
        core::write_file_atomic(clipboard::clipboard_image_path("blue.png"), std::string(png->begin(), png->end())));
    clipboard::ClipboardHistory history;
    history.data_dir = config::resolve_data_dir();
    history.entries = {clipboard::ClipboardEntry{.kind = "image", .image_file = "blue.png", .width = 40, .height = 20},
                       clipboard::ClipboardEntry{.text = "第一行\nsecond line"}};
    const MenuItem menu = build_clipboard_submenu(&history, config::ClipboardCfg{.slot_hotkeys = {}}, 1.0f,
                                                  window_pointer_env(overlay()).clipboard_previews);
    // One row for each of the two history entries, followed by four more rows.
    ASSERT_EQ(menu.children.size(), 2u + 4u);

    // The text card: 296 x (19 x 2 + 32), the panel's tint inside, opaque.
    const MenuItem& card = menu.children[0].children[0];
    ASSERT_EQ(card.kind, MenuItemKind::BitmapRow);
    EXPECT_EQ(card.width, 296u);
    EXPECT_EQ(card.height, 70u);
    // Row 60, column 280 of a 296 x 70 card: (60 x 296 + 280) x 4 = byte 72160. It lies near the
    // bottom right, inside the border and away from the text. The bytes run blue, green, red,
    // alpha, so the tint reads F0 F6 FF as red, green, blue.
    const std::uint8_t* inside = &card.pixels[(std::size_t{60} * card.width + 280) * 4];
    EXPECT_NEAR(inside[0], 0xFF, 2);
    EXPECT_NEAR(inside[1], 0xF6, 2);
    EXPECT_NEAR(inside[2], 0xF0, 2);
    EXPECT_EQ(inside[3], 255);
    // The corners outside the rounding were black: the menu's grey now.
    for (const std::size_t at :
         {std::size_t{0}, std::size_t{card.width} - 1, std::size_t{card.width} * card.height - 1}) {
        const std::uint8_t* corner = &card.pixels[at * 4];
        EXPECT_NEAR(corner[0], 245, 3);
        EXPECT_NEAR(corner[1], 245, 3);
        EXPECT_NEAR(corner[2], 245, 3);
        EXPECT_EQ(corner[3], 255);
    }
    bool text_drawn = false;
    for (std::size_t i = 0; i + 3 < card.pixels.size(); i += 4) {
        // Neither background can match: the tint has red F0 and the menu grey has 245, both far
        // above 0x60.
        text_drawn |= card.pixels[i] > 0xB0 && card.pixels[i + 2] < 0x60;  // the dark blue lines
    }
    EXPECT_TRUE(text_drawn);

    // The picture: decoded, kept at its size, with the grey border.
    const MenuItem& picture = menu.children[1].children[0];
    ASSERT_EQ(picture.kind, MenuItemKind::BitmapRow);
    EXPECT_EQ(picture.width, 40u);
    EXPECT_EQ(picture.height, 24u);
    // Row 12, column 20 is the middle of the 24 rows, pixel 500. The picture was stored as red,
    // green, blue, so 255 in the first byte also proves that the channels were swapped.
    const std::uint8_t* centre = &picture.pixels[(std::size_t{12} * 40 + 20) * 4];
    EXPECT_EQ(centre[0], 255);
    EXPECT_EQ(centre[2], 0);
    EXPECT_EQ(picture.pixels[0], 180);
    // The caption gives the stored picture's 40 x 20, not the row's height of 24.
    EXPECT_EQ(menu.children[1].children[1].text, "预览 · 40 × 20 px");
}

// Each menu open decoded every stored picture at full size (about 48 ms for a 4K picture).
TEST_F(OverlayMenusWinTest, StoredPicturesAreDecodedStraightToTheirRowSize) {
    // A 1040 x 720 picture, left half red and right half green.
    std::vector<std::uint8_t> rgba;
    rgba.reserve(std::size_t{1040} * 720 * 4);
    for (int y = 0; y < 720; ++y) {
        for (int x = 0; x < 1040; ++x) {
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x < 520 ? 255 : 0),
                                     static_cast<std::uint8_t>(x < 520 ? 0 : 255), 0, 255});
        }
    }
    const auto png = core::native::encode_png_rgba(1040, 720, rgba);
    ASSERT_TRUE(png.has_value());
    std::filesystem::create_directories(clipboard::clipboard_images_dir());
    ASSERT_TRUE(
        core::write_file_atomic(clipboard::clipboard_image_path("big.png"), std::string(png->begin(), png->end())));
    const ClipboardPreviews previews = window_pointer_env(overlay()).clipboard_previews;
    // 260 x 180 is exactly a quarter of 1040 x 720, so the proportions hold without rounding.
    const std::optional<BgraPicture> picture = previews.decode_image("big.png", 260, 180);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, 260u);
    EXPECT_EQ(picture->height, 180u);
    ASSERT_EQ(picture->pixels.size(), std::size_t{260} * 180 * 4);
    // Both samples lie on the middle row, well away from the colour edge at column 130, where
    // scaling may mix red and green. The limits of 240 and 15 leave room for small changes in the
    // colours.
    const std::uint8_t* left = &picture->pixels[(std::size_t{90} * 260 + 40) * 4];
    const std::uint8_t* right = &picture->pixels[(std::size_t{90} * 260 + 220) * 4];
    EXPECT_GT(left[2], 240);  // red, B G R A
    EXPECT_LT(left[1], 15);
    EXPECT_GT(right[1], 240);
    EXPECT_LT(right[2], 15);
    // A file gone has no stamp: nothing is taken from the cache for it.
    std::filesystem::remove(clipboard::clipboard_image_path("big.png"));
    // The same name and size gave a picture just above, so an entry kept from that call would show
    // up here.
    EXPECT_FALSE(previews.decode_image("big.png", 260, 180).has_value());
    EXPECT_FALSE(previews.decode_image("../big.png", 260, 180).has_value());
}

}  // namespace
}  // namespace kx::ui::overlay::win
