// Input: a content_index.bin file. What loads must hold to the caps and write back to the same map.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "kx/core/text.h"
#include "kx/search/content_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
    const auto cache = kx::search::read_content_cache(in);
    if (!cache) {
        return 0;
    }
    if (cache->size() > kx::search::kContentLoadMaxEntries) {
        __builtin_trap();
    }
    for (const auto& [key, entry] : *cache) {
        if (key.size() > kx::search::kContentMaxKeyBytes || entry.text.size() > kx::search::kContentMaxTextBytes ||
            !kx::core::is_valid_utf8(key) || !kx::core::is_valid_utf8(entry.text)) {
            __builtin_trap();
        }
    }
    std::ostringstream out(std::ios::binary);
    if (!kx::search::write_content_cache(out, *cache)) {
        __builtin_trap();
    }
    std::istringstream again(std::move(out).str(), std::ios::binary);
    const auto reread = kx::search::read_content_cache(again);
    if (!reread || *reread != *cache) {
        __builtin_trap();
    }
    return 0;
}
