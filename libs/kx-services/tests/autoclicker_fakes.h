/*
 * Stands in for the operating system under the auto-clicker, so that tests can script windows and
 * cursor and then inspect the messages, clicks, moves and sleeps that a run produced. In the
 * default mode, starting a run only queues its body, and `run_held` then executes it on the
 * calling thread against a virtual clock. The `on_sleep` hook is the way into such a run: it fires
 * inside each virtual sleep, where a test can stop the run or change the windows. Real mode uses
 * worker threads and the steady clock instead, and the mutex then protects the recorded posts.
 */
#pragma once

// The auto-clicker's recording platform for the native tests (kx-services and the controller's).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/threads.h"
#include "kx/services/autoclicker/autoclicker.h"

namespace kx::services::autoclicker {

// The defaults describe a living, visible window of another process. An empty `client` means that
// the size cannot be read.
struct FakeWindow {
    bool alive = true;
    bool visible = true;
    bool own = false;
    WindowId root = 0;
    std::string title;
    Point origin;  // screen position of the client's (0, 0)
    std::optional<ClientSize> client = ClientSize{800, 600};
};

struct Post {
    WindowId window = 0;
    std::uint32_t message = 0;
    std::uint64_t wparam = 0;
    std::int64_t lparam = 0;
};

// Records every call. Time is virtual: a sleep moves it on. A started thread's body is held
// until `run_held` runs it on the test's thread, so a run is one deterministic call.
class RecordingPlatform final : public AutoClickerPlatform {
public:
    // Hold queues bodies for `run_held`, Refuse makes every start fail, and Real runs them on
    // worker threads with real time.
    enum class Threads { Hold, Refuse, Real };

    std::optional<Point> cursor_pos() override { return cursor; }
    WindowId window_from_point(Point) override { return under_cursor; }
    bool is_window(WindowId w) override {
        std::lock_guard lock(mutex);
        // `contains` comes first because operator[] would insert a default window, which is alive,
        // for an unknown handle.
        return windows.contains(w) && windows[w].alive;
    }
    bool is_window_visible(WindowId w) override {
        std::lock_guard lock(mutex);
        return windows.contains(w) && windows[w].visible;
    }
    bool is_own_window(WindowId w) override { return windows[w].own; }
    WindowId root_of(WindowId w) override { return windows[w].root; }
    std::optional<Point> to_client(WindowId w, Point screen) override {
        return Point{screen.x - windows[w].origin.x, screen.y - windows[w].origin.y};
    }
    std::optional<ClientSize> client_size(WindowId w) override {
        std::lock_guard lock(mutex);
        return windows[w].client;
    }
    std::string title_of(WindowId w) override { return windows[w].title; }
    // Sets a bit above the low byte, so that a caller which forgets to mask the scan code produces
    // a visibly different lParam.
    std::uint32_t scan_code(std::uint32_t vk) override { return 0x100 | vk; }
    bool post(WindowId w, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) override {
        std::lock_guard lock(mutex);
        posts.push_back({w, message, wparam, lparam});
        // The up message ends a click. It is counted even when `post_result` is false, so a hook
        // waiting on `completed` still fires for refused clicks.
        if (message == kWmLButtonUp || message == kWmRButtonUp || message == kWmMButtonUp || message == kWmKeyUp) {
            ++completed;
        }
        return post_result;
    }
    void set_cursor_pos(Point screen) override {
        moves.push_back(screen);
        cursor = screen;
    }
    bool send_click(std::string_view button, std::uint32_t vk) override {
        clicks.push_back({std::string(button), vk, cursor.value_or(Point{-1, -1})});
        // Sleeps before counting, so a hook called in this pause still sees the click as
        // unfinished.
        sleep_for(kClickSlice);
        ++completed;
        return click_result;
    }
    std::chrono::steady_clock::time_point now() override {
        return threads == Threads::Real ? std::chrono::steady_clock::now() : clock;
    }
    void sleep_for(std::chrono::nanoseconds duration) override {
        if (threads == Threads::Real) {
            std::this_thread::sleep_for(duration);
            return;
        }
        sleeps.push_back(duration);
        clock += std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
        // Runs after the sleep is recorded and the clock has moved, and with the mutex free, so
        // the hook may call the locking setters.
        if (on_sleep) {
            on_sleep();
        }
    }
    bool start_thread(std::function<void(std::stop_token)> body) override {
        if (threads == Threads::Refuse) {
            return false;
        }
        if (threads == Threads::Real) {
            std::expected<core::WorkerThread, std::string> worker = core::WorkerThread::start("auto-clicker", body);
            if (!worker) {
                return false;
            }
            std::lock_guard lock(mutex);
            // `workers` must point at the test's vector before a start in Real mode.
            workers->push_back(std::move(*worker));
            return true;
        }
        held.push_back(std::move(body));
        return true;
    }

    // Runs the oldest held thread body to its end.
    void run_held() {
        ASSERT_FALSE(held.empty());
        // The body is taken out of the queue before it runs, because a hook inside it may start
        // another run and so append to `held`.
        std::function<void(std::stop_token)> body = std::move(held.front());
        held.erase(held.begin());
        // A default stop token can never be stopped, so the body has to end through the
        // auto-clicker's own state.
        body(std::stop_token{});
    }
    void add_window(WindowId id, FakeWindow window) {
        std::lock_guard lock(mutex);
        windows[id] = std::move(window);
    }
    void set_alive(WindowId id, bool alive) {
        std::lock_guard lock(mutex);
        windows[id].alive = alive;
    }
    void set_visible(WindowId id, bool visible) {
        std::lock_guard lock(mutex);
        windows[id].visible = visible;
    }
    // Gives a consistent view of the posts while real threads may still be adding to them.
    std::vector<Post> posts_copy() {
        std::lock_guard lock(mutex);
        return posts;
    }

    struct Click {
        std::string button;
        std::uint32_t vk = 0;
        Point at;
    };

    std::mutex mutex;
    Threads threads = Threads::Hold;
    std::map<WindowId, FakeWindow> windows;
    std::optional<Point> cursor = Point{500, 400};
    WindowId under_cursor = 0;
    std::vector<Post> posts;
    std::vector<Point> moves;
    std::vector<Click> clicks;
    std::vector<std::chrono::nanoseconds> sleeps;
    bool post_result = true;
    bool click_result = true;
    std::chrono::steady_clock::time_point clock{};
    std::size_t completed = 0;  // clicks whose last event was sent
    std::function<void()> on_sleep;
    std::vector<std::function<void(std::stop_token)>> held;
    std::vector<core::WorkerThread>* workers = nullptr;  // the test's, joined before the double goes
};

}  // namespace kx::services::autoclicker
