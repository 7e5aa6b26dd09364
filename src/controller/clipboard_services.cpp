#include "controller/clipboard_services.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "controller/controller.h"
#include "controller/hooks.h"

namespace kx::app {
namespace {

constexpr std::uint16_t kVkLeftShift = 160;
constexpr std::uint16_t kVkRightShift = 161;
constexpr std::uint16_t kVkLeftMenu = 164;
constexpr std::uint16_t kVkRightMenu = 165;
constexpr std::uint16_t kVkV = 'V';

constexpr int kRestoreAttempts = 10;
constexpr std::uint32_t kRestoreRetryMs = 20;
constexpr int kAltWaits = 10;
constexpr std::uint32_t kAltWaitMs = 20;
constexpr std::uint32_t kSettleMs = 25;

// One slot paste at a time, for the whole process.
std::atomic<bool> paste_in_progress{false};

bool any_ctrl_down(const PasteKeyboard& keyboard) {
    return keyboard.key_down(hotkeys::kVkControl) || keyboard.key_down(hotkeys::kVkLeftControl) ||
           keyboard.key_down(hotkeys::kVkRightControl);
}

void send_paste_keys(const PasteKeyboard& keyboard, bool hold_ctrl_paste) {
    for (int i = 0; i < kAltWaits && keyboard.key_down(hotkeys::kVkMenu); ++i) {
        keyboard.sleep_ms(kAltWaitMs);
    }
    keyboard.sleep_ms(kSettleMs);
    const UserCtrl ctrl = any_ctrl_down(keyboard) ? UserCtrl::Held : UserCtrl::Up;
    const std::vector<hotkeys::KeyInput> keys = paste_key_batch(ctrl, hold_ctrl_paste);
    keyboard.send_keys(keys);
}

// The controller's view of the history; the history's mutex is held for the view's whole life.
class LockedHistoryView final : public LockedClipboardHistory {
public:
    explicit LockedHistoryView(clipboard::ClipboardHistory& history) : history_(history) {}

    std::size_t size() const override { return history_.entries.size(); }
    void erase_at(std::size_t index) override {
        if (index < history_.entries.size()) {
            history_.entries.erase(history_.entries.begin() + static_cast<std::ptrdiff_t>(index));
        }
    }
    void set_limit(std::size_t limit) override {
        history_.limit = std::clamp<std::size_t>(limit, 1, clipboard::kMaxClipboardLimit);
    }
    void save() override { clipboard::save_clipboard_history(history_); }
    void remove_orphan_images() override { clipboard::remove_orphan_clipboard_images(history_); }

private:
    clipboard::ClipboardHistory& history_;
};

}  // namespace

std::vector<hotkeys::KeyInput> paste_key_batch(UserCtrl ctrl, bool hold_ctrl_paste) {
    std::vector<hotkeys::KeyInput> keys = {
        {.vk = kVkLeftMenu, .key_up = true},
        {.vk = kVkRightMenu, .key_up = true},
        {.vk = kVkLeftShift, .key_up = true},
        {.vk = kVkRightShift, .key_up = true},
    };
    const bool press_ctrl = ctrl == UserCtrl::Up || !hold_ctrl_paste;
    if (press_ctrl) {
        keys.push_back({.vk = hotkeys::kVkLeftControl, .key_up = false});
    }
    keys.push_back({.vk = kVkV, .key_up = false});
    keys.push_back({.vk = kVkV, .key_up = true});
    if (press_ctrl) {
        keys.push_back({.vk = hotkeys::kVkLeftControl, .key_up = true});
    }
    return keys;
}

void paste_clipboard_slot(Controller& c,
                          clipboard::ClipboardHistory& history,
                          const ClipboardListenerCalls& calls,
                          std::uint64_t n) {
    const bool hold_ctrl_paste =
        detail::with_config(c, [](const config::AppConfig& cfg) { return cfg.clipboard.hold_ctrl_paste; });
    const std::optional<clipboard::ClipboardEntry> entry = clipboard::clipboard_entry_from_newest(history, n);
    if (!entry || !c.clipboard_listener.present) {
        return;
    }
    const PasteKeyboard& keyboard = calls.keyboard;
    if (!keyboard.key_down || !keyboard.sleep_ms || !keyboard.send_keys) {
        detail::log_missing("paste keyboard");
        return;
    }
    if (paste_in_progress.exchange(true)) {
        return;
    }
    for (int attempt = 0; attempt < kRestoreAttempts; ++attempt) {
        if (calls.restore(*entry)) {
            send_paste_keys(keyboard, hold_ctrl_paste);
            break;
        }
        keyboard.sleep_ms(kRestoreRetryMs);
    }
    paste_in_progress.store(false);
}

std::shared_ptr<clipboard::ClipboardHistory> start_clipboard_history(std::int32_t max_items) {
    auto history = std::make_shared<clipboard::ClipboardHistory>();
    clipboard::load_clipboard_history(*history, max_items);
    history->restore_reload = config::DataReloadHook([weak = std::weak_ptr(history)] {
        if (const std::shared_ptr<clipboard::ClipboardHistory> h = weak.lock()) {
            clipboard::reload_clipboard_history(*h);
        }
    });
    return history;
}

void install_clipboard_services(Controller& c,
                                std::shared_ptr<clipboard::ClipboardHistory> history,
                                ClipboardListenerCalls calls) {
    ControllerServices& s = c.services;
    s.read_clipboard_update = [history, read = calls.read_update](bool enabled) { read(*history, enabled); };
    s.activate_clipboard_entry = [history, restore = calls.restore](std::uint64_t n) {
        if (const std::optional<clipboard::ClipboardEntry> entry = clipboard::activate_clipboard_entry(*history, n)) {
            (void)restore(*entry);
        }
    };
    s.paste_clipboard_slot = [&c, history, calls](std::uint64_t n) { paste_clipboard_slot(c, *history, calls, n); };
    s.with_clipboard_history = [history](const std::function<void(LockedClipboardHistory&)>& edit) {
        const std::unique_lock lock = clipboard::lock_clipboard_history(*history);
        LockedHistoryView view(*history);
        edit(view);
    };
    s.clear_clipboard_history = [history] { clipboard::clear_clipboard_history(*history); };
    s.remove_clipboard_listener = calls.remove_listener;
}

}  // namespace kx::app
