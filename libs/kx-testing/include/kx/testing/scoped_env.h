#pragma once

#include <optional>
#include <string>
#include <utility>

#include "kx/core/env.h"

namespace kx::testing {

// Sets (or, with nullopt, unsets) an environment variable and restores its earlier state when
// the test ends: a test that only unset it would send later tests' files to the user's folders.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value)
        : name_(std::move(name)), saved_(core::get_env(name_)) {
        set(value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { set(saved_); }

private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            core::set_env(name_, *value);
        } else {
            core::unset_env(name_);
        }
    }
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace kx::testing
