#include "kx/search/content_cache.h"

#include <algorithm>
#include <fstream>
#include <istream>
#include <mutex>
#include <new>
#include <ostream>
#include <sstream>
#include <thread>
#include <utility>

#include "gzip_member.h"
#include "index_platform.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/thread_pool.h"
#include "kx/core/threads.h"
#include "kx/search/document_text.h"
#include "kx/search/filters.h"
#include "kx/search/index_build.h"
#include "kx/search/search_state.h"

namespace kx::search {
namespace {

constexpr std::string_view kFileLabel = "content_index.bin";
constexpr auto kSearchWaitStep = std::chrono::milliseconds(80);
constexpr auto kChunkPause = std::chrono::milliseconds(25);

bool write_entries(detail::GzipWriter& gz, const ContentCache& cache) {
    if (!gz.write_u32(static_cast<std::uint32_t>(cache.size()))) {
        return false;
    }
    for (const auto& [key, entry] : cache) {
        const auto* key_bytes = reinterpret_cast<const std::uint8_t*>(key.data());
        const auto* text_bytes = reinterpret_cast<const std::uint8_t*>(entry.text.data());
        if (!gz.write_u32(static_cast<std::uint32_t>(key.size())) || !gz.write({key_bytes, key.size()}) ||
            !gz.write_u32(entry.stamp) || !gz.write_u32(static_cast<std::uint32_t>(entry.text.size())) ||
            !gz.write({text_bytes, entry.text.size()})) {
            return false;
        }
    }
    return true;
}

// Reads a length and then that many bytes, refusing a length above `cap` before allocating.
std::expected<std::string, std::string> read_field(detail::GzipReader& gz, std::size_t cap, std::string_view what) {
    auto length = gz.read_u32();
    if (!length) {
        return std::unexpected(length.error());
    }
    if (*length > cap) {
        return std::unexpected(std::string(kFileLabel) + " " + std::string(what) + " 长度越界 (" +
                               std::to_string(*length) + ")");
    }
    std::string bytes(*length, '\0');
    if (auto done = gz.read({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}); !done) {
        return std::unexpected(done.error());
    }
    return bytes;
}

std::expected<ContentCache, std::string> read_entries(detail::GzipReader& gz) {
    auto count = gz.read_u32();
    if (!count) {
        return std::unexpected(count.error());
    }
    const std::size_t wanted = std::min<std::size_t>(*count, kContentLoadMaxEntries);
    std::vector<std::pair<std::string, ContentEntry>> read;
    for (std::size_t i = 0; i < wanted; ++i) {
        auto key = read_field(gz, kContentMaxKeyBytes, "key");
        if (!key) {
            return std::unexpected(key.error());
        }
        auto stamp = gz.read_u32();
        if (!stamp) {
            return std::unexpected(stamp.error());
        }
        auto text = read_field(gz, kContentMaxTextBytes, "text");
        if (!text) {
            return std::unexpected(text.error());
        }
        read.emplace_back(std::move(*key), ContentEntry{.stamp = *stamp, .text = std::move(*text)});
    }
    // The UTF-8 checks on the pool: the load runs on the UI thread at start-up.
    const std::vector<char> valid = core::thread_pool().parallel_map(read, [](const auto& pair) -> char {
        return core::is_valid_utf8(pair.first) && core::is_valid_utf8(pair.second.text) ? 1 : 0;
    });
    ContentCache cache;
    cache.reserve(read.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (valid[i] != 0) {
            cache.insert_or_assign(std::move(read[i].first), std::move(read[i].second));
        }
    }
    return cache;
}

// One save at a time: two writers of one file must not interleave. Never destroyed, as a
// saver thread may still run while the process exits.
std::mutex& save_mutex() {
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

bool on_rotating_disk(std::string_view path, const ContentWarmupEnv& env) {
    if (path.size() < 2 || path[1] != ':') {
        return false;
    }
    return env.seek_penalty(path.substr(0, 2));
}

ContentWarmupEnv real_env(ContentWarmupEnv env) {
    if (!env.extract) {
        env.extract = [](const std::filesystem::path& path) { return extract_text(path); };
    }
    if (!env.seek_penalty) {
        env.seek_penalty = [](std::string_view drive) { return drive_has_seek_penalty(drive); };
    }
    if (!env.sleep) {
        env.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    }
    return env;
}

struct WarmResult {
    std::string key;
    ContentEntry entry;
};

WarmResult warm_one(const SearchHit& hit, const ContentCache& snapshot, const ContentWarmupEnv& env) {
    WarmResult result{.key = content_cache_key(hit.path),
                      .entry = {.stamp = static_cast<std::uint32_t>(hit.mtime), .text = {}}};
    if (auto it = snapshot.find(result.key); it != snapshot.end() && it->second.stamp == result.entry.stamp) {
        result.entry.text = it->second.text;
        return result;
    }
    result.entry.text = env.extract(core::path_from_utf8(hit.path)).value_or(std::string());
    return result;
}

void warm_into(SearchState& state, const ContentWarmupEnv& env) {
    std::vector<SearchHit> candidates = find_content_candidates(state, {});
    std::erase_if(candidates, [&](const SearchHit& hit) { return on_rotating_disk(hit.path, env); });
    const std::shared_ptr<const ContentCache> snapshot = state.content_cache();
    ContentCache fresh;
    fresh.reserve(std::min(candidates.size(), kContentWarmupMaxEntries));
    std::size_t chunks = 0;
    for (std::size_t next = 0; next < candidates.size();) {
        while (state.active_content_searches.load() != 0) {
            env.sleep(kSearchWaitStep);
        }
        const std::size_t take = std::min(kContentWarmupChunk, candidates.size() - next);
        const std::span<const SearchHit> chunk(candidates.data() + next, take);
        next += take;
        std::vector<WarmResult> results = core::thread_pool().parallel_map(
            chunk, [&](const SearchHit& hit) { return warm_one(hit, *snapshot, env); });
        for (WarmResult& result : results) {
            if (fresh.size() < kContentWarmupMaxEntries || fresh.contains(result.key)) {
                fresh.insert_or_assign(std::move(result.key), std::move(result.entry));
            }
        }
        if (++chunks % kContentPublishEveryChunks == 0) {
            state.publish_content_cache(std::make_shared<const ContentCache>(fresh));
        }
        if (fresh.size() >= kContentWarmupMaxEntries) {
            break;
        }
        env.sleep(kChunkPause);
    }
    auto final_map = std::make_shared<const ContentCache>(std::move(fresh));
    if (const std::filesystem::path dir = state.data_dir(); !dir.empty()) {
        if (auto saved = save_content_cache(content_index_path(dir), *final_map); !saved) {
            core::diag_log_warn("内容缓存保存失败: " + saved.error());
        }
    }
    state.publish_content_cache(std::move(final_map));
}

}  // namespace

std::filesystem::path content_index_path(const std::filesystem::path& data_dir) {
    return data_dir / "content_index.bin";
}

std::string content_cache_key(std::string_view path) {
    return core::ascii_lower(path);
}

std::expected<void, std::string> write_content_cache(std::ostream& out, const ContentCache& cache) {
    std::uint8_t magic[4];
    detail::put_u32(magic, kContentCacheMagic);
    if (!out.write(reinterpret_cast<const char*>(magic), 4)) {
        return std::unexpected("content_index.bin 写入失败");
    }
    auto gz = std::make_unique<detail::GzipWriter>(out);
    if (!gz->open()) {
        return std::unexpected("content_index.bin 压缩初始化失败");
    }
    if (!write_entries(*gz, cache) || !gz->finish() || !out.flush()) {
        return std::unexpected("content_index.bin 写入失败");
    }
    return {};
}

std::expected<ContentCache, std::string> read_content_cache(std::istream& in) {
    std::uint8_t magic_bytes[4];
    if (!in.read(reinterpret_cast<char*>(magic_bytes), 4)) {
        return std::unexpected("content_index.bin 数据不完整");
    }
    const std::uint32_t magic = detail::get_u32(magic_bytes);
    if (magic != kContentCacheMagic && magic != kContentCacheMagicOld) {
        return std::unexpected("content cache magic mismatch");
    }
    try {
        auto gz = std::make_unique<detail::GzipReader>(in, std::string(kFileLabel));
        if (!gz->open()) {
            return std::unexpected("content_index.bin 解压初始化失败");
        }
        return read_entries(*gz);
    } catch (const std::bad_alloc&) {
        return std::unexpected("content_index.bin 内存不足");
    } catch (const std::length_error&) {
        return std::unexpected("content_index.bin 内存不足");
    }
}

std::expected<ContentCache, std::string> load_content_cache_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected("无法打开 " + core::path_to_utf8(path));
    }
    return read_content_cache(in);
}

