// The name pass of the file search: which distinct names match the terms, and which pass the
// name-level filters.
#include <algorithm>
#include <atomic>
#include <bit>

#include <immintrin.h>

#include "evaluation.h"
#include "kx/core/text.h"
#include "kx/core/thread_pool.h"
#include "kx/search/pinyin.h"
#include "kx/search/unicode.h"

namespace kx::search::detail {
namespace {

// Up to this many listed extensions are searched for in the name bytes; more are looked up in
// one pass over the names.
constexpr std::size_t kScannedExtensions = 4;

bool avx2() {
    // Initialised here as well: a static build need not have run the library's own
    // initialiser before the first search.
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
}

// Finds a non-empty needle in the bytes of a name chunk, 16 or 32 positions at a time by its first
// and last byte, then the bytes between. With `fold` ASCII case is ignored (the needle's letters
// are lower case); bytes of other characters never equal an ASCII byte. A letter is compared with
// its 0x20 bit set, which only its upper-case form shares.
class ChunkFinder {
public:
    // With `skip_blocks`, `find_in` passes over the blocks that cannot hold the needle.
    ChunkFinder(std::string_view needle, bool fold, bool skip_blocks) : needle_(needle), fold_(fold) {
        first_ = needle.front();
        last_ = needle.back();
        first_mask_ = fold && is_lower_letter(first_) ? 0x20 : 0;
        last_mask_ = fold && is_lower_letter(last_) ? 0x20 : 0;
        by_triples_ = skip_blocks && fold && needle.size() >= 3 && needle.size() <= NameTable::kTripleOverlap + 1;
        for (std::size_t k = 0; by_triples_ && k + 2 < needle.size(); ++k) {
            const auto at = [needle](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(needle[i])}; };
            const std::uint32_t bit = triple_bit(at(k) << 16 | at(k + 1) << 8 | at(k + 2));
            triples_[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
    }

    [[nodiscard]] std::size_t size() const { return needle_.size(); }

    // The first position at or after `pos` where the needle lies inside [0, end); `end` when none.
    [[nodiscard]] std::size_t find(const char* data, std::size_t pos, std::size_t end) const {
        if (wide()) {
            return find_from(data, find_wide(data, pos, end), end);
        }
        return find_from(data, pos, end);
    }

    // Where a search of one chunk through `find_in` stands: the bytes it may search without
    // testing their blocks again, and the first block not tested yet.
    struct Blocks {
        std::size_t from = 0;  // where the bytes searched last start
        std::size_t stop = 0;
        std::size_t next = 0;
    };

    // `find` in chunk `c` of the table's names, over only the blocks whose bits hold every run of
    // three bytes of the needle: the same first position. `pos` must not go back between calls
    // with the same `blocks`.
    [[nodiscard]] std::size_t find_in(const NameTable& table, std::size_t c, const char* data, std::size_t pos,
                                      std::size_t end, Blocks& blocks) const {
        if (!by_triples_) {
            return find(data, pos, end);
        }
        constexpr std::size_t kBlock = NameTable::kTripleBlockBytes;
        constexpr std::size_t kWords = NameTable::kTripleWords;
        // Up to this many blocks in a row are searched as one.
        constexpr std::size_t kRow = 16;
        const std::uint64_t* const bits = table.triple_bits.data() + c * NameTable::kTripleBlocksPerChunk * kWords;
        const auto may_hold = [&](std::size_t block) {
            const std::uint64_t* const have = bits + block * kWords;
            std::uint64_t missing = 0;
            for (std::size_t w = 0; w < kWords; ++w) {
                missing |= triples_[w] & ~have[w];
            }
            return missing == 0;
        };
        for (;;) {
            if (pos < blocks.stop) {
                const std::size_t found = find(data, pos, blocks.stop);
                if (found < blocks.stop) {
                    return found;
                }
            }
            // No find starts before block `next`.
            std::size_t block = std::max(pos / kBlock, blocks.next);
            while (block * kBlock < end && !may_hold(block)) {
                ++block;
            }
            if (block * kBlock >= end) {
                blocks.next = block;
                return end;
            }
            std::size_t after = block + 1;
            while (after < block + kRow && after * kBlock < end && may_hold(after)) {
                ++after;
            }
            pos = std::max(pos, block * kBlock);
            blocks.from = block * kBlock;
            blocks.stop = std::min(end, after * kBlock + needle_.size() - 1);
            blocks.next = after;
        }
    }

private:
    static bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }
    static bool wide() { return avx2(); }

