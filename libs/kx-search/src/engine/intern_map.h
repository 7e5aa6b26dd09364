#pragma once

#include <cstdint>
#include <vector>

namespace kx::search {

// Open-addressing map from a 64-bit name key to a `name_ref`, for the builder only. A slot whose
// value is kEmpty is free: 0xFFFFFFFF can never be a reference (no entry starts at 0x3FFFF).
class InternMap {
public:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

    explicit InternMap(std::size_t min_slots) {
        std::size_t slots = 16;
        while (slots < min_slots) {
            slots *= 2;
        }
        slots_.assign(slots, Slot{});
    }

    // The reference stored for `key`, or kEmpty.
    [[nodiscard]] std::uint32_t find(std::uint64_t key) const { return slots_[probe(key)].value; }

    void insert_or_assign(std::uint64_t key, std::uint32_t value) {
        Slot& slot = slots_[probe(key)];
        if (slot.value == kEmpty) {
            ++size_;
            slot.key = key;
        }
        slot.value = value;
        if (size_ * 2 > slots_.size()) {
            grow();
        }
    }

private:
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t value = kEmpty;
    };

    [[nodiscard]] std::size_t probe(std::uint64_t key) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
        while (slots_[i].value != kEmpty && slots_[i].key != key) {
            i = (i + 1) & mask;
        }
        return i;
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.value != kEmpty) {
                slots_[probe(slot.key)] = slot;
            }
        }
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace kx::search
