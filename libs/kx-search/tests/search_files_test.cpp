/*
 * Checks file-name search on indexes built in memory: which entries are found, in what order and
 * with what score. Most tests build a tree with `TreeBuilder` or `IndexBuilder`, finish it, make a
 * query with `query_of`, and compare the hits through `paths_of` or `find_hit` with lists and
 * scores worked out by hand. The larger ones build the same tree twice, reset `name_cache` in the
 * second copy, and demand that the fast search and the plain one agree hit for hit. For that both
 * copies must come from the same entries in the same order, since ties fall back on index order.
 * Random trees use fixed seeds, and the clock is a constant, so a failure repeats.
 */
#include "kx/search/search_files.h"

#include <algorithm>
#include <future>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "index_tree_builder.h"
#include "kx/search/index_builder.h"
#include "kx/search/search_state.h"
#include "kx/search/unicode.h"

namespace kx::search {
namespace {

// Fields not set here keep the defaults of `SearchQuery`, including its sort mode and limit.
// Pinyin is on unless a test turns it off, so a test about literal matching has to pass false.
SearchQuery query_of(std::string text, bool pinyin = true) {
    SearchQuery q;
    q.text = std::move(text);
    q.pinyin = pinyin;
    return q;
}

// The time handed to the search is a constant rather than the clock, so results that depend on age
// stay the same from run to run. A test that calls `search_files` directly and compares with `run`
// must pass the same moment.
std::vector<SearchHit> run(const SearchIndex& index, const SearchQuery& query, const FilterSettings& settings = {}) {
    return search_files(index, settings, query, kBaseTime + 1000);
}

// Keeps the order of the hits, so comparing two of these lists checks the ranking as well as the
// set of files found.
std::vector<std::string> paths_of(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const SearchHit& h : hits) {
        out.push_back(h.path);
    }
    return out;
}

// The pointer leads into the caller's vector and is valid only while that vector lives. Callers
// that read the hit keep the vector in a variable; passing a temporary is good only for a
// comparison with nullptr in the same expression. A path that was not found gives nullptr.
const SearchHit* find_hit(const std::vector<SearchHit>& hits, std::string_view path) {
    const auto it = std::find_if(hits.begin(), hits.end(), [path](const SearchHit& h) { return h.path == path; });
    return it == hits.end() ? nullptr : &*it;
}

// The letters "kj" can only come from the folder 跨境电商, and "qs" only from the file name 采购请示
// inside it, so a query with both needs the folder to complete the file's match.
SearchIndex chinese_documents() {
    TreeBuilder t;
    t.file("C:\\docs\\报告.docx");
    t.file("C:\\docs\\年度工作报告汇总说明.docx");
    t.file("C:\\跨境电商\\采购请示.docx");
    t.file("C:\\docs\\readme_english.txt");
    return std::move(t).finish();
}

// Several scores are written as sums to show the share of the stem that a term covers, in integer
// division. "report" has 6 of the 9 characters of "my_report": 6 * 25 / 9 = 16, so 112 + 16 = 128.
// In "myreport" it is 6 of 8: 150 / 8 = 18, so 76 - 2 + 18 = 92. A term that is the whole stem
// gets the full 25, as in 160 + 25.
TEST(ScoreTermTest, ScoresLiteralPinyinAndMixedMatches) {
    struct Case {
        std::string name;
        std::string term;
        bool single;
        bool pinyin;
        std::int32_t score;
    };
    const std::vector<Case> cases = {
        {"报告.docx", "报告", true, false, 209},                  // whole stem, Han name
        {"年度工作报告汇总说明.docx", "报告", true, false, 101},  // inside a run of Han characters
        {"报告.docx", "bao", false, true, 134},
        {"报告.docx", "gao", false, true, 124},
        {"报告.docx", "baogao", true, true, 187},
        {"报告.docx", "baogao", false, true, 171},  // the whole-stem bonus is smaller with several terms
        {"采购请示.docx", "qs", false, true, 132},  // pure initials at a word start
        {"采购请示.docx", "请s", true, true, 122},  // mixed term
        {"Report.txt", "report", true, false, 185},
        {"my_report.txt", "report", true, false, 112 + 6 * 25 / 9},
        {"myreport.txt", "report", true, false, 76 - 2 + 6 * 25 / 8},
        {"報告.docx", "报告", true, false, 209},  // found through the simplified form of the name
        {"报告.docx", "bao", false, false, 0},    // pinyin off
        {"bgs_data.txt", "bgd", true, true, 0},   // no literal match, no Han flag: pinyin is not tried
        {"", "a", true, true, 0},
        // The term folds U+0130 as the scorer folds the name, so a name the name pass accepts
        // scores above 0.
        {"İstanbul.txt", "İstanbul", true, false, 160 + 25},
        {"istanbul.txt", "İSTANBUL", true, false, 160 + 25},
        // Final sigma folds to sigma on both sides.
        {"ΟΔΥΣΣΕΥΣ.txt", "οδυσσευς", true, false, 160 + 25},
        {"οδυσσευς.txt", "ΟΔΥΣΣΕΥΣ", true, false, 160 + 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.term);
        const std::vector<char32_t> chars = to_code_points(c.name);
        std::vector<char32_t> lower;
        // Lowering goes character by character, so `lower` has as many entries as `chars` and a
        // position found in one is the same position in the other. A full Unicode lowering can
        // turn one character into two and would shift them apart.
        std::transform(chars.begin(), chars.end(), std::back_inserter(lower), lower_char);
        const CompiledTerm term = CompiledTerm::create(c.term);
        EXPECT_EQ(score_term(c.name, chars, lower, contains_han(c.name), term, c.single, c.pinyin), c.score);
    }
}

// These scores are those of the single terms plus 12 for the document extension: 209 + 12 = 221
// and 101 + 12 = 113. For "bao gao" the sum is 134 + 124 + 12 = 270. For "kj qs" the name matches
// only "qs", worth 132; the other term comes from the folder, which halves the score: 132 / 2 + 12
// = 78.
TEST(SearchFilesTest, RanksChineseNamesAsTheWorkedExamples) {
    const SearchIndex index = chinese_documents();
    struct Case {
        std::string query;
        std::string path;
        std::int32_t score;
    };
    const std::vector<Case> cases = {
        {"报告", "C:\\docs\\报告.docx", 221},         {"报告", "C:\\docs\\年度工作报告汇总说明.docx", 113},
        {"bao gao", "C:\\docs\\报告.docx", 270},       // two terms 134 + 124 beat the combined 187
        {"kj qs", "C:\\跨境电商\\采购请示.docx", 78},  // kj only matches the folder
        {"请s", "C:\\跨境电商\\采购请示.docx", 134},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query + " -> " + c.path);
        const std::vector<SearchHit> hits = run(index, query_of(c.query));
        const SearchHit* hit = find_hit(hits, c.path);
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(hit->score, c.score);
    }
    // Both names contain the term, but the one that consists of nothing else scores 221 against
    // 113 and must lead.
    const std::vector<SearchHit> hits = run(index, query_of("报告"));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].name, "报告.docx");
    // Without pinyin the initials find nothing.
    EXPECT_TRUE(run(index, query_of("kj qs", false)).empty());
}

// A term with U+0130 found nothing, not even its own spelling: the name pass lowered it fully
// (i + U+0307) and the scorer by first characters, which never met.
TEST(SearchFilesTest, DottedCapitalIFindsBothSpellings) {
    TreeBuilder t;
    t.file("C:\\t\\İstanbul.txt");
    t.file("C:\\t\\istanbul.txt");
    t.file("C:\\t\\ıstanbul.txt");  // dotless i is another letter
    const SearchIndex index = std::move(t).finish();
    // Each spelling of the query must find exactly the two names with a dotted i. The count of two
    // also proves that the dotless name and the folder stay out, and the equal score of 197 shows
    // that neither spelling is treated as the better match.
    for (const char* text : {"İstanbul", "istanbul", "ISTANBUL"}) {
        for (const bool pinyin : {false, true}) {
            SCOPED_TRACE(testing::Message() << text << (pinyin ? " with pinyin" : ""));
            const std::vector<SearchHit> hits = run(index, query_of(text, pinyin));
            ASSERT_EQ(hits.size(), 2u);
            for (const char* path : {"C:\\t\\İstanbul.txt", "C:\\t\\istanbul.txt"}) {
                const SearchHit* hit = find_hit(hits, path);
                ASSERT_NE(hit, nullptr) << path;
                EXPECT_EQ(hit->score, 160 + 25 + 12);
            }
        }
    }
}