    // 32 positions at a time; returns the first match, or the place where fewer than 32
    // positions are left to test.
    [[gnu::target("avx2")]] std::size_t find_wide(const char* data, std::size_t pos, std::size_t end) const {
        const std::size_t n = needle_.size();
        const __m256i first_mask = _mm256_set1_epi8(first_mask_);
        const __m256i first = _mm256_set1_epi8(first_);
        const __m256i last_mask = _mm256_set1_epi8(last_mask_);
        const __m256i last = _mm256_set1_epi8(last_);
        for (; pos + n + 31 <= end; pos += 32) {
            const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos));
            const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos + n - 1));
            const __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(head, first_mask), first),
                                                  _mm256_cmpeq_epi8(_mm256_or_si256(tail, last_mask), last));
            auto hits = static_cast<std::uint32_t>(_mm256_movemask_epi8(both));
            while (hits != 0) {
                const std::size_t at = pos + static_cast<std::size_t>(std::countr_zero(hits));
                if (middle_matches(data + at)) {
                    return at;
                }
                hits &= hits - 1;
            }
        }
        return pos;
    }

    [[nodiscard]] std::size_t find_from(const char* data, std::size_t pos, std::size_t end) const {
        const std::size_t n = needle_.size();
        if (pos + n > end) {
            return end;
        }
        const __m128i first_mask = _mm_set1_epi8(first_mask_);
        const __m128i first = _mm_set1_epi8(first_);
        const __m128i last_mask = _mm_set1_epi8(last_mask_);
        const __m128i last = _mm_set1_epi8(last_);
        for (; pos + n + 15 <= end; pos += 16) {
            const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
            const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos + n - 1));
            const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(head, first_mask), first),
                                               _mm_cmpeq_epi8(_mm_or_si128(tail, last_mask), last));
            auto hits = static_cast<unsigned>(_mm_movemask_epi8(both));
            while (hits != 0) {
                const std::size_t at = pos + static_cast<std::size_t>(std::countr_zero(hits));
                if (middle_matches(data + at)) {
                    return at;
                }
                hits &= hits - 1;
            }
        }
        for (; pos + n <= end; ++pos) {
            if ((data[pos] | first_mask_) == first_ && (data[pos + n - 1] | last_mask_) == last_ &&
                middle_matches(data + pos)) {
                return pos;
            }
        }
        return end;
    }

    [[nodiscard]] bool same(char byte, char want) const { return (fold_ ? ascii_lower_char(byte) : byte) == want; }
    [[nodiscard]] bool middle_matches(const char* at) const {
        for (std::size_t k = 1; k + 1 < needle_.size(); ++k) {
            if (!same(at[k], needle_[k])) {
                return false;
            }
        }
        return true;
    }

    std::string_view needle_;
    bool fold_ = false;
    char first_ = 0;
    char first_mask_ = 0;
    char last_ = 0;
    char last_mask_ = 0;
    bool by_triples_ = false;
    std::uint64_t triples_[NameTable::kTripleWords] = {};
};

// The number of the last name of chunk `c` in [from, last) that starts at or before `pos`;
// name `from` must start at or before it.
std::uint32_t name_at(const NameTable& table, std::size_t c, std::uint32_t from, std::uint32_t last, std::size_t pos) {
    const auto key = static_cast<std::uint32_t>((c << 18) | pos);
    // Gallop: hits are often close together.
    std::uint32_t lo = from;
    std::uint32_t hi = from + 1;
    std::uint32_t step = 1;
    while (hi < last && table.refs[hi] <= key) {
        lo = hi;
        step *= 2;
        hi = static_cast<std::uint32_t>(std::min<std::uint64_t>(last, std::uint64_t{hi} + step));
    }
    const auto* refs = table.refs.data();
    return static_cast<std::uint32_t>(std::upper_bound(refs + lo + 1, refs + hi, key) - refs - 1);
}

