#pragma once

// The quick-translate client: one request of the translate window, sent to the primary service
// and, when that fails, to the fallback, on a worker thread of its own. The outcome goes back
// through the window's `TranslateSlot` and a notice. Platform-neutral.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kx/services/net/http_agent.h"

namespace kx::translate {

struct TranslateResult {
    std::string text;
    std::string source;  // "zh-CN", "en", or "auto" for an empty request
    std::string target;
    std::string engine;  // "Google", "MyMemory", or empty for an empty request
    bool operator==(const TranslateResult&) const = default;
};

// A translation or the error text to show.
using TranslateOutcome = std::variant<TranslateResult, std::string>;

struct TranslateSlotContent {
    std::uint64_t request_id = 0;
    TranslateOutcome outcome;
};

// Thread-safe; the window owns one and shares it with every job it starts.
class TranslateSlot {
public:
    // Replaces the content, except an outcome of a newer request still waiting there: a late
    // answer to an older request never hides the newest one.
    void store(std::uint64_t request_id, TranslateOutcome outcome);
    // The content, leaving the slot empty.
    [[nodiscard]] std::optional<TranslateSlotContent> take();

private:
    std::mutex mutex_;
    std::optional<TranslateSlotContent> content_;
};

struct TranslateJob {
    std::string text;  // "\n" line ends, trimmed by the window
    std::string mode;  // "auto", "zh2en" or "en2zh"; anything else is "auto"
    std::shared_ptr<TranslateSlot> slot;
    std::uint64_t request_id = 0;
    // Called with `request_id` after the outcome is stored (the window posts itself WM_APP+51).
    std::function<void(std::uint64_t)> notify;
};

struct TranslateDirection {
    std::string_view source;
    std::string_view target;
    bool operator==(const TranslateDirection&) const = default;
};

// "zh2en" and "en2zh" fix it; otherwise Chinese to English when the text has CJK ideographs and
// three times their count reaches its count of ASCII letters, else English to Chinese.
[[nodiscard]] TranslateDirection translation_direction(std::string_view text, std::string_view mode);

// Chunks of at most `limit` characters (code points): whole lines while they fit, a longer line
// cut at the first break character from three quarters of `limit` on, else at `limit`.
[[nodiscard]] std::vector<std::string> split_for_translation(std::string_view text, std::size_t limit);

// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper-case hex).
[[nodiscard]] std::string percent_encode_component(std::string_view text);

inline constexpr std::size_t kPrimaryChunkChars = 1200;
inline constexpr std::size_t kFallbackChunkChars = 420;
inline constexpr std::string_view kPrimaryUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
inline constexpr std::string_view kFallbackUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Velloran/2.4";

// The services' scheme, host and port (build settings; the environment variables
// KX_TRANSLATE_PRIMARY_URL and KX_TRANSLATE_FALLBACK_URL replace them at run time). No trailing "/".
[[nodiscard]] std::string translate_primary_url();
[[nodiscard]] std::string translate_fallback_url();

// Builds one attempt's agent: connect and request time-outs, and the User-Agent to send.
using TranslateAgentFactory =
    std::function<net::HttpAgent(std::chrono::seconds connect, std::chrono::seconds request, std::string user_agent)>;

struct TranslateDeps {
    // `build_http_agent` with the proxy settings of `read_net_settings` at each attempt.
    TranslateAgentFactory build_agent;
    // Empty: `translate_primary_url()` / `translate_fallback_url()` at each request.
    std::string primary_url;
    std::string fallback_url;
};

// Blocking: the outcome of one request (the combined error text when both services fail, its
// prefix in the language of `EnglishUi`). The URLs carry the user's text: never logged.
[[nodiscard]] TranslateOutcome translate_outcome(std::string_view text,
                                                 std::string_view mode,
                                                 const TranslateDeps& deps = {});

// The outcome of `job`, stored in its slot, then its notice.
void translate_text(const TranslateJob& job, const TranslateDeps& deps = {});

// The worker thread's body: `translate_text`, then the job (its share of the slot) is released.
void run_translate_job(TranslateJob job, const TranslateDeps& deps = {}) noexcept;

}  // namespace kx::translate
