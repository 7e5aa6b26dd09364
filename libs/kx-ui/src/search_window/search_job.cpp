#include "kx/ui/search_window/search_job.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "kx/search/content_search.h"
#include "kx/search/query.h"
#include "kx/search/search_state.h"
#include "kx/search/unicode.h"
#include "kx/ui/search_window/search_state.h"

namespace kx::ui::search_window {
namespace {

std::string_view flag(bool on) {
    return on ? "true" : "false";
}

bool superseded(const SearchJob& job) {
    return job.shared_generation->load(std::memory_order_acquire) != job.generation;
}

void append_launch(std::vector<SearchResultItem>& out,
                   std::vector<search::LaunchEntry> entries,
                   std::size_t at_most = std::numeric_limits<std::size_t>::max()) {
    const std::size_t count = std::min(at_most, entries.size());
    for (std::size_t k = 0; k < count; ++k) {
        out.emplace_back(std::move(entries[k]));
    }
}

void append_files(std::vector<SearchResultItem>& out, std::vector<search::SearchHit> hits) {
    out.reserve(out.size() + hits.size());
    for (search::SearchHit& hit : hits) {
        out.emplace_back(std::move(hit));
    }
}

std::span<const search::LaunchEntry> entries_of(const LaunchCatalogue& catalogue) {
    return catalogue ? std::span<const search::LaunchEntry>(*catalogue) : std::span<const search::LaunchEntry>{};
}

std::vector<SearchResultItem> content_results(const SearchJob& job) {
    std::vector<SearchResultItem> out;
    if (search::trim_unicode_space(job.text).empty()) {
        return out;
    }
    ContentSearchCall call;
    call.text = job.text;
    call.regex = job.regex;
    call.hit_limit = kContentHitLimit;
    call.token = job.shared_generation.get();
    call.generation = job.generation;
    call.progress = [&job](std::vector<search::SearchHit> hits) { publish_partial_results(job, std::move(hits)); };
    std::vector<search::SearchHit> hits = job.link->search_content(call);
    // A search that lost to a newer query hands over nothing, whatever it found before.
    if (superseded(job)) {
        return out;
    }
    append_files(out, std::move(hits));
    return out;
}

// Nullopt when a newer query took over at one of the checks between the steps.
std::optional<std::vector<SearchResultItem>> results_of(const SearchJob& job) {
    if (superseded(job)) {
        return std::nullopt;
    }
    const std::vector<search::CompiledTerm> terms = compile_terms(job.text);
    const bool pinyin = job.query.pinyin;
    std::vector<SearchResultItem> out;
    switch (job.tab) {
        case SearchTab::Files:
            append_files(out, job.link->search_files(job.query));
            break;
        case SearchTab::Content:
            out = content_results(job);
            break;
        case SearchTab::Apps:
            if (superseded(job)) {
                return std::nullopt;
            }
            append_launch(out, search::search_launch_entries(entries_of(job.catalogue), terms, pinyin, kAppsTabLimit));
            break;
        case SearchTab::Windows:
            if (superseded(job)) {
                return std::nullopt;
            }
            append_launch(out, job.link->search_open_windows(terms, pinyin));
            break;
        case SearchTab::All:
        default:
            if (!terms.empty()) {
                if (superseded(job)) {
                    return std::nullopt;
                }
                append_launch(out, job.link->search_open_windows(terms, pinyin), kAllTabWindows);
                if (superseded(job)) {
                    return std::nullopt;
                }
                append_launch(
                    out, search::search_launch_entries(entries_of(job.catalogue), terms, pinyin, kAllTabLaunchEntries));
            }
            if (superseded(job)) {
                return std::nullopt;
            }
            append_files(out, job.link->search_files(job.query));
            break;
    }
    if (superseded(job)) {
        return std::nullopt;
    }
    return out;
}

void hand_over(const SearchJob& job, SearchResultBatch batch) {
    job.result_slot->store(std::move(batch));
    static_cast<void>(job.link->post_results(job.hwnd));
}

}  // namespace

bool ResultSlot::store(SearchResultBatch batch) {
    const std::scoped_lock hold(lock_);
    if (batch_ && batch_->generation > batch.generation) {
        return false;
    }
    batch_ = std::move(batch);
    return true;
}

std::optional<SearchResultBatch> ResultSlot::take() {
    const std::scoped_lock hold(lock_);
    return std::exchange(batch_, std::nullopt);
}

std::vector<search::SearchHit> EngineSearchLink::search_files(const search::SearchQuery& query) {
    return search::search_files(state_, query);
}

std::vector<search::LaunchEntry> EngineSearchLink::search_open_windows(std::span<const search::CompiledTerm> terms,
                                                                       bool pinyin) {
    return search::search_open_windows(terms, pinyin);
}

std::vector<search::SearchHit> EngineSearchLink::search_content(const ContentSearchCall& call) {
    std::optional<search::GenerationToken> token;
    if (call.token != nullptr) {
        token = search::GenerationToken{.counter = call.token, .value = call.generation};
    }
    return search::search_content(state_, call.text, call.regex, call.hit_limit, token, call.progress);
}

LaunchCatalogue make_launch_catalogue(const config::SearchCfg& settings) {
    search::LaunchCatalogue built = search::build_launch_catalogue(settings);
    return std::make_shared<const std::vector<search::LaunchEntry>>(std::move(built.entries));
}

SearchWindowState make_search_window_state(const config::AppConfig& config, std::shared_ptr<SearchJobLink> link) {
    SearchWindowState state;
    state.config = config;
    const config::SearchCfg& settings = config.search;
    state.result_limit = static_cast<std::uint64_t>(std::max(0, settings.result_limit));
    state.chinese_first = settings.pinyin;
    state.catalogue = make_launch_catalogue(settings);
    state.link = std::move(link);
    return state;
}

std::string query_signature(const SearchWindowState& state, std::string_view text) {
    std::string out(search::trim_unicode_space(text));
    for (const unsigned value : {static_cast<unsigned>(state.tab), unsigned{state.type_filter},
                                 unsigned{state.time_filter}, unsigned{state.size_filter}, unsigned{state.sort_mode}}) {
        out.append("|").append(std::to_string(value));
    }
    for (const bool value : {state.descending, state.regex, state.chinese_first}) {
        out.append("|").append(flag(value));
    }
    return out;
}

SearchJob prepare_search(SearchWindowState& state, std::string text) {
    state.search_generation += 1;
    state.shared_generation->store(state.search_generation, std::memory_order_release);

    std::string signature = query_signature(state, text);
    state.same_query = signature == state.query_signature;
    state.query_signature = std::move(signature);

    SearchJob job;
    job.query.text = text;
    job.query.limit = state.result_limit;
    job.query.descending = state.descending;
    job.query.chinese_first = state.chinese_first;
    job.query.pinyin = state.config.search.pinyin;
    job.query.time_filter = state.time_filter;
    job.query.size_filter = state.size_filter;
    job.query.type_filter = state.type_filter;
    // Typed text ranks by relevance even when the list is sorted by time.
    job.query.sort_mode =
        state.sort_mode == 3 && !search::trim_unicode_space(text).empty() ? std::uint8_t{0} : state.sort_mode;
    job.text = std::move(text);
    job.catalogue = state.catalogue;
    job.result_slot = state.result_slot;
    job.shared_generation = state.shared_generation;
    job.generation = state.search_generation;
    job.hwnd = state.hwnd;
    job.regex = state.regex;
    job.tab = state.tab;
    job.link = state.link;
    state.searching = true;
    return job;
}

void start_search(SearchWindowState& state, std::string text) {
    auto job = std::make_shared<SearchJob>(prepare_search(state, std::move(text)));
    if (!state.search_worker || !state.search_worker->post([job] { search_job(*job); })) {
        search_job(*job);
    }
}

void search_job(const SearchJob& job) {
    std::vector<SearchResultItem> results;
    try {
        // A superseded job hands over an empty final batch, as a superseded content search does.
        results = results_of(job).value_or(std::vector<SearchResultItem>{});
    } catch (const std::exception&) {
        // An engine failure lists nothing; the window must still leave "searching".
        results.clear();
    }
    hand_over(job, SearchResultBatch{.results = std::move(results), .generation = job.generation, .partial = false});
}

void publish_partial_results(const SearchJob& job, std::vector<search::SearchHit> hits) {
    std::vector<SearchResultItem> results;
    append_files(results, std::move(hits));
    hand_over(job, SearchResultBatch{.results = std::move(results), .generation = job.generation, .partial = true});
}

std::vector<std::string_view> launcher_terms(std::string_view text) {
    std::vector<std::string_view> terms;
    std::size_t start = 0;
    std::size_t pos = 0;
    const auto flush = [&](std::size_t end) {
        if (end > start) {
            terms.push_back(text.substr(start, end - start));
        }
    };
    // The scan ends with the last term kept: a pasted paragraph costs what a long query does.
    while (pos < text.size() && terms.size() < search::kMaxQueryTerms) {
        const search::DecodedChar c = search::decode_utf8_at(text, pos);
        if (c.valid && search::is_unicode_space(c.cp)) {
            flush(pos);
            start = pos + c.len;
        }
        pos += c.len;
    }
    if (terms.size() < search::kMaxQueryTerms) {
        flush(text.size());
    }
    return terms;
}

std::vector<search::CompiledTerm> compile_terms(std::string_view text) {
    std::vector<search::CompiledTerm> terms;
    for (const std::string_view term : launcher_terms(text)) {
        terms.push_back(search::CompiledTerm::create(term));
    }
    return terms;
}

}  // namespace kx::ui::search_window
