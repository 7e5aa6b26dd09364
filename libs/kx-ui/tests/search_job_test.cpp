/*
 * Search jobs run against a small fixture index, and the queries they send and the result batches
 * they leave are compared with what the engine gives directly. Preparing a search records its
 * signature in the window state and raises a generation shared with running jobs; the job then
 * runs on the calling thread or on the window's worker, puts batches in the result slot and posts
 * a notice. A scripted link stands between job and engine to record calls, slow them down or
 * supply results. The generation ties it together, since a job whose number is no longer current
 * must end with an empty final batch. Term splitting, the slot's replacement rule and the starting
 * catalogue are tested alongside.
 */
#include "kx/ui/search_window/search_job.h"
#include "kx/ui/search_window/search_state.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx/search/query.h"
#include "kx/search/search_state.h"
#include "kx/testing/scoped_env.h"
#include "search_job_test_support.h"

namespace kx::ui::search_window {
namespace {

using namespace std::chrono_literals;
using search::LaunchEntry;
using search::LaunchKind;
using search::SearchHit;

// The fixture's windows carry process id 2, so none of them belongs to the searching process.
constexpr std::uint32_t kOwnPid = 1;

// The engine over a fixture index, with a scripted window list, scripted delays of the file
// search (by query text) and a scripted content search. Every post is counted; with `capture`
// set, a post also takes the waiting batch out of the slot, as the window's handler does.
class ScriptedLink : public EngineSearchLink {
public:
    explicit ScriptedLink(search::SearchState& state) : EngineSearchLink(state) {}

    std::vector<SearchHit> search_files(const search::SearchQuery& query) override {
        {
            // The lock covers the recording alone. The scripted delay below runs without it, so a
            // test can see that a slow search has begun while it is still sleeping.
            const std::scoped_lock hold(lock_);
            queries.push_back(query);
        }
        // The key is the query's text exactly as passed, blanks included. A text without an entry
        // is not delayed.
        if (const auto it = delays.find(query.text); it != delays.end()) {
            std::this_thread::sleep_for(it->second);
        }
        return EngineSearchLink::search_files(query);
    }
    std::vector<LaunchEntry> search_open_windows(std::span<const search::CompiledTerm> terms, bool pinyin) override {
        // This runs in the middle of a job, before the window list is searched, which gives a test
        // a fixed point at which to supersede it.
        if (on_windows) {
            on_windows();
        }
        return search::search_open_windows(windows, kOwnPid, terms, pinyin);
    }
    std::vector<SearchHit> search_content(const ContentSearchCall& call) override {
        {
            const std::scoped_lock hold(lock_);
            content_calls.push_back(call);
        }
        // The callback must run outside the lock: its progress calls lead to post_results on the
        // same thread, which takes this mutex again and would deadlock.
        return content ? content(call) : std::vector<SearchHit>{};
    }
    bool post_results(std::uint64_t) override {
        const std::scoped_lock hold(lock_);
        // Counting and taking happen under one lock, so a waiter that sees the count also sees the
        // batch. Taking at each post matters because a later batch of the same generation would
        // otherwise replace one still waiting.
        ++posts_;
        if (capture) {
            if (std::optional<SearchResultBatch> batch = capture->take()) {
                taken.push_back(std::move(*batch));
            }
        }
        posted_.notify_all();
        return true;
    }
    // The count is the total since the link was created, not the number of new posts, so a test
    // with several searches has to add them up. The result is false after ten seconds.
    bool wait_posts(int count) {
        std::unique_lock hold(lock_);
        return posted_.wait_for(hold, 10s, [&] { return posts_ >= count; });
    }
    std::vector<SearchResultBatch> taken_batches() {
        const std::scoped_lock hold(lock_);
        return taken;
    }
    std::vector<search::SearchQuery> recorded_queries() {
        const std::scoped_lock hold(lock_);
        return queries;
    }