// Calls `hit(number)` once for each name of chunk `c` whose text holds the needle, in order. A
// find that crosses an entry header is no hit. The entries of a chunk follow one another, so the
// name of a find a few entries on is reached through the headers the scan has just read; a
// farther one is searched for in the table.
template <class Hit>
void find_in_chunk(const SearchIndex& index,
                   const NameTable& table,
                   std::size_t c,
                   const ChunkFinder& finder,
                   Hit hit) {
    constexpr int kSteps = 24;
    constexpr std::size_t kNear = 256;
    const std::uint32_t first = table.chunk_base[c];
    const std::uint32_t last = table.chunk_base[c + 1];
    if (first == last) {
        return;
    }
    const NameChunk& chunk = index.name_chunks[c];
    const char* data = reinterpret_cast<const char*>(chunk.data());
    const std::size_t end = table.chunk_end[c];
    const auto text_of = [&chunk](std::size_t start) { return start + (chunk[start] >= 0x80 ? 3 : 2); };
    const auto length_of = [&chunk](std::size_t start) {
        return chunk[start] >= 0x80 ? ((static_cast<std::size_t>(chunk[start] & 0x7F) << 8) | chunk[start + 1])
                                    : std::size_t{chunk[start]};
    };
    std::uint32_t at = first;
    std::size_t start = name_ref_offset(table.refs[first]);
    std::size_t pos = 0;
    ChunkFinder::Blocks blocks;
    while ((pos = finder.find_in(table, c, data, pos, end, blocks)) < end) {
        // Headers in blocks the search skipped are not at hand: a find past them is searched for.
        int steps = start < blocks.from && pos - start > kNear ? kSteps : 0;
        for (; steps < kSteps && at + 1 < last; ++steps) {
            const std::size_t next = text_of(start) + length_of(start);
            if (next > pos) {
                break;
            }
            ++at;
            start = next;
        }
        if (steps == kSteps) {
            at = name_at(table, c, at, last, pos);
            start = name_ref_offset(table.refs[at]);
        }
        const std::size_t length = length_of(start);
        const std::size_t text = text_of(start);
        if (pos >= text && pos + finder.size() <= text + length) {
            hit(at);
            pos = text + length;  // on to the next name
        } else {
            ++pos;  // the bytes found cross an entry header
        }
    }
}

// Calls `hit(number)` for each name of the index whose text holds `needle` (ASCII case ignored).
template <class Hit>
void find_in_names(const SearchIndex& index, const NameTable& table, std::string_view needle, Hit hit) {
    const ChunkFinder finder(needle, true, false);
    for (std::size_t c = 0; c + 1 < table.chunk_base.size(); ++c) {
        find_in_chunk(index, table, c, finder, hit);
    }
}

// The names in both sets, by their place among them: the place of a name in both counts the
// names in both before it. Places must be asked for in ascending order.
class BothSets {
public:
    BothSets(const BitSet& a, const BitSet& b) : a_(a.words()), b_(b.words()) {}

    // How many names of [from, to) are in both.
    [[nodiscard]] std::size_t count(std::uint32_t from, std::uint32_t to) const {
        std::size_t ones = 0;
        for (std::uint32_t w = from / 64; w * 64 < to; ++w) {
            std::uint64_t bits = a_[w] & b_[w];
            if (w == from / 64) {
                bits &= ~std::uint64_t{0} << (from % 64);
            }
            if ((w + 1) * 64 > to) {
                bits &= (std::uint64_t{1} << (to % 64)) - 1;
            }
            ones += popcount64(bits);
        }
        return ones;
    }

    // Places are asked for from name `from` on, `before` names in both lying before it.
    void seek(std::uint32_t from, std::size_t before) {
        word_ = from / 64;
        before_ = before - count(static_cast<std::uint32_t>(word_ * 64), from);
    }

