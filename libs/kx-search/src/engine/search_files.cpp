// The file search: name pass over distinct names, node pass with the filters, ordering, hits.
#include "kx/search/search_files.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include <emmintrin.h>

#include "kx/core/text.h"
#include "kx/search/search_state.h"
#include "kx/search/unicode.h"
#include "name_cache.h"
#include "name_entry.h"
#include "search_internal.h"

namespace kx::search {
namespace {

constexpr std::size_t kBitmapWordsPerChunk = 1366;
constexpr std::size_t kBitsPerChunk = kBitmapWordsPerChunk * 64;  // one bit per 3 bytes of names
constexpr std::size_t kMaxCompletionTerms = 16;
constexpr std::size_t kInitialHitCapacity = 2048;
constexpr std::int64_t kHanFirstBonus = 10000;
constexpr std::int64_t kHanCompletionBonus = 5000;
constexpr std::int64_t kCommonDocumentBonus = 12;
constexpr std::int64_t kMinCompletionScore = 20;

enum class NamePass { Fast, Plain };

// One bit per possible name entry start.
class NameBitmap {
public:
    explicit NameBitmap(std::size_t chunks) : words_(chunks * kBitmapWordsPerChunk, 0) {}

    void set(std::size_t chunk, std::size_t offset) {
        const std::size_t bit = chunk * kBitsPerChunk + offset / 3;
        words_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    }
    [[nodiscard]] bool test(std::uint32_t name_ref) const {
        const std::size_t bit = name_ref_chunk(name_ref) * kBitsPerChunk + name_ref_offset(name_ref) / 3;
        return (bit >> 6) < words_.size() && ((words_[bit >> 6] >> (bit & 63)) & 1) != 0;
    }

private:
    std::vector<std::uint64_t> words_;
};

struct Evaluation {
    const SearchIndex& index;
    const SearchQuery& query;
    ParsedQuery parsed;
    PreparedFilters prepared;
    NodeFilter filter;
    std::vector<CompiledTerm> terms;
    std::optional<CompiledTerm> combined;
    std::vector<detail::MatchTerm> match_terms;  // point into `terms`
    detail::MatchTerm match_combined;
    NameBitmap full;
    NameBitmap partial;
    NameBitmap file_ok;  // the name passes the name-level filters as a file
    NameBitmap folder_ok;
    AncestorMemo memo;
    bool plain = false;                                   // every name through `CompiledTerm::matches`, for the tests
    const detail::SimplifiedNames* simplified = nullptr;  // set when a term has Han characters
    std::vector<char32_t> chars;                          // scratch of the scorer
    std::vector<char32_t> lower;
    const detail::NameNodes* name_nodes = nullptr;  // set when terms let the node pass visit matched names only
    std::vector<std::uint32_t> matched_names;       // numbers of the names that matched some term
};

bool has_parent_in(const SearchIndex& index, std::uint32_t parent) {
    return static_cast<std::int32_t>(parent) >= 0 && parent < index.node_count;
}

bool is_lower_ascii_word(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// All terms written together, when each is plain lower-case letters: "bao gao" also finds "baogao".
std::optional<CompiledTerm> combined_term(std::span<const CompiledTerm> terms) {
    if (terms.size() < 2) {
        return std::nullopt;
    }
    std::string joined;
    for (const CompiledTerm& t : terms) {
        if (!is_lower_ascii_word(t.lower)) {
            return std::nullopt;
        }
        joined += t.lower;
    }
    if (joined.size() < 2 || joined.size() > 63) {
        return std::nullopt;
    }
    return CompiledTerm::create(joined);
}

// Finds a lower-case ASCII needle in a whole name chunk, ignoring ASCII case, so entries are
// tested by position: one memchr-driven scan per chunk beats a search per name.
class ChunkScanner {
public:
    explicit ChunkScanner(std::string_view needle) : needle_(needle) {
        const char first = needle[0];
        first_lower_ = first;
        first_upper_ = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 32) : first;
    }

    void start(const std::uint8_t* data, std::size_t used) {
        data_ = reinterpret_cast<const char*>(data);
        used_ = used;
        from_ = 0;
        next_ = find_from(0);
    }

    // Entries must be asked in storage order; [begin, end) are the entry's text bytes.
    bool occurs_in(std::size_t begin, std::size_t end) {
        if (begin > from_ && next_ < begin) {
            from_ = begin;
            next_ = find_from(begin);
        }
        return next_ + needle_.size() <= end;
    }

private:
    // Both cases of the first byte in one pass, 16 bytes at a time: with a common letter, two
    // memchr streams restart at nearly every word.
    std::size_t find_first(std::size_t pos) const {
        const __m128i lower = _mm_set1_epi8(first_lower_);
        const __m128i upper = _mm_set1_epi8(first_upper_);
        for (; pos + 16 <= used_; pos += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data_ + pos));
            const int hits =
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lower), _mm_cmpeq_epi8(bytes, upper)));
            if (hits != 0) {
                return pos + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(hits)));
            }
        }
        for (; pos < used_; ++pos) {
            if (data_[pos] == first_lower_ || data_[pos] == first_upper_) {
                return pos;
            }
        }
        return used_;
    }
    // The first position at or after `pos` where the needle starts, or `used_`; `pos` never
    // decreases between two calls of one chunk.
    std::size_t find_from(std::size_t pos) {
        while (pos + needle_.size() <= used_) {
            const std::size_t at = find_first(pos);
            if (at + needle_.size() > used_) {
                return used_;
            }
            if (rest_matches(at)) {
                return at;
            }
            pos = at + 1;
        }
        return used_;
    }
    bool rest_matches(std::size_t at) const {
        for (std::size_t k = 1; k < needle_.size(); ++k) {
            if (detail::ascii_lower_char(data_[at + k]) != needle_[k]) {
                return false;
            }
        }
        return true;
    }

    std::string_view needle_;
    char first_lower_ = 0;
    char first_upper_ = 0;
    const char* data_ = nullptr;
    std::size_t used_ = 0;
    std::size_t from_ = 0;  // `next_` is the first occurrence at or after this
    std::size_t next_ = 0;
};