// The name pass takes shortcuts for ASCII and Han-only terms; every name must still be found
// exactly when `CompiledTerm::matches` holds.
TEST(SearchFilesTest, NamePassAgreesWithCompiledTerms) {
    const std::vector<std::string> names = {"Key.txt",
                                            "\xE2\x84\xAA"
                                            "ey.txt",  // Kelvin sign: lowers to 'k'
                                            "\xC4\xB0"
                                            "ndex.md",
                                            "index.md",
                                            "報告.docx",
                                            "报告.docx",
                                            "年度报告_2024.xlsx",
                                            "baogao.txt",
                                            "BAO gao.txt",
                                            "照片 key.jpg",
                                            "café.txt",
                                            "CAFÉ.txt"};
    TreeBuilder t;
    for (const std::string& name : names) {
        // The folder `n` contains none of the terms below, so it never turns up among the hits and
        // the found names can be compared directly with the names from the list.
        t.file("C:\\n\\" + name);
    }
    const SearchIndex index = std::move(t).finish();
    for (const std::string term : {"key", "index", "报告", "bao", "gao", "café", "bg", "报g"}) {
        for (const bool pinyin : {false, true}) {
            SCOPED_TRACE(testing::Message() << term << (pinyin ? " with pinyin" : ""));
            const CompiledTerm compiled = CompiledTerm::create(term);
            std::vector<std::string> expected;
            for (const std::string& name : names) {
                // Here the term is tested against each name alone, without an index, which gives
                // the answer the name pass has to reproduce. Both lists are sorted before the
                // comparison because the hits arrive by rank and the names in the order of the
                // list.
                if (compiled.matches(name, contains_han(name), pinyin)) {
                    expected.push_back(name);
                }
            }
            std::vector<std::string> found;
            for (const SearchHit& h : run(index, query_of(term, pinyin))) {
                found.push_back(h.name);
            }
            std::sort(expected.begin(), expected.end());
            std::sort(found.begin(), found.end());
            // Only the pinyin round can demand a result for each term: "bg" and "报g" occur
            // literally in none of the names and need the readings of 报告.
            if (pinyin) {
                EXPECT_FALSE(expected.empty());  // every term finds something
            }
            EXPECT_EQ(found, expected);
        }
    }
}

TEST(SearchFilesTest, ChineseFirstPutsHanNamesAhead) {
    TreeBuilder t;
    t.file("C:\\d\\readme_english.txt", kBaseTime - 500);  // oldest: first by time alone
    t.file("C:\\d\\报告.docx", kBaseTime);
    t.file("C:\\d\\照片 report.jpg", kBaseTime - 100);
    t.file("C:\\d\\report.docx", kBaseTime - 50);
    const SearchIndex index = std::move(t).finish();

    for (const bool descending : {false, true}) {
        SCOPED_TRACE(descending ? "newest first" : "oldest first");
        SearchQuery q = query_of("");
        q.sort_mode = 3;
        q.chinese_first = true;
        q.descending = descending;
        const std::vector<SearchHit> hits = run(index, q);
        const auto english =
            std::find_if(hits.begin(), hits.end(), [](const SearchHit& h) { return h.name == "readme_english.txt"; });
        ASSERT_NE(english, hits.end());
        // The two checks work together. From the English name to the end no Han name may follow,
        // and exactly two must stand before it, so both Han names are ahead of it. Oldest first is
        // the telling direction, because there the time alone would put the English name at the
        // front.
        for (auto it = english; it != hits.end(); ++it) {
            EXPECT_FALSE(contains_han(it->name)) << it->name;
        }
        EXPECT_EQ(std::count_if(hits.begin(), english, [](const SearchHit& h) { return contains_han(h.name); }), 2);
    }

    // A weaker term score on a Han name still ranks above an English name.
    SearchQuery q = query_of("report");
    q.chinese_first = true;
    const std::vector<SearchHit> hits = run(index, q);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].name, "照片 report.jpg");
    // The stem "照片 report" has 9 characters and the term covers 6, so the last part is 150 / 9 =
    // 16 and the total 10152. The 10000 is far above what a name match earns, which is how a
    // weaker match on a Han name can pass "report.docx". With the option off, that name leads
    // again.
    EXPECT_EQ(hits[0].score, 10000 + 112 + 24 + 6 * 25 / 9);
    q.chinese_first = false;
    EXPECT_EQ(run(index, q)[0].name, "report.docx");
}

TEST(SearchFilesTest, SkipRulesHideNames) {
    TreeBuilder t;
    t.file("C:\\w\\~$temp_lock.docx");
    t.file("C:\\w\\temp_lock.docx");
    t.file("C:\\w\\temp_lock.tmp");
    t.folder("C:\\w\\temp_dir.tmp");
    SearchState state;
    state.publish_index(std::move(t).finish(), "ready");

    // The state starts with the default skip name "~$*".
    EXPECT_EQ(paths_of(search_files(state, query_of("temp"))),
              (std::vector<std::string>{"C:\\w\\temp_lock.docx", "C:\\w\\temp_dir.tmp", "C:\\w\\temp_lock.tmp"}));
    // The new settings take effect on the next search without publishing the index again. Emptying
    // `skip_names` drops the default pattern, so the lock file comes back. The extension is given
    // in capitals without a dot and still hides "temp_lock.tmp", while the folder "temp_dir.tmp"
    // stays, because the extension rule applies to files only.
    config::SearchCfg settings;
    settings.skip_exts = {"TMP"};
    settings.skip_names = {};
    state.set_search_settings(settings);
    EXPECT_EQ(paths_of(search_files(state, query_of("temp"))),
              (std::vector<std::string>{"C:\\w\\temp_lock.docx", "C:\\w\\temp_dir.tmp", "C:\\w\\~$temp_lock.docx"}));
}

// The state once started with no excluded folders until the configuration was handed over.
TEST(SearchFilesTest, TheStateStartsWithTheDefaultSearchSettings) {
    TreeBuilder t;
    t.file("C:\\Users\\me\\OneDrive\\report.txt");
    t.file("C:\\Users\\me\\Docs\\report.txt");
    SearchState state;
    EXPECT_EQ(state.search_settings(), config::SearchCfg::make_default());
    // The size of the default list is pinned, so adding or removing a default folder fails here
    // and this number has to change with it. The search below shows one of the entries at work:
    // the copy under OneDrive is hidden before any settings are handed over.
    EXPECT_EQ(state.search_settings().exclude_dirs.size(), 28u);
    state.publish_index(std::move(t).finish(), "ready");
    EXPECT_EQ(paths_of(search_files(state, query_of("report"))),
              (std::vector<std::string>{"C:\\Users\\me\\Docs\\report.txt"}));
}

TEST(SearchFilesTest, ExtensionFilterListsNewestFirst) {
    TreeBuilder t;
    t.file("C:\\p\\old.pdf", kBaseTime - 300);
    t.file("C:\\p\\new.PDF", kBaseTime - 10);
    t.file("C:\\p\\mid.pdf", kBaseTime - 100);
    t.file("C:\\p\\note.docx", kBaseTime);
    t.folder("C:\\p\\folder.pdf");
    const SearchIndex index = std::move(t).finish();
    // The query has an extension and no term, so there is no match to score and the time decides:
    // 10, 100 and 300 seconds old. "new.PDF" passes whatever its case, "note.docx" fails although
    // it is the newest, and the folder named like a PDF is not a file and stays out.
    const std::vector<SearchHit> hits = run(index, query_of("ext:pdf"));
    EXPECT_EQ(paths_of(hits), (std::vector<std::string>{"C:\\p\\new.PDF", "C:\\p\\mid.pdf", "C:\\p\\old.pdf"}));
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].ext, ".pdf");
}

