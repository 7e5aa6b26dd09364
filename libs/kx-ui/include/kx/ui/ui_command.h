#pragma once

// Requests to the controller (the host window) from any thread and any window: `UiCommand`, the
// queue they wait in, and the sender that queues one and wakes the host. Platform-neutral.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace kx::ui {

namespace cmd {
struct OpenSettings {
    std::optional<std::string> page;  // none opens the first page
};
struct ToggleBoxes {};
struct Exit {};
struct RefreshWeather {};
struct NtpSyncNow {};
struct ToggleSearch {};
struct OpenCleaner {};
struct RegionShot {};
struct FullscreenShot {};
struct WindowShot {};
struct Wallpaper {
    std::int32_t step = 0;  // -1 previous, 1 next, 0 random, 2 toggles `wallpaper.pinned`
};
struct ApplyMonitorConfig {};
struct StartSensorHost {};
struct ToggleAutostart {};
struct ClipboardSetActive {
    std::uint64_t n = 0;  // 1 = newest
};
struct ClipboardPaste {
    std::uint64_t n = 0;
};
struct ClipboardDelete {
    std::uint64_t n = 0;
};
struct ClipboardClear {};
struct ApplyConfigAndRefresh {};
// The sync-now worker's outcome, for the UI thread to report.
struct NtpSyncDone {
    std::string text;
    bool measured_only = false;  // not elevated: the clock was only measured
};
}  // namespace cmd

// Load bearing: the alternative's index is the command's number, which other parts use.
using UiCommand = std::variant<cmd::OpenSettings,
                               cmd::ToggleBoxes,
                               cmd::Exit,
                               cmd::RefreshWeather,
                               cmd::NtpSyncNow,
                               cmd::ToggleSearch,
                               cmd::OpenCleaner,
                               cmd::RegionShot,
                               cmd::FullscreenShot,
                               cmd::WindowShot,
                               cmd::Wallpaper,
                               cmd::ApplyMonitorConfig,
                               cmd::StartSensorHost,
                               cmd::ToggleAutostart,
                               cmd::ClipboardSetActive,
                               cmd::ClipboardPaste,
                               cmd::ClipboardDelete,
                               cmd::ClipboardClear,
                               cmd::ApplyConfigAndRefresh,
                               cmd::NtpSyncDone>;

// First in, first out, behind one mutex held only while one command is appended or taken.
class CommandQueue {
public:
    CommandQueue() = default;
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    void push(UiCommand command);
    // The front command, or none when the queue is empty.
    [[nodiscard]] std::optional<UiCommand> take_front();
    [[nodiscard]] std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<UiCommand> commands_;
};

// Wakes the host window (posts its drain message); returns 0 or the post's failure code.
using HostWake = std::function<std::uint32_t()>;

// What every window that sends commands holds: the shared queue and the host's wake-up.
struct UiCommandSender {
    std::shared_ptr<CommandQueue> queue;
    HostWake wake;
};

// Appends `command` and wakes the host. Any thread. Returns the wake-up's code, which senders may
// ignore: a command whose post failed runs with the next one that is posted.
std::uint32_t send_ui_command(const UiCommandSender& sender, UiCommand command);

// Takes commands from the front and hands each to `run` with the queue unlocked until the queue
// is empty, so commands queued meanwhile (by `run` too) run in this same drain. Returns how many ran.
std::size_t drain_commands(CommandQueue& queue, const std::function<void(UiCommand&)>& run);

}  // namespace kx::ui
