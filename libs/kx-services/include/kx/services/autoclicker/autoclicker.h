#pragma once

// The auto-clicker: one process-wide state behind one mutex (never destroyed, so a click thread
// never outlives it), the operations the controller and the settings page call, and the body of
// the "auto-clicker" thread. Everything it asks of the system goes through `AutoClickerPlatform`.
// Texts are Chinese or English by `EnglishUi` at the moment they are made.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "kx/core/config/quick_actions.h"

namespace kx::services::autoclicker {

// A window handle as a number; 0 is none.
using WindowId = std::uint64_t;

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct ClientSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The window messages the click loop posts, and their button flags.
inline constexpr std::uint32_t kWmKeyDown = 0x0100;
inline constexpr std::uint32_t kWmKeyUp = 0x0101;
inline constexpr std::uint32_t kWmLButtonDown = 0x0201;
inline constexpr std::uint32_t kWmLButtonUp = 0x0202;
inline constexpr std::uint32_t kWmRButtonDown = 0x0204;
inline constexpr std::uint32_t kWmRButtonUp = 0x0205;
inline constexpr std::uint32_t kWmMButtonDown = 0x0207;
inline constexpr std::uint32_t kWmMButtonUp = 0x0208;
inline constexpr std::uint64_t kMkLButton = 0x0001;
inline constexpr std::uint64_t kMkRButton = 0x0002;
inline constexpr std::uint64_t kMkMButton = 0x0010;

// The half-click pause and the longest single sleep of the wait between clicks.
inline constexpr std::chrono::milliseconds kClickSlice{15};

// What the auto-clicker asks of the system. Called from the UI thread and from the click thread,
// never with the state's mutex held except `is_window` while a start checks the stored target.
class AutoClickerPlatform {
public:
    virtual ~AutoClickerPlatform() = default;

    // Screen coordinates; none when the position cannot be read.
    [[nodiscard]] virtual std::optional<Point> cursor_pos() = 0;
    [[nodiscard]] virtual WindowId window_from_point(Point screen) = 0;
    [[nodiscard]] virtual bool is_window(WindowId window) = 0;
    [[nodiscard]] virtual bool is_window_visible(WindowId window) = 0;
    // The window belongs to this process.
    [[nodiscard]] virtual bool is_own_window(WindowId window) = 0;
    // The top-level ancestor; 0 when there is none.
    [[nodiscard]] virtual WindowId root_of(WindowId window) = 0;
    [[nodiscard]] virtual std::optional<Point> to_client(WindowId window, Point screen) = 0;
    [[nodiscard]] virtual std::optional<ClientSize> client_size(WindowId window) = 0;
    // `window_title_text`.
    [[nodiscard]] virtual std::string title_of(WindowId window) = 0;
    // MapVirtualKeyW(vk, MAPVK_VK_TO_VSC).
    [[nodiscard]] virtual std::uint32_t scan_code(std::uint32_t vk) = 0;
    // False when the message was not queued.
    [[nodiscard]] virtual bool post(WindowId window,
                                    std::uint32_t message,
                                    std::uint64_t wparam,
                                    std::int64_t lparam) = 0;
    virtual void set_cursor_pos(Point screen) = 0;
    // `send_input_click`: false when the system took fewer events than were sent.
    [[nodiscard]] virtual bool send_click(std::string_view button, std::uint32_t vk) = 0;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
    // Starts `body` on the thread "auto-clicker"; false when none started (the body is dropped).
    [[nodiscard]] virtual bool start_thread(std::function<void(std::stop_token)> body) = 0;
};

// The system's platform: Win32 in the win64 build; natively a stand-in that reads no cursor,
// finds no window and sends nothing.
[[nodiscard]] std::shared_ptr<AutoClickerPlatform> make_system_auto_clicker_platform();

// A copy of the shared state for display.
struct AutoClickerStatus {
    std::string window_title;
    std::string status_text;
    std::uint64_t click_count = 0;
    WindowId target_window = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool running = false;
    friend bool operator==(const AutoClickerStatus&, const AutoClickerStatus&) = default;
};

// What a started run hands to its thread.
struct AutoClickRun {
    std::string button;
    std::chrono::nanoseconds interval{0};
    std::shared_ptr<std::atomic<bool>> stop;
    WindowId target = 0;
    WindowId root = 0;
    std::int32_t jitter = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t vk = 0;
    bool window_mode = true;
    std::shared_ptr<AutoClickerPlatform> platform;
};

// Stops a running run and answers false; otherwise starts one and answers true, or the error
// text (unrecognised key, nothing locked in window mode, no thread).
[[nodiscard]] std::expected<bool, std::string> toggle_auto_clicker(const config::AutoClickerCfg& section);
// Sets the current run's stop flag; when running, the status names the clicks counted.
void stop_auto_clicker();
// Locks the window under the cursor and answers the new state, or the error text (nothing
// changes then). A run in progress keeps its window.
[[nodiscard]] std::expected<AutoClickerStatus, std::string> lock_target_window();
// Stops, then forgets the locked window.
void clear_target_window();
[[nodiscard]] AutoClickerStatus auto_clicker_snapshot();
// The notice of a run that stopped by itself, once.
[[nodiscard]] std::optional<std::string> take_auto_clicker_notice();
// The click thread's body: clicks until the run's stop flag is set, running is found false or
// another run has replaced it, or (window mode) the target or its root has gone.
void auto_click_loop(AutoClickRun run);

// Replaces the platform and empties the state (a run in progress is stopped first). Null puts
// the system's platform back.
void set_auto_clicker_platform_for_testing(std::shared_ptr<AutoClickerPlatform> platform);

}  // namespace kx::services::autoclicker
