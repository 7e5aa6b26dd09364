#include "kx/search/search_state.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "kx/core/paths.h"

namespace kx::search {

std::string indexed_status_text(std::uint64_t entry_count, IndexSource source) {
    return "已索引 " + std::to_string(entry_count) + (source == IndexSource::Cached ? " 项（缓存）" : " 项");
}

SearchState::SearchState()
    : status_text_(kStatusWaiting),
      index_(std::make_shared<const SearchIndex>()),
      content_(std::make_shared<const ContentCache>()) {}

std::string SearchState::status_text() const {
    std::shared_lock lock(status_lock_);
    return status_text_;
}

void SearchState::set_status_text(std::string text) {
    std::unique_lock lock(status_lock_);
    status_text_ = std::move(text);
}

std::shared_ptr<const SearchIndex> SearchState::index() const {
    std::shared_lock lock(index_lock_);
    return index_;
}

std::uint64_t SearchState::indexed_entry_count() const {
    std::shared_lock lock(index_lock_);
    return index_->entry_count;
}

void SearchState::publish_index(SearchIndex index, std::string status) {
    prepare_search_tables(index);
    auto published = std::make_shared<const SearchIndex>(std::move(index));
    {
        std::unique_lock lock(index_lock_);
        index_.swap(published);
    }
    // `published` now holds the old index; it is freed here, outside the lock, unless a
    // search still holds a copy.
    published.reset();
    set_status_text(std::move(status));
}

std::shared_ptr<const ContentCache> SearchState::content_cache() const {
    std::shared_lock lock(content_lock_);
    return content_;
}

std::size_t SearchState::content_cache_size() const {
    std::shared_lock lock(content_lock_);
    return content_->size();
}

void SearchState::publish_content_cache(std::shared_ptr<const ContentCache> cache) {
    if (!cache) {
        cache = std::make_shared<const ContentCache>();
    }
    {
        std::unique_lock lock(content_lock_);
        content_.swap(cache);
    }
    // The old map is freed here, outside the lock, unless a reader still holds it.
    cache.reset();
}

std::filesystem::path SearchState::data_dir() const {
    std::shared_lock lock(data_dir_lock_);
    return data_dir_;
}

void SearchState::set_data_dir(std::filesystem::path dir) {
    std::unique_lock lock(data_dir_lock_);
    data_dir_ = std::move(dir);
}

config::SearchCfg SearchState::search_settings() const {
    std::shared_lock lock(settings_lock_);
    return settings_;
}

void SearchState::set_search_settings(config::SearchCfg settings) {
    std::unique_lock lock(settings_lock_);
    settings_ = std::move(settings);
}

SearchState& search_state() {
    // Never destroyed: threads may still read it while the process exits.
    static SearchState* const state = new SearchState();
    return *state;
}

std::uint64_t indexed_entry_count() {
    return search_state().indexed_entry_count();
}

std::string index_status_text() {
    return search_state().status_text();
}

std::vector<std::string> find_folders_by_name(const SearchState& state, std::span<const std::string> names) {
    const std::shared_ptr<const SearchIndex> index = state.index();
    return find_folders_by_name(*index, names, [](const std::string& path) {
        std::error_code ec;
        return std::filesystem::is_directory(core::path_from_utf8(path), ec);
    });
}

std::vector<std::string> find_folders_by_name(std::span<const std::string> names) {
    return find_folders_by_name(search_state(), names);
}

}  // namespace kx::search
