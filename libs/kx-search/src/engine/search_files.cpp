// The file search: node pass with the filters, scoring, ordering and the hits. The name pass
// is in name_pass.cpp.
#include "kx/search/search_files.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include "evaluation.h"
#include "kx/core/text.h"
#include "kx/search/search_state.h"
#include "kx/search/unicode.h"

namespace kx::search {
namespace {

using detail::BitSet;
using detail::Evaluation;
using detail::kMaxCompletionTerms;
using detail::lower_ext_from;

constexpr std::size_t kInitialHitCapacity = 2048;
constexpr std::size_t kExcludedSlack = 64;
constexpr std::int64_t kHanFirstBonus = 10000;
constexpr std::int64_t kHanCompletionBonus = 5000;
constexpr std::int64_t kCommonDocumentBonus = 12;
constexpr std::int64_t kMinCompletionScore = 20;
constexpr std::size_t kNoKey = std::numeric_limits<std::size_t>::max();

enum class NamePass { Fast, OneThread, Plain };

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

// A name has at most one character per byte, so the scratch is sized once and written in place.
void load_chars(Evaluation& ev, std::string_view name) {
    const std::size_t most = std::min(name.size(), kMaxScoredChars);
    ev.chars.resize(most);
    ev.lower.resize(most);
    char32_t* const chars = ev.chars.data();
    char32_t* const lower = ev.lower.data();
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < name.size() && count < kMaxScoredChars; ++count) {
        const auto byte = static_cast<unsigned char>(name[pos]);
        if (byte < 0x80) {
            chars[count] = byte;
            lower[count] = static_cast<unsigned char>(detail::ascii_lower_char(static_cast<char>(byte)));
            ++pos;
            continue;
        }
        const DecodedChar c = decode_utf8_at(name, pos);
        chars[count] = c.cp;
        lower[count] = lower_char(c.cp);
        pos += c.len;
    }
    ev.chars.resize(count);
    ev.lower.resize(count);
}

// Whether the folders above `node` match every term the node's name leaves `unmatched`.
bool folders_complete(Evaluation& ev, const IndexNode& node, std::uint32_t unmatched) {
    std::uint32_t mask = 0;
    if (ev.tables == nullptr) {
        // The plain evaluation forgets every chain, so the tests can compare the memo against it.
        AncestorMemo fresh;
        mask = match_ancestors(ev.index, node.parent, ev.terms, ev.query.pinyin, fresh);
    } else if (ev.term_names.size() != ev.terms.size()) {
        mask = match_ancestors(ev.index, node.parent, ev.terms, ev.query.pinyin, ev.memo);
    } else {
        // The name pass has already tested every name against every term.
        mask = detail::match_ancestors_by(ev.index, node.parent, ev.memo, [&ev](std::uint32_t id, std::uint32_t known) {
            const std::uint32_t number = ev.tables->nodes.name_of(id);
            if (number == detail::NodeNames::kNoName) {
                return detail::add_own_terms(ev.index, id, ev.match_terms, ev.query.pinyin, ev.simplified, known);
            }
            for (std::size_t k = 0; k < ev.term_names.size(); ++k) {
                known |= ev.term_names[k].test(number) ? std::uint32_t{1} << k : 0;
            }
            return known;
        });
    }
    return (unmatched & ~mask) == 0;
}

// The score ancestor completion gives, when it may be tried at all.
std::optional<std::int64_t> completion_score(const Evaluation& ev, const IndexNode& node, std::int64_t sum, bool any_matched) {
    const std::size_t n = ev.terms.size();
    if (n < 2 || n > kMaxCompletionTerms || !any_matched || !detail::has_parent_in(ev.index, node.parent)) {
        return std::nullopt;
    }
    const bool han_bonus = ev.query.chinese_first && (node.flags & kNodeHan) != 0;
    return std::max(kMinCompletionScore, sum / 2) + (han_bonus ? kHanCompletionBonus : 0);
}

// What the terms give one name; the same for every node of the name.
struct NameScore {
    std::int64_t sum = 0;
    std::int32_t combined = 0;
    std::uint32_t unmatched = 0;
    bool any_matched = false;
    bool han = false;
    bool common_document = false;  // as a file: its extension is in the common-document set
    bool known = false;
};

NameScore score_name(Evaluation& ev, const NameEntry& entry, bool han, std::uint32_t name_ref) {
    const std::string_view name = entry.name;
    load_chars(ev, name);
    const detail::SimplifiedSource source{.names = ev.simplified, .name_ref = name_ref};
    const bool single = ev.terms.size() == 1;
    NameScore out{.han = han, .known = true};
    for (std::size_t k = 0; k < ev.terms.size(); ++k) {
        const std::int32_t s =
            detail::score_term_at(name, ev.chars, ev.lower, han, ev.terms[k], single, ev.query.pinyin, source);
        if (s > 0) {
            out.sum += s;
            out.any_matched = true;
        } else {
            out.unmatched |= k < kMaxCompletionTerms ? std::uint32_t{1} << k : 0xFFFFFFFFu;
        }
    }
    out.combined =
        ev.combined ? detail::score_term_at(name, ev.chars, ev.lower, han, *ev.combined, true, ev.query.pinyin, source)
                    : 0;
    char ext_buffer[128];
    out.common_document = is_common_document_ext(lower_ext_from(name, entry.extension_length, ext_buffer));
    return out;
}

struct TermsScore {
    std::int64_t total = 0;
    bool needs_folders = false;  // the score holds only if the folders above match the rest
};

std::optional<TermsScore> score_with_terms(const Evaluation& ev, const IndexNode& node, const NameScore& s) {
    std::int64_t f = s.sum;
    if (s.unmatched != 0) {
        if (s.combined <= 0) {
            const std::optional<std::int64_t> completed = completion_score(ev, node, s.sum, s.any_matched);
            return completed ? std::optional<TermsScore>(TermsScore{.total = *completed, .needs_folders = true})
                             : std::nullopt;
        }
        f = s.combined;
    } else {
        f = std::max<std::int64_t>(s.sum, s.combined);
    }
    const std::int64_t total = f + (ev.query.chinese_first && s.han ? kHanFirstBonus : 0);
    if (total <= 0) {
        return std::nullopt;
    }
    return TermsScore{.total = total, .needs_folders = false};
}

std::int64_t score_without_terms(const Evaluation& ev, bool han, std::uint32_t mtime) {
    const std::int64_t base = ev.query.chinese_first && han ? (std::int64_t{1} << 32) : 0;
    const bool ascending = ev.query.sort_mode != 0 && !ev.query.descending;
    return base + (ascending ? static_cast<std::uint32_t>(~mtime) : mtime);
}

// Fills hits in sorted order, skipping excluded paths, until the limit.
class Emitter {
public:
    Emitter(const SearchIndex& index, const SearchQuery& query, const PreparedFilters& prepared, std::size_t count)
        : index_(index), query_(query), prepared_(prepared) {
        hits_.reserve(std::min(count, kInitialHitCapacity));
        // An entry without '\\' or ':' excludes a path one of whose names after the first it
        // equals (`path_is_excluded`); the others are tested on the whole path.
        for (const std::string& entry : prepared_.exclusions) {
            std::string_view trimmed = entry;
            while (trimmed.ends_with('\\')) {
                trimmed.remove_suffix(1);
            }
            if (trimmed.empty()) {
                continue;
            }
            (trimmed.find_first_of("\\:") == std::string_view::npos ? folder_names_ : whole_paths_).push_back(trimmed);
        }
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
        if (folder_names_.empty() && whole_paths_.empty()) {
            return false;
        }
        lowered_.assign(path);
        std::transform(lowered_.begin(), lowered_.end(), lowered_.begin(),
                       [](char ch) { return core::ascii_lower(ch); });
        if (std::any_of(whole_paths_.begin(), whole_paths_.end(),
                        [this](std::string_view entry) { return path_is_excluded(lowered_, {}, entry); })) {
            return true;
        }
        const std::string_view lower = lowered_;
        for (std::size_t at = lower.find('\\'); at != std::string_view::npos;) {
            const std::size_t end = lower.find('\\', at + 1);
            const std::string_view name = lower.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
            if (std::find(folder_names_.begin(), folder_names_.end(), name) != folder_names_.end()) {
                return true;
            }
            at = end;
        }
        return false;
    }

