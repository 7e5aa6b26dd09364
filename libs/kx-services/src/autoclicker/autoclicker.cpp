/*
 * Repeats mouse clicks or key presses on a worker thread, either posted to one locked window or
 * sent at the cursor. A single mutex-guarded state holds the locked target, the click count, the
 * texts to show and the stop flag of the current run. A start copies what the run needs into an
 * `AutoClickRun`, and the click loop goes back to the state only to count a click or to end
 * itself. The stop flag's shared pointer also identifies the run, so a thread left over from an
 * earlier run cannot change the state of a newer one. In window mode a target must be locked
 * before a start succeeds.
 */
#include "kx/services/autoclicker/autoclicker.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>
#include <utility>

#include "kx/core/diagnostics.h"
#include "kx/core/hotkeys.h"
#include "kx/core/language.h"
#include "kx/core/text.h"

namespace kx::services::autoclicker {

namespace {

using language::ui_text;

constexpr std::int32_t kMaxJitter = 500;
constexpr double kMinIntervalSec = 0.01;
constexpr double kMaxIntervalSec = 60.0;

// All fields are used under `mutex`. A `target` of 0 means that no window is locked.
struct AutoClickerState {
    std::mutex mutex;
    std::string window_title;
    std::string status_text;
    std::uint64_t click_count = 0;
    WindowId target = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool running = false;
    // Set only when a run ends by itself; the next start drops one that was not taken.
    std::optional<std::string> notice;
    WindowId root = 0;
    // Null between runs. The thread holds its own reference, so the flag outlives a reset here.
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<AutoClickerPlatform> platform;
};

// Never destroyed: a click thread may still be finishing when the process ends.
AutoClickerState& state() {
    static auto* const shared = new AutoClickerState();
    return *shared;
}

// Caller holds the state's mutex.
std::shared_ptr<AutoClickerPlatform> platform_locked(AutoClickerState& s) {
    // Made at first need, so a platform installed earlier for testing is used instead.
    if (!s.platform) {
        s.platform = make_system_auto_clicker_platform();
    }
    return s.platform;
}

// The returned reference lets the caller query the platform without the mutex, and keeps it alive
// if another one is installed meanwhile.
std::shared_ptr<AutoClickerPlatform> current_platform() {
    AutoClickerState& s = state();
    std::lock_guard lock(s.mutex);
    return platform_locked(s);
}

AutoClickerStatus snapshot_locked(const AutoClickerState& s) {
    return {.window_title = s.window_title,
            .status_text = s.status_text,
            .click_count = s.click_count,
            .target_window = s.target,
            .x = s.x,
            .y = s.y,
            .running = s.running};
}

std::string hex_window(WindowId window) {
    char text[24] = {};
    std::snprintf(text, sizeof text, "%" PRIX64, window);
    return text;
}

std::string vanished_text() {
    return std::string(
        ui_text("目标窗口已关闭或消失，连点已自动停止", "Target window closed or vanished; auto-clicker stopped"));
}

// Limits the interval to 0.01 to 60 seconds before converting, which also keeps the rounding in
// range: 0.25 gives 250,000,000 ns, 0 gives 10,000,000 ns and 90 gives 60 s.
std::chrono::nanoseconds clamped_interval(double seconds) {
    // Written so that NaN lands on the minimum too.
    if (!(seconds >= kMinIntervalSec)) {
        seconds = kMinIntervalSec;
    }
    seconds = std::min(seconds, kMaxIntervalSec);
    return std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

// Caller holds the state's mutex.
void clear_lock_locked(AutoClickerState& s) {
    // `x` and `y` keep their old values; they mean nothing while `target` is 0.
    s.target = 0;
    s.root = 0;
    s.window_title.clear();
}

// The run ended by itself; only the run still current may change the state.
void stop_by_itself(const AutoClickRun& run) {
    AutoClickerState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.stop != run.stop) {
        return;
    }
    s.running = false;
    // The lock goes too, so the next start in window mode asks for a new target instead of using a
    // dead handle.
    clear_lock_locked(s);
    s.stop.reset();
    s.status_text = vanished_text();
    s.notice = s.status_text;
}

// A hidden root window counts as gone even though its handle is still valid. A root of 0 skips
// that part of the test.
bool target_gone(AutoClickerPlatform& p, const AutoClickRun& run) {
    if (!p.is_window(run.target)) {
        return true;
    }
    return run.root != 0 && (!p.is_window(run.root) || !p.is_window_visible(run.root));
}

// Keeps a jittered point inside the client area: in 800 x 600, (805, -3) becomes (799, 0). With an
// unknown or empty size only negative coordinates are raised to 0, since `std::clamp` needs its
// upper bound not below its lower one.
Point clamp_to_client(AutoClickerPlatform& p, WindowId target, Point at) {
    if (const std::optional<ClientSize> size = p.client_size(target); size && size->width > 0 && size->height > 0) {
        return {std::clamp(at.x, 0, size->width - 1), std::clamp(at.y, 0, size->height - 1)};
    }
    return {std::max(at.x, 0), std::max(at.y, 0)};
}

struct ButtonMessages {
    std::uint32_t down = kWmLButtonDown;
    std::uint32_t up = kWmLButtonUp;
    std::uint64_t flag = kMkLButton;
};

ButtonMessages button_messages(std::string_view button) {
    if (button == "right") {
        return {kWmRButtonDown, kWmRButtonUp, kMkRButton};
    }
    if (button == "middle") {
        return {kWmMButtonDown, kWmMButtonUp, kMkMButton};
    }
    // Any other name means the left button, through the member defaults.
    return {};
}

// One click posted to the target; false when a message was not queued.
bool post_click(AutoClickerPlatform& p, const AutoClickRun& run, Point at) {
    if (run.button == "key") {
        // Key messages carry the repeat count 1 in the low bits and the scan code in bits 16 to
        // 23; key-up also sets bits 30 and 31. Scan code 0x1E gives 0x001E0001 for down and
        // 0xC01E0001 for up.
        const std::uint64_t scan = p.scan_code(run.vk) & 0xFFU;
        const bool down = p.post(run.target, kWmKeyDown, run.vk, static_cast<std::int64_t>((scan << 16) | 0x1U));
        p.sleep_for(kClickSlice);
        // Posted even when the key-down was refused; the press counts only if both were queued.
        const bool up = p.post(run.target, kWmKeyUp, run.vk, static_cast<std::int64_t>((scan << 16) | 0xC0000001U));
        return down && up;
    }
    const ButtonMessages m = button_messages(run.button);
    // Client x goes in the low 16 bits and y in the next 16: (100, 50) gives 0x00320064. The mask
    // keeps a negative value from spilling into the other half.
    const auto lparam = static_cast<std::int64_t>((static_cast<std::uint64_t>(at.x) & 0xFFFFU) |
                                                  ((static_cast<std::uint64_t>(at.y) & 0xFFFFU) << 16));
    const bool down = p.post(run.target, m.down, m.flag, lparam);
    p.sleep_for(kClickSlice);
    const bool up = p.post(run.target, m.up, 0, lparam);
    return down && up;
}

// Jitter is applied by moving the cursor, clicking and moving it back, so offsets do not add up
// from click to click. Without an offset, or when the position cannot be read, it clicks in place.
bool cursor_click(AutoClickerPlatform& p, const AutoClickRun& run, std::int32_t dx, std::int32_t dy) {
    if (dx == 0 && dy == 0) {
        return p.send_click(run.button, run.vk);
    }
    const std::optional<Point> cursor = p.cursor_pos();
    if (!cursor) {
        return p.send_click(run.button, run.vk);
    }
    p.set_cursor_pos({cursor->x + dx, cursor->y + dy});
    const bool sent = p.send_click(run.button, run.vk);
    p.set_cursor_pos(*cursor);
    return sent;
}

// Counts a delivered click of the current run; false when the thread should end.
bool count_click(const AutoClickRun& run, bool delivered) {
    AutoClickerState& s = state();
    std::lock_guard lock(s.mutex);
    // Tested under the mutex together with the increment, so a late thread cannot add to the count
    // of a newer run.
    if (!s.running || s.stop != run.stop) {
        return false;
    }
    if (delivered) {
        ++s.click_count;
    }
    return true;
}

// Sleeps in slices of at most `kClickSlice`, so a stop is noticed without waiting out a long
// interval. The time runs from the end of the click, so the click's own duration adds to the
// period.
void wait_interval(AutoClickerPlatform& p, const AutoClickRun& run) {
    const std::chrono::steady_clock::time_point start = p.now();
    while (!run.stop->load()) {
        const std::chrono::nanoseconds elapsed = p.now() - start;
        if (elapsed >= run.interval) {
            return;
        }
        p.sleep_for(std::min<std::chrono::nanoseconds>(run.interval - elapsed, kClickSlice));
    }
}

// One generator per thread, seeded at its first use, needs no lock.
std::mt19937& thread_generator() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return generator;
}

}  // namespace