    std::vector<search::WindowFacts> windows;
    std::map<std::string, std::chrono::milliseconds> delays;
    std::function<std::vector<SearchHit>(const ContentSearchCall&)> content;
    // While this is null, batches stay in the slot, which is what SearchJobTest::run needs.
    std::shared_ptr<ResultSlot> capture;
    std::vector<ContentSearchCall> content_calls;
    std::function<void()> on_windows;

private:
    // Guards the post count, the recorded queries and the taken batches, which the worker writes
    // and the test thread reads through the copying getters.
    std::mutex lock_;
    std::condition_variable posted_;
    int posts_ = 0;
    std::vector<search::SearchQuery> queries;
    std::vector<SearchResultBatch> taken;
};

std::vector<std::string> fixture_names() {
    std::vector<std::string> names;
    for (int k = 0; k < 20; ++k) {
        names.push_back("report_" + std::to_string(k) + ".txt");
    }
    // The one name without "report", so a search for "budget" has a single hit.
    names.push_back("budget.xlsx");
    return names;
}

// 120 programs whose titles hold "report", so every tab's limit is reached.
LaunchCatalogue report_catalogue() {
    std::vector<LaunchEntry> entries;
    for (int k = 0; k < 120; ++k) {
        entries.push_back(LaunchEntry{.title = "Report app " + std::to_string(k), .target = "r.exe"});
    }
    return std::make_shared<const std::vector<LaunchEntry>>(std::move(entries));
}

class SearchJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        search_state.set_search_settings(config::SearchCfg::make_default());
        const std::vector<std::string> names = fixture_names();
        testing::publish_fixture_index(search_state, names);
        link = std::make_shared<ScriptedLink>(search_state);
        // Eight windows are more than the six that the All tab lists, so that limit shows, while
        // the Windows tab still lists them all.
        for (std::uint32_t k = 0; k < 8; ++k) {
            link->windows.push_back(search::WindowFacts{
                .handle = 100 + k, .pid = 2, .visible = true, .title = "report window " + std::to_string(k)});
        }
        state.link = link;
        state.hwnd = 77;
        state.catalogue = report_catalogue();
    }

    // One job run to its end on this thread; the batch it left in the slot.
    SearchResultBatch run(std::string text) {
        // The job runs on this thread, so its final batch is waiting when the call returns. This
        // works only while the link's capture is unset, since otherwise the post would already
        // have emptied the slot.
        search_job(prepare_search(state, std::move(text)));
        std::optional<SearchResultBatch> batch = state.result_slot->take();
        EXPECT_TRUE(batch.has_value());
        // A missing batch has been reported just above; returning an empty one lets the caller
        // finish its comparisons.
        return batch.value_or(SearchResultBatch{});
    }

    // Asks the engine directly, without a job, to give the order and the cut that a job's file
    // hits must match. A limit of 0 means no cut. The default sort mode is 0 because that is what
    // a job sends when mode 3 is set and there are terms.
    std::vector<std::string> engine_paths(std::string text, std::uint64_t limit, std::uint8_t sort_mode = 0) {
        search::SearchQuery query;
        query.sort_mode = sort_mode;
        query.text = std::move(text);
        query.limit = limit;
        query.pinyin = true;
        query.descending = true;
        query.chinese_first = true;
        std::vector<std::string> paths;
        for (const SearchHit& hit : search::search_files(search_state, query)) {
            paths.push_back(hit.path);
        }
        return paths;
    }

    // Declared first so that it is destroyed last: the link works on this index by reference.
    search::SearchState search_state;
    std::shared_ptr<ScriptedLink> link;
    SearchWindowState state;
};

// "W" an open window, "A" a catalogue entry, "F" a file hit; the file paths in order.
struct Listing {
    // One letter per result in list order, so a window, a program and two files read "WAFF".
    std::string kinds;
    std::vector<std::string> files;
};

Listing listing_of(const SearchResultBatch& batch) {
    Listing out;
    for (const SearchResultItem& item : batch.results) {
        if (const auto* hit = std::get_if<SearchHit>(&item)) {
            out.kinds += 'F';
            out.files.push_back(hit->path);
        } else {
            out.kinds += std::get<LaunchEntry>(item).kind == LaunchKind::Window ? 'W' : 'A';
        }
    }
    return out;
}