    // The number of the name at `place`; `place` must be below the count of names in both.
    [[nodiscard]] std::uint32_t at(std::size_t place) {
        for (;;) {
            std::uint64_t bits = a_[word_] & b_[word_];
            const std::uint32_t ones = popcount64(bits);
            if (before_ + ones > place) {
                for (std::size_t skip = place - before_; skip > 0; --skip) {
                    bits &= bits - 1;
                }
                return static_cast<std::uint32_t>(word_ * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
            }
            before_ += ones;
            ++word_;
        }
    }

private:
    std::span<const std::uint64_t> a_;
    std::span<const std::uint64_t> b_;
    std::size_t word_ = 0;    // the word holding the place asked for last
    std::size_t before_ = 0;  // names in both before that word
};

// The runs of `text` whose characters are all ASCII (letters too, with `letters`) or, with `han`,
// Han characters, as bytes, longest first.
std::vector<std::string_view> runs_of(std::string_view text, bool letters, bool han) {
    std::vector<std::string_view> runs;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos <= text.size();) {
        bool keep = false;
        std::size_t len = 1;
        if (pos < text.size()) {
            const DecodedChar c = decode_utf8_at(text, pos);
            len = c.len;
            keep = c.cp < 0x80 ? (letters || c.cp < 'a' || c.cp > 'z') : (han && is_han_char(c.cp));
        }
        if (!keep) {
            if (pos > start) {
                runs.push_back(text.substr(start, pos - start));
            }
            start = pos + len;
        }
        pos += len;
    }
    std::stable_sort(runs.begin(), runs.end(),
                     [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    return runs;
}

// The runs are folded, the name's bytes are not: ASCII case is ignored, as in the search for
// the first run.
bool holds_all(std::string_view bytes, std::span<const std::string_view> runs) {
    return std::all_of(runs.begin(), runs.end(), [bytes](std::string_view run) { return ascii_contains(bytes, run); });
}

// Bits of a set that the jobs of a split scan write at once: chunks share the words at their
// edges.
void set_shared(BitSet& set, std::uint32_t n) {
    std::atomic_ref<std::uint64_t>(set.words()[n >> 6]).fetch_or(std::uint64_t{1} << (n & 63), std::memory_order_relaxed);
}
bool test_shared(BitSet& set, std::uint32_t n) {
    return ((std::atomic_ref<std::uint64_t>(set.words()[n >> 6]).load(std::memory_order_relaxed) >> (n & 63)) & 1) != 0;
}

struct TermPass {
    Evaluation& ev;
    const NameTable& table;
    const MatchTerm& m;
    BitSet out;

    // Sets or clears the name's bit with the whole test of `CompiledTerm::matches`.
    void test(std::uint32_t number) {
        out.assign(number, table.utf8.test(number) &&
                               term_matches(m, table.entry(ev.index, number).bytes, table.ascii.test(number),
                                            table.han.test(number), ev.query.pinyin,
                                            {.names = ev.simplified, .name_ref = table.refs[number]}));
    }
    void test_all(const BitSet& only) {
        only.for_each([&](std::size_t n) { test(static_cast<std::uint32_t>(n)); });
    }
    // The names whose fold holds ASCII letters that raw bytes do not show get the whole test.
    void test_special() {
        for (const std::uint32_t number : table.special) {
            test(number);
        }
    }
    void mark_holding(std::string_view needle, const BitSet* also_in) {
        find_in_names(ev.index, table, needle, [&](std::uint32_t number) {
            if (table.utf8.test(number) && (also_in == nullptr || also_in->test(number))) {
                out.set(number);
            }
        });
    }
    // Tests the names that are not marked yet, restricted to `also_in`, holding every one of
    // `runs` (the first is searched for, the others looked for in the name's bytes).
    void test_holding(std::span<const std::string_view> runs, const BitSet* also_in) {
        find_in_names(ev.index, table, runs.front(), [&](std::uint32_t number) {
            if (!out.test(number) && (also_in == nullptr || also_in->test(number)) &&
                holds_all(table.entry(ev.index, number).bytes, runs.subspan(1))) {
                test(number);
            }
        });
    }

    enum class Literal { Search, Skip };
    void han_term();
    void other_term();
};

// An ASCII term's pass over a run of chunks, chunk by chunk: a byte search for the literal test
// (unless `literal` is Skip), and the pinyin test of those Han names whose letters allow the
// pattern, made while the chunk is at hand. Several terms scanned chunk by chunk read each chunk
// from memory once. Scans of other runs of chunks may run at the same time.
class AsciiScan {
public:
    AsciiScan(TermPass& pass, TermPass::Literal literal)
        : pass_(pass),
          literal_(literal),
          finder_(pass.m.term->lower, true, true),
          by_pinyin_(pass.ev.query.pinyin && pass.m.term->full_pattern.has_value()),
          starts_(by_pinyin_ ? pattern_start_letters(*pass.m.term->full_pattern) : 0),
          required_(by_pinyin_ ? pattern_required_letters(*pass.m.term->full_pattern) : 0),
          han_names_(pass.table.han, pass.table.utf8) {}

    [[nodiscard]] bool by_pinyin() const { return by_pinyin_; }
    // The scan starts at name `from`, with `han_before` names in both Han and UTF-8 before it.
    void start_at(std::uint32_t from, std::size_t han_before) {
        letters_at_ = han_before;
        han_names_.seek(from, han_before);
    }
    void chunk(std::uint32_t c);

private:
    TermPass& pass_;
    TermPass::Literal literal_;
    ChunkFinder finder_;
    bool by_pinyin_ = false;
    std::uint64_t starts_ = 0;
    std::uint64_t required_ = 0;
    std::size_t letters_at_ = 0;
    BothSets han_names_;
    std::vector<std::uint32_t> allowed_;  // of one chunk: the places, then the numbers, of the Han names to test

    [[nodiscard]] bool allows(std::uint64_t letters) const;
    void allowed_letters(const std::uint64_t* row, std::size_t end);
    std::size_t allowed_wide(const std::uint64_t* row, std::size_t end);
};

void AsciiScan::chunk(std::uint32_t c) {
    const NameTable& table = pass_.table;
    Evaluation& ev = pass_.ev;
    if (literal_ == TermPass::Literal::Search) {
        find_in_chunk(ev.index, table, c, finder_, [&](std::uint32_t number) {
            if (table.utf8.test(number)) {
                set_shared(pass_.out, number);
            }
        });
    }
    if (!by_pinyin_) {
        return;
    }
    // The letters of the Han names lie in a row; only the few that allow the pattern need
    // their name's number.
    const std::size_t chunk_end = letters_at_ + han_names_.count(table.chunk_base[c], table.chunk_base[c + 1]);
    allowed_.clear();
    allowed_letters(table.han_letters.data(), chunk_end);
    for (std::uint32_t& place : allowed_) {
        place = han_names_.at(place);
    }
    // Their references and bytes lie scattered: ask for them ahead of their turn.
    constexpr std::size_t kRefsAhead = 16;
    constexpr std::size_t kBytesAhead = 8;
    const ShiftAndPattern& pattern = *pass_.m.term->full_pattern;
    for (std::size_t k = 0; k < allowed_.size(); ++k) {
        if (k + kRefsAhead < allowed_.size()) {
            __builtin_prefetch(&table.refs[allowed_[k + kRefsAhead]]);
        }
        if (k + kBytesAhead < allowed_.size()) {
            const std::uint32_t ahead = table.refs[allowed_[k + kBytesAhead]];
            __builtin_prefetch(ev.index.name_chunks[name_ref_chunk(ahead)].data() + name_ref_offset(ahead));
        }
        const std::uint32_t n = allowed_[k];
        if (!test_shared(pass_.out, n) && pinyin_contains(pattern, table.entry(ev.index, n).bytes)) {
            set_shared(pass_.out, n);
        }
    }
}

bool AsciiScan::allows(std::uint64_t letters) const {
    return ((letters & starts_) != 0) & ((required_ & ~letters) == 0);
}

void AsciiScan::allowed_letters(const std::uint64_t* row, std::size_t end) {
    if (avx2()) {
        letters_at_ = allowed_wide(row, end);
    }
    for (; letters_at_ < end; ++letters_at_) {
        if (allows(row[letters_at_])) {
            allowed_.push_back(static_cast<std::uint32_t>(letters_at_));
        }
    }
}

// Four names' letters at a time; returns where fewer than four are left.
[[gnu::target("avx2")]] std::size_t AsciiScan::allowed_wide(const std::uint64_t* row, std::size_t end) {
    const __m256i starts = _mm256_set1_epi64x(static_cast<long long>(starts_));
    const __m256i required = _mm256_set1_epi64x(static_cast<long long>(required_));
    const __m256i zero = _mm256_setzero_si256();
    std::size_t at = letters_at_;
    for (; at + 4 <= end; at += 4) {
        const __m256i letters = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + at));
        const __m256i no_start = _mm256_cmpeq_epi64(_mm256_and_si256(letters, starts), zero);
        const __m256i all_required = _mm256_cmpeq_epi64(_mm256_andnot_si256(letters, required), zero);
        auto ok = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_andnot_si256(no_start, all_required))));
        while (ok != 0) {
            allowed_.push_back(static_cast<std::uint32_t>(at + static_cast<std::size_t>(std::countr_zero(ok))));
            ok &= ok - 1;
        }
    }
    return at;
}