// Gives true when a run was started, false when a running one was stopped, and an error when no
// run could start.
std::expected<bool, std::string> toggle_auto_clicker(const config::AutoClickerCfg& section) {
    AutoClickerState& s = state();
    bool was_running = false;
    {
        std::lock_guard lock(s.mutex);
        // Read before the stop, which clears it. The lock must be released first because
        // `stop_auto_clicker` takes the same mutex.
        was_running = s.running;
    }
    stop_auto_clicker();
    if (was_running) {
        return false;
    }
    std::uint32_t vk = 0;
    if (section.button == "key") {
        const std::optional<std::uint32_t> code = hotkeys::parse_key_name(section.key_spec);
        if (!code) {
            return std::unexpected(
                core::fill_template(ui_text("无法识别的键盘按键：{}", "Unrecognized key: {}"), {section.key_spec}));
        }
        vk = *code;
    }
    // Every mode other than "cursor" is treated as window mode.
    const bool window_mode = section.mode != "cursor";
    AutoClickRun run{.button = section.button,
                     .interval = clamped_interval(section.interval_sec),
                     .stop = std::make_shared<std::atomic<bool>>(false),
                     .target = 0,
                     .root = 0,
                     .jitter = std::clamp(section.jitter_px, 0, kMaxJitter),
                     .x = 0,
                     .y = 0,
                     .vk = vk,
                     .window_mode = window_mode,
                     .platform = nullptr};
    {
        std::lock_guard lock(s.mutex);
        run.platform = platform_locked(s);
        if (window_mode) {
            // Checked under the same lock that marks the run as started, so the target cannot
            // change in between. A handle that has died since locking is forgotten here.
            if (s.target == 0 || !run.platform->is_window(s.target)) {
                clear_lock_locked(s);
                s.status_text = core::fill_template(
                    ui_text("请先将鼠标移到目标窗口并按快捷键锁定窗口 ({})", "Lock a target window first using ({})"),
                    {section.lock_hotkey});
                return std::unexpected(s.status_text);
            }
            run.target = s.target;
            run.root = s.root;
            run.x = s.x;
            run.y = s.y;
        }
        // The state must be complete before the thread starts: `count_click` ends a thread that
        // finds `running` off or another flag in `stop`.
        s.running = true;
        s.click_count = 0;
        s.status_text = window_mode
                            ? core::fill_template(ui_text("后台连点中：{}", "Clicking window: {}"), {s.window_title})
                            : std::string(ui_text("全局跟随鼠标连点中…", "Clicking at cursor…"));
        s.notice.reset();
        s.stop = run.stop;
    }
    // Copied out because `run` is moved into the thread's function, while both are still needed
    // for the start and for the failure path.
    const std::shared_ptr<AutoClickerPlatform> platform = run.platform;
    const std::shared_ptr<std::atomic<bool>> stop = run.stop;
    const bool started = platform->start_thread([run = std::move(run)](std::stop_token token) mutable {
        // The program's shutdown stops its threads through their tokens.
        const std::stop_callback on_stop(token, [flag = run.stop] { flag->store(true); });
        auto_click_loop(std::move(run));
    });
    if (started) {
        return true;
    }
    const std::string error(ui_text("无法启动连点线程", "Cannot start auto-clicker thread"));
    std::lock_guard lock(s.mutex);
    // The mutex was free during the start, so another call may have stopped or replaced this run;
    // only its own state is rolled back.
    if (s.stop == stop) {
        s.stop.reset();
        s.running = false;
        s.status_text = error;
    }
    return std::unexpected(error);
}

