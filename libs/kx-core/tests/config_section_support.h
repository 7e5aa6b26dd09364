#pragma once

// Helpers for the configuration section tests.

#include "kx/core/config/app_config.h"
#include "kx/core/json/codec.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kx::config::testing {

// The keys of a record's pretty text, in written order (its own level only).
template <class R>
std::vector<std::string> written_keys(const R& record) {
    std::string text;
    json::write_json(record, text, json::JsonStyle::Pretty);
    std::vector<std::string> keys;
    size_t at = 0;
    while ((at = text.find("\n  \"", at)) != std::string::npos) {
        at += 4;
        keys.push_back(text.substr(at, text.find('"', at) - at));
    }
    return keys;
}

template <class R>
std::string compact(const R& record) {
    std::string text;
    json::write_json(record, text, json::JsonStyle::Compact);
    return text;
}

// Reads a whole configuration holding one root key with the given value text.
inline std::expected<AppConfig, std::string> parse_with(std::string_view key, std::string_view value) {
    return parse_app_config("{\"" + std::string(key) + "\": " + std::string(value) + "}");
}

// Expects a failed read whose error begins with `error_begins`.
inline void expect_read_error(const std::expected<AppConfig, std::string>& result, std::string_view error_begins) {
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with(error_begins)) << result.error();
}

// Writes a record and reads the text back.
template <class R>
std::expected<R, std::string> round_trip(const R& record) {
    std::string text;
    json::write_json(record, text, json::JsonStyle::Pretty);
    return json::parse_json<R>(text);
}

// Expects a record to read back equal after `round_trip`.
template <class R>
void expect_round_trip(const R& record) {
    const std::expected<R, std::string> back = round_trip(record);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, record);
}

}  // namespace kx::config::testing