// The chunks are split in up to this many runs: more runs than workers, so that a worker that
// starts late holds up the end little.
constexpr std::size_t kMostScanJobs = 16;

// The ASCII terms' passes over all chunks, the chunks split in runs across the program's pool
// (one run unless `ev.split_scan`), then the names of each term that need the whole test. The
// sets do not depend on the split.
void scan_ascii_terms(Evaluation& ev, std::span<TermPass> passes, std::span<const TermPass::Literal> literals) {
    const NameTable& table = passes.front().table;
    const std::size_t chunks = table.chunk_base.empty() ? 0 : table.chunk_base.size() - 1;
    core::ThreadPool* const pool = ev.split_scan ? &core::thread_pool() : nullptr;
    const std::size_t jobs = pool == nullptr ? 1 : std::clamp<std::size_t>(chunks, 1, kMostScanJobs);
    const auto first_chunk = [&](std::size_t job) { return static_cast<std::uint32_t>(chunks * job / jobs); };
    const bool by_pinyin = std::any_of(passes.begin(), passes.end(), [&](const TermPass& p) {
        return p.ev.query.pinyin && p.m.term->full_pattern.has_value();
    });
    // Where each run's Han names start among the Han names' letters.
    std::vector<std::size_t> han_before(jobs, 0);
    if (by_pinyin) {
        const BothSets han_names(table.han, table.utf8);
        for (std::size_t job = 1; job < jobs; ++job) {
            han_before[job] = han_before[job - 1] + han_names.count(table.chunk_base[first_chunk(job - 1)],
                                                                    table.chunk_base[first_chunk(job)]);
        }
    }
    // Made once: the pattern's letters take a walk over the syllables.
    std::vector<AsciiScan> made;
    made.reserve(passes.size());
    for (std::size_t k = 0; k < passes.size(); ++k) {
        made.emplace_back(passes[k], literals[k]);
    }
    const auto scan_run = [&](std::size_t job) {
        std::vector<AsciiScan> scans(made);
        for (AsciiScan& scan : scans) {
            if (scan.by_pinyin()) {
                scan.start_at(table.chunk_base[first_chunk(job)], han_before[job]);
            }
        }
        for (std::uint32_t c = first_chunk(job); c < first_chunk(job + 1); ++c) {
            for (AsciiScan& scan : scans) {
                scan.chunk(c);
            }
        }
    };
    if (pool == nullptr || jobs == 1) {
        scan_run(0);
    } else {
        pool->run_indexed(jobs, scan_run);
    }
    for (TermPass& pass : passes) {
        pass.test_special();
    }
}