TEST_F(SearchJobTest, SignatureAndEngineSortFollowTheWindowsSettings) {
    struct Case {
        std::string text;
        std::uint8_t sort_mode;
        std::string signature;
        std::uint8_t engine_sort;
    };
    // Sort mode 3 reaches the engine only when the text has no terms; with "report" the engine
    // gets 0, while mode 2 passes unchanged. The signature keeps the chosen mode either way. It
    // also holds the trimmed text, whereas the job keeps the text as typed.
    const Case cases[] = {
        {"report", 3, "report|0|0|0|0|3|true|false|true", 0},
        {"  report\t", 3, "report|0|0|0|0|3|true|false|true", 0},
        {" \t\u3000 ", 3, "|0|0|0|0|3|true|false|true", 3},
        {"", 3, "|0|0|0|0|3|true|false|true", 3},
        {"report", 2, "report|0|0|0|0|2|true|false|true", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        state.sort_mode = c.sort_mode;
        const std::uint64_t before = state.search_generation;
        const SearchJob job = prepare_search(state, c.text);
        EXPECT_EQ(state.query_signature, c.signature);
        EXPECT_EQ(job.query.sort_mode, c.engine_sort);
        EXPECT_EQ(job.text, c.text);
        EXPECT_EQ(job.query.text, c.text);
        // Each preparation raises the generation by one, even for a repeated query, and publishes
        // it in the shared counter that running jobs compare against.
        EXPECT_EQ(job.generation, before + 1);
        EXPECT_EQ(state.shared_generation->load(), before + 1);
        EXPECT_TRUE(state.searching);
    }

    // The query carries the window's filters, limit and switches; pinyin comes from the settings.
    state.result_limit = 200;
    state.time_filter = 2;
    state.size_filter = 1;
    state.type_filter = 5;
    state.descending = false;
    state.chinese_first = false;
    state.config.search.pinyin = false;
    const SearchJob job = prepare_search(state, "x");
    // After the text come the tab, type, time, size and sort mode, then three switches. The sort
    // mode is 2 because the last row of the table left it there.
    EXPECT_EQ(state.query_signature, "x|0|5|2|1|2|false|false|false");
    EXPECT_EQ(job.query.limit, 200u);
    EXPECT_EQ(job.query.time_filter, 2);
    EXPECT_EQ(job.query.size_filter, 1);
    EXPECT_EQ(job.query.type_filter, 5);
    EXPECT_FALSE(job.query.descending);
    EXPECT_FALSE(job.query.chinese_first);
    EXPECT_FALSE(job.query.pinyin);
}

TEST_F(SearchJobTest, SameQueryIsTrueOnlyWhenNothingInTheSignatureChanged) {
    // Each call is compared with the signature the previous call stored, so the order of the
    // checks below is part of the test. The jobs are dropped unrun, as preparing alone updates the
    // state.
    const auto same_after = [&](std::string text) {
        static_cast<void>(prepare_search(state, std::move(text)));
        return state.same_query;
    };
    EXPECT_FALSE(same_after("report"));
    // The trailing blank is trimmed before the signature is built, so this counts as the same
    // query.
    EXPECT_TRUE(same_after("report "));
    state.result_limit = 100;  // not part of the signature
    EXPECT_TRUE(same_after("report"));
    state.tab = SearchTab::Files;
    EXPECT_FALSE(same_after("report"));
    // The changed tab made one query differ; its signature is now the stored one, so repeating it
    // is the same query again.
    EXPECT_TRUE(same_after("report"));
    state.regex = true;
    EXPECT_FALSE(same_after("report"));
}

TEST(CompileTerms, SplitsAtUnicodeWhiteSpaceAndDropsEmptyPieces) {
    struct Case {
        std::string text;
        std::vector<std::string> terms;
    };
    const Case cases[] = {
        {"report", {"report"}},
        {"a\u3000b\u00A0c\u205Fd\te  f", {"a", "b", "c", "d", "e", "f"}},
        {"\u3000 \t\u2028", {}},
        {"", {}},
        {" 报告\u2003pdf ", {"报告", "pdf"}},
        {"a\u200Bb", {"a\u200Bb"}},  // a zero-width space is not white space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> raw;
        for (const search::CompiledTerm& term : compile_terms(c.text)) {
            raw.push_back(term.raw);
        }
        EXPECT_EQ(raw, c.terms);
    }
}

// Fault: the launcher terms were unbounded: 32,000 pasted words cost about 2 s per job, and each
// keystroke started another. They stop where the query parser's terms stop.
TEST(CompileTerms, KeepTheQueryParsersTermCap) {
    std::string many;
    for (int k = 0; k < 32'000; ++k) {
        // Separators alternate between a plain and an ideographic space, so the cap has to hold
        // whichever of the two splits the words.
        many.append("w").append(std::to_string(k)).append(k % 2 == 0 ? " " : "\u3000");
    }
    // The terms are views into the text, so the string has to live as long as they are used.
    const std::vector<std::string_view> terms = launcher_terms(many);
    ASSERT_EQ(terms.size(), search::kMaxQueryTerms);
    // The expected last term, w31, is the 32nd word counting from w0; if the cap changes, this
    // stops the build instead of leaving that literal wrong.
    static_assert(search::kMaxQueryTerms == 32);
    EXPECT_EQ(terms.front(), "w0");
    EXPECT_EQ(terms.back(), "w31");
    EXPECT_EQ(compile_terms(many).size(), search::kMaxQueryTerms);
    // At the cap and one past it, on plain spaces: the same terms as the file query's.
    for (const std::size_t count : {search::kMaxQueryTerms, search::kMaxQueryTerms + 1}) {
        std::string text;
        for (std::size_t k = 0; k < count; ++k) {
            text.append(" t").append(std::to_string(k));
        }
        SCOPED_TRACE(count);
        const std::vector<std::string_view> launcher = launcher_terms(text);
        EXPECT_EQ(std::vector<std::string>(launcher.begin(), launcher.end()), search::parse_query(text).terms);
    }
}

// Fault: a job a newer keystroke had superseded still ran every search of its tab.
TEST_F(SearchJobTest, ASupersededJobStopsAtItsNextCheck) {
    link->capture = state.result_slot;
    SearchJob job = prepare_search(state, "report");
    // The job under way has generation 1, and this raises the shared counter to 2 while it is
    // searching windows. The new job is thrown away, since the higher number alone supersedes the
    // old one.
    link->on_windows = [this] { static_cast<void>(prepare_search(state, "budget")); };
    search_job(job);
    EXPECT_TRUE(link->recorded_queries().empty());  // the file search never ran
    const std::vector<SearchResultBatch> batches = link->taken_batches();
    // A superseded job still hands over a final batch under its own generation, but without the
    // windows found before it noticed.
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].generation, job.generation);
    EXPECT_FALSE(batches[0].partial);
    EXPECT_TRUE(batches[0].results.empty());
}

