#include "kx/search/content_search.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "index_tree_builder.h"
#include "kx/core/regex.h"
#include "kx/search/content_cache.h"
#include "kx/search/search_state.h"
#include "kx/testing/temp_dir.h"

namespace kx::search {
namespace {

// "c<i>" for i in [from, from + n): a line of n distinct characters, so a snippet shows its range.
std::string numbered_line(std::size_t n) {
    std::string line;
    for (std::size_t i = 0; i < n; ++i) {
        line.push_back(static_cast<char>('!' + i % 90));
    }
    return line;
}

std::string chars_of(const std::string& line, std::size_t from, std::size_t to) {
    return line.substr(from, to - from);
}

TEST(BuildSnippetTest, KeepsShortLinesAndCutsLongOnesAroundThePosition) {
    const std::string line100 = numbered_line(100);
    const std::string line400 = numbered_line(400);
    const std::string dots = "\u2026";
    struct Case {
        const std::string* line;
        std::size_t position;
        std::string snippet;
    };
    const Case cases[] = {
        {&line100, 50, line100},
        {&line400, 10, chars_of(line400, 0, 160) + dots},
        {&line400, 200, dots + chars_of(line400, 147, 307) + dots},
        {&line400, 53, chars_of(line400, 0, 160) + dots},
        {&line400, 54, dots + chars_of(line400, 1, 161) + dots},
        {&line400, 395, dots + chars_of(line400, 240, 400)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(build_snippet(*c.line, c.position), c.snippet);
    }
    // Characters, not bytes: a line of 170 Han characters is cut after 160 of them.
    std::string han;
    for (int i = 0; i < 170; ++i) {
        han += "中";
    }
    std::string expected;
    for (int i = 0; i < 160; ++i) {
        expected += "中";
    }
    EXPECT_EQ(build_snippet(han, 0), expected + dots);
}

TEST(MatchContentTest, FindsTheFirstMatchingLineAndCountsItsPositionInCharacters) {
    const auto re = regex::Pattern::compile("(?i)ab+c");
    ASSERT_TRUE(re.has_value());
    struct Case {
        const char* what;
        std::string needle1;
        std::string needle2;
        bool letters_free;
        const regex::Pattern* regex;
        std::string text;
        std::optional<std::string> snippet;
    };
    const std::string long_prefix(300, 'x');
    const Case cases[] = {
        {"lower-cased line", "report", "report", false, nullptr, "first\r\n  The REPORT line  \r\nreport",
         "The REPORT line"},
        {"no line", "report", "report", false, nullptr, "nothing here", std::nullopt},
        {"empty text", "a", "a", false, nullptr, "", std::nullopt},
        {"letters-free needle2", "報告", "报告", true, nullptr, "甲\n年度报告\n", "年度报告"},
        {"letters-free miss", "報告", "报告", true, nullptr, "甲乙丙", std::nullopt},
        {"regex", "", "", false, &*re, "one\nxABBBC two", "xABBBC two"},
        {"position after a long run", "needle", "needle", false, nullptr, long_prefix + "needle",
         "\u2026" + long_prefix.substr(146) + "needle"},  // characters 146 to 305
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(match_content(c.needle1, c.needle2, c.letters_free, c.regex, c.text), c.snippet);
    }
}

// --- the search over a fake index, cache and extractor ---

class FakeDocs {
public:
    explicit FakeDocs(std::map<std::string, std::string> texts) : texts_(std::move(texts)) {}
    std::optional<std::string> operator()(const std::filesystem::path& path) {
        const std::string key = path.string();
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(key);
            hook = on_extract;
        }
        if (hook) {
            hook();
        }
        const auto it = texts_.find(key);
        return it == texts_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::function<void()> on_extract;

private:
    std::map<std::string, std::string> texts_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

struct Rig {
    SearchState state;
    std::shared_ptr<FakeDocs> docs = std::make_shared<FakeDocs>(std::map<std::string, std::string>{});
    std::atomic<std::int64_t> now_ms = 0;
    std::vector<std::size_t> saves;  // entries of each map handed to the saver
    std::atomic<std::uint64_t> counter_seen_in_extract = 0;

    ContentSearchEnv env() {
        return {
            .extract =
                [this](const std::filesystem::path& p) {
                    counter_seen_in_extract = state.active_content_searches.load();
                    return (*docs)(p);
                },
            .now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load())); },
            .spawn_save =
                [this](std::filesystem::path, std::shared_ptr<const ContentCache> cache) {
                    saves.push_back(cache->size());
                    return true;
                }};
    }
    std::vector<SearchHit> search(std::string_view text,
                                  bool regex = false,
                                  std::size_t limit = 200,
                                  std::optional<GenerationToken> token = std::nullopt,
                                  const ContentProgress& progress = {}) {
        std::vector<SearchHit> hits = search_content(state, text, regex, limit, token, progress, env());
        EXPECT_EQ(state.active_content_searches.load(), 0u) << "counted after the search returned";
        return hits;
    }
};

std::vector<std::string> paths_of(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const SearchHit& hit : hits) {
        out.push_back(hit.path + " | " + hit.snippet);
    }
    return out;
}