// Long pasted queries count their first terms and extensions only, and those still find what
// they found alone.
TEST(SearchFilesTest, LongQueriesKeepTheirFirstTermsAndExtensions) {
    TreeBuilder t;
    t.file("C:\\r\\report 2024.pdf");
    t.file("C:\\r\\report 2024.docx");
    t.file("C:\\r\\report 2025.pdf");
    t.file("C:\\r\\w40.x70");
    const SearchIndex index = std::move(t).finish();
    std::string terms = "report 2024";
    std::string list = "ext:pdf;docx";
    // The values 2 to 31 of `k` add " rep" 30 times, which with "report" and "2024" makes 32 terms
    // that the wanted names satisfy. From 32 on come "w32", "w33" and so forth, which those names
    // lack: if one of them counted, the query would find nothing. The extension list grows in the
    // same loop from its own two leading entries.
    for (int k = 2; k < 32000; ++k) {
        terms.append(k < 32 ? " rep" : " w").append(k < 32 ? "" : std::to_string(k));  // the 33rd on matches nothing
        list.append(";x").append(std::to_string(k));
    }
    EXPECT_EQ(paths_of(run(index, query_of(terms))),
              (std::vector<std::string>{"C:\\r\\report 2024.pdf", "C:\\r\\report 2024.docx"}));
    // Shows that the terms beyond the cap really are ignored rather than harmless: in a short
    // query "w40" counts as the fourth term and empties the result.
    EXPECT_TRUE(run(index, query_of("report 2024 rep w40")).empty());  // while a term still counts
    SearchQuery by_name = query_of(list);
    by_name.sort_mode = 1;
    EXPECT_EQ(paths_of(run(index, by_name)),
              (std::vector<std::string>{"C:\\r\\report 2024.docx", "C:\\r\\report 2024.pdf",
                                        "C:\\r\\report 2025.pdf"}));  // not w40.x70: .x70 is the 71st
    EXPECT_EQ(paths_of(run(index, query_of("ext:x70"))), (std::vector<std::string>{"C:\\r\\w40.x70"}));
}

TEST(SearchFilesTest, HitsCarryTheNodeFacts) {
    TreeBuilder t;
    // The name has two dots and capitals, so this entry shows that the extension runs from the
    // last dot and is lowered, while name and path keep their spelling. The folder "report.d" has
    // a dot too, but folders carry no extension.
    t.file("C:\\Users\\Report.Final.DOCX", kBaseTime - 7, 1234567);
    t.folder("C:\\Users\\report.d");
    t.file("C:\\Users\\report", kBaseTime - 9, 0);
    const SearchIndex index = std::move(t).finish();
    const std::vector<SearchHit> hits = run(index, query_of("report"));
    ASSERT_EQ(hits.size(), 3u);
    const SearchHit* file = find_hit(hits, "C:\\Users\\Report.Final.DOCX");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->name, "Report.Final.DOCX");
    EXPECT_EQ(file->dir, "C:\\Users");
    EXPECT_EQ(file->ext, ".docx");
    EXPECT_EQ(file->size, 1234567);
    EXPECT_EQ(file->mtime, static_cast<std::int32_t>(kBaseTime - 7));
    EXPECT_FALSE(file->is_dir);
    EXPECT_TRUE(file->snippet.empty());
    const SearchHit* folder = find_hit(hits, "C:\\Users\\report.d");
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->is_dir);
    EXPECT_EQ(folder->ext, "");
    EXPECT_EQ(folder->size, 0);
    const SearchHit* bare = find_hit(hits, "C:\\Users\\report");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->ext, "");
    // The bare name earns 160 + 25 = 185 with nothing on top; the 12 that ".txt" and ".docx" add
    // in other tests needs an extension.
    EXPECT_EQ(bare->score, 160 + 25);  // whole name
}

TEST(SearchFilesTest, LimitCapsHitsAndSkipsExcludedCandidates) {
    TreeBuilder t;
    for (int i = 0; i < 600; ++i) {
        // Many equal times and sizes, so the order of ties is exercised.
        t.file("C:\\keep\\file_" + std::to_string(i) + ".txt", kBaseTime - static_cast<std::uint32_t>(i % 7),
               static_cast<std::uint64_t>(1000 + i % 13));
    }
    // Being both newest and largest, these files lead when time or size is sorted in descending
    // order. If the limit of 500 were applied before the exclusion, those orders would leave only
    // 400 hits.
    for (int i = 0; i < 100; ++i) {
        t.file("C:\\skip\\file_" + std::to_string(i) + ".txt", kBaseTime + 10, 5000);  // newest of all
    }
    const SearchIndex index = std::move(t).finish();
    // The folder is given with another case and a closing backslash than in the tree, so the entry
    // must be lowered and trimmed before it is compared.
    const FilterSettings exclude{.skip_exts = {}, .skip_names = {}, .exclude_dirs = {"C:\\Skip\\"}};

    for (std::uint8_t mode = 0; mode <= 3; ++mode) {
        for (const bool descending : {false, true}) {
            SCOPED_TRACE(testing::Message() << "sort " << int{mode} << (descending ? " descending" : ""));
            SearchQuery q = query_of("file");
            q.sort_mode = mode;
            q.descending = descending;
            const std::vector<SearchHit> all = run(index, q);
            EXPECT_EQ(all.size(), 700u);
            q.limit = 500;
            const std::vector<SearchHit> capped = run(index, q);
            ASSERT_EQ(capped.size(), 500u);
            const std::vector<std::string> all_paths = paths_of(all);
            // The limited result must be the exact head of the full one, ties included. With only
            // 7 different times and 13 sizes among 600 files, a partial sort that broke ties
            // differently from the full sort would show up here.
            EXPECT_EQ(paths_of(capped), std::vector<std::string>(all_paths.begin(), all_paths.begin() + 500));

            const std::vector<SearchHit> kept = run(index, q, exclude);
            ASSERT_EQ(kept.size(), 500u);  // the excluded 100 do not count toward the limit
            std::vector<std::string> expected;
            // The expected list is taken from the unfiltered order, so it also demands that an
            // exclusion removes entries without moving the others.
            for (const std::string& p : all_paths) {
                if (p.starts_with("C:\\keep\\") && expected.size() < 500) {
                    expected.push_back(p);
                }
            }
            EXPECT_EQ(paths_of(kept), expected);
        }
    }
}

// The hits split their paths by names to test the folder-name entries; the result must be the
// one `path_is_excluded` gives for every entry.
TEST(SearchFilesTest, ExcludedFolderNamesMatchWholeNamesBelowTheTop) {
    TreeBuilder t;
    for (const char* path : {"C:\\OneDrive\\f1.txt", "C:\\a\\onedrive\\f2.txt", "C:\\a\\OneDrive2\\f3.txt",
                             "C:\\a\\my OneDrive\\f4.txt", "C:\\a\\node_modules.txt", "D:\\Skip\\f5.txt",
                             "D:\\Skipper\\f6.txt", "OneDrive\\f7.txt", "C:\\b\\x.onedrive"}) {
        t.file(path);
    }
    t.folder("C:\\a\\node_modules");
    t.folder("C:\\a\\NODE_MODULES\\deep");
    const SearchIndex index = std::move(t).finish();
    // The entries cover the forms the rule knows: a bare name, a name with a closing backslash, a
    // full path, and two that hold no name. The last two must exclude nothing; read as a prefix of
    // everything, they would empty the result.
    const FilterSettings exclude{.skip_exts = {},
                                 .skip_names = {},
                                 .exclude_dirs = {"OneDrive", "node_modules\\", "D:\\skip", "\\\\", ""}};
    SearchQuery q = query_of("");
    q.sort_mode = 1;
    std::vector<std::string> kept = paths_of(run(index, q, exclude));
    std::sort(kept.begin(), kept.end());
    // This list has to stay in byte order. It is compared with the sorted hits, and the
    // `binary_search` at the end also relies on it: an entry in the wrong place could be missed
    // there and reported as excluded.
    const std::vector<std::string> expected = {
        "C:\\a",
        "C:\\a\\OneDrive2",
        "C:\\a\\OneDrive2\\f3.txt",
        "C:\\a\\my OneDrive",
        "C:\\a\\my OneDrive\\f4.txt",
        "C:\\a\\node_modules.txt",
        "C:\\b",
        "C:\\b\\x.onedrive",
        "D:\\Skipper",
        "D:\\Skipper\\f6.txt",
        "OneDrive\\f7.txt",  // the top name is a drive's place, not a folder below it
    };
    EXPECT_EQ(kept, expected);
    // The same rule, entry by entry.
    const PreparedFilters prepared = prepare_filters(exclude, [](std::string_view) { return std::nullopt; });
    for (const std::string& path : paths_of(run(index, q))) {
        // `path_is_excluded` is given the path already lowered, to match the prepared entries,
        // which were lowered too. Running the query without filters lists the excluded entries as
        // well, so the rule is checked in both directions: kept entries must match no exclusion,
        // and the others at least one.
        const std::string lower = unicode_lower(path);
        const bool excluded = std::any_of(prepared.exclusions.begin(), prepared.exclusions.end(),
                                          [&](const std::string& e) { return path_is_excluded(lower, {}, e); });
        EXPECT_EQ(std::binary_search(expected.begin(), expected.end(), path), !excluded) << path;
    }
}

