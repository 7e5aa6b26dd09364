#include "kx/ui/overlay/pointer_input_win.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/config/shared_config.h"
#include "kx/core/file_io.h"
#include "kx/core/win/wide.h"
#include "kx/testing/temp_dir.h"
#include "kx/ui/overlay/compose_win.h"
#include "kx/ui/overlay/context_menus.h"
#include "kx/ui/win/dialogs.h"
#include "overlay_win_support.h"
#include "win_test_window.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

namespace kx::ui::overlay::win {
namespace {

desktop_model::DesktopItem item(std::string path) {
    desktop_model::DesktopItem it;
    it.path = path;
    it.name = std::filesystem::path(path).filename().string();
    it.display_name = it.name;
    return it;
}

config::BoxSpec pin_box(std::string id, bool locked) {
    config::BoxSpec box;
    box.id = std::move(id);
    box.name = "Pins";
    box.kind = "dir";
    box.locked = locked;
    box.x_ratio = 0.5;
    box.y_ratio = 0.3;
    return box;
}

using testing::client_point;
using testing::pump_messages;

// A drop list as the shell makes one: DROPFILES, then the wide names, each ended, and one more end.
HGLOBAL make_drop(const std::vector<std::string>& paths) {
    std::wstring list;
    for (const std::string& path : paths) {
        list += core::win::to_wide(path);
        list.push_back(L'\0');
    }
    list.push_back(L'\0');
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
    auto* files = static_cast<DROPFILES*>(GlobalLock(memory));
    files->pFiles = sizeof(DROPFILES);
    files->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(files) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    return memory;
}

// The real overlay window with the pointer handlers; the cursor and the re-scan are the test's.
class OverlayInputWinTest : public ::testing::Test {
protected:
    void SetUp() override {
        config::AppConfig config = config::AppConfig::make_default();
        config.first_run = false;
        config.save_path = dir_ / "config.cobalt.json";
        config.merged.x_ratio = 0.05;
        config.merged.y_ratio = 0.05;
        config.boxes.push_back(pin_box("pin_open", false));
        config.boxes.push_back(pin_box("pin_locked", true));
        config.boxes.back().x_ratio = 0.5;
        config.boxes.back().y_ratio = 0.7;
        shared_ = config::make_shared_config(std::move(config));
        PointerEnv overrides;
        overrides.cursor_pos = [this] { return cursor_; };
        overrides.rescan_desktop = [this] { ++rescans_; };
        // Every menu asked for chooses "Remove Box from Desktop" when it has it.
        overrides.popup_menu = [this](std::span<const MenuItem> items, ScreenPoint) -> std::optional<std::uint32_t> {
            ++popups_;
            for (const MenuItem& it : items) {
                if (it.id == kBoxRemove) {
                    return kBoxRemove;
                }
            }
            return std::nullopt;
        };
        auto made = create_overlay(shared_, {}, OverlayOptions{.handlers = make_pointer_handlers(std::move(overrides))});
        ASSERT_TRUE(made.has_value()) << made.error();
        overlay_ = std::move(*made);
        OverlayWindowState& o = *overlay_.record();
        o.state.category_items["programs"] = {item("C:\\Desk\\app.lnk")};
        o.state.pin_box_items["pin_open"] = {item("C:\\Desk\\pinned.txt")};
        o.state.pin_box_items["pin_locked"] = {item("C:\\Desk\\other.txt")};
        show_overlay(o);
        pump_messages();
    }

    OverlayWindowState& overlay() { return *overlay_.record(); }
    RuntimeBox& box(const std::string& id) { return overlay().state.runtime_boxes.at(id); }
    // The screen point of a logical point of the overlay.
    ScreenPoint screen_of(PointF p) {
        const OverlayState& s = overlay().state;
        return {static_cast<int>(p.x * s.scale) + s.origin_x, static_cast<int>(p.y * s.scale) + s.origin_y};
    }
    config::AppConfig saved() {
        std::lock_guard lock(shared_->mutex);
        return shared_->config.clone();
    }
    std::string saved_file() { return core::read_file(dir_ / "config.cobalt.json").value_or(""); }
    void drop(const std::vector<std::string>& paths) {
        EXPECT_EQ(SendMessageW(overlay().hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(make_drop(paths)), 0), 0);
    }

