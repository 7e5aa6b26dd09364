// The fixture of the settings window's exe tests: a running Velloran.exe opened by `--settings`,
// clicked with real (SendInput) mouse input.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exe_fixture_win.h"
#include "kx/core/config/store.h"
#include "kx/core/paths.h"
#include "kx/core/win/wide.h"
#include "kx/services/weather/city_search.h"
#include "kx/testing/screen_capture_win.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/settings_window/settings_frame.h"
#include "kx/ui/settings_window/settings_state.h"
#include "kx/ui/ui_scale.h"

#include <winsock2.h>

namespace kx::exe_testing::settings {

using namespace std::chrono_literals;

// Chinese UI at scale 1 (pixels are logical units at 96 DPI), no welcome box, no index scan.
constexpr std::string_view kSettingsConfig =
    R"({"boxes":[{"id":"programs"}],"general":{"check_update":false,"language":"zh-CN",)"
    R"("first_run_guide_shown":true},"appearance":{"font_scale":1.0},"search":{"enabled":false}})";

// The window's client size once it has stayed the same for a second and a half (it fits itself
// after its first paint).
inline SIZE settled_client_size(HWND window) {
    RECT last{};
    GetClientRect(window, &last);
    int same = 0;
    for (int i = 0; i < 60 && same < 5; ++i) {
        std::this_thread::sleep_for(300ms);
        RECT now{};
        GetClientRect(window, &now);
        same = now.right == last.right && now.bottom == last.bottom ? same + 1 : 0;
        last = now;
    }
    return {last.right, last.bottom};
}

// The class of a window, or "(none)".
inline std::string class_of(HWND window) {
    wchar_t name[128] = {};
    if (window == nullptr || GetClassNameW(window, name, 128) <= 0) {
        return "(none)";
    }
    return kx::core::win::from_wide(name);
}

// A left click at the client point, as real input. Without desktop windows (Wine) the overlay
// cannot sink to the desktop and may lie above the window, so the window is made topmost (and
// stays so) and must be the one under the point before the click is sent: the result never
// depends on the overlay's place in the z-order. Empty when the click was sent; otherwise which
// window stood in the way.
inline std::string click_at(HWND window, int x, int y) {
    POINT p{x, y};
    ClientToScreen(window, &p);
    HWND at_point = nullptr;
    for (int i = 0; i < 50; ++i) {
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetForegroundWindow(window);
        at_point = GetAncestor(WindowFromPoint(p), GA_ROOT);
        if (at_point == window) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    if (at_point != window) {
        return "under the point: " + class_of(at_point) + ", foreground: " + class_of(GetForegroundWindow());
    }
    SetCursorPos(p.x, p.y);
    INPUT inputs[2] = {};
    inputs[0].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[1].type = INPUT_MOUSE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    return SendInput(2, inputs, sizeof(INPUT)) == 2 ? "" : "SendInput failed";
}

// A loopback listener that takes connections and never answers: a proxy that keeps every request
// waiting. Counts what it accepted.
class SilentServer {
public:
    SilentServer() {
        WSADATA data{};
        (void)WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof(address);
        if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const SOCKET client = accept(listener_, nullptr, nullptr);
                if (client == INVALID_SOCKET) {
                    return;
                }
                clients_.push_back(client);
                ++accepted_;
            }
        });
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    ~SilentServer() {
        closesocket(listener_);
        if (thread_.joinable()) {
            thread_.join();
        }
        for (const SOCKET client : clients_) {
            closesocket(client);
        }
    }
    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }

private:
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::vector<SOCKET> clients_;  // the accepting thread's until it ends
    std::thread thread_;
};

// The window answers a message within 200 ms.
inline bool answers_quickly(HWND window) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 200, &result) != 0;
}

// The text of a message box of `process` (its static control), or none while there is none.
inline std::optional<std::string> message_box_text(DWORD process_id, HWND* box) {
    struct Search {
        DWORD pid;
        HWND found = nullptr;
    } search{process_id};
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            if (pid == s->pid && class_of(hwnd) == "#32770" && IsWindowVisible(hwnd)) {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) {
        return std::nullopt;
    }
    *box = search.found;
    wchar_t text[1024] = {};
    GetDlgItemTextW(search.found, 0xFFFF, text, 1024);
    return kx::core::win::from_wide(text);
}

// The built-in city rows the running program lists for `query`.
inline std::vector<kx::weather::CityCandidate> builtin_city_rows(std::string_view query) {
    std::vector<kx::weather::CityCandidate> rows;
    for (const kx::weather::BuiltinCity* row : kx::weather::search_builtin_cities(query)) {
        rows.push_back({std::string(row->code), std::string(row->name), std::string(row->province)});
    }
    return rows;
}

// The centre of a button zone of `page` as the window lays it out at scale 1 for `client`;
// `config_file` is the configuration's file when the page reads it.
inline std::optional<POINT> zone_centre(std::string_view config_json,
                                 std::size_t page,
                                 SIZE client,
                                 std::string_view id,
                                 const std::filesystem::path& config_file = {}) {
    std::expected<kx::config::AppConfig, std::string> config = kx::config::parse_app_config(config_json);
    if (!config) {
        return std::nullopt;
    }
    config->save_path = config_file;
    kx::ui::UiScale.store(1.0);
    kx::ui::settings::SettingsServices services;
    services.search_builtin_cities = builtin_city_rows;
    auto state = kx::ui::settings::make_settings_state(std::move(*config), page, {}, std::move(services));
    kx::ui::RecordingCanvas canvas;
    (void)kx::ui::settings::paint_settings(canvas, *state, static_cast<float>(client.cx),
                                           static_cast<float>(client.cy));
    for (const kx::ui::settings::HitZone& zone : state->zones) {
        if (kx::ui::settings::button_id(zone) == id) {
            return POINT{static_cast<LONG>(zone.rect.x + zone.rect.w / 2),
                         static_cast<LONG>(zone.rect.y + zone.rect.h / 2)};
        }
    }
    return std::nullopt;
}

class SettingsExeTest : public VelloranExeTest {
protected:
    HWND open_settings(UniqueKernelHandle& process) {
        kx::testing::write_text(data_ / "config.cobalt.json", kSettingsConfig);
        process = start(velloran_exe(), L"--settings", kMulti);
        return process.valid() ? wait_for_window(process.get(), L"QuorrelSettingsWnd", 20'000) : nullptr;
    }
    std::size_t history_copies() const { return kx::config::list_config_history(data_ / "config.cobalt.json").size(); }
    std::string log() const { return kx::core::read_file(dir_ / "diag.log").value_or(""); }
    // The configuration's write time moved on (read without opening the file).
    bool config_written_since(std::filesystem::file_time_type before) const {
        std::error_code error;
        const auto now = std::filesystem::last_write_time(data_ / "config.cobalt.json", error);
        return !error && now != before;
    }
};

}  // namespace kx::exe_testing::settings
