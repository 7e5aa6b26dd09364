#pragma once

// Texts drawn once into bitmaps and reused while the same text is drawn the same way: the key
// holds everything that changes the pixels (text, style, colour, box, the position's fraction of
// a pixel, DPI and font). Least recently used entries go first once a bound is passed.
// Platform-neutral: the bitmap type is the caller's.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

#include "kx/ui/canvas.h"

namespace kx::ui {

struct TextBitmapKey {
    std::string text;
    float size = 0;
    FontWeight weight = FontWeight::Normal;
    TextAlign align = TextAlign::Leading;
    bool vcentre = false;
    bool wrap = false;
    Color colour = 0;
    float box_w = 0;  // units of the target
    float box_h = 0;
    std::uint8_t frac_x = 0;  // where the box starts inside its first pixel, in 64ths
    std::uint8_t frac_y = 0;
    float dpi = 96;
    std::uint64_t font = 0;  // identifies the family the text is set in

    bool operator==(const TextBitmapKey&) const = default;
};

struct TextBitmapKeyHash {
    [[nodiscard]] std::size_t operator()(const TextBitmapKey& key) const;
};

// The key for `text` drawn in `box` with `style` and `colour` on a target of `dpi`, whose box
// starts at device pixel `device_x`, `device_y` (fractions count to 1/64 of a pixel).
[[nodiscard]] TextBitmapKey text_bitmap_key(std::string_view text,
                                            RectF box,
                                            const TextStyle& style,
                                            Color colour,
                                            float device_x,
                                            float device_y,
                                            float dpi,
                                            std::uint64_t font);

// A device coordinate rounded to 1/64 of a pixel: the whole pixel and the 64ths past it (0..63),
// as the key and the drawing use them. Not finite: pixel 0, fraction 0.
struct PixelPlace {
    std::int64_t pixel = 0;
    std::uint8_t frac64 = 0;
};
[[nodiscard]] PixelPlace pixel_place(float device);

template <typename Bitmap>
class TextBitmapCache {
public:
    TextBitmapCache(std::size_t max_entries, std::size_t max_bytes)
        : max_entries_(max_entries), max_bytes_(max_bytes) {}

    // The bitmap for `key`, now the most recently used; null on a miss.
    [[nodiscard]] const Bitmap* find(const TextBitmapKey& key) {
        const auto found = index_.find(key);
        if (found == index_.end()) {
            ++misses_;
            return nullptr;
        }
        ++hits_;
        entries_.splice(entries_.begin(), entries_, found->second);
        return &found->second->bitmap;
    }

    // Keeps `bitmap` of `bytes` for `key` (replacing an older one), dropping the least recently
    // used entries while a bound is passed; a bitmap larger than the byte bound is not kept.
    void insert(TextBitmapKey key, Bitmap bitmap, std::size_t bytes) {
        erase(key);
        if (bytes > max_bytes_ || max_entries_ == 0) {
            return;
        }
        while (!entries_.empty() && (entries_.size() >= max_entries_ || bytes_ + bytes > max_bytes_)) {
            drop_last();
        }
        entries_.push_front(Entry{key, std::move(bitmap), bytes});
        index_.emplace(std::move(key), entries_.begin());
        bytes_ += bytes;
    }

    void clear() {
        index_.clear();
        entries_.clear();
        bytes_ = 0;
    }

    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] std::size_t bytes() const { return bytes_; }
    [[nodiscard]] std::uint64_t hits() const { return hits_; }
    [[nodiscard]] std::uint64_t misses() const { return misses_; }

private:
    struct Entry {
        TextBitmapKey key;
        Bitmap bitmap;
        std::size_t bytes = 0;
    };

    void erase(const TextBitmapKey& key) {
        const auto found = index_.find(key);
        if (found == index_.end()) {
            return;
        }
        bytes_ -= found->second->bytes;
        entries_.erase(found->second);
        index_.erase(found);
    }

    void drop_last() {
        bytes_ -= entries_.back().bytes;
        index_.erase(entries_.back().key);
        entries_.pop_back();
    }

    std::size_t max_entries_;
    std::size_t max_bytes_;
    std::list<Entry> entries_;
    std::unordered_map<TextBitmapKey, typename std::list<Entry>::iterator, TextBitmapKeyHash> index_;
    std::size_t bytes_ = 0;
    std::uint64_t hits_ = 0;
    std::uint64_t misses_ = 0;
};

}  // namespace kx::ui