// Does not wait for the thread, which may still finish a click, though that click is no longer
// counted. When nothing runs, the status text stays as it is.
void stop_auto_clicker() {
    AutoClickerState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.stop) {
        s.stop->store(true);
        s.stop.reset();
    }
    if (s.running) {
        s.running = false;
        const std::string count = std::to_string(s.click_count);
        s.status_text =
            core::fill_template(ui_text("已停止连点（共触发 {} 次）", "Stopped（Total {} clicks）"), {count});
    }
}

// Queries the platform without the mutex and stores the result only at the end, so every failure
// leaves an earlier lock untouched.
std::expected<AutoClickerStatus, std::string> lock_target_window() {
    const std::shared_ptr<AutoClickerPlatform> platform = current_platform();
    AutoClickerPlatform& p = *platform;
    const std::optional<Point> cursor = p.cursor_pos();
    if (!cursor) {
        return std::unexpected(std::string(ui_text("无法获取当前鼠标坐标", "Failed to read cursor position")));
    }
    const std::string no_window(ui_text("鼠标下未检测到有效窗口", "No valid window found under cursor"));
    const WindowId window = p.window_from_point(*cursor);
    if (window == 0 || !p.is_window(window)) {
        return std::unexpected(no_window);
    }
    if (p.is_own_window(window)) {
        return std::unexpected(std::string(ui_text("请将鼠标悬停在需要连点的目标外部窗口上，再按锁定快捷键",
                                                   "Hover the cursor over the external target window before locking")));
    }
    WindowId root = p.root_of(window);
    if (root == 0) {
        root = window;
    }
    std::string title = p.title_of(root);
    // The title falls back from the root window to the window itself, then to its handle, such as
    // "HWND 0x1A2B".
    if (title.empty()) {
        title = p.title_of(window);
    }
    if (title.empty()) {
        title = "HWND 0x" + hex_window(window);
    }
    // Only a window that has gone cannot convert a point.
    const std::optional<Point> client = p.to_client(window, *cursor);
    if (!client) {
        return std::unexpected(no_window);
    }
    AutoClickerState& s = state();
    std::lock_guard lock(s.mutex);
    // A run in progress keeps its own copy of the target; the new lock serves the next start.
    s.target = window;
    s.root = root;
    s.window_title = title;
    s.x = client->x;
    s.y = client->y;
    s.status_text = core::fill_template(ui_text("已锁定窗口：{} ({}, {})", "Locked: {} ({}, {})"),
                                        {title, std::to_string(client->x), std::to_string(client->y)});
    return snapshot_locked(s);
}