// Terms whose characters beyond ASCII are all Han: byte searches for the text and for its
// simplified form, among names with the Han flag; a mixed term's pinyin road tested on the names
// that hold all its runs without letters; names whose simplified form differs tested on it.
void TermPass::han_term() {
    const CompiledTerm& term = *m.term;
    mark_holding(term.lower, &table.han);
    if (term.simplified != term.lower && !term.simplified.empty()) {
        mark_holding(term.simplified, &table.han);
    }
    if (ev.query.pinyin && term.mixed) {
        // The pinyin road matches the runs without letters literally, in order.
        const std::vector<std::string_view> literal = runs_of(term.lower, false, true);
        if (!literal.empty()) {
            test_holding(literal, &table.han);
        }
    }
    for (const auto& [ref, form] : ev.simplified->changed()) {
        if (table.han.test(form.number)) {
            test(form.number);
        }
    }
    test_special();
}

// Any other term: the names holding its ASCII runs (a Han term: every Han name; no run: every
// name) get the whole test.
void TermPass::other_term() {
    const CompiledTerm& term = *m.term;
    if (term.has_han) {
        test_all(table.han);
        return;
    }
    const std::vector<std::string_view> ascii = runs_of(term.lower, true, false);
    if (ascii.empty()) {
        test_all(table.utf8);
        return;
    }
    test_holding(ascii, nullptr);
    test_special();
}

// With `Literal::Skip` only the pinyin road of an ASCII term is taken: the combined term's
// literal finds all hold every term and are in the full set already.
BitSet names_matching(Evaluation& ev, const MatchTerm& m, TermPass::Literal literal = TermPass::Literal::Search) {
    const NameTable& table = ev.tables->names;
    TermPass pass{.ev = ev, .table = table, .m = m, .out = BitSet(table.count)};
    if (m.term->lower.empty()) {
        pass.other_term();  // no needle to search for
    } else if (m.ascii && !m.term->has_han) {
        scan_ascii_terms(ev, std::span(&pass, 1), std::span(&literal, 1));
    } else if (m.han_literal && ev.simplified != nullptr) {
        pass.han_term();
    } else {
        pass.other_term();
    }
    return std::move(pass.out);
}

bool scanned_as_ascii(const MatchTerm& m) {
    return !m.term->lower.empty() && m.ascii && !m.term->has_han;
}

// The names of each term, then those of the combined term when the query has one. When every
// one of them is an ASCII term, the chunks are scanned once for all of them.
std::vector<BitSet> term_name_sets(Evaluation& ev) {
    std::vector<const MatchTerm*> terms;
    for (const MatchTerm& m : ev.match_terms) {
        terms.push_back(&m);
    }
    if (ev.combined) {
        terms.push_back(&ev.match_combined);
    }
    const auto literal_of = [&](std::size_t k) {
        return k < ev.match_terms.size() ? TermPass::Literal::Search : TermPass::Literal::Skip;
    };
    std::vector<BitSet> sets;
    if (terms.size() < 2 ||
        !std::all_of(terms.begin(), terms.end(), [](const MatchTerm* m) { return scanned_as_ascii(*m); })) {
        for (std::size_t k = 0; k < terms.size(); ++k) {
            sets.push_back(names_matching(ev, *terms[k], literal_of(k)));
        }
        return sets;
    }
    const NameTable& table = ev.tables->names;
    std::vector<TermPass> passes;
    std::vector<TermPass::Literal> literals;
    passes.reserve(terms.size());
    for (std::size_t k = 0; k < terms.size(); ++k) {
        passes.push_back(TermPass{.ev = ev, .table = table, .m = *terms[k], .out = BitSet(table.count)});
        literals.push_back(literal_of(k));
    }
    scan_ascii_terms(ev, passes, literals);
    for (TermPass& pass : passes) {
        sets.push_back(std::move(pass.out));
    }
    return sets;
}