// Mode 1 sorts by name, 2 by size and 3 by time. Descending order reverses the keys but not the
// ties: "A.txt" and "a.txt" have equal names once case is ignored, so they keep index order in
// both directions, giving b, ab, A, a. By size, "a.txt" and "ab.txt" share 200 and also stay in
// that order between 300 and 100.
TEST(SearchFilesTest, SortModesOrderHits) {
    TreeBuilder t;
    t.file("C:\\s\\b.txt", kBaseTime - 1, 300);
    t.file("C:\\s\\A.txt", kBaseTime - 3, 100);
    t.file("C:\\s\\a.txt", kBaseTime - 2, 200);
    t.file("C:\\s\\ab.txt", kBaseTime - 2, 200);
    const SearchIndex index = std::move(t).finish();
    struct Case {
        std::uint8_t mode;
        bool descending;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {1, false, {"A.txt", "a.txt", "ab.txt", "b.txt"}},  // equal keys keep index order
        {1, true, {"b.txt", "ab.txt", "A.txt", "a.txt"}},
        {2, false, {"A.txt", "a.txt", "ab.txt", "b.txt"}},
        {2, true, {"b.txt", "a.txt", "ab.txt", "A.txt"}},
        {3, false, {"A.txt", "a.txt", "ab.txt", "b.txt"}},
        {3, true, {"b.txt", "a.txt", "ab.txt", "A.txt"}},
        {0, true, {"b.txt", "a.txt", "ab.txt", "A.txt"}},  // no terms: newest first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sort " << int{c.mode} << (c.descending ? " descending" : ""));
        SearchQuery q = query_of("*.txt");
        q.sort_mode = c.mode;
        q.descending = c.descending;
        std::vector<std::string> names;
        for (const SearchHit& h : run(index, q)) {
            names.push_back(h.name);
        }
        EXPECT_EQ(names, c.names);
    }
}

// The time, size and type filters once had no test of their own at this level: taking them out
// of the evaluation left every test green. The reference below shares no code with it.
struct FilterRecord {
    std::string path;
    bool folder = false;
    // Stored as an age, so the modification time is `kFilterNow` minus this value. An age equal to
    // `kFilterNow` gives time 0, which lies before the start of each time span and so fails all
    // three time filters.
    std::uint32_t age_s = 0;  // before kFilterNow; kFilterNow itself for an unknown time
    std::uint64_t size = 0;
};

// Has to equal the moment that `run` passes on: the fast search goes through `run`, while the
// plain search and the reference use this constant. If they differed, entries near the edge of a
// time span would be judged differently.
constexpr std::uint32_t kFilterNow = kBaseTime + 1000;

// The records sit on both sides of the limits: one day less and more a second, 6 and 8 days, 29
// and 31 days, exactly 10 MiB and one byte less, 100 MiB and 99,000,000 bytes. Each name contains
// "item", so the empty query and "item" must list the same records. A folder ending in ".docx"
// checks that type classes take files only, and ".ogg" and ".exe" belong to no class in the
// reference.
std::vector<FilterRecord> filter_records() {
    constexpr std::uint32_t kHour = 3600;
    constexpr std::uint32_t kDay = 86400;
    constexpr std::uint64_t kMiB = 1048576;
    return {
        {"C:\\f\\item notes.txt", false, kHour, 500},
        {"C:\\f\\item report.docx", false, 2 * kDay, 2 * kMiB},
        {"C:\\f\\item sheet.xlsx", false, 6 * kDay, 10 * kMiB},
        {"C:\\f\\item slides.pptx", false, 8 * kDay, 10 * kMiB - 1},
        {"C:\\f\\item paper.pdf", false, 29 * kDay, 100 * kMiB},
        {"C:\\f\\item scan.odt", false, 31 * kDay, 99000000},
        {"C:\\f\\item photo.jpg", false, kDay - 1, kMiB},
        {"C:\\f\\item photo.heic", false, kDay + 1, kMiB - 1},
        {"C:\\f\\item backup.7z", false, 3 * kDay, 300 * kMiB},
        {"C:\\f\\item disk.iso", false, 40 * kDay, 700 * kMiB},
        {"C:\\f\\item song.flac", false, 5 * kDay, 30 * kMiB},
        {"C:\\f\\item clip.ogg", false, 5 * kDay, 30 * kMiB},
        {"C:\\f\\item main.cpp", false, kHour, 2000},
        {"C:\\f\\item view.vue", false, 2 * kHour, 3000},
        {"C:\\f\\item data.json", false, 9 * kDay, 5 * kMiB},
        {"C:\\f\\item readme.md", false, 20 * kDay, 800},
        {"C:\\f\\item table.csv", false, 2 * kDay, 20 * kMiB},
        {"C:\\f\\item tool.exe", false, kHour, 40 * kMiB},
        {"C:\\f\\item plain", false, kHour, 0},
        {"C:\\f\\item 报告.wps", false, 12 * kHour, 3 * kMiB},
        {"C:\\f\\item old.doc", false, kFilterNow, 2 * kMiB},  // time unknown
        {"C:\\f\\item folder.docx", true, kHour, 0},
        {"C:\\f\\item photos", true, 10 * kDay, 0},
        {"C:\\f\\item archive", true, 50 * kDay, 0},
    };
}

// The classes of the extensions above, as the rules list them.
bool reference_type_passes(std::uint8_t code, const FilterRecord& r) {
    if (code == 0) {
        return true;
    }
    if (code == 1 || code == 2) {
        // Code 1 takes files and code 2 folders: the comparison is true when being a folder agrees
        // with having asked for folders. The classes from 3 on are about extensions, and the next
        // check keeps folders out of them.
        return r.folder == (code == 2);
    }
    if (r.folder) {
        return false;
    }
    const std::size_t dot = r.path.rfind('.');
    // A dot before the last backslash belongs to a folder's name and gives no extension. The paths
    // need at least one backslash for this test, as in the records above: without one, `rfind`
    // returns the largest value and the extension would come out empty.
    const std::string ext = dot == std::string::npos || dot < r.path.rfind('\\') ? "" : r.path.substr(dot);
    static const std::map<std::uint8_t, std::set<std::string>> kClasses = {
        {3, {".txt", ".docx", ".xlsx", ".pptx", ".pdf", ".odt", ".json", ".md", ".csv", ".wps", ".doc"}},
        {4, {".jpg", ".heic"}},
        {5, {".7z", ".iso"}},
        {6, {".flac"}},
        {7, {".txt", ".cpp", ".json", ".md", ".csv"}},
        {8, {".docx", ".xlsx", ".pptx", ".pdf", ".wps", ".doc"}},
        {9, {".txt", ".md", ".csv"}},
        {10, {".txt", ".docx", ".xlsx", ".pptx", ".pdf", ".cpp", ".vue", ".json", ".md", ".csv", ".wps", ".doc"}},
        {11, {".cpp", ".vue"}},
    };
    // `at` throws for a code that is not in the table, so a type added to the loop of the test
    // needs its own row here first.
    return kClasses.at(code).contains(ext);
}