    const SearchIndex& index_;
    const SearchQuery& query_;
    const PreparedFilters& prepared_;
    std::vector<SearchHit> hits_;
    std::string lowered_;
    std::vector<std::string_view> folder_names_;  // into `prepared_.exclusions`
    std::vector<std::string_view> whole_paths_;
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

// The hit order of every sort mode but the name: `less` as the rules state it, and the call
// operator the total order that ends on the node id.
struct CandidateOrder {
    const SearchIndex* index = nullptr;
    std::uint8_t mode = 0;
    bool descending = false;
    bool han_first = false;

    [[nodiscard, gnu::always_inline]] bool less(const SearchCandidate& a, const SearchCandidate& b) const {
        switch (mode) {
            case 2: {
                const std::uint64_t sa = stored_size(index->size_bits(static_cast<std::uint32_t>(a.node)));
                const std::uint64_t sb = stored_size(index->size_bits(static_cast<std::uint32_t>(b.node)));
                return descending ? sb < sa : sa < sb;
            }
            case 3:
                if (han_first && a.han != b.han) {
                    return a.han;
                }
                return descending ? b.mtime < a.mtime : a.mtime < b.mtime;
            default:
                return a.score != b.score ? a.score > b.score : a.mtime > b.mtime;
        }
    }
    // A lower score alone puts a candidate after another.
    [[nodiscard]] bool score_first() const { return mode != 2 && mode != 3; }
    [[nodiscard, gnu::always_inline]] bool operator()(const SearchCandidate& a, const SearchCandidate& b) const {
        if (less(a, b)) {
            return true;
        }
        if (less(b, a)) {
            return false;
        }
        return a.node < b.node;
    }
};

CandidateOrder order_of(const Evaluation& ev) {
    return {.index = &ev.index,
            .mode = ev.query.sort_mode,
            .descending = ev.query.descending,
            .han_first = ev.query.chinese_first};
}

// The candidates of the node pass: all of them, or with a bound only the first `bound` in the
// hit order (a heap whose top is the last of those), counting the ones let go.
class CandidateList {
public:
    CandidateList() = default;
    CandidateList(CandidateOrder order, std::size_t bound) : order_(order), bound_(bound) {}