void classify(Evaluation& ev, const RawNameEntry& raw, std::size_t key) {
    ev.classified.set(key);
    NodeFilter by_name = ev.filter;
    by_name.cutoff_s = 0;
    by_name.min_size.reset();
    char ext_buffer[128];
    const std::string_view ext = lower_ext_from(raw.bytes, raw.meta & 0x7F, ext_buffer);
    const bool file = node_passes_filters(
        by_name, NodeFacts{.is_folder = false, .name = raw.bytes, .lower_ext = ext, .size = 0, .modified_s = 0});
    // A name that passes as a file is not skipped by name, so only the folder's own tests remain.
    const bool folder = ev.folders_possible && (file || !name_is_skipped(raw.bytes, ev.prepared));
    if (file) {
        ev.file_ok.set(key);
    }
    if (folder) {
        ev.folder_ok.set(key);
    }
}

// Names holding one of the listed extensions, classified as they are found; no other name can
// pass the extension list.
void names_with_extensions(Evaluation& ev, const NameTable& table) {
    ev.unclassified_fail = true;
    const auto take = [&](std::uint32_t number) {
        if (!table.utf8.test(number) || ev.classified.test(number)) {
            return;
        }
        classify(ev, table.entry(ev.index, number), number);
        if (ev.file_ok.test(number) || ev.folder_ok.test(number)) {
            ev.matched_names.push_back(number);
        }
    };
    if (ev.exts.items().size() <= kScannedExtensions) {
        for (const std::string& ext : ev.exts.items()) {
            find_in_names(ev.index, table, ext, take);
        }
        std::sort(ev.matched_names.begin(), ev.matched_names.end());
    } else {
        for (std::uint32_t number = 0; number < table.count; ++number) {
            const RawNameEntry raw = table.entry(ev.index, number);
            char ext_buffer[128];
            if (ev.exts.contains(lower_ext_from(raw.bytes, raw.meta & 0x7F, ext_buffer))) {
                take(number);
            }
        }
    }
    for (const std::uint32_t number : ev.matched_names) {
        ev.matched_refs.push_back(table.refs[number]);
    }
}

