#include "main/dispatch.h"

#include <array>

namespace kx::app {
namespace {

constexpr std::array kModes = {
    ModeRow{"-v", AppMode::SelfCheck, ConsoleUse::AttachParent},
    ModeRow{"--version", AppMode::SelfCheck, ConsoleUse::AttachParent},
    ModeRow{"--self-check", AppMode::SelfCheck, ConsoleUse::AttachParent},
};

}  // namespace

ModeRow dispatch_mode(std::span<const std::string> args) {
    if (args.size() < 2) {
        return ModeRow{};
    }
    for (const ModeRow& row : kModes) {
        if (args[1] == row.switch_text) {
            return row;
        }
    }
    return ModeRow{};
}

}  // namespace kx::app
