#pragma once

// Windows-only: simulated keyboard and mouse-button input, through seams that tests replace with
// recorders.
#include <cstdint>
#include <functional>
#include <span>

#include "kx/core/hotkeys/hook_states.h"

namespace kx::core::native {

using KeySender = std::function<std::uint32_t(std::span<const hotkeys::KeyInput> keys)>;

// Sends the events in one SendInput call, each carrying `hotkeys::kInjectedKeyMark`; the number
// of events the system took. Safe from any thread, a hook procedure included.
std::uint32_t send_keys(std::span<const hotkeys::KeyInput> keys);

// Replaces SendInput for every caller of `send_keys`; an empty function restores it.
void set_key_sender_for_testing(KeySender sender);

enum class MouseButton : std::uint8_t { Left, Right, Middle };

struct MouseButtonInput {
    MouseButton button = MouseButton::Left;
    bool button_up = false;
    friend bool operator==(const MouseButtonInput&, const MouseButtonInput&) = default;
};

using MouseButtonSender = std::function<std::uint32_t(std::span<const MouseButtonInput> events)>;

// Sends the button events in one SendInput call, at the cursor (no movement), each carrying
// `hotkeys::kInjectedKeyMark`; the number of events the system took. Safe from any thread.
std::uint32_t send_mouse_buttons(std::span<const MouseButtonInput> events);

// Replaces SendInput for every caller of `send_mouse_buttons`; an empty function restores it.
void set_mouse_button_sender_for_testing(MouseButtonSender sender);

}  // namespace kx::core::native
