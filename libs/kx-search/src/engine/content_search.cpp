#include "kx/search/content_search.h"

#include <algorithm>
#include <span>
#include <thread>
#include <utility>

#include "kx/core/paths.h"
#include "kx/core/regex.h"
#include "kx/core/thread_pool.h"
#include "kx/search/content_cache.h"
#include "kx/search/document_text.h"
#include "kx/search/query.h"
#include "kx/search/search_state.h"
#include "kx/search/unicode.h"

namespace kx::search {
namespace {

constexpr std::string_view kEllipsis = "\u2026";
// The snippet window: a match this far in or more gets a leading "…".
constexpr std::size_t kSnippetLead = 107;

class SearchCount {
public:
    explicit SearchCount(std::atomic<std::uint64_t>& count) : count_(count) { count_.fetch_add(1); }
    SearchCount(const SearchCount&) = delete;
    SearchCount& operator=(const SearchCount&) = delete;
    ~SearchCount() { count_.fetch_sub(1); }

private:
    std::atomic<std::uint64_t>& count_;
};

// Byte offset of character `index` in `text` (its size when the text is shorter).
std::size_t byte_of_char(std::string_view text, std::size_t index) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < index && pos < text.size(); ++n) {
        pos += decode_utf8_at(text, pos).len;
    }
    return pos;
}

std::size_t chars_in(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += decode_utf8_at(text, pos).len) {
        ++count;
    }
    return count;
}

bool has_ascii_letter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Step 4 and 5 of the search: the text to look for, and the pattern when one was asked for.
struct Needles {
    std::string needle1;
    std::string needle2;
    bool letters_free = false;
    std::optional<regex::Pattern> regex;
};

Needles make_needles(std::string_view trimmed, const ParsedQuery& parsed, bool regex_switch) {
    std::string text;
    if (!parsed.exts.empty() && !regex_switch) {
        for (const std::string& term : parsed.terms) {
            text.append(text.empty() ? "" : " ").append(term);
        }
    } else {
        text = std::string(trimmed);
    }
    bool pattern_given = false;
    if (text.size() > 1 && text.front() == '/' && text.back() == '/') {
        text = text.substr(1, text.size() - 2);
        pattern_given = true;
    } else if (regex_switch) {
        pattern_given = true;
    }
    Needles needles;
    if (pattern_given && !text.empty()) {
        if (auto compiled = regex::Pattern::compile("(?i)" + text); compiled) {
            needles.regex.emplace(std::move(*compiled));
        }
    }
    needles.needle1 = unicode_lower(text);
    needles.needle2 = unicode_lower(to_simplified(needles.needle1));
    needles.letters_free = !pattern_given && !has_ascii_letter(needles.needle1);
    return needles;
}

struct Cached {
    const SearchHit* hit = nullptr;
    const std::string* text = nullptr;  // in the snapshot, which outlives the pass
};

struct Opened {
    bool processed = false;
    std::string key;
    ContentEntry entry;
    std::optional<std::string> snippet;
};

void sort_newest_first(std::vector<SearchHit>& hits) {
    std::stable_sort(hits.begin(), hits.end(),
                     [](const SearchHit& a, const SearchHit& b) { return a.mtime > b.mtime; });
}

std::vector<SearchHit> first_hits(std::vector<SearchHit> hits, std::size_t limit) {
    sort_newest_first(hits);
    if (hits.size() > limit) {
        hits.resize(limit);
    }
    return hits;
}

SearchHit with_snippet(const SearchHit& hit, std::string snippet) {
    SearchHit out = hit;
    out.snippet = std::move(snippet);
    return out;
}

ContentSearchEnv real_env(ContentSearchEnv env) {
    if (!env.extract) {
        env.extract = [](const std::filesystem::path& path) { return extract_text(path); };
    }
    if (!env.now) {
        env.now = [] { return std::chrono::steady_clock::now(); };
    }
    if (!env.spawn_save) {
        env.spawn_save = [](std::filesystem::path path, std::shared_ptr<const ContentCache> cache) {
            return spawn_content_cache_save(std::move(path), std::move(cache));
        };
    }
    return env;
}

// One search from step 7 on, with its needles made.
class ContentRun {
public:
    ContentRun(SearchState& state,
               const Needles& needles,
               std::size_t limit,
               std::optional<GenerationToken> token,
               const ContentProgress& progress,
               const ContentSearchEnv& env)
        : state_(state), needles_(needles), limit_(limit), token_(token), progress_(progress), env_(env) {}

