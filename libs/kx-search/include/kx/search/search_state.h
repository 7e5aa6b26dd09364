#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "kx/core/config/search.h"
#include "kx/search/content_cache_map.h"
#include "kx/search/filters.h"
#include "kx/search/search_index.h"

namespace kx::search {

inline constexpr std::string_view kStatusWaiting = "等待索引…";
inline constexpr std::string_view kStatusBuilding = "正在建立全盘快速索引…";

// "已索引 N 项", or "已索引 N 项（缓存）" for an index loaded from the cache file.
enum class IndexSource { Built, Cached };
[[nodiscard]] std::string indexed_status_text(std::uint64_t entry_count, IndexSource source);

// The process-wide search state. Each lock guards one value and is held only to copy or
// replace it; no code path holds two at once. Searches work on a copied index pointer, so a
// publication never waits for them; the same holds for the content cache.
class SearchState {
public:
    SearchState();
    SearchState(const SearchState&) = delete;
    SearchState& operator=(const SearchState&) = delete;

    [[nodiscard]] std::string status_text() const;
    void set_status_text(std::string text);

    // Never null: the empty index until the first publication.
    [[nodiscard]] std::shared_ptr<const SearchIndex> index() const;
    [[nodiscard]] std::uint64_t indexed_entry_count() const;
    // Makes the search tables of `index` (on the caller's thread, so the first search after it
    // is as fast as the next), replaces the published index whole, then sets the status line.
    // The old index is freed when its last reader drops its copy.
    void publish_index(SearchIndex index, std::string status);

    // Never null: an empty map until the first publication. The map is never changed once
    // published; a writer builds a new one and swaps it in whole.
    [[nodiscard]] std::shared_ptr<const ContentCache> content_cache() const;
    [[nodiscard]] std::size_t content_cache_size() const;
    void publish_content_cache(std::shared_ptr<const ContentCache> cache);

    // Where the content cache file lives (the program sets `resolve_data_dir`); empty: no file
    // is read or written.
    [[nodiscard]] std::filesystem::path data_dir() const;
    void set_data_dir(std::filesystem::path dir);

    // A copy of the whole search section; `SearchCfg` defaults until the first hand-over.
    [[nodiscard]] config::SearchCfg search_settings() const;
    void set_search_settings(config::SearchCfg settings);

    // Each build or load takes one generation number.
    [[nodiscard]] std::uint64_t take_generation() { return index_generation.fetch_add(1); }

    std::atomic<std::uint64_t> active_content_searches{0};
    std::atomic<std::uint64_t> index_generation{1};
    std::atomic<bool> scan_running{false};
    std::atomic<bool> warmup_running{false};

private:
    mutable std::shared_mutex status_lock_;
    std::string status_text_;
    mutable std::shared_mutex index_lock_;
    std::shared_ptr<const SearchIndex> index_;
    mutable std::shared_mutex content_lock_;
    std::shared_ptr<const ContentCache> content_;
    mutable std::shared_mutex data_dir_lock_;
    std::filesystem::path data_dir_;
    mutable std::shared_mutex settings_lock_;
    config::SearchCfg settings_ = config::SearchCfg::make_default();
};

// The one state of the process, created on first use (thread-safe) and never destroyed.
[[nodiscard]] SearchState& search_state();
[[nodiscard]] std::uint64_t indexed_entry_count();
[[nodiscard]] std::string index_status_text();

// `find_folders_by_name` over the published index of `state`, keeping the folders that exist
// on disk now. The index pointer is copied under its lock; the scan runs without it.
[[nodiscard]] std::vector<std::string> find_folders_by_name(const SearchState& state,
                                                            std::span<const std::string> names);
[[nodiscard]] std::vector<std::string> find_folders_by_name(std::span<const std::string> names);

}  // namespace kx::search
