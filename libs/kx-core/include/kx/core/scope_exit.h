#pragma once

#include <utility>

namespace kx::core {

// Runs a clean-up when it leaves scope, unless released.
template <typename F>
class [[nodiscard]] ScopeExit {
public:
    explicit ScopeExit(F fn) : fn_(std::move(fn)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() {
        if (armed_) {
            fn_();
        }
    }
    void release() { armed_ = false; }

private:
    F fn_;
    bool armed_ = true;
};

template <typename F>
[[nodiscard]] ScopeExit<F> scope_exit(F fn) {
    return ScopeExit<F>(std::move(fn));
}

}  // namespace kx::core