    std::vector<SearchHit> run(std::span<const std::string> exts) {
        const std::vector<SearchHit> candidates = find_content_candidates(state_, exts);
        const std::shared_ptr<const ContentCache> snapshot = state_.content_cache();
        std::vector<Cached> cached;
        std::vector<const SearchHit*> uncached;
        for (const SearchHit& hit : candidates) {
            const auto it = snapshot->find(content_cache_key(hit.path));
            if (it == snapshot->end() || it->second.stamp != static_cast<std::uint32_t>(hit.mtime)) {
                uncached.push_back(&hit);
            } else if (!it->second.text.empty()) {
                cached.push_back({.hit = &hit, .text = &it->second.text});
            }
        }
        std::vector<SearchHit> hits = cached_pass(cached);
        sort_newest_first(hits);
        if (hits.size() >= limit_) {
            return first_hits(std::move(hits), limit_);
        }
        if (uncached.empty()) {
            return first_hits(std::move(hits), limit_);
        }
        if (!hits.empty() && progress_) {
            progress_(hits);
        }
        std::vector<Opened> fresh;
        if (!open_uncached(uncached, hits, fresh) || superseded()) {
            return {};
        }
        merge(fresh);
        return first_hits(std::move(hits), limit_);
    }

private:
    [[nodiscard]] bool superseded() const {
        return token_ && token_->counter != nullptr && token_->counter->load() != token_->value;
    }
    [[nodiscard]] bool out_of_time(std::chrono::steady_clock::time_point start) const {
        return env_.now() - start >= kContentOpenBudget;
    }
    [[nodiscard]] std::optional<std::string> match(std::string_view text) const {
        return match_content(needles_.needle1, needles_.needle2, needles_.letters_free,
                             needles_.regex ? &*needles_.regex : nullptr, text);
    }

    std::vector<SearchHit> cached_pass(const std::vector<Cached>& cached) {
        std::vector<std::optional<std::string>> snippets =
            core::thread_pool().parallel_map(cached, [&](const Cached& c) -> std::optional<std::string> {
                return superseded() ? std::nullopt : match(*c.text);
            });
        std::vector<SearchHit> hits;
        for (std::size_t i = 0; i < cached.size(); ++i) {
            if (snippets[i]) {
                hits.push_back(with_snippet(*cached[i].hit, std::move(*snippets[i])));
            }
        }
        return hits;
    }

    Opened open_one(const SearchHit& hit, std::chrono::steady_clock::time_point start) const {
        Opened out;
        if (superseded() || out_of_time(start)) {
            return out;
        }
        out.processed = true;
        out.key = content_cache_key(hit.path);
        out.entry = {.stamp = static_cast<std::uint32_t>(hit.mtime),
                     .text = env_.extract(core::path_from_utf8(hit.path)).value_or(std::string())};
        out.snippet = match(out.entry.text);
        return out;
    }

    // False when the search was superseded.
    bool open_uncached(std::span<const SearchHit* const> uncached,
                       std::vector<SearchHit>& hits,
                       std::vector<Opened>& fresh) {
        const auto start = env_.now();
        auto progress_start = start;
        std::size_t next = 0;
        while (next < uncached.size()) {
            if (superseded()) {
                return false;
            }
            if (out_of_time(start) || hits.size() >= limit_) {
                break;
            }
            const std::size_t take = std::min(kContentOpenChunk, uncached.size() - next);
            const std::span<const SearchHit* const> chunk = uncached.subspan(next, take);
            next += take;
            std::vector<Opened> results =
                core::thread_pool().parallel_map(chunk, [&](const SearchHit* hit) { return open_one(*hit, start); });
            bool added = false;
            for (std::size_t i = 0; i < results.size(); ++i) {
                Opened& result = results[i];
                if (!result.processed) {
                    continue;
                }
                if (result.snippet) {
                    hits.push_back(with_snippet(*chunk[i], std::move(*result.snippet)));
                    added = true;
                }
                if (fresh.size() < kContentMaxNewEntries) {
                    fresh.push_back(std::move(result));
                }
            }
            if (added && progress_ && env_.now() - progress_start >= kContentProgressEvery) {
                sort_newest_first(hits);
                progress_(std::vector<SearchHit>(
                    hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(std::min(hits.size(), limit_))));
                progress_start = env_.now();
            }
        }
        return true;
    }

