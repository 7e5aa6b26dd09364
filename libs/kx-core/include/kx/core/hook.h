#pragma once

// A hook that carries its own name: the name is part of its type, taken from the declaration by
// `KX_HOOK`, so the name logged for an empty hook and the census's name cannot differ from the
// member.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kx::core {

template <std::size_t N>
struct HookName {
    constexpr HookName(const char (&text)[N]) { std::copy_n(text, N, chars); }  // NOLINT: implicit by design
    [[nodiscard]] constexpr std::string_view view() const { return {chars, N - 1}; }
    char chars[N] = {};
};

template <HookName Name, typename Signature>
class Hook;

template <typename T>
inline constexpr bool kIsHook = false;
template <HookName Name, typename Signature>
inline constexpr bool kIsHook<Hook<Name, Signature>> = true;

template <HookName Name, typename R, typename... Args>
class Hook<Name, R(Args...)> {
public:
    using Function = std::function<R(Args...)>;

    Hook() = default;
    Hook(std::nullptr_t) {}  // NOLINT: implicit like std::function's
    template <typename F>
    requires(!kIsHook<std::remove_cvref_t<F>> && std::is_constructible_v<Function, F&&>) Hook(F&& f)
        : function_(std::forward<F>(f)) {}  // NOLINT: implicit like std::function's

    // Not copied, nor made from another hook: a `std::function` made from a copy would wrap an
    // empty hook as a filled one.
    // A caller that keeps the call (a worker's copy, another record's field) takes `function()`.
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;
    Hook(Hook&&) noexcept = default;
    Hook& operator=(Hook&&) noexcept = default;

    [[nodiscard]] static constexpr std::string_view name() { return Name.view(); }
    // The name without the record's prefix ("sync_tray_icon" of "shell.sync_tray_icon").
    [[nodiscard]] static constexpr std::string_view member() { return name().substr(name().rfind('.') + 1); }
    explicit operator bool() const { return static_cast<bool>(function_); }
    R operator()(Args... args) const { return function_(std::forward<Args>(args)...); }
    [[nodiscard]] const Function& function() const { return function_; }

private:
    Function function_;
};

}  // namespace kx::core

// Declares the hook member `member` of signature `...`, named after it.
#define KX_HOOK(member, ...) ::kx::core::Hook<#member, __VA_ARGS__> member
// The same inside a nested record whose census names start with `prefix` ("shell.").
#define KX_HOOK_IN(prefix, member, ...) ::kx::core::Hook<prefix #member, __VA_ARGS__> member
