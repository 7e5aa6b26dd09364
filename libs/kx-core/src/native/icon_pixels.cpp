#include "kx/core/native/icon_pixels.h"

#include "kx/core/text.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace kx::core::native {
namespace {

struct IconCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const IconPixels>> entries;
};

IconCache& icon_cache() {
    static IconCache cache;
    return cache;
}

struct PendingIcons {
    std::mutex mutex;
    std::unordered_set<std::string> keys;
};

PendingIcons& pending_icons() {
    static PendingIcons* const pending = new PendingIcons;  // used by the icon threads until the process ends
    return *pending;
}

bool has_any_alpha(std::span<const std::uint8_t> bgra) {
    for (size_t i = 3; i < bgra.size(); i += 4) {
        if (bgra[i] != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string icon_cache_key(std::string_view path_utf8, ItemKind kind) {
    const std::string lowered = ascii_lower(path_utf8);
    return fill_template("{}:{}", {kind == ItemKind::Folder ? "d" : "f", lowered});
}

std::shared_ptr<const IconPixels> get_cached_icon(std::string_view path_utf8, ItemKind kind) {
    const std::string key = icon_cache_key(path_utf8, kind);
    IconCache& cache = icon_cache();
    std::lock_guard lock(cache.mutex);
    const auto it = cache.entries.find(key);
    return it == cache.entries.end() ? nullptr : it->second;
}

void store_cached_icon(std::string_view path_utf8, ItemKind kind, std::shared_ptr<const IconPixels> pixels) {
    std::string key = icon_cache_key(path_utf8, kind);
    IconCache& cache = icon_cache();
    std::lock_guard lock(cache.mutex);
    cache.entries[std::move(key)] = std::move(pixels);
}

void clear_icon_cache() {
    IconCache& cache = icon_cache();
    std::lock_guard lock(cache.mutex);
    cache.entries.clear();
}

bool mark_icon_pending(std::string_view key) {
    PendingIcons& pending = pending_icons();
    std::lock_guard lock(pending.mutex);
    return pending.keys.emplace(key).second;
}

void clear_icon_pending(std::string_view key) {
    PendingIcons& pending = pending_icons();
    std::lock_guard lock(pending.mutex);
    pending.keys.erase(std::string(key));
}

bool icon_pending(std::string_view key) {
    PendingIcons& pending = pending_icons();
    std::lock_guard lock(pending.mutex);
    return pending.keys.contains(std::string(key));
}

void apply_alpha_fixup(std::span<std::uint8_t> bgra) {
    const size_t whole = bgra.size() - bgra.size() % 4;
    if (has_any_alpha(bgra.first(whole))) {
        for (size_t i = 0; i < whole; i += 4) {
            const unsigned a = bgra[i + 3];
            if (a == 255) {
                continue;
            }
            for (size_t c = 0; c < 3; ++c) {
                bgra[i + c] = static_cast<std::uint8_t>(bgra[i + c] * a / 255);
            }
        }
        return;
    }
    for (size_t i = 0; i < whole; i += 4) {
        if (bgra[i] != 0 || bgra[i + 1] != 0 || bgra[i + 2] != 0) {
            bgra[i + 3] = 255;
        }
    }
}

IconSize icon_draw_size(std::optional<IconSize> colour_bitmap) {
    if (!colour_bitmap) {
        return {32, 32};
    }
    const int width = std::max(colour_bitmap->width < 0 ? -colour_bitmap->width : colour_bitmap->width, 16);
    const int height = std::max(colour_bitmap->height < 0 ? -colour_bitmap->height : colour_bitmap->height, 16);
    return {width, height};
}

bool JobQueue::send(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return false;
        }
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

std::optional<JobQueue::Job> JobQueue::receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
    if (jobs_.empty()) {
        return std::nullopt;
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
}

void JobQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

}  // namespace kx::core::native
