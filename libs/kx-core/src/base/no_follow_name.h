#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kx/core/crypto.h"

namespace kx::core::detail {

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

// How many random names are tried before giving up on a folder full of planted ones.
inline constexpr int kTempNameAttempts = 4;

}  // namespace kx::core::detail