// One name of the name pass, with what the term tests need.
struct PassName {
    std::string_view name;
    std::size_t begin = 0;  // offset of the text in its chunk
    std::uint32_t name_ref = 0;
    std::uint8_t flags = 0;
    bool han = false;
};

// A term of the name pass: its scanner when the whole-chunk search gives its answer.
struct PassTerm {
    const detail::MatchTerm* term = nullptr;  // not owned
    std::optional<ChunkScanner> scanner;
};

std::optional<ChunkScanner> scanner_for(const detail::MatchTerm& term) {
    if (!term.ascii || term.term->has_han || term.term->lower.empty()) {
        return std::nullopt;
    }
    return ChunkScanner(term.term->lower);
}

bool pass_term_matches(const Evaluation& ev, PassTerm& t, const PassName& n) {
    const bool ascii = (n.flags & detail::kNameAscii) != 0;
    if (t.scanner && (n.flags & detail::kNameLowersToAscii) == 0) {
        // Bytes of other characters never equal an ASCII needle byte, so the chunk search is the
        // literal test; the pinyin test of non-ASCII names then follows as in the matcher.
        if (t.scanner->occurs_in(n.begin, n.begin + n.name.size())) {
            return true;
        }
        const CompiledTerm& term = *t.term->term;
        return !ascii && ev.query.pinyin && n.han && term.full_pattern && pinyin_contains(*term.full_pattern, n.name);
    }
    return detail::term_matches(*t.term, n.name, ascii, n.han, ev.query.pinyin,
                                {.names = ev.simplified, .name_ref = n.name_ref});
}

// True when the name matched the query or some of its terms; `matches(term)` tests one term.
template <class Matches>
bool classify_name(Evaluation& ev,
                   std::span<PassTerm> terms,
                   PassTerm* combined,
                   std::uint32_t name_ref,
                   Matches matches) {
    const std::size_t chunk = name_ref_chunk(name_ref);
    const std::size_t offset = name_ref_offset(name_ref);
    std::size_t matched = 0;
    bool failed = false;
    for (PassTerm& term : terms) {
        if (matches(term)) {
            ++matched;
        } else {
            failed = true;
            if (matched > 0) {
                break;  // neither outcome can change any more
            }
        }
    }
    if (!failed || (combined != nullptr && matches(*combined))) {
        ev.full.set(chunk, offset);
        return true;
    }
    if (matched > 0 && ev.terms.size() >= 2) {
        ev.partial.set(chunk, offset);
        return true;
    }
    return false;
}

