/*
 * Supplies the auto-clicker with a platform for hosts that have no window input. Window and input
 * queries give empty, zero or false results, while the clock, the sleep and the worker thread are
 * real, so code driving the interface keeps its timing and threading and sees each click as not
 * sent.
 */
#include "kx/services/autoclicker/autoclicker.h"

#include <thread>

#include "kx/core/threads.h"

namespace kx::services::autoclicker {

namespace {

// The host build has no windows and no input: nothing is found and nothing is sent.
class NoInputPlatform final : public AutoClickerPlatform {
public:
    std::optional<Point> cursor_pos() override { return std::nullopt; }
    WindowId window_from_point(Point) override { return 0; }
    bool is_window(WindowId) override { return false; }
    bool is_window_visible(WindowId) override { return false; }
    bool is_own_window(WindowId) override { return false; }
    WindowId root_of(WindowId) override { return 0; }
    std::optional<Point> to_client(WindowId, Point) override { return std::nullopt; }
    std::optional<ClientSize> client_size(WindowId) override { return std::nullopt; }
    std::string title_of(WindowId) override { return {}; }
    std::uint32_t scan_code(std::uint32_t) override { return 0; }
    bool post(WindowId, std::uint32_t, std::uint64_t, std::int64_t) override { return false; }
    void set_cursor_pos(Point) override {}
    bool send_click(std::string_view, std::uint32_t) override { return false; }
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
    // The result of the program-wide thread starter is passed straight on, so the caller learns
    // here whether the start was accepted. The body gets a stop token through which it can be
    // asked to end.
    bool start_thread(std::function<void(std::stop_token)> body) override {
        return core::program_threads().start("auto-clicker", std::move(body));
    }
};

}  // namespace

std::shared_ptr<AutoClickerPlatform> make_system_auto_clicker_platform() {
    return std::make_shared<NoInputPlatform>();
}

}  // namespace kx::services::autoclicker