TEST_F(SearchJobTest, EachTabListsWhatItAsksFor) {
    // All with a term: 6 windows, 10 catalogue entries, then every file hit of the engine.
    const Listing all = listing_of(run("report"));
    // The fixture offers 8 windows and 120 programs, so the 6 and the 10 are the tab's own limits,
    // not a lack of matches.
    EXPECT_EQ(all.kinds, std::string(6, 'W') + std::string(10, 'A') + std::string(20, 'F'));
    EXPECT_EQ(all.files, engine_paths("report", 0));

    // The limit cuts only the file hits.
    state.result_limit = 5;
    const Listing limited = listing_of(run("report"));
    // With a limit of 5 the list is 6 + 10 + 5 = 21 rows: windows and programs do not use up any
    // of the limit.
    EXPECT_EQ(limited.kinds, std::string(6, 'W') + std::string(10, 'A') + std::string(5, 'F'));
    EXPECT_EQ(limited.files, engine_paths("report", 5));

    // No terms: file hits only (the whole index, newest first).
    state.result_limit = 0;
    const Listing empty = listing_of(run(" \u3000"));
    // Without terms the job passes sort mode 3 on to the engine, so the comparison has to ask for
    // mode 3 as well.
    const std::vector<std::string> by_time = engine_paths(" \u3000", 0, 3);
    EXPECT_GT(by_time.size(), 20u);
    EXPECT_EQ(empty.kinds, std::string(by_time.size(), 'F'));
    EXPECT_EQ(empty.files, by_time);

    // The single-kind tabs have wider limits than All: 100 of the 120 programs are listed here,
    // and all 8 windows below.
    state.tab = SearchTab::Apps;
    EXPECT_EQ(listing_of(run("report")).kinds, std::string(100, 'A'));
    state.tab = SearchTab::Windows;
    EXPECT_EQ(listing_of(run("report")).kinds, std::string(8, 'W'));
    state.tab = SearchTab::Files;
    const Listing files = listing_of(run("budget"));
    EXPECT_EQ(files.kinds, "F");
    EXPECT_EQ(files.files, engine_paths("budget", 0));
}

