#include "kx/core/native/input_win.h"

#include <mutex>
#include <utility>
#include <vector>

#include "kx/core/hotkeys/hook_states.h"

#include <windows.h>

namespace kx::core::native {

namespace {

struct SenderSlot {
    std::mutex mutex;
    KeySender sender;
    MouseButtonSender mouse_sender;
};

SenderSlot& sender_slot() {
    static SenderSlot slot;
    return slot;
}

// Keys whose scan code carries the E0 prefix.
bool is_extended_key(std::uint16_t vk) {
    switch (vk) {
        case VK_PRIOR:
        case VK_NEXT:
        case VK_END:
        case VK_HOME:
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
        case VK_INSERT:
        case VK_DELETE:
        case VK_LWIN:
        case VK_RWIN:
        case VK_APPS:
        case VK_RCONTROL:
        case VK_RMENU:
        case VK_DIVIDE:
        case VK_NUMLOCK:
            return true;
        default:
            return false;
    }
}

std::uint32_t send_input(std::span<const hotkeys::KeyInput> keys) {
    std::vector<INPUT> inputs;
    inputs.reserve(keys.size());
    for (const hotkeys::KeyInput& k : keys) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = k.vk;
        in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(k.vk, MAPVK_VK_TO_VSC));
        in.ki.dwFlags = (k.key_up ? KEYEVENTF_KEYUP : 0) | (is_extended_key(k.vk) ? KEYEVENTF_EXTENDEDKEY : 0);
        in.ki.time = 0;
        in.ki.dwExtraInfo = hotkeys::kInjectedKeyMark;
        inputs.push_back(in);
    }
    if (inputs.empty()) {
        return 0;
    }
    return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

DWORD mouse_flags(const MouseButtonInput& event) {
    switch (event.button) {
        case MouseButton::Right:
            return event.button_up ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_RIGHTDOWN;
        case MouseButton::Middle:
            return event.button_up ? MOUSEEVENTF_MIDDLEUP : MOUSEEVENTF_MIDDLEDOWN;
        case MouseButton::Left:
            break;
    }
    return event.button_up ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_LEFTDOWN;
}

std::uint32_t send_mouse_input(std::span<const MouseButtonInput> events) {
    std::vector<INPUT> inputs;
    inputs.reserve(events.size());
    for (const MouseButtonInput& event : events) {
        INPUT in{};
        in.type = INPUT_MOUSE;
        in.mi.dx = 0;
        in.mi.dy = 0;
        in.mi.mouseData = 0;
        in.mi.dwFlags = mouse_flags(event);
        in.mi.time = 0;
        in.mi.dwExtraInfo = hotkeys::kInjectedKeyMark;
        inputs.push_back(in);
    }
    if (inputs.empty()) {
        return 0;
    }
    return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

}  // namespace

std::uint32_t send_keys(std::span<const hotkeys::KeyInput> keys) {
    KeySender sender;
    {
        std::lock_guard lock(sender_slot().mutex);
        sender = sender_slot().sender;
    }
    if (sender) {
        return sender(keys);
    }
    return send_input(keys);
}

void set_key_sender_for_testing(KeySender sender) {
    std::lock_guard lock(sender_slot().mutex);
    sender_slot().sender = std::move(sender);
}

std::uint32_t send_mouse_buttons(std::span<const MouseButtonInput> events) {
    MouseButtonSender sender;
    {
        std::lock_guard lock(sender_slot().mutex);
        sender = sender_slot().mouse_sender;
    }
    if (sender) {
        return sender(events);
    }
    return send_mouse_input(events);
}

void set_mouse_button_sender_for_testing(MouseButtonSender sender) {
    std::lock_guard lock(sender_slot().mutex);
    sender_slot().mouse_sender = std::move(sender);
}

}  // namespace kx::core::native