// `buffer` must hold 128 bytes; extensions are at most 127.
std::string_view lower_ext_from(std::string_view name, std::size_t length, char* buffer) {
    if (length == 0 || length >= name.size()) {
        return {};
    }
    const std::string_view ext = name.substr(name.size() - length);
    std::transform(ext.begin(), ext.end(), buffer, [](char c) { return core::ascii_lower(c); });
    return {buffer, length};
}

// The filters that depend on the name alone, once per distinct name, for both node kinds.
void classify_filters(Evaluation& ev, const detail::RawNameEntry& raw, std::size_t chunk, std::size_t offset) {
    NodeFilter by_name = ev.filter;
    by_name.cutoff_s = 0;
    by_name.min_size.reset();
    char ext_buffer[128];
    const std::string_view ext = lower_ext_from(raw.bytes, raw.meta & 0x7F, ext_buffer);
    const bool file = node_passes_filters(
        by_name, NodeFacts{.is_folder = false, .name = raw.bytes, .lower_ext = ext, .size = 0, .modified_s = 0});
    // A name that passes as a file is not skipped by name, so only the folder's own tests remain.
    const bool folder_possible = ev.filter.exts.empty() && type_filter_accepts(ev.filter.type_filter, true, {});
    const bool folder = folder_possible && (file || !name_is_skipped(raw.bytes, ev.prepared.skip_names));
    if (file) {
        ev.file_ok.set(chunk, offset);
    }
    if (folder) {
        ev.folder_ok.set(chunk, offset);
    }
}

// Only the UTF-8 bit, which is all the plain test of a name reads.
std::uint8_t plain_flags(std::string_view name) {
    return core::is_valid_utf8(name) ? detail::kNameUtf8 : 0;
}

void start_chunk(std::span<PassTerm> terms, PassTerm* combined, const NameChunk& chunk, std::size_t used) {
    for (PassTerm& t : terms) {
        if (t.scanner) {
            t.scanner->start(chunk.data(), used);
        }
    }
    if (combined != nullptr && combined->scanner) {
        combined->scanner->start(chunk.data(), used);
    }
}

// Tests the filters and the terms once per distinct name. Names that are not UTF-8 pass nothing.
void name_pass(Evaluation& ev) {
    std::vector<PassTerm> terms;
    for (const detail::MatchTerm& m : ev.match_terms) {
        terms.push_back({.term = &m, .scanner = scanner_for(m)});
    }
    std::optional<PassTerm> combined;
    if (ev.combined) {
        combined = PassTerm{.term = &ev.match_combined, .scanner = scanner_for(ev.match_combined)};
    }
    PassTerm* combined_ptr = combined ? &*combined : nullptr;
    const detail::NameFlags* flags = ev.plain ? nullptr : detail::name_flags(ev.index);
    const std::size_t chunks = std::min(ev.index.name_chunks.size(), ev.index.name_chunk_used.size());
    for (std::size_t c = 0; c < chunks; ++c) {
        const NameChunk& chunk = ev.index.name_chunks[c];
        const std::size_t used = std::min<std::size_t>(ev.index.name_chunk_used[c], chunk.size());
        start_chunk(terms, combined_ptr, chunk, used);
        const std::uint32_t base = ev.name_nodes != nullptr ? ev.name_nodes->chunk_base[c] : 0;
        std::size_t offset = 0;
        std::size_t ordinal = 0;
        while (offset < used && chunk[offset] != 0) {
            const detail::RawNameEntry raw = detail::decode_name_entry(chunk, used, offset);
            if (!raw.valid) {
                break;
            }
            const std::size_t header = chunk[offset] >= 0x80 ? 3 : 2;
            const PassName name{
                .name = raw.bytes,
                .begin = offset + header,
                .name_ref = static_cast<std::uint32_t>((c << 18) | offset),
                .flags = flags != nullptr ? flags->by_chunk[c][ordinal] : plain_flags(raw.bytes),
                .han = (raw.meta & 0x80) != 0,
            };
            const auto matches = [&ev, &name](PassTerm& t) {
                return ev.plain ? t.term->term->matches(name.name, name.han, ev.query.pinyin)
                                : pass_term_matches(ev, t, name);
            };
            // With terms, the filter bits matter only for names that matched.
            if ((name.flags & detail::kNameUtf8) != 0 &&
                (ev.terms.empty() || classify_name(ev, terms, combined_ptr, name.name_ref, matches))) {
                classify_filters(ev, raw, c, offset);
                if (ev.name_nodes != nullptr) {
                    ev.matched_names.push_back(base + static_cast<std::uint32_t>(ordinal));
                }
            }
            offset += header + raw.bytes.size();
            ++ordinal;
        }
    }
}

