#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kx/core/crypto.h"

namespace kx::ntp::detail {

// Whether `folder` is there as a real folder. A link or mount point (a reparse point) there is
// refused with a message naming it: the scheduled run has rights its owner lacks.
[[nodiscard]] std::expected<void, std::string> check_task_folder(const std::filesystem::path& folder);

// A temporary name nobody can plant a link at beforehand: "<name>.<16 random hex digits>.tmp".
[[nodiscard]] inline std::expected<std::string, std::string> unpredictable_temp_name(std::string_view name) {
    std::expected<crypto::Bytes, std::string> random = crypto::random_bytes(8);
    if (!random) {
        return std::unexpected(random.error());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string temp = std::string(name) + ".";
    for (const std::uint8_t b : *random) {
        temp += kHex[b >> 4];
        temp += kHex[b & 15];
    }
    return temp + ".tmp";
}

// Writes `bytes` as `name` in `folder` without following a link anywhere: the folder is checked
// and held open so that it cannot be swapped, a temporary file of an unpredictable name is
// created new (never opening or removing anything already there), and the move over `name`
// replaces a link there instead of writing through it.
[[nodiscard]] std::expected<void, std::string> write_task_file(const std::filesystem::path& folder,
                                                               std::string_view name,
                                                               std::string_view bytes);

}  // namespace kx::ntp::detail