    kx::testing::TempDir dir_{"overlay-input"};
    std::shared_ptr<config::SharedConfig> shared_;
    OverlayWindow overlay_;
    ScreenPoint cursor_;
    int rescans_ = 0;
    int popups_ = 0;
};

// The overlay took clicks inside its own rename prompt: its box could be removed under the prompt.
TEST_F(OverlayInputWinTest, ClicksOnTheOverlayWhileItsRenamePromptIsOpenDoNothing) {
    const RectF pins = box("pin_open").rect;
    ASSERT_GT(pins.w, 0) << "the pin box was not drawn";
    const LPARAM header = client_point(overlay(), {pins.x + 16, pins.y + 12});
    HWND hwnd = overlay().hwnd;
    std::atomic<bool> prompt_seen = false;
    ui::testing::DialogDriver driver(ui::win::kPromptDialogClass, [&](HWND dialog) {
        prompt_seen = true;
        SendMessageW(GetDlgItem(dialog, ui::win::kPromptInputId), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Renamed"));
        // Queued before the OK, so the prompt's own loop hands them to the overlay first.
        PostMessageW(hwnd, WM_RBUTTONDOWN, MK_RBUTTON, header);
        PostMessageW(hwnd, WM_RBUTTONUP, 0, header);
        PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, header);
        PostMessageW(hwnd, WM_LBUTTONUP, 0, header);
        PostMessageW(hwnd, WM_LBUTTONDBLCLK, MK_LBUTTON, header);
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    });
    EXPECT_EQ(SendMessageW(hwnd, WM_LBUTTONDBLCLK, MK_LBUTTON, header), 0);
    ASSERT_TRUE(driver.join()) << "the prompt did not appear or did not close";
    ASSERT_TRUE(prompt_seen.load());
    pump_messages();
    EXPECT_EQ(popups_, 0) << "a menu opened inside the prompt";
    const config::AppConfig after = saved();
    const auto it = std::find_if(after.boxes.begin(), after.boxes.end(),
                                 [](const config::BoxSpec& b) { return b.id == "pin_open"; });
    ASSERT_NE(it, after.boxes.end()) << "the box was removed while its prompt was open";
    EXPECT_EQ(it->name, "Renamed");
    EXPECT_TRUE(is_idle(overlay().state.drag));
    EXPECT_EQ(overlay().pointer_handlers_running, 0u);
    // Once the prompt is gone the overlay takes clicks again.
    EXPECT_EQ(SendMessageW(hwnd, WM_RBUTTONUP, 0, header), 0);
    EXPECT_EQ(popups_, 1);
}

TEST_F(OverlayInputWinTest, APostedClickOnATabSavesTheNewActiveTab) {
    const std::vector<TabHit> tabs = box("merged").tab_hits;
    ASSERT_GE(tabs.size(), 2u) << "the frame drew no tabs";
    const std::string before = saved().merged.active_tab;
    const TabHit* other = nullptr;
    for (const TabHit& tab : tabs) {
        if (tab.tab_id != before) {
            other = &tab;
            break;
        }
    }
    ASSERT_NE(other, nullptr);
    const PointF at{other->rect.x + other->rect.w / 2, other->rect.y + other->rect.h / 2};
    ASSERT_TRUE(PostMessageW(overlay().hwnd, WM_LBUTTONDOWN, MK_LBUTTON, client_point(overlay(), at)));
    ASSERT_TRUE(PostMessageW(overlay().hwnd, WM_LBUTTONUP, 0, client_point(overlay(), at)));
    pump_messages();
    EXPECT_EQ(saved().merged.active_tab, other->tab_id);
    EXPECT_NE(saved_file().find("\"active_tab\": \"" + other->tab_id + "\""), std::string::npos);
    EXPECT_TRUE(is_idle(overlay().state.drag));
}

TEST_F(OverlayInputWinTest, FilesDroppedOnAnUnlockedPinBoxArePinnedOnce) {
    const RectF pins = box("pin_open").rect;
    ASSERT_GT(pins.w, 0) << "the pin box was not drawn";
    cursor_ = screen_of({pins.x + pins.w / 2, pins.y + pins.h / 2});
    drop({"C:\\Drop\\one.txt", "C:\\Drop\\two.txt"});
    drop({"C:\\Drop\\one.txt", "C:\\Drop\\two.txt"});
    config::AppConfig now = saved();
    const auto find = [&now](std::string_view id) -> const config::BoxSpec& {
        for (const config::BoxSpec& b : now.boxes) {
            if (b.id == id) {
                return b;
            }
        }
        throw std::runtime_error("no box");
    };
    ASSERT_TRUE(find("pin_open").pins.has_value());
    EXPECT_EQ(*find("pin_open").pins, (std::vector<std::string>{"C:\\Drop\\one.txt", "C:\\Drop\\two.txt"}));
    EXPECT_EQ(rescans_, 1);
    EXPECT_NE(saved_file().find("two.txt"), std::string::npos);

    // A pin in other letter case adds nothing and starts no re-scan.
    drop({"c:\\drop\\ONE.TXT"});
    now = saved();
    EXPECT_EQ(find("pin_open").pins->size(), 2u);
    EXPECT_EQ(rescans_, 1);

    // A locked pin box and the merged box take no drop.
    const RectF locked = box("pin_locked").rect;
    cursor_ = screen_of({locked.x + locked.w / 2, locked.y + locked.h / 2});
    drop({"C:\\Drop\\three.txt"});
    const RectF merged = box("merged").rect;
    cursor_ = screen_of({merged.x + merged.w / 2, merged.y + merged.h / 2});
    drop({"C:\\Drop\\three.txt"});
    now = saved();
    EXPECT_FALSE(find("pin_locked").pins.has_value());
    EXPECT_EQ(find("pin_open").pins->size(), 2u);
    EXPECT_EQ(saved_file().find("three.txt"), std::string::npos);
    EXPECT_EQ(rescans_, 1);
}

TEST_F(OverlayInputWinTest, APressCapturesTheMouseAndTheReleaseLetsItGo) {
    const RectF r = box("merged").rect;
    const PointF body{r.x + r.w / 2, r.y + r.h - 30};
    SendMessageW(overlay().hwnd, WM_LBUTTONDOWN, MK_LBUTTON, client_point(overlay(), body));
    EXPECT_TRUE(std::holds_alternative<drag::RubberBand>(overlay().state.drag));
    EXPECT_EQ(GetCapture(), overlay().hwnd);
    SendMessageW(overlay().hwnd, WM_LBUTTONUP, 0, client_point(overlay(), body));
    EXPECT_TRUE(is_idle(overlay().state.drag));
    EXPECT_EQ(GetCapture(), nullptr);
}

}  // namespace
}  // namespace kx::ui::overlay::win