// The stored float rounded to the nearest byte; 0 when not recorded.
std::uint64_t stored_size(std::uint32_t bits) {
    if (bits == kNoSize) {
        return 0;
    }
    const double value = std::bit_cast<float>(bits);
    if (!(value > 0)) {
        return 0;
    }
    const double rounded = value + 0.5;
    constexpr double kLimit = 9223372036854775807.0;
    return rounded >= kLimit ? std::numeric_limits<std::int64_t>::max() : static_cast<std::uint64_t>(rounded);
}

std::string_view lower_ext_of(const NameEntry& entry, bool is_folder, char* buffer) {
    return is_folder ? std::string_view{} : lower_ext_from(entry.name, entry.extension_length, buffer);
}

void load_chars(Evaluation& ev, std::string_view name) {
    ev.chars.clear();
    ev.lower.clear();
    for (std::size_t pos = 0; pos < name.size() && ev.chars.size() < kMaxScoredChars;) {
        const DecodedChar c = decode_utf8_at(name, pos);
        ev.chars.push_back(c.cp);
        ev.lower.push_back(lower_char(c.cp));
        pos += c.len;
    }
}

std::optional<std::int64_t> complete_from_ancestors(Evaluation& ev,
                                                    const IndexNode& node,
                                                    std::int64_t sum,
                                                    bool any_matched,
                                                    std::uint32_t unmatched) {
    const std::size_t n = ev.terms.size();
    if (n < 2 || n > kMaxCompletionTerms || !any_matched || !has_parent_in(ev.index, node.parent)) {
        return std::nullopt;
    }
    // The plain evaluation forgets every chain, so the tests can compare the memo against it.
    AncestorMemo fresh;
    const std::uint32_t mask =
        match_ancestors(ev.index, node.parent, ev.terms, ev.query.pinyin, ev.plain ? fresh : ev.memo);
    if ((unmatched & ~mask) != 0) {
        return std::nullopt;
    }
    const bool han_bonus = ev.query.chinese_first && (node.flags & kNodeHan) != 0;
    return std::max(kMinCompletionScore, sum / 2) + (han_bonus ? kHanCompletionBonus : 0);
}

std::optional<std::int64_t> score_with_terms(Evaluation& ev, const IndexNode& node, std::string_view name) {
    load_chars(ev, name);
    const bool han = (node.flags & kNodeHan) != 0;
    const detail::SimplifiedSource source{.names = ev.simplified, .name_ref = node.name_ref};
    const bool single = ev.terms.size() == 1;
    std::int64_t sum = 0;
    bool any_matched = false;
    std::uint32_t unmatched = 0;
    for (std::size_t k = 0; k < ev.terms.size(); ++k) {
        const std::int32_t s =
            detail::score_term_at(name, ev.chars, ev.lower, han, ev.terms[k], single, ev.query.pinyin, source);
        if (s > 0) {
            sum += s;
            any_matched = true;
        } else {
            unmatched |= k < kMaxCompletionTerms ? std::uint32_t{1} << k : 0xFFFFFFFFu;
        }
    }
    std::int64_t f = sum;
    const std::int32_t c =
        ev.combined ? detail::score_term_at(name, ev.chars, ev.lower, han, *ev.combined, true, ev.query.pinyin, source)
                    : 0;
    if (unmatched != 0) {
        if (c <= 0) {
            return complete_from_ancestors(ev, node, sum, any_matched, unmatched);
        }
        f = c;
    } else {
        f = std::max<std::int64_t>(sum, c);
    }
    const std::int64_t total = f + (ev.query.chinese_first && han ? kHanFirstBonus : 0);
    if (total <= 0) {
        return std::nullopt;
    }
    return total;
}

std::int64_t score_without_terms(const Evaluation& ev, bool han, std::uint32_t mtime) {
    const std::int64_t base = ev.query.chinese_first && han ? (std::int64_t{1} << 32) : 0;
    const bool ascending = ev.query.sort_mode != 0 && !ev.query.descending;
    return base + (ascending ? static_cast<std::uint32_t>(~mtime) : mtime);
}

