#pragma once

// Test support, Windows only: the screen as the user sees it, for pixel checks and screenshots.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <windows.h>

namespace kx::testing {

struct Capture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;  // top-down, alpha forced to 255

    [[nodiscard]] std::array<std::uint8_t, 3> bgr(int x, int y) const {
        const std::size_t i =
            (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
        return {bgra[i], bgra[i + 1], bgra[i + 2]};
    }
    // 0x00BBGGRR of one pixel.
    [[nodiscard]] std::uint32_t rgb(int x, int y) const {
        const std::array<std::uint8_t, 3> p = bgr(x, y);
        return static_cast<std::uint32_t>(p[2]) | (static_cast<std::uint32_t>(p[1]) << 8) |
               (static_cast<std::uint32_t>(p[0]) << 16);
    }
};

// The screen as the user sees it: GDI BitBlt of the screen DC equals `import -window root` here.
[[nodiscard]] Capture capture_screen(RECT area);

// Dispatches this thread's messages for at least `time`.
void pump_messages_for(std::chrono::milliseconds time);
// Dispatches this thread's messages until `done` holds or `timeout` has passed; whether it held.
[[nodiscard]] bool pump_messages_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Captures `area` until `ready` holds for the capture or `timeout` has passed, dispatching this
// thread's messages between tries; the last capture. What a window shows reaches the screen late
// on a busy machine (the X server and the compositor are processes of their own): a test waits
// for the picture it needs, never a fixed time.
[[nodiscard]] Capture capture_screen_when(RECT area,
                                          const std::function<bool(const Capture&)>& ready,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Writes straight-alpha BGRA rows (top first) as a PNG; the error text, empty on success. Tests
// write their screenshots into their own temporary folder, never the working folder.
[[nodiscard]] std::string save_png(std::span<const std::uint8_t> bgra,
                                   int width,
                                   int height,
                                   const std::filesystem::path& path);
[[nodiscard]] inline std::string save_png(const Capture& shot, const std::filesystem::path& path) {
    return save_png(shot.bgra, shot.width, shot.height, path);
}

}  // namespace kx::testing