std::vector<std::string> reference_hits(const std::vector<FilterRecord>& records,
                                        std::uint8_t type,
                                        std::uint8_t time,
                                        std::uint8_t size) {
    // The time and size codes index these arrays directly. The spans are 1, 7 and 30 days in
    // seconds, the sizes 1, 10 and 100 MiB; entry 0 stands for no filter and is never compared.
    const std::uint32_t spans[] = {0, 86400, 604800, 2592000};
    const std::uint64_t least[] = {0, 1048576, 10485760, 104857600};
    std::vector<std::string> out;
    for (const FilterRecord& r : records) {
        const std::uint32_t mtime = kFilterNow - r.age_s;
        // The limits are inclusive: a file exactly as old as the span passes, and so does one
        // exactly as large as the least size below. A folder can pass a time filter but fails any
        // size filter, as it has no size to compare.
        if (time != 0 && mtime < kFilterNow - spans[time]) {
            continue;
        }
        if (size != 0 && (r.folder || r.size < least[size])) {
            continue;
        }
        if (reference_type_passes(type, r)) {
            out.push_back(r.path);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SearchFilesTest, TimeSizeAndTypeFiltersMatchAReference) {
    const std::vector<FilterRecord> records = filter_records();
    const auto build = [&records] {
        TreeBuilder t;
        for (const FilterRecord& r : records) {
            if (r.folder) {
                t.folder(r.path, kFilterNow - r.age_s);
            } else {
                t.file(r.path, kFilterNow - r.age_s, r.size);
            }
        }
        return std::move(t).finish();
    };
    const SearchIndex fast = build();
    SearchIndex plain = build();
    // Without the cache this index can't give the fast road its prepared names. It is built by the
    // same lambda as `fast`, so both hold the same nodes in the same order.
    plain.name_cache.reset();
    std::size_t listed = 0;
    for (const char* text : {"", "item"}) {
        for (std::uint8_t type = 0; type <= 11; ++type) {
            for (std::uint8_t time = 0; time <= 3; ++time) {
                for (std::uint8_t size = 0; size <= 3; ++size) {
                    SCOPED_TRACE(testing::Message() << "'" << text << "' type " << int{type} << " time " << int{time}
                                                    << " size " << int{size});
                    SearchQuery q = query_of(text);
                    q.type_filter = type;
                    q.time_filter = time;
                    q.size_filter = size;
                    const std::vector<std::string> want = reference_hits(records, type, time, size);
                    for (const bool use_plain : {false, true}) {
                        std::vector<std::string> got = paths_of(
                            use_plain ? search_files_plain_for_testing(plain, {}, q, kFilterNow) : run(fast, q));
                        // An empty query also lists the folder that holds the records. It is not a
                        // record itself, so the reference can't know it; for "item" there is
                        // nothing to erase.
                        std::erase(got, std::string("C:\\f"));  // the folder above them all
                        std::sort(got.begin(), got.end());
                        EXPECT_EQ(got, want) << (use_plain ? "plain" : "fast");
                    }
                    listed += want.size();
                }
            }
        }
    }
    // With 2 texts, 12 types, 4 times and 4 sizes there are 384 combinations, and the narrow ones
    // may well list nothing. This total keeps the test from passing on empty lists.
    EXPECT_GT(listed, 1000u);  // the combinations are not all empty
}

// Term k of "w01" .. "w17"; digits keep the terms from forming a combined term.
std::string term_text(int count) {
    std::string text;
    for (int k = 1; k <= count; ++k) {
        // The numbers are padded to two digits so that no term lies inside another. Unpadded, "w1"
        // would also be found in "w16", and a name would match more terms than intended.
        text += (k < 10 ? " w0" : " w") + std::to_string(k);
    }
    return text;
}

// The folder supplies w01 to w15 and the files the rest, so with 16 terms both files are completed
// from above. With 17 terms the second file still lacks only the same 15, yet nothing is found:
// the cap is on the number of terms in the query and not on how many are missing.
TEST(SearchFilesTest, AncestorCompletionStopsAtSixteenTerms) {
    std::string folder_name;
    for (int k = 1; k <= 15; ++k) {
        folder_name += (k < 10 ? "w0" : "w") + std::to_string(k);
    }
    TreeBuilder t;
    t.file("C:\\" + folder_name + "\\w16.txt");
    t.file("C:\\" + folder_name + "\\w16w17.txt");
    const SearchIndex index = std::move(t).finish();

    const std::vector<SearchHit> sixteen = run(index, query_of(term_text(16)));
    ASSERT_EQ(sixteen.size(), 2u);
    // Half the file's own score, plus 12 for .txt.
    EXPECT_EQ(find_hit(sixteen, "C:\\" + folder_name + "\\w16.txt")->score, (160 + 25) / 2 + 12);
    // In "w16w17" the term covers 3 of 6 characters: 3 * 25 / 6 = 12. That makes 144 for the name,
    // halved to 72 because folders had to help, plus 12, so 84 against 92 + 12 = 104 for the exact
    // name.
    EXPECT_EQ(find_hit(sixteen, "C:\\" + folder_name + "\\w16w17.txt")->score, (132 + 12) / 2 + 12);
    EXPECT_TRUE(run(index, query_of(term_text(17))).empty());
}

// The folders may hold the missing terms at any height and in any order: "alpha projects notes" is
// satisfied by alpha inside projects. For "alpha projects" the folder itself is the hit, since its
// own name matches one term and its parent the other; the file below it matches neither and is not
// listed.
TEST(SearchFilesTest, AncestorCompletionNeedsEveryMissingTermAbove) {
    TreeBuilder t;
    t.file("C:\\projects\\alpha\\notes.txt");
    t.file("C:\\alpha\\other\\notes.txt");
    t.file("C:\\beta\\notes.txt");
    const SearchIndex index = std::move(t).finish();
    EXPECT_EQ(paths_of(run(index, query_of("alpha notes"))),
              (std::vector<std::string>{"C:\\projects\\alpha\\notes.txt", "C:\\alpha\\other\\notes.txt"}));
    EXPECT_EQ(paths_of(run(index, query_of("alpha projects notes"))),
              (std::vector<std::string>{"C:\\projects\\alpha\\notes.txt"}));
    // Matching terms only in folders is not enough: the name itself must match one.
    EXPECT_EQ(paths_of(run(index, query_of("alpha projects"))), (std::vector<std::string>{"C:\\projects\\alpha"}));
}

TEST(SearchFilesTest, MatchAncestorsEndsOnALoopingParentChain) {
    TreeBuilder t;
    const std::uint32_t a = t.folder("C:\\alpha");
    const std::uint32_t b = t.folder("C:\\alpha\\beta");
    SearchIndex index = std::move(t).finish();
    // The parent of `a` becomes its own child, so the walk upwards goes from `b` to `a` and back.
    // The tree is tiny, so both nodes lie in chunk 0. "gamma" is in no name, which means the walk
    // can't end by having found each term and must notice the loop.
    index.node_chunks[0][a].parent = b;  // only a damaged index loops
    const std::vector<CompiledTerm> terms = {CompiledTerm::create("alpha"), CompiledTerm::create("beta"),
                                             CompiledTerm::create("gamma")};
    AncestorMemo memo;
    // One bit per term in the order of the vector: alpha is bit 0 and beta bit 1, and the missing
    // gamma leaves bit 2 clear. The memo must hold the finished mask for `b`, since later lookups
    // answer from it.
    EXPECT_EQ(match_ancestors(index, b, terms, false, memo), 0b011u);
    EXPECT_EQ(memo.at(b), 0b011u);
}

// Only a damaged index file has nodes whose name reference is no entry's start; they are never
// listed, and the search reads nothing outside the index.
TEST(SearchFilesTest, NodesWithBrokenNameReferencesAreNotListed) {
    TreeBuilder t;
    t.file("C:\\docs\\report.txt");
    const std::uint32_t missing = t.file("C:\\docs\\report copy.txt");
    const std::uint32_t beyond = t.file("C:\\docs\\report old.txt");
    const std::uint32_t inside = t.file("C:\\docs\\report new.txt");
    SearchIndex index = std::move(t).finish();
    // The references are changed only after `finish`, because the builder writes valid ones. The
    // low 18 bits are the offset within a chunk and the bits above them the chunk number. So 5 <<
    // 18 names chunk 5, while 0x3FFF0 = 262,128 is still below 2^18 = 262,144 and stays in chunk
    // 0, past its last entry.
    auto& nodes = index.node_chunks[0];
    nodes[missing].name_ref = (5u << 18) | 4;  // no such chunk
    nodes[beyond].name_ref = 0x3FFF0;          // beyond the used bytes
    nodes[inside].name_ref += 2;               // inside an entry: "port new.txt"
    // "port" is the text that starts behind the shifted reference, so a search that trusted it
    // would list a made-up name. The intact file also contains "port" and must still be found. The
    // empty query and the extension query list entries without matching a term, and "rep txt"
    // needs two matches in one name.
    for (const char* text : {"report", "port", "ext:txt", "", "rep txt"}) {
        SCOPED_TRACE(text);
        const std::vector<SearchHit> hits = run(index, query_of(text));
        EXPECT_NE(find_hit(hits, "C:\\docs\\report.txt"), nullptr);
        for (const SearchHit& h : hits) {
            EXPECT_TRUE(h.path == "C:\\docs\\report.txt" || h.path == "C:\\docs") << h.path;
        }
    }
}

// No index has been published to this state. An empty query lists everything and a term searches
// names, and both must cope with there being nothing to read.
TEST(SearchFilesTest, EmptyIndexGivesNoHits) {
    SearchState state;
    EXPECT_TRUE(search_files(state, query_of("")).empty());
    EXPECT_TRUE(search_files(state, query_of("x")).empty());
}

TEST(SearchFilesTest, SearchRunningDuringPublishFinishesOnItsIndex) {
    TreeBuilder old_tree;
    old_tree.file("C:\\old\\report_old.txt");
    SearchState state;
    state.publish_index(std::move(old_tree).finish(), "old");
    // A weak pointer does not keep the index alive. That way `expired` tells whether the state or
    // a running search still owns it.
    std::weak_ptr<const SearchIndex> old_index = state.index();

    // The two promises force the order. The search takes its index and then runs the callback,
    // which sets `copied` and waits; the test publishes the new index and only then sets
    // `published`. The check that the old index still lives must come before that second signal,
    // because afterwards the search may finish and release it at any moment.
    std::promise<void> copied;
    std::promise<void> published;
    std::shared_future<void> published_future = published.get_future().share();
    std::vector<SearchHit> hits;
    std::thread searcher([&] {
        hits = search_files_for_testing(state, query_of("report"), [&] {
            copied.set_value();
            published_future.wait();
        });
    });
    copied.get_future().wait();
    TreeBuilder new_tree;
    new_tree.file("C:\\new\\report_new.txt");
    state.publish_index(std::move(new_tree).finish(), "new");
    EXPECT_FALSE(old_index.expired());  // the running search still holds it
    published.set_value();
    searcher.join();

    // `hits` is written by the other thread and may be read only after the join. The running
    // search must report the old file alone, and once it has ended nothing holds the old index any
    // more.
    EXPECT_EQ(paths_of(hits), (std::vector<std::string>{"C:\\old\\report_old.txt"}));
    EXPECT_TRUE(old_index.expired());
    EXPECT_EQ(paths_of(search_files(state, query_of("report"))), (std::vector<std::string>{"C:\\new\\report_new.txt"}));
}

// Names that stress the matchers: ASCII case, the two characters that lower-case to ASCII,
// traditional and simplified Han, pinyin-readable words, bytes that are not UTF-8.
std::string random_name(std::mt19937& rng) {
    // Some literals are split right after a byte escape because a hex escape takes in each hex
    // digit that follows. Written in one piece, "\xAAelvin" would read the "e" as part of the
    // escape and change the bytes.
    static const char* const kPieces[] = {"config",
                                          "CONFIG",
                                          "Src",
                                          "main",
                                          "MAIN",
                                          "kit",
                                          "\xC4\xB0"
                                          "stanbul",
                                          "\xE2\x84\xAA"
                                          "elvin",
                                          "bao",
                                          "gao",
                                          "\xE6\x8A\xA5\xE5\x91\x8A",
                                          "\xE5\xA0\xB1\xE5\x91\x8A",
                                          "\xE6\x9C\x83\xE8\xAD\xB0",
                                          "\xE4\xBC\x9A\xE8\xAE\xAE",
                                          "\xE6\x95\xB0\xE6\x8D\xAE",
                                          "zz",
                                          "a",
                                          "bad\xFF",
                                          "cut\xE4\xB8",
                                          "caf\xC3\xA9",
                                          "x"};
    static const char* const kJoins[] = {"", " ", "_", "."};
    static const char* const kExts[] = {"", ".pdf", ".docx", ".txt", ".PDF"};
    std::string name;
    const std::size_t pieces = 1 + rng() % 3;
    for (std::size_t k = 0; k < pieces; ++k) {
        name += kPieces[rng() % std::size(kPieces)];
        // A join is added after the last piece as well, so names can end in a space, a dot or an
        // underscore before the extension, and two dots can meet.
        name += kJoins[rng() % std::size(kJoins)];
    }
    name += kExts[rng() % std::size(kExts)];
    return name;
}

// Entries hang below folders that already exist: the root goes in first, so `folders` is never
// empty, and a new folder can be chosen as parent from the next round on. About a quarter are
// folders. The names come from few pieces and the times from 5,000 values, so equal names and
// times occur and ties are tested. The same seed gives the same index, which the comparison of two
// copies needs.
SearchIndex random_index(std::uint32_t seed) {
    std::mt19937 rng(seed);
    IndexBuilder builder({}, 0);
    std::vector<std::uint32_t> folders = {
        builder.add_entry("C:", kNoParent, EntryType::Folder, EntryRole::Root, kBaseTime, kNoSize)};
    for (int i = 0; i < 3000; ++i) {
        const std::uint32_t parent = folders[rng() % folders.size()];
        const bool folder = rng() % 4 == 0;
        const std::uint32_t id =
            builder.add_entry(random_name(rng), parent, folder ? EntryType::Folder : EntryType::File, EntryRole::Child,
                              kBaseTime - static_cast<std::uint32_t>(rng() % 5000), folder ? kNoSize : rng() % 90000);
        if (folder) {
            folders.push_back(id);
        }
    }
    return std::move(builder).finish(1);
}

// The hits of the fast search, `got`, must be those of the plain one over `plain`, in order.
void expect_plain_results(const std::vector<SearchHit>& got,
                          const SearchIndex& plain,
                          const FilterSettings& settings,
                          const SearchQuery& query) {
    // Callers must have searched at this same moment, kBaseTime + 1000, or scores and filters that
    // look at the age could differ for reasons unrelated to the name pass.
    const std::vector<SearchHit> want = search_files_plain_for_testing(plain, settings, query, kBaseTime + 1000);
    // Has to be an ASSERT: it leaves the helper when the lists differ, so the loop below never
    // reads past the end of `want`. It returns from this helper only, and the calling test goes on
    // with its next query.
    ASSERT_EQ(paths_of(got), paths_of(want));
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].score, want[k].score) << got[k].path;
    }
}