// The filters and the score of one node; nullopt when it is not a candidate.
std::optional<SearchCandidate> evaluate_node(Evaluation& ev, std::uint32_t id) {
    const IndexNode& node = ev.index.node(id);
    if ((node.flags & kNodeRoot) != 0) {
        return std::nullopt;
    }
    const bool has_terms = !ev.terms.empty();
    if (has_terms && !ev.full.test(node.name_ref)) {
        const std::size_t n = ev.terms.size();
        if (n < 2 || n > kMaxCompletionTerms || !has_parent_in(ev.index, node.parent) ||
            !ev.partial.test(node.name_ref)) {
            return std::nullopt;
        }
    }
    const bool folder = (node.flags & kNodeFolder) != 0;
    if (!(folder ? ev.folder_ok : ev.file_ok).test(node.name_ref)) {
        return std::nullopt;
    }
    const std::uint32_t mtime = ev.index.mtime(id);
    const std::uint64_t size = folder ? 0 : stored_size(ev.index.size_bits(id));
    if (mtime < ev.filter.cutoff_s || (ev.filter.min_size && (folder || size < *ev.filter.min_size))) {
        return std::nullopt;
    }
    const bool han = (node.flags & kNodeHan) != 0;
    std::int64_t score = 0;
    if (has_terms) {
        const NameEntry entry = read_name_entry(ev.index, node.name_ref);
        const std::optional<std::int64_t> scored = score_with_terms(ev, node, entry.name);
        if (!scored) {
            return std::nullopt;
        }
        char ext_buffer[128];
        const std::string_view ext = lower_ext_of(entry, folder, ext_buffer);
        score = *scored + (!folder && is_common_document_ext(ext) ? kCommonDocumentBonus : 0);
    } else {
        score = score_without_terms(ev, han, mtime);
    }
    return SearchCandidate{.score = score, .node = id, .mtime = mtime, .han = han};
}

// Fills hits in sorted order, skipping excluded paths, until the limit.
class Emitter {
public:
    Emitter(const SearchIndex& index, const SearchQuery& query, const PreparedFilters& prepared, std::size_t count)
        : index_(index), query_(query), prepared_(prepared) {
        hits_.reserve(std::min(count, kInitialHitCapacity));
    }

    [[nodiscard]] std::uint64_t limit() const { return query_.limit; }

    // False once the limit is reached.
    bool add(const SearchCandidate& c) {
        const auto id = static_cast<std::uint32_t>(c.node);
        NodePath path = node_path(index_, id);
        if (is_excluded(path.full_path)) {
            return true;
        }
        const IndexNode& node = index_.node(id);
        const bool folder = (node.flags & kNodeFolder) != 0;
        const NameEntry entry = read_name_entry(index_, node.name_ref);
        char ext_buffer[128];
        hits_.push_back(SearchHit{
            .name = std::string(entry.name),
            .path = std::move(path.full_path),
            .dir = std::move(path.folder_path),
            .ext = std::string(lower_ext_of(entry, folder, ext_buffer)),
            .snippet = {},
            .size = folder ? 0 : static_cast<std::int64_t>(stored_size(index_.size_bits(id))),
            .mtime = static_cast<std::int32_t>(c.mtime),
            .score =
                static_cast<std::int32_t>(std::min<std::int64_t>(c.score, std::numeric_limits<std::int32_t>::max())),
            .is_dir = folder,
        });
        return query_.limit == 0 || hits_.size() < query_.limit;
    }

    [[nodiscard]] std::vector<SearchHit> take() && { return std::move(hits_); }

private:
    bool is_excluded(std::string_view path) {
        if (prepared_.exclusions.empty()) {
            return false;
        }
        lowered_.assign(path);
        std::transform(lowered_.begin(), lowered_.end(), lowered_.begin(),
                       [](char ch) { return core::ascii_lower(ch); });
        return std::any_of(prepared_.exclusions.begin(), prepared_.exclusions.end(),
                           [this](const std::string& entry) { return path_is_excluded(lowered_, {}, entry); });
    }

    const SearchIndex& index_;
    const SearchQuery& query_;
    const PreparedFilters& prepared_;
    std::vector<SearchHit> hits_;
    std::string lowered_;
};