TEST(ResultSlot, AWaitingBatchOfANewerGenerationIsNeverReplaced) {
    struct Case {
        std::optional<std::uint64_t> waiting;
        std::uint64_t stored;
        bool kept_new;
    };
    // An equal generation does replace the waiting batch, which lets a job's final batch take the
    // place of its own partial one. With 4 waiting, 3 is refused and the store returns false.
    const Case cases[] = {{std::nullopt, 3, true}, {2, 3, true}, {3, 3, true}, {4, 3, false}};
    for (const Case& c : cases) {
        ResultSlot slot;
        if (c.waiting) {
            slot.store(SearchResultBatch{.generation = *c.waiting});
        }
        EXPECT_EQ(slot.store(SearchResultBatch{.generation = c.stored, .partial = true}), c.kept_new);
        const std::optional<SearchResultBatch> batch = slot.take();
        ASSERT_TRUE(batch.has_value());
        EXPECT_EQ(batch->generation, c.kept_new ? c.stored : *c.waiting);
        // Taking a batch empties the slot, so the same batch cannot be handled twice.
        EXPECT_FALSE(slot.take().has_value());
    }
}

// Typing fast must not start one search per key: the window's one worker finishes the job in
// hand and then runs only the newest query typed meanwhile.
TEST_F(SearchJobTest, QueriesTypedDuringASearchRunOnlyTheNewestNext) {
    link->capture = state.result_slot;
    state.tab = SearchTab::Files;
    // The delay keeps the worker busy with the first query while the other three arrive.
    link->delays["report"] = 300ms;
    start_search(state, "report");  // generation 1, slow
    const auto in_hand = [&] { return !link->recorded_queries().empty(); };
    // The later queries must not start until the worker has really begun the first; otherwise they
    // could replace "report" while it was still waiting, and a single search would run.
    for (int i = 0; i < 10'000 && !in_hand(); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(in_hand());
    for (const char* text : {"bud", "budg", "budget"}) {  // generations 2 to 4
        start_search(state, text);
    }
    // On the Files tab each job that runs posts once, so two posts mean that "report" and "budget"
    // have finished. "bud" and "budg" were replaced while waiting and never post.
    ASSERT_TRUE(link->wait_posts(2));
    std::vector<std::string> searched;
    for (const search::SearchQuery& q : link->recorded_queries()) {
        searched.push_back(q.text);
    }
    EXPECT_EQ(searched, (std::vector<std::string>{"report", "budget"}));
    const std::vector<SearchResultBatch> batches = link->taken_batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].generation, 1u);
    EXPECT_TRUE(batches[0].results.empty());  // superseded while it ran
    EXPECT_EQ(batches[1].generation, 4u);
    EXPECT_FALSE(batches[1].partial);
    EXPECT_EQ(listing_of(batches[1]).files, engine_paths("budget", 0));
}

TEST_F(SearchJobTest, ASupersededContentJobHandsOverAnEmptyFinalBatchAfterItsPartials) {
    link->capture = state.result_slot;
    const SearchHit early{.name = "a.txt", .path = "D:\\docs\\a.txt", .snippet = "alpha"};
    link->content = [&](const ContentSearchCall& call) {
        call.progress({early});
        // The callback holds the job open until the shared generation moves on, for at most 1000
        // waits of 5 ms. It then returns two hits on purpose, to show that hits from a superseded
        // search are dropped.
        for (int k = 0; k < 1000 && call.token->load() == call.generation; ++k) {
            std::this_thread::sleep_for(5ms);
        }
        return std::vector<SearchHit>{early, early};
    };
    state.tab = SearchTab::Content;
    start_search(state, "alpha");
    // The partial batch has to arrive before the job is superseded, because the test expects it to
    // keep its hit.
    ASSERT_TRUE(link->wait_posts(1));
    // Only prepared, never started, so the second post below can come from nothing but the first
    // job.
    static_cast<void>(prepare_search(state, "alphabet"));  // a newer query supersedes the job
    ASSERT_TRUE(link->wait_posts(2));

    const std::vector<SearchResultBatch> batches = link->taken_batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_TRUE(batches[0].partial);
    EXPECT_EQ(batches[0].generation, 1u);
    EXPECT_EQ(listing_of(batches[0]).files, std::vector<std::string>{early.path});
    EXPECT_FALSE(batches[1].partial);
    EXPECT_EQ(batches[1].generation, 1u);
    EXPECT_TRUE(batches[1].results.empty());
}