TEST(SearchFilesTest, FastNamePassGivesThePlainResults) {
    const SearchIndex fast = random_index(20261220);
    SearchIndex plain = random_index(20261220);
    plain.name_cache.reset();  // every simplified form through `to_simplified`
    const char* const queries[] = {"config",
                                   "CON",
                                   "k",
                                   "i",
                                   "kelvin",
                                   "istanbul",
                                   "\xE6\x8A\xA5\xE5\x91\x8A",
                                   "\xE5\xA0\xB1",
                                   "\xE4\xBC\x9A\xE8\xAD\xB0",
                                   "bg",
                                   "hy",
                                   "bao gao",
                                   "src main",
                                   "main \xE6\x8A\xA5",
                                   "ext:pdf",
                                   "zz kit",
                                   "bad",
                                   "\xE6\x8A\xA5"
                                   "a",
                                   "\xE6\x8A\xA5g\xE5\x91\x8A",  // a mixed term with two literal runs
                                   "caf\xC3\xA9",
                                   "ext:pdf;docx;txt;md;xls",  // more extensions than are searched for
                                   ""};
    const FilterSettings settings{.skip_exts = {}, .skip_names = {"x*"}, .exclude_dirs = {}};
    std::size_t hits = 0;
    for (const char* text : queries) {
        for (const bool pinyin : {false, true}) {
            SCOPED_TRACE(std::string(text) + (pinyin ? " (pinyin)" : ""));
            const SearchQuery query = query_of(text, pinyin);
            const std::vector<SearchHit> got = search_files(fast, settings, query, kBaseTime + 1000);
            expect_plain_results(got, plain, settings, query);
            hits += got.size();
            // A limit sorts only as far as it needs: the hits must be the head of the full order.
            for (const std::uint8_t sort_mode : {0, 1, 2, 3}) {
                for (const bool descending : {false, true}) {
                    SearchQuery sorted = query;
                    sorted.sort_mode = sort_mode;
                    sorted.descending = descending;
                    // Tied to the direction so that the grouping of Han names runs in half of the
                    // orders without doubling the number of searches.
                    sorted.chinese_first = descending;
                    const std::vector<std::string> all =
                        paths_of(search_files(fast, settings, sorted, kBaseTime + 1000));
                    // The same query is sorted again with a limit of 7 and compared with the first
                    // 7 of the longer list. A query with fewer hits is compared in full, which is
                    // what the `min` is for.
                    sorted.limit = 7;
                    const std::vector<std::string> head =
                        paths_of(search_files(fast, settings, sorted, kBaseTime + 1000));
                    ASSERT_EQ(head, std::vector<std::string>(
                                        all.begin(), all.begin() + std::min<std::ptrdiff_t>(std::ssize(all), 7)))
                        << "sort " << int{sort_mode} << (descending ? " descending" : "");
                }
            }
        }
    }
    // Two searches that find nothing agree as well, so the total has to show that the queries
    // really matched names.
    EXPECT_GT(hits, 1000u);
}