// Sorts only as far as the hits need: equal keys keep node order, as a stable sort would.
template <class T, class Less, class Get>
void emit_sorted(std::vector<T>& items, Less less, Get get, Emitter& out) {
    const auto total = [&](const T& a, const T& b) {
        if (less(a, b)) {
            return true;
        }
        if (less(b, a)) {
            return false;
        }
        return get(a).node < get(b).node;
    };
    const std::size_t n = items.size();
    const std::uint64_t limit = out.limit();
    std::size_t batch = (limit == 0 || limit >= n) ? n : static_cast<std::size_t>(limit) + 64;
    std::size_t sorted = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i == sorted) {
            const std::size_t upto = std::min(n, sorted + batch);
            const auto first = items.begin() + static_cast<std::ptrdiff_t>(sorted);
            const auto mid = items.begin() + static_cast<std::ptrdiff_t>(upto);
            // A heap pass over the rest costs about one comparison per item, less than a
            // partition; the order is total, so either way gives the same result.
            if (upto < n) {
                std::partial_sort(first, mid, items.end(), total);
            } else {
                std::sort(first, mid, total);
            }
            sorted = upto;
            batch *= 2;
        }
        if (!out.add(get(items[i]))) {
            return;
        }
    }
}

struct NamedCandidate {
    std::string key;  // the name, fully lower-cased
    SearchCandidate candidate;
};

void emit_by_name(const SearchIndex& index, bool descending, std::vector<SearchCandidate>& candidates, Emitter& out) {
    std::vector<NamedCandidate> named;
    named.reserve(candidates.size());
    for (const SearchCandidate& c : candidates) {
        const auto id = static_cast<std::uint32_t>(c.node);
        named.push_back({unicode_lower(read_name_entry(index, index.node(id).name_ref).name), c});
    }
    const auto get = [](const NamedCandidate& n) -> const SearchCandidate& { return n.candidate; };
    if (descending) {
        emit_sorted(
            named, [](const NamedCandidate& a, const NamedCandidate& b) { return b.key < a.key; }, get, out);
    } else {
        emit_sorted(
            named, [](const NamedCandidate& a, const NamedCandidate& b) { return a.key < b.key; }, get, out);
    }
}

std::vector<SearchHit> order_and_emit(const Evaluation& ev, std::vector<SearchCandidate> candidates) {
    Emitter out(ev.index, ev.query, ev.prepared, candidates.size());
    const auto get = [](const SearchCandidate& c) -> const SearchCandidate& { return c; };
    const bool desc = ev.query.descending;
    const bool han_first = ev.query.chinese_first;
    const SearchIndex& index = ev.index;
    switch (ev.query.sort_mode) {
        case 1:
            emit_by_name(index, desc, candidates, out);
            break;
        case 2:
            emit_sorted(
                candidates,
                [&index, desc](const SearchCandidate& a, const SearchCandidate& b) {
                    const std::uint64_t sa = stored_size(index.size_bits(static_cast<std::uint32_t>(a.node)));
                    const std::uint64_t sb = stored_size(index.size_bits(static_cast<std::uint32_t>(b.node)));
                    return desc ? sb < sa : sa < sb;
                },
                get, out);
            break;
        case 3:
            emit_sorted(
                candidates,
                [han_first, desc](const SearchCandidate& a, const SearchCandidate& b) {
                    if (han_first && a.han != b.han) {
                        return a.han;
                    }
                    return desc ? b.mtime < a.mtime : a.mtime < b.mtime;
                },
                get, out);
            break;
        default:
            emit_sorted(
                candidates,
                [](const SearchCandidate& a, const SearchCandidate& b) {
                    return a.score != b.score ? a.score > b.score : a.mtime > b.mtime;
                },
                get, out);
    }
    return std::move(out).take();
}