TEST_F(SearchJobTest, EveryContentJobEndsWithExactlyOneFinalBatch) {
    link->capture = state.result_slot;
    state.tab = SearchTab::Content;
    const SearchHit hit{.name = "b.md", .path = "D:\\docs\\b.md", .snippet = "x"};
    struct Case {
        std::string text;
        bool regex;
        bool throws;
        bool calls_engine;
        std::size_t final_hits;
    };
    const Case cases[] = {
        {"/[/", false, false, true, 1},  // a pattern that does not compile
        {"re.*port", true, false, true, 1},
        {"  ", false, false, false, 0},  // nothing to look for
        {"report", false, true, true, 0},  // a failing engine lists nothing
    };
    // A running total, because the link counts posts across all the cases.
    int posts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        link->content_calls.clear();
        link->content = [&](const ContentSearchCall& call) -> std::vector<SearchHit> {
            call.progress({hit});
            call.progress({hit, hit});
            // The failure comes after two partial batches have gone out. The job must still close
            // with an empty final batch, or the window would have no sign that the search had
            // ended.
            if (c.throws) {
                throw std::runtime_error("engine failed");
            }
            return {hit};
        };
        state.regex = c.regex;
        const std::size_t before = link->taken_batches().size();
        start_search(state, c.text);
        // A search that reaches the engine posts two partial batches and a final one. The blank
        // text skips the engine and posts just the final batch, so the totals after each case are
        // 3, 6, 7 and 10.
        posts += c.calls_engine ? 3 : 1;
        ASSERT_TRUE(link->wait_posts(posts));
        const std::vector<SearchResultBatch> all = link->taken_batches();
        // The taken batches also pile up across cases, so those from before this search are cut
        // off.
        const std::vector<SearchResultBatch> batches(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        ASSERT_FALSE(batches.empty());
        for (std::size_t k = 0; k + 1 < batches.size(); ++k) {
            EXPECT_TRUE(batches[k].partial);
        }
        EXPECT_FALSE(batches.back().partial);
        EXPECT_EQ(batches.back().results.size(), c.final_hits);
        EXPECT_EQ(batches.back().generation, state.search_generation);

        ASSERT_EQ(link->content_calls.size(), c.calls_engine ? 1u : 0u);
        if (c.calls_engine) {
            const ContentSearchCall& call = link->content_calls.front();
            EXPECT_EQ(call.text, c.text);
            EXPECT_EQ(call.regex, c.regex);
            EXPECT_EQ(call.hit_limit, 200u);
            // The engine gets the address of the window's live counter, not a copy, which is how a
            // long content search can notice a newer query.
            EXPECT_EQ(call.token, state.shared_generation.get());
            EXPECT_EQ(call.generation, state.search_generation);
        }
    }
}

TEST(SearchWindowCatalogue, WithoutStartMenusOrPortableFoldersHoldsTheToolsThenTheSettingsPages) {
    // With both variables removed for the length of the test, programs installed on the machine
    // cannot add entries and upset the counts below.
    const kx::testing::ScopedEnv no_program_data("ProgramData", std::nullopt);
    const kx::testing::ScopedEnv no_app_data("APPDATA", std::nullopt);
    config::AppConfig settings;
    settings.search.result_limit = -5;
    settings.search.pinyin = false;
    const SearchWindowState state = make_search_window_state(settings, nullptr);
    ASSERT_NE(state.catalogue, nullptr);
    std::string kinds;
    for (const LaunchEntry& entry : *state.catalogue) {
        // Each kind becomes one digit, so the string shows the order of the groups as well as
        // their sizes: 13 entries of kind 0, then 38 of kind 1.
        kinds += static_cast<char>('0' + static_cast<int>(entry.kind));
        EXPECT_EQ(entry.handle, 0u);
        EXPECT_EQ(entry.score, 0);
    }
    EXPECT_EQ(kinds, std::string(13, '0') + std::string(38, '1'));
    EXPECT_EQ(state.catalogue->front().title, "记事本");
    EXPECT_EQ(state.catalogue->back().title, "辅助功能");
    // The configured limit of -5 must become 0, which means no limit. Converted straight to an
    // unsigned number it would turn into a huge one.
    EXPECT_EQ(state.result_limit, 0u);
    EXPECT_FALSE(state.chinese_first);
}

}  // namespace
}  // namespace kx::ui::search_window
