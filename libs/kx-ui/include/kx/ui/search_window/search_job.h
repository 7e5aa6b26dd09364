#pragma once

// The search window's query job: the window's one query worker runs the searches of the window's
// tab for the newest query and hands the result list over through a shared slot, announced by a
// posted message.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kx/core/config/search.h"
#include "kx/search/launcher.h"
#include "kx/search/query.h"
#include "kx/search/search_files.h"

namespace kx::search {
class SearchState;
}

namespace kx::ui::search_window {

// WM_APP + 210: a batch waits in the result slot.
inline constexpr unsigned kMsgSearchResults = 0x8000u + 210u;

// A content search keeps at most this many hits.
inline constexpr std::size_t kContentHitLimit = 200;
// The Apps & Settings tab lists at most this many catalogue entries.
inline constexpr std::size_t kAppsTabLimit = 100;
// The All tab lists at most this many open windows and catalogue entries before the file hits.
inline constexpr std::size_t kAllTabWindows = 6;
inline constexpr std::size_t kAllTabLaunchEntries = 10;

enum class SearchTab : std::uint8_t { All = 0, Files = 1, Content = 2, Apps = 3, Windows = 4 };

// One shown result: a file hit (`File`) or a launcher entry (`Launch`: a program, a settings page
// or an open window).
using SearchResultItem = std::variant<search::SearchHit, search::LaunchEntry>;

struct SearchResultBatch {
    std::vector<SearchResultItem> results;
    std::uint64_t generation = 0;
    bool partial = false;  // more batches of the same job follow
};

// The one batch waiting for the window, shared by the window and every job.
class ResultSlot {
public:
    // Replaces the waiting batch, except that a waiting batch of a newer generation stays: a late
    // job of an older query must not hide the newest one's results. True when `batch` was stored.
    bool store(SearchResultBatch batch);
    // The waiting batch, leaving the slot empty.
    [[nodiscard]] std::optional<SearchResultBatch> take();

private:
    std::mutex lock_;
    std::optional<SearchResultBatch> batch_;
};

// The window's newest generation; a job whose number differs from it is superseded.
using GenerationCell = std::atomic<std::uint64_t>;

using LaunchCatalogue = std::shared_ptr<const std::vector<search::LaunchEntry>>;

// What a content search is asked for; `progress` receives the hits found so far.
struct ContentSearchCall {
    std::string text;  // the raw query text
    bool regex = false;
    std::size_t hit_limit = kContentHitLimit;
    const GenerationCell* token = nullptr;
    std::uint64_t generation = 0;
    std::function<void(std::vector<search::SearchHit>)> progress;
};

// Everything a job reaches outside itself: the engine, the open-window list and the window.
class SearchJobLink {
public:
    virtual ~SearchJobLink() = default;
    [[nodiscard]] virtual std::vector<search::SearchHit> search_files(const search::SearchQuery& query) = 0;
    [[nodiscard]] virtual std::vector<search::LaunchEntry> search_open_windows(
        std::span<const search::CompiledTerm> terms,
        bool pinyin) = 0;
    [[nodiscard]] virtual std::vector<search::SearchHit> search_content(const ContentSearchCall& call) = 0;
    // Posts `kMsgSearchResults` (wParam and lParam 0) to `hwnd`; false when that failed.
    virtual bool post_results(std::uint64_t hwnd) = 0;
};

// The link of the running program: the engine over `state`, the system's windows and a posted
// message (none in the host build, which has no windows).
class EngineSearchLink : public SearchJobLink {
public:
    explicit EngineSearchLink(search::SearchState& state) : state_(state) {}
    [[nodiscard]] std::vector<search::SearchHit> search_files(const search::SearchQuery& query) override;
    [[nodiscard]] std::vector<search::LaunchEntry> search_open_windows(std::span<const search::CompiledTerm> terms,
                                                                       bool pinyin) override;
    [[nodiscard]] std::vector<search::SearchHit> search_content(const ContentSearchCall& call) override;
    bool post_results(std::uint64_t hwnd) override;

private:
    search::SearchState& state_;  // the content search adds to its cache
};

struct SearchWindowState;  // kx/ui/search_window/search_state.h

// The catalogue the window holds for its lifetime: the engine's launcher catalogue built from
// `settings` (its portable folders and aliases) and the process environment.
[[nodiscard]] LaunchCatalogue make_launch_catalogue(const config::SearchCfg& settings);

struct SearchJob {
    std::string text;  // as typed, not trimmed
    search::SearchQuery query;
    LaunchCatalogue catalogue;
    std::shared_ptr<ResultSlot> result_slot;
    std::shared_ptr<GenerationCell> shared_generation;
    std::uint64_t generation = 0;
    std::uint64_t hwnd = 0;
    bool regex = false;
    SearchTab tab = SearchTab::All;
    std::shared_ptr<SearchJobLink> link;
};

// The trimmed text, tab, type, time and size filters, sort mode, descending, regex and
// chinese_first, joined with "|".
[[nodiscard]] std::string query_signature(const SearchWindowState& state, std::string_view text);

// Steps of `start_search` before the thread: a new generation into the cell, the signature and
// `same_query`, `searching` set; returns the job for `text` (the window's edit text).
[[nodiscard]] SearchJob prepare_search(SearchWindowState& state, std::string text);

// `prepare_search`, then the job on the window's query worker, replacing a job that still waits
// there (a superseded job in hand stops at its next check). When the worker cannot take it the
// job runs on the caller's thread, so its batch still arrives.
void start_search(SearchWindowState& state, std::string text);

// The thread body: the searches of the job's tab, then one final batch into the slot and the
// message to the window. A job a newer query superseded stops at the next check between its
// steps and hands over an empty final batch.
void search_job(const SearchJob& job);

// Stores a partial batch of `hits` and posts the message.
void publish_partial_results(const SearchJob& job, std::vector<search::SearchHit> hits);

// The launcher terms (open windows, the catalogue): the pieces of `text` between runs of
// Unicode white space, empty pieces dropped, at most the query parser's `search::kMaxQueryTerms`
// (later ones are dropped, as the file search drops them).
[[nodiscard]] std::vector<std::string_view> launcher_terms(std::string_view text);
// `launcher_terms`, each compiled.
[[nodiscard]] std::vector<search::CompiledTerm> compile_terms(std::string_view text);

}  // namespace kx::ui::search_window
