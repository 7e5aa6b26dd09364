#pragma once

// The document-text cache: its file `content_index.bin`, the documents a content search or the
// warm-up looks at, and the background warm-up that fills the cache.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/search/content_cache_map.h"
#include "kx/search/search_files.h"

namespace kx::search {

class SearchState;

inline constexpr std::uint32_t kContentCacheMagic = 0x43435332;     // bytes 32 53 43 43
inline constexpr std::uint32_t kContentCacheMagicOld = 0x43435331;  // bytes 31 53 43 43, read alike
inline constexpr std::size_t kContentLoadMaxEntries = 2900;
inline constexpr std::size_t kContentWarmupMaxEntries = 2400;
inline constexpr std::size_t kContentMaxKeyBytes = 4096;
inline constexpr std::size_t kContentMaxTextBytes = 524288;
// The warm-up starts at start-up only below this many cached entries.
inline constexpr std::size_t kContentWarmupBelow = 1600;
inline constexpr std::size_t kContentWarmupChunk = 32;
inline constexpr std::size_t kContentPublishEveryChunks = 5;

// `data_dir` joined with "content_index.bin".
[[nodiscard]] std::filesystem::path content_index_path(const std::filesystem::path& data_dir);
// The path with ASCII A-Z lower-cased, nothing else folded.
[[nodiscard]] std::string content_cache_key(std::string_view path);

// Writes the magic and one gzip member (fixed header, level 1) holding the entries.
[[nodiscard]] std::expected<void, std::string> write_content_cache(std::ostream& out, const ContentCache& cache);
// Reads what `write_content_cache` wrote: at most the first 2,900 entries, a later duplicate
// replacing an earlier one, an entry with invalid UTF-8 dropped alone. Outside input: a wrong
// magic ("content cache magic mismatch"), a short or damaged stream, or a stored length above
// 4,096 (key) or 524,288 (text) bytes fails the whole read before that length is allocated.
[[nodiscard]] std::expected<ContentCache, std::string> read_content_cache(std::istream& in);
[[nodiscard]] std::expected<ContentCache, std::string> load_content_cache_file(const std::filesystem::path& path);

// Writes the file through a flushed temporary file that then replaces `path` in one step
// (folders made as needed). Saves of the process run one at a time.
[[nodiscard]] std::expected<void, std::string> save_content_cache(const std::filesystem::path& path,
                                                                  const ContentCache& cache);
// `save_content_cache` on a thread of `program_threads()`, its result ignored; false when no
// thread started.
bool spawn_content_cache_save(std::filesystem::path path, std::shared_ptr<const ContentCache> cache);

// Reads the file of `state.data_dir()` into the cache slot; any failure leaves the slot as it
// was (empty at start-up). An empty data folder reads nothing.
void load_content_cache(SearchState& state);

// The documents a content search (`exts` from its query) or the warm-up (none) looks at,
// outside the system folders, newest first. No index: none.
[[nodiscard]] std::vector<SearchHit> find_content_candidates(const SearchState& state,
                                                             std::span<const std::string> exts);

// What the warm-up needs of the machine; each empty member means the real one.
struct ContentWarmupEnv {
    std::function<std::optional<std::string>(const std::filesystem::path&)> extract;  // `extract_text`
    std::function<bool(std::string_view drive)> seek_penalty;                         // `drive_has_seek_penalty`
    std::function<void(std::chrono::milliseconds)> sleep;                             // this thread's sleep
};

// The warm-up's body: builds a new map from the candidates (reusing cached texts whose stamp
// still matches), publishes it every fifth chunk and at the end, saves it to the file of
// `state.data_dir()` (none when empty) and clears `warmup_running`.
void warm_content_cache(SearchState& state) noexcept;
void warm_content_cache(SearchState& state, const ContentWarmupEnv& env) noexcept;

// Runs `body` on a new thread that is not joined; false when no thread could be created.
using WarmupThreadStarter = std::function<bool(std::function<void()> body)>;
// Starts `warm_content_cache` on "fast-search-content-warm" unless one runs (`warmup_running`).
// A thread that cannot start clears the flag again and is logged. True when one started.
bool start_content_warmup(SearchState& state);
bool start_content_warmup(SearchState& state, ContentWarmupEnv env, const WarmupThreadStarter& start_thread);

}  // namespace kx::search