// Words in several scripts, each in the spellings names and queries use.
const std::vector<std::vector<std::string>>& mixed_script_words() {
    // The forms in a row need not find each other: "resume" has no accents and "STRASSE" spells
    // out the ß. The test that uses them asks only whether the fast and the plain search agree, so
    // such pairs are useful as near misses.
    static const std::vector<std::vector<std::string>> words = {
        {"Müller", "MÜLLER", "müller"},
        {"Résumé", "RÉSUMÉ", "résumé", "resume"},
        {"Vertrag", "VERTRAG", "vertrag"},
        {"Straße", "STRASSE", "straße"},
        {"Ærøskøbing", "ÆRØSKØBING", "ærøskøbing"},
        {"naïve", "NAÏVE", "Naïve"},
        {"ΟΔΥΣΣΕΥΣ", "Οδυσσευς", "οδυσσευς", "Οδυσσέας"},
        {"ΣΑΣ", "σας", "Σας"},
        {"Москва", "МОСКВА", "москва"},
        {"Ёлка", "ЁЛКА", "ёлка"},
        {"报告", "報告"},
        {"会议", "會議"},
        {"Final", "FINAL", "final"},
        {"budget", "BUDGET", "Budget"},
        {"v2", "V2"},
        {"İstanbul", "istanbul", "ISTANBUL"},
    };
    return words;
}

// Names of one to three words of the list joined as files are named.
SearchIndex mixed_script_index(std::mt19937& rng, std::vector<std::string>& names) {
    static const char* const kJoins[] = {" ", "_", "", "-"};
    static const char* const kExts[] = {".docx", ".pdf", ".TXT", ""};
    const auto& words = mixed_script_words();
    TreeBuilder t;
    for (int i = 0; i < 1000; ++i) {
        std::string name;
        const std::size_t count = 1 + rng() % 3;
        for (std::size_t k = 0; k < count; ++k) {
            const std::vector<std::string>& forms = words[rng() % words.size()];
            name += forms[rng() % forms.size()];
            if (k + 1 < count) {
                name += kJoins[rng() % std::size(kJoins)];
            }
        }
        name += kExts[rng() % std::size(kExts)];
        names.push_back(name);
        // Each file gets its own time, one second older than the one before. Names can repeat, so
        // the number of the file picks one of seven folders and spreads equal names over different
        // paths.
        t.file("C:\\m\\" + std::to_string(i % 7) + "\\" + name, kBaseTime - static_cast<std::uint32_t>(i));
    }
    return std::move(t).finish();
}

// A query from pieces of the spellings: whole forms or runs of their characters, one or two terms.
std::string mixed_script_query(std::mt19937& rng) {
    const auto& words = mixed_script_words();
    std::string query;
    const std::size_t terms = 1 + rng() % 2;
    for (std::size_t k = 0; k < terms; ++k) {
        const std::vector<std::string>& forms = words[rng() % words.size()];
        const std::vector<char32_t> chars = to_code_points(forms[rng() % forms.size()]);
        const std::size_t from = rng() % 2 == 0 ? 0 : rng() % chars.size();
        // The cut always holds at least one character and stays inside the word. For a form of 6
        // characters starting at 2, the count is 1 to 4. Cutting code points instead of bytes
        // keeps the query valid UTF-8, and as no form contains a space, each cut stays a single
        // term.
        const std::size_t count = 1 + rng() % (chars.size() - from);
        if (!query.empty()) {
            query += ' ';
        }
        query += from_code_points(std::u32string(chars.begin() + from, chars.begin() + from + count));
    }
    return query;
}

// The fast road skipped names with accented letters: it looked for a term's other ASCII runs
// ("m" of "müller") in the raw bytes with their case, so "Müller" was missed.
TEST(SearchFilesTest, FastNamePassAgreesOnMixedScriptNames) {
    std::mt19937 rng(20261227);
    std::vector<std::string> names;
    const SearchIndex fast = mixed_script_index(rng, names);
    // A second generator with the same seed repeats the names for the plain index. The first one
    // has already moved past them and goes on to supply the queries, so the two must not be
    // swapped or shared.
    std::mt19937 again(20261227);
    std::vector<std::string> unused;
    SearchIndex plain = mixed_script_index(again, unused);
    plain.name_cache.reset();
    const FilterSettings settings{};
    std::size_t hits = 0;
    for (int i = 0; i < 200; ++i) {
        const std::string text = mixed_script_query(rng);
        const bool pinyin = i % 2 == 0;
        SCOPED_TRACE(text + (pinyin ? " (pinyin)" : ""));
        SearchQuery query = query_of(text, pinyin);
        // Well above the 1,000 files and their few folders, so no hit is cut off and the whole
        // result is compared.
        query.limit = 5000;
        const std::vector<SearchHit> got = search_files(fast, settings, query, kBaseTime + 1000);
        expect_plain_results(got, plain, settings, query);
        hits += got.size();
    }
    EXPECT_GT(hits, 10000u);
}

// Accented and Greek terms in any case find their names through both roads.
TEST(SearchFilesTest, AccentedAndGreekTermsFindTheirNames) {
    const auto build = [] {
        TreeBuilder t;
        t.file("C:\\d\\Müller Vertrag.docx");
        t.file("C:\\d\\MÜLLER Angebot.pdf");
        t.file("C:\\d\\Résumé.pdf");
        t.file("C:\\d\\ΟΔΥΣΣΕΥΣ.txt");
        t.file("C:\\d\\Mueller.txt");
        return std::move(t).finish();
    };
    const SearchIndex fast = build();
    SearchIndex plain = build();
    plain.name_cache.reset();
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    // The names found are sorted by bytes before the comparison, so these lists must be in byte
    // order too: "MÜLLER" comes before "Müller". "Mueller.txt" must never appear, since ü is not
    // read as "ue", and "RÉSUMÉ.PDF" shows a term running over the dot into the extension.
    const std::vector<Case> cases = {
        {"müller", {"MÜLLER Angebot.pdf", "Müller Vertrag.docx"}},
        {"MÜLLER", {"MÜLLER Angebot.pdf", "Müller Vertrag.docx"}},
        {"müller vertrag", {"Müller Vertrag.docx"}},
        {"résumé", {"Résumé.pdf"}},
        {"RÉSUMÉ.PDF", {"Résumé.pdf"}},
        {"οδυσσευς", {"ΟΔΥΣΣΕΥΣ.txt"}},  // final sigma folds to sigma
        {"Οδυσσευσ", {"ΟΔΥΣΣΕΥΣ.txt"}},
    };
    for (const Case& c : cases) {
        for (const bool pinyin : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.text << (pinyin ? " with pinyin" : ""));
            const SearchQuery query = query_of(c.text, pinyin);
            std::vector<std::string> found;
            for (const SearchHit& h : run(fast, query)) {
                found.push_back(h.name);
            }
            std::sort(found.begin(), found.end());
            EXPECT_EQ(found, c.names);
            expect_plain_results(run(fast, query), plain, {}, query);
        }
    }
}

// The fast name pass searches whole chunks: bytes found across an entry header or a chunk end
// are no match, and names on both sides of a chunk boundary are still found.
TEST(SearchFilesTest, FastNamePassAgreesAcrossChunksAndEntryHeaders) {
    const auto build = [] {
        TreeBuilder t;
        // The folder "xconfi" is followed by a name of 103 bytes, whose length byte is 'g': the
        // bytes "config" lie across that header, and "main config" must not complete from them.
        t.folder("C:\\xconfi");
        t.file("C:\\xconfi\\" + std::string(103, 'q'));
        t.file("C:\\xconfi\\main.txt");
        t.file("C:\\n\\报告" + std::string(150, 'w') + ".txt");  // a three-byte header
        for (int i = 0; i < 12000; ++i) {
            // The padding makes names of about 32 bytes, some 390,000 bytes in all, which is more
            // than the 2^18 bytes an offset can address. Every 997th name gets the searched words,
            // from 0 to 11,964, which makes 13 names spread over the chunks.
            std::string pad = "pad_" + std::to_string(i) + std::string(20, 'z');
            if (i % 997 == 0) {
                pad += " Config 報告";
            }
            t.file("C:\\n\\" + pad + (i % 2 == 0 ? ".txt" : ".docx"));
        }
        t.file("C:\\n\\last config.json");
        t.file("C:\\n\\mainconfig.h");
        return std::move(t).finish();
    };
    const SearchIndex fast = build();
    // Stops the test if the names fit into one chunk, because then no boundary would be crossed.
    // Shorter padding or fewer files would need a new count.
    ASSERT_GE(fast.name_chunks.size(), 2u);
    SearchIndex plain = build();
    plain.name_cache.reset();
    const FilterSettings settings{};
    for (const char* text :
         {"config", "xconfig", "qg", "报告", "報", "wt", "main config", "zzz.docx", "bg", "ext:json;h", "*.DOCX"}) {
        for (const bool pinyin : {false, true}) {
            SCOPED_TRACE(std::string(text) + (pinyin ? " (pinyin)" : ""));
            const SearchQuery query = query_of(text, pinyin);
            expect_plain_results(search_files(fast, settings, query, kBaseTime + 1000), plain, settings, query);
        }
    }
    // "main.txt" lies in the folder "xconfi" and matches "main" itself, so it would be listed if
    // the bytes across the header counted as "config" in the folder's name. "mainconfig.h" holds
    // both words within one name and must be found.
    EXPECT_EQ(find_hit(run(fast, query_of("main config")), "C:\\xconfi\\main.txt"), nullptr);
    EXPECT_NE(find_hit(run(fast, query_of("main config")), "C:\\n\\mainconfig.h"), nullptr);
    EXPECT_EQ(run(fast, query_of("config", false)).size(), 15u);  // 13 padded names, the last two
}