// The name pass with the tables: each term's names as a set, then the sets combined as the
// query asks. Without terms the filters are left to the node pass, which asks only for the
// names of nodes that could be listed.
void name_pass_by_term(Evaluation& ev, const NameTable& table) {
    if (ev.terms.empty()) {
        if (!ev.exts.empty()) {
            names_with_extensions(ev, table);
            ev.visit_matched = true;
        }
        return;
    }
    ev.visit_matched = true;
    std::vector<BitSet> sets = term_name_sets(ev);
    BitSet full = std::move(sets[0]);
    BitSet some;
    const bool completion = ev.match_terms.size() >= 2 && ev.match_terms.size() <= kMaxCompletionTerms;
    if (completion) {
        ev.term_names.push_back(full);
    }
    if (ev.match_terms.size() >= 2) {
        some = full;
        for (std::size_t k = 1; k < ev.match_terms.size(); ++k) {
            BitSet& next = sets[k];
            for (std::size_t w = 0; w < full.words().size(); ++w) {
                full.words()[w] &= next.words()[w];
                some.words()[w] |= next.words()[w];
            }
            if (completion) {
                ev.term_names.push_back(std::move(next));
            }
        }
    }
    if (ev.combined) {
        const BitSet& joined = sets.back();
        for (std::size_t w = 0; w < full.words().size(); ++w) {
            full.words()[w] |= joined.words()[w];
        }
    }
    const bool partial = ev.match_terms.size() >= 2;
    std::vector<std::uint32_t> matched;
    for (std::size_t w = 0; w < full.words().size(); ++w) {
        for (std::uint64_t bits = full.words()[w] | (partial ? some.words()[w] : 0); bits != 0; bits &= bits - 1) {
            matched.push_back(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
        }
    }
    // Without a type class or an extension list the name-level filters remove next to nothing,
    // so they are left to the node pass, for the nodes the list would keep.
    if (ev.filter.type_filter == 0 && ev.exts.empty()) {
        ev.matched_names = std::move(matched);
        for (const std::uint32_t number : ev.matched_names) {
            ev.matched_refs.push_back(table.refs[number]);
        }
        ev.full = std::move(full);
        if (partial) {
            ev.partial = std::move(some);
        }
        return;
    }
    // The matched names lie scattered over the chunks: ask for them ahead of their turn.
    constexpr std::size_t kAhead = 8;
    for (std::size_t k = 0; k < matched.size(); ++k) {
        if (k + kAhead < matched.size()) {
            const std::uint32_t ahead = table.refs[matched[k + kAhead]];
            __builtin_prefetch(ev.index.name_chunks[name_ref_chunk(ahead)].data() + name_ref_offset(ahead));
        }
        const std::uint32_t number = matched[k];
        classify(ev, table.entry(ev.index, number), number);
        // A name that fails the filters for both kinds has no candidate.
        if (ev.file_ok.test(number) || ev.folder_ok.test(number)) {
            ev.matched_names.push_back(number);
            ev.matched_refs.push_back(table.refs[number]);
        }
    }
    ev.full = std::move(full);
    if (partial) {
        ev.partial = std::move(some);
    }
}

// True when the name matched the query or some of its terms.
bool classify_name(Evaluation& ev, std::string_view name, bool han, std::size_t key) {
    std::size_t matched = 0;
    bool failed = false;
    for (const CompiledTerm& term : ev.terms) {
        if (term.matches(name, han, ev.query.pinyin)) {
            ++matched;
        } else {
            failed = true;
            if (matched > 0) {
                break;  // neither outcome can change any more
            }
        }
    }
    if (!failed || (ev.combined && ev.combined->matches(name, han, ev.query.pinyin))) {
        ev.full.set(key);
        return true;
    }
    if (matched > 0 && ev.terms.size() >= 2) {
        ev.partial.set(key);
        return true;
    }
    return false;
}

// The name pass as the rules state it: every name read in turn and tested with
// `CompiledTerm::matches`. Names that are not UTF-8 pass nothing.
void name_pass_each(Evaluation& ev) {
    const std::size_t chunks = std::min(ev.index.name_chunks.size(), ev.index.name_chunk_used.size());
    for (std::size_t c = 0; c < chunks; ++c) {
        const NameChunk& chunk = ev.index.name_chunks[c];
        const std::size_t used = std::min<std::size_t>(ev.index.name_chunk_used[c], chunk.size());
        std::size_t offset = 0;
        while (offset < used && chunk[offset] != 0) {
            const RawNameEntry raw = decode_name_entry(chunk, used, offset);
            if (!raw.valid) {
                break;
            }
            const bool han = (raw.meta & 0x80) != 0;
            const std::size_t key = ref_bit(static_cast<std::uint32_t>((c << 18) | offset));
            if (!core::is_valid_utf8(raw.bytes)) {
                ev.classified.set(key);  // never a candidate
            } else if (ev.terms.empty() || classify_name(ev, raw.bytes, han, key)) {
                classify(ev, raw, key);
            }
            offset += (chunk[offset] >= 0x80 ? 3 : 2) + raw.bytes.size();
        }
    }
}

}  // namespace

std::string_view lower_ext_from(std::string_view name, std::size_t length, char* buffer) {
    if (length == 0 || length >= name.size()) {
        return {};
    }
    const std::string_view ext = name.substr(name.size() - length);
    std::transform(ext.begin(), ext.end(), buffer, [](char c) { return core::ascii_lower(c); });
    return {buffer, length};
}

void name_pass(Evaluation& ev) {
    if (ev.tables == nullptr) {
        name_pass_each(ev);
        return;
    }
    name_pass_by_term(ev, ev.tables->names);
}

bool name_passes_filters(Evaluation& ev, std::size_t key, std::uint32_t name_ref, bool folder) {
    if (!ev.classified.test(key)) {
        const RawNameEntry raw = decode_name_entry(ev.index, name_ref);
        const bool utf8 = ev.tables != nullptr ? ev.tables->names.utf8.test(key) : core::is_valid_utf8(raw.bytes);
        if (!utf8 || !raw.valid) {
            ev.classified.set(key);
            return false;
        }
        classify(ev, raw, key);
    }
    return (folder ? ev.folder_ok : ev.file_ok).test(key);
}

}  // namespace kx::search::detail