std::expected<void, std::string> save_content_cache(const std::filesystem::path& path, const ContentCache& cache) {
    std::string bytes;
    {
        std::ostringstream out(std::ios::binary);
        if (auto written = write_content_cache(out, cache); !written) {
            return written;
        }
        bytes = std::move(out).str();
    }
    std::lock_guard lock(save_mutex());
    return core::write_file_atomic_making_dirs(path, bytes);
}

bool spawn_content_cache_save(std::filesystem::path path, std::shared_ptr<const ContentCache> cache) {
    if (!cache) {
        return false;
    }
    return core::start_owned_thread("content-cache-save", [path = std::move(path), cache = std::move(cache)] {
        (void)save_content_cache(path, *cache);
    });
}

void load_content_cache(SearchState& state) {
    const std::filesystem::path dir = state.data_dir();
    if (dir.empty()) {
        return;
    }
    // A missing or damaged file only means an empty cache: nothing is shown or logged.
    if (auto cache = load_content_cache_file(content_index_path(dir)); cache) {
        state.publish_content_cache(std::make_shared<const ContentCache>(std::move(*cache)));
    }
}

std::vector<SearchHit> find_content_candidates(const SearchState& state, std::span<const std::string> exts) {
    const auto query_of = [](std::string text, std::uint8_t type_filter, std::uint64_t limit) {
        return SearchQuery{.text = std::move(text),
                           .limit = limit,
                           .descending = true,
                           .chinese_first = false,
                           .pinyin = true,
                           .time_filter = 0,
                           .size_filter = 0,
                           .sort_mode = 3,
                           .type_filter = type_filter};
    };
    std::vector<SearchHit> hits;
    if (!exts.empty()) {
        std::string text;
        for (const std::string& ext : exts) {
            text.append(text.empty() ? "" : " ").append("ext:").append(ext);
        }
        hits = search_files(state, query_of(std::move(text), 10, 1400));
    } else {
        for (const auto& [type_filter, limit] : {std::pair{8, 1400}, std::pair{9, 500}, std::pair{11, 350}}) {
            std::vector<SearchHit> part =
                search_files(state, query_of({}, static_cast<std::uint8_t>(type_filter), limit));
            hits.insert(hits.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        }
    }
    std::erase_if(hits, [](const SearchHit& hit) { return !is_outside_system_folders(hit.path); });
    std::stable_sort(hits.begin(), hits.end(),
                     [](const SearchHit& a, const SearchHit& b) { return a.mtime > b.mtime; });
    return hits;
}

void warm_content_cache(SearchState& state) noexcept {
    warm_content_cache(state, ContentWarmupEnv{});
}

void warm_content_cache(SearchState& state, const ContentWarmupEnv& env) noexcept {
    const bool background = detail::enter_background_mode();
    try {
        warm_into(state, real_env(env));
    } catch (const std::exception& e) {
        core::diag_log_warn(std::string("内容预热失败: ").append(e.what()));
    } catch (...) {
        core::diag_log_warn("内容预热失败: unknown exception");
    }
    state.warmup_running.store(false);
    detail::trim_working_set();
    if (background) {
        detail::leave_background_mode();
    }
}

bool start_content_warmup(SearchState& state, ContentWarmupEnv env, const WarmupThreadStarter& start_thread) {
    if (state.warmup_running.exchange(true)) {
        return false;
    }
    auto shared_env = std::make_shared<ContentWarmupEnv>(std::move(env));
    const bool started = start_thread([shared_env, &state] {
        detail::name_current_thread(L"fast-search-content-warm");
        warm_content_cache(state, *shared_env);
    });
    if (!started) {
        state.warmup_running.store(false);
        core::diag_log_warn("内容预热线程 fast-search-content-warm 无法启动");
    }
    return started;
}

bool start_content_warmup(SearchState& state) {
    return start_content_warmup(state, {}, [](std::function<void()> body) {
        return core::start_owned_thread("fast-search-content-warm", std::move(body));
    });
}

}  // namespace kx::search
