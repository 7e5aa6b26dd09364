#pragma once

// Shell icon pixels as plain BGRA buffers, their process-wide cache and the job queue of the
// icon threads. Platform-neutral; the shell side is in icons_win.h.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx::core::native {

// BGRA, 4 bytes a pixel, rows top-down; colours premultiplied when the image carries alpha.
struct IconPixels {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

enum class ItemKind { File, Folder };

// "f:" or "d:" and the path with ASCII letters lower-cased.
[[nodiscard]] std::string icon_cache_key(std::string_view path_utf8, ItemKind kind);

// Reads the cache; a miss loads nothing. Safe from any thread.
[[nodiscard]] std::shared_ptr<const IconPixels> get_cached_icon(std::string_view path_utf8, ItemKind kind);
// Inserts or replaces an entry (the icon loader's side).
void store_cached_icon(std::string_view path_utf8, ItemKind kind, std::shared_ptr<const IconPixels> pixels);
void clear_icon_cache();

// The process-wide set of icon keys whose job is queued or running, behind its own mutex (never
// held together with the cache's). Marking is true when the key was not pending before; a job
// clears its key when it ends, whatever the outcome.
[[nodiscard]] bool mark_icon_pending(std::string_view key);
void clear_icon_pending(std::string_view key);
[[nodiscard]] bool icon_pending(std::string_view key);

// With any non-zero alpha the colours are premultiplied (c * a / 255, alpha 255 unchanged);
// without, every pixel that is not pure black becomes opaque.
void apply_alpha_fixup(std::span<std::uint8_t> bgra);

struct IconSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const IconSize&, const IconSize&) = default;
};
// The size an icon is drawn at: its colour bitmap's size (height taken absolute), each side at
// least 16; 32 x 32 when the icon information cannot be read.
[[nodiscard]] IconSize icon_draw_size(std::optional<IconSize> colour_bitmap);

// A multi-producer, multi-consumer queue of jobs that takes no arguments.
class JobQueue {
public:
    using Job = std::function<void()>;
    JobQueue() = default;
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // False once the queue is closed; the job is then dropped.
    bool send(Job job);
    // Blocks for the next job; none once the queue is closed and drained.
    [[nodiscard]] std::optional<Job> receive();
    void close();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool closed_ = false;
};

}  // namespace kx::core::native