void clear_target_window() {
    // Comes first because it takes the mutex itself and writes a status text that is replaced
    // below.
    stop_auto_clicker();
    AutoClickerState& s = state();
    std::lock_guard lock(s.mutex);
    clear_lock_locked(s);
    s.x = 0;
    s.y = 0;
    s.status_text = std::string(ui_text("已清除锁定窗口", "Cleared locked window"));
}

AutoClickerStatus auto_clicker_snapshot() {
    AutoClickerState& s = state();
    std::lock_guard lock(s.mutex);
    return snapshot_locked(s);
}

std::optional<std::string> take_auto_clicker_notice() {
    AutoClickerState& s = state();
    std::lock_guard lock(s.mutex);
    return std::exchange(s.notice, std::nullopt);
}

void auto_click_loop(AutoClickRun run) {
    if (!run.platform || !run.stop) {
        return;
    }
    AutoClickerPlatform& p = *run.platform;
    std::mt19937& generator = thread_generator();
    // The distribution needs a lower bound not above the upper one, so `jitter` must not be
    // negative; `toggle_auto_clicker` clamps it to 0 to 500.
    std::uniform_int_distribution<std::int32_t> offset(-run.jitter, run.jitter);
    bool failure_logged = false;
    while (!run.stop->load()) {
        std::int32_t dx = 0;
        std::int32_t dy = 0;
        // A key press has no position, so it gets no offset and never moves the cursor.
        if (run.jitter >= 1 && run.button != "key") {
            dx = offset(generator);
            dy = offset(generator);
        }
        bool delivered = false;
        if (run.window_mode) {
            // Repeated before each click, as the window can close during the wait.
            if (target_gone(p, run)) {
                stop_by_itself(run);
                return;
            }
            delivered = post_click(p, run, clamp_to_client(p, run.target, {run.x + dx, run.y + dy}));
        } else {
            delivered = cursor_click(p, run, dx, dy);
        }
        if (!delivered && !failure_logged) {
            // An elevated target refuses posted messages; the run goes on without counting.
            failure_logged = true;
            core::diag_log(run.window_mode
                               ? "auto-clicker: 目标窗口未收到点击消息 (HWND 0x" + hex_window(run.target) + ")"
                               : std::string("auto-clicker: 系统未接收全部模拟输入"));
        }
        if (!count_click(run, delivered)) {
            return;
        }
        wait_interval(p, run);
    }
}

void set_auto_clicker_platform_for_testing(std::shared_ptr<AutoClickerPlatform> platform) {
    stop_auto_clicker();
    AutoClickerState& s = state();
    std::lock_guard lock(s.mutex);
    s.window_title.clear();
    s.status_text.clear();
    s.click_count = 0;
    s.target = 0;
    s.x = 0;
    s.y = 0;
    s.running = false;
    s.notice.reset();
    s.root = 0;
    s.stop.reset();
    // Null brings back the system platform at the next need. A thread still finishing keeps the
    // old platform through its `AutoClickRun`.
    s.platform = std::move(platform);
}

}  // namespace kx::services::autoclicker