TEST(ContentSearchTest, PatternsPhrasesAndChineseFormsFindTheirDocuments) {
    TreeBuilder t;
    t.file("C:\\d\\regex.txt", kBaseTime + 1);
    t.file("C:\\d\\slash.txt", kBaseTime + 2);
    t.file("C:\\d\\report.pdf", kBaseTime + 3);
    t.file("C:\\d\\report.docx", kBaseTime + 4);
    t.file("C:\\d\\apart.pdf", kBaseTime + 5);
    t.file("C:\\d\\chinese.docx", kBaseTime + 6);
    t.file("C:\\d\\backref.txt", kBaseTime + 7);
    Rig rig;
    rig.state.publish_index(std::move(t).finish(), "ready");
    rig.docs = std::make_shared<FakeDocs>(std::map<std::string, std::string>{
        {"C:\\d\\regex.txt", "line one\nxABBBC here"},
        {"C:\\d\\slash.txt", "path a/b"},
        {"C:\\d\\report.pdf", "the report 2024 figures"},
        {"C:\\d\\report.docx", "the report 2024 figures"},
        {"C:\\d\\apart.pdf", "report and 2024"},
        {"C:\\d\\chinese.docx", "年度报告汇总"},
        {"C:\\d\\backref.txt", "literal (A)\\1 text"},
    });
    struct Case {
        const char* query;
        bool regex;
        std::vector<std::string> hits;
    };
    const Case cases[] = {
        {"/ab+c/", false, {"C:\\d\\regex.txt | xABBBC here"}},
        {"ab+c", true, {"C:\\d\\regex.txt | xABBBC here"}},
        {"/", false, {"C:\\d\\slash.txt | path a/b"}},
        {"//", false, {}},
        {"ext:.docx", false, {}},
        {"   ", false, {}},
        {"report 2024 ext:.pdf", false, {"C:\\d\\report.pdf | the report 2024 figures"}},
        {"報告", false, {"C:\\d\\chinese.docx | 年度报告汇总"}},
        {"(a)\\1", true, {"C:\\d\\backref.txt | literal (A)\\1 text"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(paths_of(rig.search(c.query, c.regex)), c.hits);
    }
}

TEST(ContentSearchTest, NoIndexFindsNothing) {
    Rig rig;
    EXPECT_TRUE(rig.search("anything").empty());
    EXPECT_TRUE(rig.docs->calls().empty());
}

TEST(ContentSearchTest, ACachedPassThatFillsTheLimitOpensNoFileAndKeepsTheCache) {
    TreeBuilder t;
    t.file("C:\\d\\a.txt", kBaseTime + 1);
    t.file("C:\\d\\b.txt", kBaseTime + 2);
    t.file("C:\\d\\c.txt", kBaseTime + 3);
    t.file("C:\\d\\uncached.txt", kBaseTime + 4);
    t.file("C:\\d\\EmptyKnown.txt", kBaseTime + 5);
    Rig rig;
    rig.state.publish_index(std::move(t).finish(), "ready");
    auto cache = std::make_shared<const ContentCache>(ContentCache{
        {"c:\\d\\a.txt", {.stamp = kBaseTime + 1, .text = "word a"}},
        {"c:\\d\\b.txt", {.stamp = kBaseTime + 2, .text = "word b"}},
        {"c:\\d\\c.txt", {.stamp = kBaseTime + 3, .text = "word c"}},
        {"c:\\d\\emptyknown.txt", {.stamp = kBaseTime + 5, .text = ""}},
    });
    rig.state.publish_content_cache(cache);
    EXPECT_EQ(paths_of(rig.search("WORD", false, 2)),
              (std::vector<std::string>{"C:\\d\\c.txt | word c", "C:\\d\\b.txt | word b"}));
    EXPECT_TRUE(rig.docs->calls().empty());
    EXPECT_EQ(rig.state.content_cache(), cache);

    // Without the limit the uncached file is opened, the empty known one never.
    EXPECT_EQ(rig.search("word", false, 200).size(), 3u);
    EXPECT_EQ(rig.docs->calls(), std::vector<std::string>{"C:\\d\\uncached.txt"});
    EXPECT_EQ(rig.counter_seen_in_extract.load(), 1u);
    EXPECT_EQ(rig.state.content_cache()->at("c:\\d\\uncached.txt"), (ContentEntry{.stamp = kBaseTime + 4, .text = ""}));
}

TEST(ContentSearchTest, AGenerationBumpedMidLoopGivesNothingAndLeavesTheCache) {
    TreeBuilder t;
    for (int i = 0; i < 100; ++i) {
        t.file("C:\\d\\f" + std::to_string(i) + ".txt", kBaseTime + static_cast<std::uint32_t>(i));
    }
    Rig rig;
    rig.state.publish_index(std::move(t).finish(), "ready");
    const std::shared_ptr<const ContentCache> before = rig.state.content_cache();
    std::atomic<std::uint64_t> generation = 7;
    rig.docs->on_extract = [&] { generation = 8; };
    EXPECT_TRUE(rig.search("f", false, 200, GenerationToken{.counter = &generation, .value = 7}).empty());
    EXPECT_LE(rig.docs->calls().size(), kContentOpenChunk);
    EXPECT_EQ(rig.state.content_cache(), before);
}

TEST(ContentSearchTest, TheOpeningStopsAfterSixSecondsOnItsClock) {
    TreeBuilder t;
    for (int i = 0; i < 100; ++i) {
        t.file("C:\\d\\f" + std::to_string(i) + ".txt", kBaseTime + static_cast<std::uint32_t>(i));
    }
    Rig rig;
    rig.state.publish_index(std::move(t).finish(), "ready");
    rig.docs->on_extract = [&] { rig.now_ms += 7000; };
    EXPECT_TRUE(rig.search("nowhere").empty());
    const std::size_t opened = rig.docs->calls().size();
    EXPECT_GE(opened, 1u);
    EXPECT_LE(opened, kContentOpenChunk);  // the first chunk, and no other
    EXPECT_EQ(rig.state.content_cache_size(), opened);
}

TEST(ContentSearchTest, NewEntriesStopAt800AndThirtyStartOneSave) {
    struct Case {
        int documents;
        std::size_t cached_after;
        std::vector<std::size_t> saves;
    };
    const Case cases[] = {{29, 29, {}}, {30, 30, {30}}, {900, 800, {800}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.documents);
        TreeBuilder t;
        for (int i = 0; i < c.documents; ++i) {
            t.file("C:\\d\\f" + std::to_string(i) + ".docx", kBaseTime + static_cast<std::uint32_t>(i));
        }
        testing::TempDir dir;
        Rig rig;
        rig.state.set_data_dir(dir.path());
        rig.state.publish_index(std::move(t).finish(), "ready");
        EXPECT_TRUE(rig.search("nowhere").empty());
        EXPECT_EQ(rig.docs->calls().size(), static_cast<std::size_t>(c.documents));
        EXPECT_EQ(rig.state.content_cache_size(), c.cached_after);
        EXPECT_EQ(rig.saves, c.saves);
    }
}

TEST(ContentSearchTest, TheMergeAddsNewKeysOnlyBelow3000Entries) {
    TreeBuilder t;
    t.file("C:\\d\\known.txt", kBaseTime + 10);
    t.file("C:\\d\\new.txt", kBaseTime + 11);
    Rig rig;
    rig.state.publish_index(std::move(t).finish(), "ready");
    ContentCache full;
    for (int i = 0; full.size() + 1 < kContentCacheAddBelow; ++i) {
        full.emplace("c:\\other\\" + std::to_string(i), ContentEntry{.stamp = 1, .text = "x"});
    }
    full["c:\\d\\known.txt"] = {.stamp = 1, .text = "stale"};  // the 3,000th
    rig.state.publish_content_cache(std::make_shared<const ContentCache>(full));
    rig.docs = std::make_shared<FakeDocs>(
        std::map<std::string, std::string>{{"C:\\d\\known.txt", "fresh text"}, {"C:\\d\\new.txt", "new text"}});
    EXPECT_EQ(rig.search("text").size(), 2u);
    const std::shared_ptr<const ContentCache> after = rig.state.content_cache();
    EXPECT_EQ(after->size(), kContentCacheAddBelow);
    EXPECT_EQ(after->at("c:\\d\\known.txt").text, "fresh text");
    EXPECT_FALSE(after->contains("c:\\d\\new.txt"));
}

TEST(ContentSearchTest, ProgressComesWithNewHitsAtMostEvery280Milliseconds) {
    TreeBuilder t;
    t.file("C:\\d\\cached.txt", kBaseTime + 100);
    for (int i = 0; i < 72; ++i) {  // three chunks of 24
        t.file("C:\\d\\f" + std::to_string(i) + ".txt", kBaseTime + static_cast<std::uint32_t>(i));
    }
    Rig rig;
    rig.state.publish_index(std::move(t).finish(), "ready");
    rig.state.publish_content_cache(std::make_shared<const ContentCache>(
        ContentCache{{"c:\\d\\cached.txt", {.stamp = kBaseTime + 100, .text = "hit"}}}));
    std::map<std::string, std::string> texts;
    for (int i = 0; i < 72; ++i) {
        texts["C:\\d\\f" + std::to_string(i) + ".txt"] = "hit " + std::to_string(i);
    }
    rig.docs = std::make_shared<FakeDocs>(texts);
    // Each chunk takes 10 ms, 150 ms or 150 ms on the clock: progress after the third only.
    std::atomic<int> calls = 0;
    rig.docs->on_extract = [&] {
        const int n = ++calls;
        if (n == 1) {
            rig.now_ms += 10;
        } else if (n == 25 || n == 49) {
            rig.now_ms += 150;
        }
    };
    std::vector<std::size_t> progress;
    const std::vector<SearchHit> hits = rig.search(
        "hit", false, 200, std::nullopt, [&](std::vector<SearchHit> batch) { progress.push_back(batch.size()); });
    EXPECT_EQ(hits.size(), 73u);
    EXPECT_EQ(progress, (std::vector<std::size_t>{1, 73}));
}

}  // namespace
}  // namespace kx::search