    [[gnu::always_inline]] void add(const SearchCandidate& c) {
        if (!order_) {
            items_.push_back(c);
        } else if (items_.size() < bound_) {
            items_.push_back(c);
            std::push_heap(items_.begin(), items_.end(), *order_);
        } else {
            ++dropped_;
            if ((*order_)(c, items_.front())) {
                std::pop_heap(items_.begin(), items_.end(), *order_);
                items_.back() = c;
                std::push_heap(items_.begin(), items_.end(), *order_);
            }
        }
    }
    // False, counted as let go, when `c` would not be kept.
    [[gnu::always_inline]] bool would_keep(const SearchCandidate& c) {
        if (!order_ || items_.size() < bound_ || (*order_)(c, items_.front())) {
            return true;
        }
        ++dropped_;
        return false;
    }
    // True, counted as let go, when the list is full and a candidate of `score` would come after
    // all it keeps whatever its time: what `add` and `would_keep` decide, known before the time.
    [[gnu::always_inline]] bool drops_score(std::int64_t score) {
        if (order_ && order_->score_first() && items_.size() >= bound_ && score < items_.front().score) {
            ++dropped_;
            return true;
        }
        return false;
    }
    [[nodiscard]] bool dropped_any() const { return dropped_ > 0; }
    [[nodiscard]] std::vector<SearchCandidate> take() && { return std::move(items_); }

private:
    std::optional<CandidateOrder> order_;
    std::size_t bound_ = 0;
    std::size_t dropped_ = 0;
    std::vector<SearchCandidate> items_;
};

// The filters and the score of one node, added to `list` when it is a candidate. `memo`, when
// given, holds the score of the node's name for the nodes that share it. `key` is the node's name
// in the name sets; kNoKey (a reference that is no entry's start, in a damaged index) is never a
// candidate. A name not yet classified is classified only when the list would keep the node.
// Inlined: the node pass calls it for up to every node of the index.
[[gnu::always_inline]] inline void evaluate_node(Evaluation& ev,
                                                 std::uint32_t id,
                                                 const IndexNode& node,
                                                 const std::uint32_t& stored_mtime,
                                                 std::size_t key,
                                                 NameScore* memo,
                                                 CandidateList& list) {
    if ((node.flags & kNodeRoot) != 0 || key == kNoKey) {
        return;
    }
    const bool has_terms = !ev.terms.empty();
    if (has_terms && !ev.full.test(key)) {
        const std::size_t n = ev.terms.size();
        if (n < 2 || n > kMaxCompletionTerms || !detail::has_parent_in(ev.index, node.parent) ||
            !ev.partial.test(key)) {
            return;
        }
    }
    const bool folder = (node.flags & kNodeFolder) != 0;
    const bool classified = ev.classified.test(key);
    if (classified ? !(folder ? ev.folder_ok : ev.file_ok).test(key) : ev.unclassified_fail) {
        return;
    }
    // Without a time filter the time is read only for a node the score does not already drop:
    // with terms most nodes are dropped so, and their times need not be fetched.
    if ((ev.filter.cutoff_s != 0 && stored_mtime < ev.filter.cutoff_s) ||
        (ev.filter.min_size && (folder || stored_size(ev.index.size_bits(id)) < *ev.filter.min_size))) {
        return;
    }
    const bool han = (node.flags & kNodeHan) != 0;
    std::int64_t score = 0;
    bool needs_folders = false;
    std::uint32_t unmatched = 0;
    if (has_terms) {
        NameScore fresh;
        NameScore& name = (memo != nullptr && (!memo->known || memo->han == han)) ? *memo : fresh;
        if (!name.known) {
            // Only UTF-8 names enter the name sets, so the text needs no second check.
            const detail::RawNameEntry raw = detail::decode_name_entry(ev.index, node.name_ref);
            name = score_name(ev,
                              NameEntry{.name = raw.bytes,
                                        .extension_length = static_cast<std::uint8_t>(raw.meta & 0x7F),
                                        .han = (raw.meta & 0x80) != 0},
                              han, node.name_ref);
        }
        const std::optional<TermsScore> scored = score_with_terms(ev, node, name);
        if (!scored) {
            return;
        }
        score = scored->total + (!folder && name.common_document ? kCommonDocumentBonus : 0);
        needs_folders = scored->needs_folders;
        unmatched = name.unmatched;
        if (list.drops_score(score)) {
            return;
        }
    } else {
        score = score_without_terms(ev, han, stored_mtime);
    }
    const std::uint32_t mtime = stored_mtime;
    const SearchCandidate c{.score = score, .node = id, .mtime = mtime, .han = han};
    // The costly tests (the folders above, the name's filters) only for a node the list would keep.
    if ((needs_folders || !classified) && !list.would_keep(c)) {
        return;
    }
    if ((needs_folders && !folders_complete(ev, node, unmatched)) ||
        (!classified && !detail::name_passes_filters(ev, key, node.name_ref, folder))) {
        return;
    }
    list.add(c);
}

std::vector<SearchHit> order_and_emit(const Evaluation& ev, std::vector<SearchCandidate> candidates) {
    Emitter out(ev.index, ev.query, ev.prepared, candidates.size());
    if (ev.query.sort_mode == 1) {
        emit_by_name(ev.index, ev.query.descending, candidates, out);
    } else {
        const CandidateOrder order = order_of(ev);
        emit_sorted(
            candidates, [&order](const SearchCandidate& a, const SearchCandidate& b) { return order.less(a, b); },
            [](const SearchCandidate& c) -> const SearchCandidate& { return c; }, out);
    }
    return std::move(out).take();
}

// True when the matched names have few enough nodes that visiting them beats a full pass.
bool few_matched_nodes(const Evaluation& ev) {
    const detail::NodeNames& names = ev.tables->nodes;
    const std::size_t most = ev.index.node_count / 8;
    std::size_t count = ev.matched_names.size();  // a first use each, nearly always
    std::size_t extra = 0;
    for (const std::uint32_t number : ev.matched_names) {
        while (extra < names.extra_names.size() && names.extra_names[extra] < number) {
            ++extra;
        }
        if (extra < names.extra_names.size() && names.extra_names[extra] == number) {
            count += names.extra_starts[extra + 1] - names.extra_starts[extra];
        }
        if (count > most) {
            return false;
        }
    }
    return true;
}

// The nodes of the matched names, name by name: each name is scored once, and as names are in
// storage order their bytes and first nodes come in ascending places. The nodes are listed first,
// so that each can be asked for a fixed number of visits ahead of its turn.
void visit_matched_names(Evaluation& ev, CandidateList& candidates) {
    const std::size_t count = ev.matched_names.size();
    struct Visit {
        std::uint32_t id;
        std::uint32_t name;  // place in `matched_names`
    };
    std::vector<Visit> visits;
    visits.reserve(count + count / 2);
    detail::NameNodesWalk walk(ev.tables->nodes);
    for (std::size_t k = 0; k < count; ++k) {
        walk.for_each_node(ev.matched_names[k], [&visits, k](std::uint32_t id) {
            visits.push_back({id, static_cast<std::uint32_t>(k)});
        });
    }
    constexpr std::size_t kNodesAhead = 24;
    constexpr std::size_t kNamesAhead = 16;
    NameScore score;
    std::size_t name = count;  // the place of the name `score` belongs to
    for (std::size_t i = 0; i < visits.size(); ++i) {
        if (i + kNodesAhead < visits.size()) {
            const std::uint32_t ahead = visits[i + kNodesAhead].id;
            __builtin_prefetch(&ev.index.node(ahead));
            // Even a full list mostly needs the time: equal scores are ordered by it.
            __builtin_prefetch(&ev.index.mtime_chunks[ahead >> 16][ahead & 0xFFFF]);
        }
        const Visit v = visits[i];
        if (v.name != name) {
            name = v.name;
            score = NameScore{};
            if (name + kNamesAhead < count) {
                const std::uint32_t ref = ev.matched_refs[name + kNamesAhead];
                __builtin_prefetch(ev.index.name_chunks[name_ref_chunk(ref)].data() + name_ref_offset(ref));
            }
        }
        evaluate_node(ev, v.id, ev.index.node(v.id), ev.index.mtime_chunks[v.id >> 16][v.id & 0xFFFF],
                      ev.matched_names[name],
                      ev.terms.empty() ? nullptr : &score, candidates);
    }
}

// A listing without terms or extensions: every node is tested by its time and size first, and
// only those the list would keep ask for their name, its number and its filters.
void list_without_terms(Evaluation& ev, CandidateList& candidates) {
    for (std::size_t j = 0; j < ev.index.node_chunks.size(); ++j) {
        const std::vector<IndexNode>& nodes = ev.index.node_chunks[j];
        const std::vector<std::uint32_t>& times = ev.index.mtime_chunks[j];
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            const IndexNode& node = nodes[k];
            const std::uint32_t mtime = times[k];
            const auto id = static_cast<std::uint32_t>((j << 16) | k);
            const bool folder = (node.flags & kNodeFolder) != 0;
            if ((node.flags & kNodeRoot) != 0 || mtime < ev.filter.cutoff_s ||
                (ev.filter.min_size && (folder || stored_size(ev.index.size_bits(id)) < *ev.filter.min_size))) {
                continue;
            }
            const bool han = (node.flags & kNodeHan) != 0;
            const SearchCandidate c{
                .score = score_without_terms(ev, han, mtime), .node = id, .mtime = mtime, .han = han};
            if (!candidates.would_keep(c)) {
                continue;
            }
            std::size_t key = detail::ref_bit(node.name_ref);
            if (ev.tables != nullptr) {
                const std::uint32_t number = ev.tables->nodes.name_of(id);
                key = number == detail::NodeNames::kNoName ? kNoKey : number;
            }
            if (key != kNoKey && detail::name_passes_filters(ev, key, node.name_ref, folder)) {
                candidates.add(c);
            }
        }
    }
}

void node_pass(Evaluation& ev, CandidateList& candidates) {
    // Every other node fails the name sets, so visiting only these gives the same list: the
    // candidates are kept in a total order, so the order of the visits does not matter.
    if (ev.tables != nullptr && ev.visit_matched && few_matched_nodes(ev)) {
        visit_matched_names(ev, candidates);
        return;
    }
    if (ev.terms.empty() && !ev.unclassified_fail) {
        list_without_terms(ev, candidates);
        return;
    }
    // Chunk by chunk, so the loop reads the node and time arrays straight.
    std::optional<detail::NodeNameWalk> walk;
    if (ev.tables != nullptr) {
        walk.emplace(ev.tables->nodes);
    }
    for (std::size_t j = 0; j < ev.index.node_chunks.size(); ++j) {
        const std::vector<IndexNode>& nodes = ev.index.node_chunks[j];
        const std::vector<std::uint32_t>& times = ev.index.mtime_chunks[j];
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            const auto id = static_cast<std::uint32_t>((j << 16) | k);
            std::size_t key = kNoKey;
            if (walk) {
                const std::uint32_t number = walk->next(id);
                key = number == detail::NodeNames::kNoName ? kNoKey : number;
            } else {
                key = detail::ref_bit(nodes[k].name_ref);
            }
            evaluate_node(ev, id, nodes[k], times[k], key, nullptr, candidates);
        }
    }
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
                  .exts = {},
                  .prepared = prepare_filters(settings),
                  .filter = {},
                  .folders_possible = false,
                  .terms = {},
                  .combined = std::nullopt,
                  .match_terms = {},
                  .match_combined = {},
                  .tables = plain == NamePass::Plain ? nullptr : detail::search_tables(index),
                  .simplified = nullptr,
                  .full = {},
                  .partial = {},
                  .classified = {},
                  .file_ok = {},
                  .folder_ok = {},
                  .unclassified_fail = false,
                  .memo = {},
                  .chars = {},
                  .lower = {},
                  .matched_names = {},
                  .matched_refs = {},
                  .visit_matched = false,
                  .term_names = {},
                  .split_scan = plain == NamePass::Fast};
    ev.exts = ExtensionSet(ev.parsed.exts);
    ev.filter = NodeFilter{.cutoff_s = time_cutoff(query.time_filter, now_s),
                           .min_size = size_threshold(query.size_filter),
                           .type_filter = query.type_filter,
                           .exts = &ev.exts,
                           .prepared = &ev.prepared};
    ev.folders_possible = ev.exts.empty() && type_filter_accepts(ev.filter.type_filter, true, {});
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
    // Only Han terms read simplified names.
    if (ev.tables != nullptr &&
        std::any_of(ev.terms.begin(), ev.terms.end(), [](const CompiledTerm& t) { return t.has_han; })) {
        ev.simplified = &ev.tables->simplified;
    }
    const std::size_t bits =
        ev.tables != nullptr ? ev.tables->names.count : index.name_chunks.size() * detail::kBitsPerChunk;
    ev.classified = BitSet(bits);
    ev.file_ok = BitSet(bits);
    ev.folder_ok = BitSet(bits);
    if (ev.tables == nullptr && !ev.terms.empty()) {
        ev.full = BitSet(bits);
        if (ev.terms.size() >= 2) {
            ev.partial = BitSet(bits);
        }
    }
    detail::name_pass(ev);
    // With a limit only the head of the order can be listed; keep a little more than the limit
    // for hits on excluded paths, and go through all candidates when even that is not enough.
    const std::uint64_t limit = query.limit;
    if (limit != 0 && query.sort_mode != 1 && limit < std::numeric_limits<std::uint32_t>::max()) {
        CandidateList best(order_of(ev), static_cast<std::size_t>(limit) + kExcludedSlack);
        node_pass(ev, best);
        const bool complete = !best.dropped_any();
        std::vector<SearchHit> hits = order_and_emit(ev, std::move(best).take());
        if (complete || hits.size() >= limit) {
            return hits;
        }
    }
    CandidateList all;
    node_pass(ev, all);
    return order_and_emit(ev, std::move(all).take());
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

std::vector<SearchHit> search_files_one_thread_for_testing(const SearchIndex& index,
                                                          const FilterSettings& settings,
                                                          const SearchQuery& query,
                                                          std::uint32_t now_s) {
    return evaluate(index, settings, query, now_s, NamePass::OneThread);
}

std::vector<SearchHit> search_files_for_testing(const SearchState& state,
                                                const SearchQuery& query,
                                                const std::function<void()>& after_snapshot) {
    const std::shared_ptr<const SearchIndex> index = state.index();
    if (index->node_count == 0) {
        return {};
    }
    const FilterSettings settings = filter_settings_of(state.search_settings());
    if (after_snapshot) {
        after_snapshot();
    }
    return search_files(*index, settings, query, current_time_s());
}

std::vector<SearchHit> search_files(const SearchState& state, const SearchQuery& query) {
    return search_files_for_testing(state, query, {});
}

}  // namespace kx::search