    void merge(std::vector<Opened>& fresh) {
        if (fresh.empty()) {
            return;
        }
        auto merged = std::make_shared<ContentCache>(*state_.content_cache());
        for (Opened& entry : fresh) {
            if (merged->size() < kContentCacheAddBelow || merged->contains(entry.key)) {
                merged->insert_or_assign(std::move(entry.key), std::move(entry.entry));
            }
        }
        std::shared_ptr<const ContentCache> published = std::move(merged);
        state_.publish_content_cache(published);
        const std::filesystem::path dir = state_.data_dir();
        if (fresh.size() >= kContentSaveFrom && !dir.empty()) {
            (void)env_.spawn_save(content_index_path(dir), std::move(published));
        }
    }

    SearchState& state_;
    const Needles& needles_;
    std::size_t limit_;
    std::optional<GenerationToken> token_;
    const ContentProgress& progress_;
    const ContentSearchEnv& env_;
};

// The first occurrence of `needle1`, or else of `needle2` when it differs, in `hay`.
std::size_t find_needles(std::string_view hay, std::string_view needle1, std::string_view needle2) {
    const std::size_t at = hay.find(needle1);
    if (at != std::string_view::npos || needle2 == needle1) {
        return at;
    }
    return hay.find(needle2);
}

}  // namespace

std::string build_snippet(std::string_view line, std::size_t position) {
    const std::size_t length = chars_in(line);
    if (length <= kSnippetChars) {
        return std::string(line);
    }
    const std::size_t end = std::min(length, position < 53 ? kSnippetChars : position + kSnippetLead);
    const std::size_t start = end - kSnippetChars;
    const std::size_t from = byte_of_char(line, start);
    const std::size_t to = from + byte_of_char(line.substr(from), end - start);
    std::string out;
    if (position + kSnippetLead > kSnippetChars) {
        out.append(kEllipsis);
    }
    out.append(line.substr(from, to - from));
    if (end < length) {
        out.append(kEllipsis);
    }
    return out;
}

std::optional<std::string> match_content(std::string_view needle1,
                                         std::string_view needle2,
                                         bool letters_free,
                                         const regex::Pattern* regex,
                                         std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    if (letters_free && find_needles(text, needle1, needle2) == std::string_view::npos) {
        return std::nullopt;
    }
    std::string lowered;
    for (std::size_t begin = 0; begin <= text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(begin, end - begin);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        begin = end + 1;
        std::optional<std::size_t> position;
        if (regex != nullptr) {
            if (const std::optional<regex::Match> m = regex->first_match(line)) {
                position = chars_in(line.substr(0, m->begin));
            }
        } else if (letters_free) {
            if (const std::size_t at = find_needles(line, needle1, needle2); at != std::string_view::npos) {
                position = chars_in(line.substr(0, at));
            }
        } else {
            unicode_lower_into(line, lowered);
            if (const std::size_t at = find_needles(lowered, needle1, needle2); at != std::string_view::npos) {
                position = chars_in(std::string_view(lowered).substr(0, at));
            }
        }
        if (position) {
            return build_snippet(trim_unicode_space(line), *position);
        }
    }
    return std::nullopt;
}

std::vector<SearchHit> search_content(SearchState& state,
                                      std::string_view text,
                                      bool regex_switch,
                                      std::size_t hit_limit,
                                      std::optional<GenerationToken> token,
                                      const ContentProgress& progress,
                                      const ContentSearchEnv& env) {
    const SearchCount counted(state.active_content_searches);
    const std::string_view trimmed = trim_unicode_space(text);
    if (trimmed.empty()) {
        return {};
    }
    const ParsedQuery parsed = parse_query(trimmed);
    const Needles needles = make_needles(trimmed, parsed, regex_switch);
    if (needles.needle1.empty()) {
        return {};
    }
    const ContentSearchEnv filled = real_env(env);
    return ContentRun(state, needles, hit_limit, token, progress, filled).run(parsed.exts);
}

std::vector<SearchHit> search_content(SearchState& state,
                                      std::string_view text,
                                      bool regex_switch,
                                      std::size_t hit_limit,
                                      std::optional<GenerationToken> token,
                                      const ContentProgress& progress) {
    return search_content(state, text, regex_switch, hit_limit, token, progress, ContentSearchEnv{});
}

}  // namespace kx::search
