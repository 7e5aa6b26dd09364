#pragma once

// The content search: documents whose text holds what the user typed, each hit with a snippet of
// the line where it was found. It answers from the content cache first, then opens uncached
// documents within a time budget, and adds what it extracted to the cache.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx/search/content_cache_map.h"
#include "kx/search/search_files.h"

namespace kx::regex {
class Pattern;
}

namespace kx::search {

class SearchState;

inline constexpr std::size_t kSnippetChars = 160;
inline constexpr std::size_t kContentOpenChunk = 24;
inline constexpr std::size_t kContentMaxNewEntries = 800;
// New keys join the cache only while it holds fewer entries than this.
inline constexpr std::size_t kContentCacheAddBelow = 3000;
// A search that collected this many new entries saves the cache in the background.
inline constexpr std::size_t kContentSaveFrom = 30;
inline constexpr std::chrono::milliseconds kContentOpenBudget{6000};
inline constexpr std::chrono::milliseconds kContentProgressEvery{280};

// A shared counter and the value it had when the search began: the search is superseded once
// they differ. The counter must outlive the search.
struct GenerationToken {
    const std::atomic<std::uint64_t>* counter = nullptr;
    std::uint64_t value = 0;
};

using ContentProgress = std::function<void(std::vector<SearchHit>)>;

// What the search needs beyond the state; each empty member means the real one.
struct ContentSearchEnv {
    std::function<std::optional<std::string>(const std::filesystem::path&)> extract;  // `extract_text`
    std::function<std::chrono::steady_clock::time_point()> now;                       // the steady clock
    // `spawn_content_cache_save`; the search ignores its result.
    std::function<bool(std::filesystem::path, std::shared_ptr<const ContentCache>)> spawn_save;
};

// Runs on the caller's thread (the per-document work on the program's pool), counted in
// `active_content_searches` until it returns. "/pattern/" or `regex_switch` makes the text a
// case-insensitive regular expression (plain text when it does not compile); "ext:" terms limit
// the documents and the other terms are then one phrase. `progress` (may be empty) receives
// partial hit lists, at most every 280 ms. A superseded search returns nothing and leaves the
// cache as it was. Hits are newest first, at most `hit_limit`.
[[nodiscard]] std::vector<SearchHit> search_content(SearchState& state,
                                                    std::string_view text,
                                                    bool regex_switch,
                                                    std::size_t hit_limit,
                                                    std::optional<GenerationToken> token,
                                                    const ContentProgress& progress);
[[nodiscard]] std::vector<SearchHit> search_content(SearchState& state,
                                                    std::string_view text,
                                                    bool regex_switch,
                                                    std::size_t hit_limit,
                                                    std::optional<GenerationToken> token,
                                                    const ContentProgress& progress,
                                                    const ContentSearchEnv& env);

// The snippet of the first line of `text` that holds the regex's match, or else `needle1` or
// `needle2` (both lower case; lines are lower-cased for the search unless `letters_free`).
[[nodiscard]] std::optional<std::string> match_content(std::string_view needle1,
                                                       std::string_view needle2,
                                                       bool letters_free,
                                                       const regex::Pattern* regex,
                                                       std::string_view text);

// At most 160 characters of `line` around character `position`, with "…" where it was cut.
[[nodiscard]] std::string build_snippet(std::string_view line, std::size_t position);

}  // namespace kx::search