// The nodes of the matched names and the stray ones, ascending; nullopt when a full pass is cheaper.
std::optional<std::vector<std::uint32_t>> nodes_to_visit(const Evaluation& ev) {
    const detail::NameNodes& names = *ev.name_nodes;
    std::size_t count = names.stray.size();
    for (const std::uint32_t n : ev.matched_names) {
        count += names.starts[n + 1] - names.starts[n];
    }
    if (count > ev.index.node_count / 8) {
        return std::nullopt;
    }
    std::vector<std::uint32_t> ids;
    ids.reserve(count);
    ids.insert(ids.end(), names.stray.begin(), names.stray.end());
    for (const std::uint32_t n : ev.matched_names) {
        ids.insert(ids.end(), names.nodes.begin() + names.starts[n], names.nodes.begin() + names.starts[n + 1]);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<SearchCandidate> node_pass(Evaluation& ev) {
    std::vector<SearchCandidate> candidates;
    // Every other node fails the name bitmaps, so visiting only these, in id order, gives the same list.
    if (ev.name_nodes != nullptr) {
        if (const std::optional<std::vector<std::uint32_t>> ids = nodes_to_visit(ev)) {
            for (const std::uint32_t id : *ids) {
                if (std::optional<SearchCandidate> c = evaluate_node(ev, id)) {
                    candidates.push_back(*c);
                }
            }
            return candidates;
        }
    }
    for (std::uint64_t id = 0; id < ev.index.node_count; ++id) {
        if (std::optional<SearchCandidate> c = evaluate_node(ev, static_cast<std::uint32_t>(id))) {
            candidates.push_back(*c);
        }
    }
    return candidates;
}

std::vector<SearchHit> evaluate(const SearchIndex& index,
                                const FilterSettings& settings,
                                const SearchQuery& query,
                                std::uint32_t now_s,
                                NamePass plain) {
    if (index.node_count == 0) {
        return {};
    }
    Evaluation ev{.index = index,
                  .query = query,
                  .parsed = parse_query(query.text),
                  .prepared = prepare_filters(settings),
                  .filter = {},
                  .terms = {},
                  .combined = std::nullopt,
                  .match_terms = {},
                  .match_combined = {},
                  .full = NameBitmap(0),
                  .partial = NameBitmap(0),
                  .file_ok = NameBitmap(0),
                  .folder_ok = NameBitmap(0),
                  .memo = {},
                  .plain = plain == NamePass::Plain,
                  .simplified = nullptr,
                  .chars = {},
                  .lower = {},
                  .name_nodes = nullptr,
                  .matched_names = {}};
    ev.filter = NodeFilter{.cutoff_s = time_cutoff(query.time_filter, now_s),
                           .min_size = size_threshold(query.size_filter),
                           .type_filter = query.type_filter,
                           .exts = ev.parsed.exts,
                           .prepared = &ev.prepared};
    for (const std::string& term : ev.parsed.terms) {
        ev.terms.push_back(CompiledTerm::create(term));
    }
    ev.combined = combined_term(ev.terms);
    for (const CompiledTerm& term : ev.terms) {
        ev.match_terms.push_back(detail::make_match_term(term));
    }
    if (ev.combined) {
        ev.match_combined = detail::make_match_term(*ev.combined);
    }
    // Only Han terms read simplified names; the table is made once per index.
    if (std::any_of(ev.terms.begin(), ev.terms.end(), [](const CompiledTerm& t) { return t.has_han; })) {
        ev.simplified = detail::simplified_names(index);
    }
    const std::size_t chunks = index.name_chunks.size();
    ev.file_ok = NameBitmap(chunks);
    ev.folder_ok = NameBitmap(chunks);
    if (!ev.terms.empty()) {
        ev.full = NameBitmap(chunks);
        if (ev.terms.size() >= 2) {
            ev.partial = NameBitmap(chunks);
        }
    }
    if (!ev.terms.empty() && !ev.plain) {
        ev.name_nodes = detail::name_nodes(index);
    }
    name_pass(ev);
    return order_and_emit(ev, node_pass(ev));
}

}  // namespace

std::vector<SearchHit> search_files(const SearchIndex& index,
                                    const FilterSettings& settings,
                                    const SearchQuery& query,
                                    std::uint32_t now_s) {
    return evaluate(index, settings, query, now_s, NamePass::Fast);
}

std::vector<SearchHit> search_files_plain_for_testing(const SearchIndex& index,
                                                      const FilterSettings& settings,
                                                      const SearchQuery& query,
                                                      std::uint32_t now_s) {
    return evaluate(index, settings, query, now_s, NamePass::Plain);
}

std::vector<SearchHit> search_files_for_testing(const SearchState& state,
                                                const SearchQuery& query,
                                                const std::function<void()>& after_snapshot) {
    const std::shared_ptr<const SearchIndex> index = state.index();
    if (index->node_count == 0) {
        return {};
    }
    const FilterSettings settings = state.search_settings();
    if (after_snapshot) {
        after_snapshot();
    }
    return search_files(*index, settings, query, current_time_s());
}

std::vector<SearchHit> search_files(const SearchState& state, const SearchQuery& query) {
    return search_files_for_testing(state, query, {});
}

}  // namespace kx::search