// The fast name pass skips blocks of name bytes that lack one of the needle's runs of three
// bytes: a needle starting anywhere in a block, running into the next one, in any case or as long
// as the runs a block holds reach (65 bytes), is still found; a longer or a two-byte one is
// searched for in every block.
TEST(SearchFilesTest, FastNamePassFindsNeedlesAcrossSkippedBlocks) {
    // "Lw", 30 k, "Qx", 31 m: 65 bytes.
    std::string longest(65, 'k');
    longest.replace(0, 2, "Lw");
    longest.replace(32, 2, "Qx");
    std::fill(longest.begin() + 34, longest.end(), 'm');
    std::string longer = longest;
    longer.append("ZJ");
    const auto build = [&] {
        TreeBuilder t;
        for (int i = 0; i < 3000; ++i) {
            std::string name(1, 'p');
            name += std::to_string(i);
            // The run of 0 to 60 letters moves the words that follow to ever new distances from
            // the start of an entry, so needles begin at many places within a block and often run
            // into the next one.
            name.append(1, '_').append(static_cast<std::size_t>(i % 61), 'y');
            if (i % 3 == 0) {
                name += i % 2 == 0 ? "ZqXjV" : "zqxjv";
            }
            // Every 7th name carries a long word: 429 of the 3,000. Even numbers get the 67-byte
            // one and odd numbers the 65-byte one. Multiples of 21 hold the short word directly
            // followed by the long one; there are 143 of them.
            if (i % 7 == 0) {
                name += i % 2 == 0 ? longer : longest;
            }
            t.file("C:\\b\\" + name + ".txt", kBaseTime - static_cast<std::uint32_t>(i));
        }
        return std::move(t).finish();
    };
    const SearchIndex fast = build();
    SearchIndex plain = build();
    plain.name_cache.reset();
    std::string lower_longest = longest;
    // The query is in small letters while the names keep their capitals, so the longest needle is
    // also tested for case. The cast to unsigned char is needed because `tolower` is undefined for
    // negative values.
    std::transform(lower_longest.begin(), lower_longest.end(), lower_longest.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    struct Case {
        std::string text;
        std::size_t hits;
    };
    // The counts follow from the divisors. "qx" is in 1,000 short words and 429 long ones, less
    // the 143 names counted twice: 1,286. The 65-byte needle is also the head of the 67-byte word,
    // hence 429, while the longer one fits only the 215 multiples of 14. "zqxjk" shares the runs
    // "zqx" and "qxj" with many names and fails only on its last one, so passing blocks still have
    // to be searched.
    const std::vector<Case> cases = {
        {"zqxjv", 1000},
        {"ZQXJV.TXT", 1000 - 143},  // not where a long word follows
        {"qx", 1000 + 429 - 143},  // also in the long words; 143 names hold both
        {lower_longest, 429},
        {longer, 215},
        {"vlw", 143},  // across the two words: i divisible by 21
        {"zqxjk", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SearchQuery query = query_of(c.text, false);
        query.limit = 5000;
        const std::vector<SearchHit> got = search_files(fast, {}, query, kBaseTime + 1000);
        EXPECT_EQ(got.size(), c.hits);
        expect_plain_results(got, plain, {}, query);
    }
}

// A tree whose names fill many chunks: numbered Latin and Chinese names in nested folders, a few
// holding rare words, so that the hits of a query lie in several runs of chunks.
SearchIndex many_chunk_index(std::uint32_t seed) {
    static const char* const kWords[] = {"budget", "Final", "config", "release", "src", "main", "Report",
                                         "报告", "预算", "最终", "会议", "數據", "版本"};
    static const char* const kJoins[] = {"", " ", "_", "-"};
    static const char* const kExts[] = {"", ".pdf", ".docx", ".txt"};
    std::mt19937 rng(seed);
    IndexBuilder builder({}, 0);
    std::vector<std::uint32_t> folders = {
        builder.add_entry("C:", kNoParent, EntryType::Folder, EntryRole::Root, kBaseTime, kNoSize)};
    // The number at the end makes each name unique. About one name in a thousand gets a rare word,
    // roughly 60 in all, so that matches are far apart, while words such as "budget" occur
    // throughout. As in the smaller random tree, the root is added first and parents are taken
    // only from existing folders.
    for (std::uint32_t i = 0; i < 60000; ++i) {
        std::string name;
        const std::size_t words = 1 + rng() % 3;
        for (std::size_t k = 0; k < words; ++k) {
            name += kWords[rng() % std::size(kWords)];
            name += kJoins[rng() % std::size(kJoins)];
        }
        name += std::to_string(i);
        if (rng() % 1000 == 0) {
            name += rng() % 2 == 0 ? "ZQXJV" : " release1530";
        }
        const bool folder = rng() % 8 == 0;
        name += folder ? "" : kExts[rng() % std::size(kExts)];
        const std::uint32_t parent = folders[rng() % folders.size()];
        const std::uint32_t id =
            builder.add_entry(name, parent, folder ? EntryType::Folder : EntryType::File, EntryRole::Child,
                              kBaseTime - rng() % 20000, folder ? kNoSize : rng() % 90000);
        if (folder) {
            folders.push_back(id);
        }
    }
    return std::move(builder).finish(1);
}

// The name pass splits the chunks of ASCII terms across the pool: each run starts its Han names'
// letters where the runs before it end. The hits, their order and scores are those of one thread.
TEST(SearchFilesTest, SplitNamePassGivesTheOneThreadResults) {
    const SearchIndex index = many_chunk_index(20261228);
    // The split matters only when there are several chunks to share out. This stops the test if
    // the tree becomes too small for that.
    ASSERT_GE(index.name_chunks.size(), 5u);
    const FilterSettings settings{};
    std::size_t hits = 0;
    for (const char* text :
         {"budget final", "yusuan", "bg", "zqxjv", "release1530", "src main report", "zuizhong 12", "main 报告"}) {
        // The small limit cuts deep into common queries and the large one leaves long lists, so
        // the merged order is checked both near the top and far down. Paths are compared first,
        // which also makes the score loop below valid for both lists.
        for (const std::uint64_t limit : {std::uint64_t{30}, std::uint64_t{1000}}) {
            for (const bool pinyin : {false, true}) {
                SCOPED_TRACE(testing::Message() << text << " limit " << limit << (pinyin ? " (pinyin)" : ""));
                SearchQuery query = query_of(text, pinyin);
                query.limit = limit;
                const std::vector<SearchHit> got = search_files(index, settings, query, kBaseTime + 1000);
                const std::vector<SearchHit> want =
                    search_files_one_thread_for_testing(index, settings, query, kBaseTime + 1000);
                ASSERT_EQ(paths_of(got), paths_of(want));
                for (std::size_t k = 0; k < got.size(); ++k) {
                    EXPECT_EQ(got[k].score, want[k].score) << got[k].path;
                }
                hits += got.size();
            }
        }
    }
    // Pinyin finds Chinese names in every part of the tree.
    SearchQuery pinyin = query_of("yusuan");
    // A limit of 0 lifts the cap: more than 3,000 hits are expected, well beyond the limits used
    // above. Hits on that scale must come from many runs of chunks, so a run that started its
    // letters in the wrong place would lose names.
    pinyin.limit = 0;
    const std::vector<SearchHit> found = run(index, pinyin);
    EXPECT_GT(found.size(), 3000u);
    EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                            [](const SearchHit& h) { return h.name.find("预算") != std::string::npos; }));
    EXPECT_GT(hits, 5000u);
}

}  // namespace
}  // namespace kx::search
