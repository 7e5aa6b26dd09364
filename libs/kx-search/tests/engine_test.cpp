#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "kx/search/filters.h"
#include "kx/search/query.h"
#include "kx/search/unicode.h"

namespace kx::search {
namespace {

using Strings = std::vector<std::string>;

TEST(QueryTest, ParseQuerySplitsExtensionsAndTerms) {
    struct Case {
        std::string text;
        Strings exts;
        Strings terms;
    };
    const std::vector<Case> cases = {
        {"", {}, {}},
        {" \t  ", {}, {}},
        {"ext:pdf;DOCX,.txt|md", {".pdf", ".docx", ".txt", ".md"}, {}},
        {"EXT:pdf", {".pdf"}, {}},
        {"Ext:pdf", {}, {"Ext:pdf"}},
        {"ext:", {}, {}},     // an empty list is still not a term
        {"ext:;,|", {}, {}},  // a list that leaves nothing is still no term
        {"ext: pdf", {}, {"pdf"}},
        {"ext", {}, {"ext"}},
        {"报告 *.DOCX", {".docx"}, {"报告"}},
        {"*.d?c", {}, {"*.d?c"}},
        {"*.", {}, {"*."}},
        {"*.a*b", {".a*b"}, {}},
        {"a", {}, {"a"}},
        {"Report\t2026  *.PDF *.pdf", {".pdf", ".pdf"}, {"Report", "2026"}},
        {"\xE3\x80\x80"
         "x"
         "\xE3\x80\x80",
         {},
         {"x"}},  // ideographic spaces trimmed, not separators
        {"a\xE3\x80\x80"
         "b",
         {},
         {"a\xE3\x80\x80"
          "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedQuery q = parse_query(c.text);
        EXPECT_EQ(q.exts, c.exts);
        EXPECT_EQ(q.terms, c.terms);
    }
}

// A pasted paragraph became thousands of terms, each tested against every name.
TEST(QueryTest, OnlyTheFirstTermsAndExtensionsCount) {
    std::string text;
    std::string list = "ext:";
    Strings first_terms;
    Strings first_exts;
    for (int k = 0; k < 32000; ++k) {
        const std::string number = std::to_string(k);
        text.append(" w").append(number);
        list.append("x").append(number).append(";");
        if (k < 32) {
            first_terms.push_back(std::string("w").append(number));
        }
        if (k < 64) {
            first_exts.push_back(std::string(".x").append(number));
        }
    }
    const ParsedQuery terms = parse_query(text + " *.pdf");
    EXPECT_EQ(terms.terms, first_terms);
    EXPECT_EQ(terms.exts, Strings{".pdf"});  // extensions count apart from terms
    const ParsedQuery exts = parse_query(list + " *.pdf word");
    EXPECT_EQ(exts.exts, first_exts);
    EXPECT_EQ(exts.terms, Strings{"word"});
}

TEST(QueryTest, CompiledTermFlagsHanAndMixedTerms) {
    struct Case {
        std::string term;
        std::string lower;
        bool has_han;
        bool mixed;
    };
    const std::vector<Case> cases = {
        {"ZhuoMian", "zhuomian", false, false}, {"报告", "报告", true, false},     {"请s", "请s", true, true},
        {"Ärger", "ärger", false, false},       {"2026年", "2026年", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        const CompiledTerm t = CompiledTerm::create(c.term);
        EXPECT_EQ(t.raw, c.term);
        EXPECT_EQ(t.lower, c.lower);
        EXPECT_EQ(t.has_han, c.has_han);
        EXPECT_EQ(t.mixed, c.mixed);
    }
    EXPECT_EQ(CompiledTerm::create("體育").simplified, "体育");
    EXPECT_EQ(CompiledTerm::create("Abc").simplified, "abc");
}

TEST(QueryTest, ContainsIgnoreCaseFoldsOnlyTheHaystack) {
    struct Case {
        std::string haystack;
        std::string needle;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"Annual REPORT.pdf", "report", true},
        {"Annual REPORT.pdf", "REPORT", false},  // the needle is never lowered
        {"anything", "", true},
        {"", "a", false},
        {"ab", "abc", false},
        {"ÄRGER und Ärger", "ärger", true},
        {"Ωμέγα", "ωμέγα", true},
        // U+0130 folds to its first lower-case character, as in the scorer: "İstanbul" as a term
        // folds to "istanbul" too, so both spellings meet.
        {"İstanbul", "istanbul", true},
        {"İ", "i", true},
        {"İstanbul", "i\xCC\x87stanbul", false},
        // Final sigma folds to sigma, the lower case of capital sigma.
        {"ΟΔΥΣΣΕΥΣ", "οδυσσευσ", true},
        {"Οδυσσευς", "οδυσσευσ", true},
        {"Οδυσσευς", "οδυσσευς", false},  // the needle is folded already
        {"\xE2\x84\xAA"
         "elvin 报告",
         "kelvin", true},  // the Kelvin sign lowers to k
        {"报告Final", "final", true},
        {"ascii only", "é", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.haystack + " / " + c.needle);
        EXPECT_EQ(contains_ignore_case(c.haystack, c.needle), c.expected);
    }
}

TEST(QueryTest, UnicodeLowerKeepsInvalidBytes) {
    EXPECT_EQ(unicode_lower("ABC\xFF"
                            "D"),
              "abc\xFF"
              "d");
    EXPECT_EQ(unicode_lower("\xE4\xB8"), "\xE4\xB8");  // cut short
    EXPECT_EQ(unicode_lower("ΣΑΣ ЖЁ"), "σασ жё");
}

TEST(SimplifiedTest, ConvertsTraditionalText) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"繁體中文", "繁体中文"},
        {"頭髮.docx", "头发.docx"},
        {"简体中文", "简体中文"},
        {"no han at all", "no han at all"},
        {"乾", "乾"},  // listed as its own simplified form first: kept
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(to_simplified(c.in), c.out);
        EXPECT_EQ(to_simplified(c.in), c.out);  // again, from the cache
    }
}

TEST(SimplifiedTest, CacheStartsOverAfter4096Texts) {
    clear_simplified_cache_for_testing();
    std::string text;
    for (char32_t i = 0; i < 4096; ++i) {
        text.clear();
        append_utf8(text, 0x4E00 + i);
        (void)to_simplified(text);
    }
    EXPECT_EQ(simplified_cache_size_for_testing(), 4096U);
    (void)to_simplified("一");  // a hit does not grow or clear the cache
    EXPECT_EQ(simplified_cache_size_for_testing(), 4096U);
    (void)to_simplified("體");
    EXPECT_EQ(simplified_cache_size_for_testing(), 1U);
    (void)to_simplified("plain ascii");  // texts without Han are never cached
    EXPECT_EQ(simplified_cache_size_for_testing(), 1U);
}

TEST(QueryTest, MatchesLiteralAndSimplifiedForms) {
    struct Case {
        std::string term;
        std::string name;
        bool pinyin;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"report", "Annual_Report.PDF", false, true},
        {"REPORT", "annual_report.pdf", false, true},
        {"简体", "繁體中文", false, false},
        {"体中", "繁體中文.txt", false, true},  // simplified term, traditional name
        {"體中", "繁体中文.txt", false, true},  // traditional term, simplified name
        {"报告", "report.pdf", true, false},    // a name without Han never matches a Han term
        {"报告", "年度报告.docx", false, true},
        {"请s", "采购请示", false, false},  // mixed terms need the pinyin switch
        {"zhuo", "桌面整理方案", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term + " / " + c.name);
        const CompiledTerm t = CompiledTerm::create(c.term);
        EXPECT_EQ(t.matches(c.name, contains_han(c.name), c.pinyin), c.expected);
    }
}

TEST(QueryTest, ConcurrentCallersAgreeWithOneThread) {
    const Strings names = {"繁體中文.docx", "年度报告 2026.pdf", "Annual Report.xlsx",
                           "頭髮造型",      "桌面整理方案",      "ÄRGER.txt",
                           "體育館",        "node_modules",      "發票",
                           "采购请示"};
    const Strings queries = {"體", "报告 *.pdf", "report", "ärger", "发", "ext:docx 中文", "育馆"};
    auto run = [&] {
        Strings out;
        for (const std::string& q : queries) {
            const ParsedQuery parsed = parse_query(q);
            for (const std::string& term : parsed.terms) {
                const CompiledTerm t = CompiledTerm::create(term);
                for (const std::string& name : names) {
                    out.push_back(t.matches(name, contains_han(name), true) ? "1" : "0");
                    out.push_back(to_simplified(name));
                }
            }
        }
        return out;
    };
    clear_simplified_cache_for_testing();
    const Strings expected = run();
    std::vector<Strings> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results) {
        threads.emplace_back([&r, &run] {
            for (int i = 0; i < 30; ++i) {
                Strings got = run();
                if (got != r && !r.empty()) {
                    r = {"differs between rounds"};
                    return;
                }
                r = std::move(got);
            }
        });
    }
    // Meanwhile fill the shared cache past its limit so that it is cleared under the readers.
    threads.emplace_back([] {
        std::string text;
        for (char32_t i = 0; i < 9000; ++i) {
            text.clear();
            append_utf8(text, 0x4E00 + (i % 6000));
            append_utf8(text, 0x3400 + (i / 6000));
            (void)to_simplified(text);
        }
    });
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& r : results) {
        EXPECT_EQ(r, expected);
    }
}

TEST(FiltersTest, TypeClassesTakeFilesOnly) {
    struct Case {
        std::uint8_t code;
        bool is_folder;
        std::string ext;
        bool expected;
    };
    const std::vector<Case> cases = {
        {0, true, "", true},        {0, false, ".exe", true},  {1, true, "", false},
        {1, false, "", true},       {2, true, ".docx", true},  {2, false, ".docx", false},
        {3, true, ".docx", false},  {3, false, ".docx", true}, {3, false, ".exe", false},
        {4, false, ".heic", true},  {4, false, ".pdf", false}, {5, false, ".7z", true},
        {5, false, ".r01", true},   {6, false, ".flac", true}, {6, false, ".ogg", false},
        {7, false, ".cs", true},    {7, false, ".vue", false}, {8, false, ".wps", true},
        {8, false, ".odt", false},  {9, false, ".rtf", true},  {9, false, ".log", false},
        {10, false, ".vue", true},  {10, false, ".pdf", true}, {10, false, ".png", false},
        {11, false, ".vue", true},  {11, false, ".md", false}, {11, true, ".cpp", false},
        {3, false, ".DOCX", false},  // sets compare lower-case extensions exactly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.ext + (c.is_folder ? " folder" : " file"));
        EXPECT_EQ(type_filter_accepts(c.code, c.is_folder, c.ext), c.expected);
    }
    EXPECT_TRUE(is_common_document_ext(".et"));
    EXPECT_FALSE(is_common_document_ext(".odt"));
}

TEST(FiltersTest, TimeCutoffAndSizeThreshold) {
    EXPECT_EQ(time_cutoff(0, 1'700'000'000), 0U);
    EXPECT_EQ(time_cutoff(1, 1'700'000'000), 1'700'000'000U - 86'400U);
    EXPECT_EQ(time_cutoff(2, 1'700'000'000), 1'700'000'000U - 604'800U);
    EXPECT_EQ(time_cutoff(3, 1'700'000'000), 1'700'000'000U - 2'592'000U);
    EXPECT_EQ(time_cutoff(3, 1'000), 0U);  // never before 1970
    EXPECT_GT(current_time_s(), 1'600'000'000U);
    EXPECT_EQ(size_threshold(0), std::nullopt);
    EXPECT_EQ(size_threshold(1), 1'048'576U);
    EXPECT_EQ(size_threshold(2), 10'485'760U);
    EXPECT_EQ(size_threshold(3), 104'857'600U);
}

TEST(FiltersTest, PreparedSkipRulesAndExclusions) {
    const std::map<std::string, std::string> env = {{"USERPROFILE", "C:\\Users\\Ann"}, {"EMPTY", ""}};
    const EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    const PreparedFilters p = prepare_filters(
        {.skip_exts = {"TMP", " .log ", "", "."},
         .skip_names = {" ~$* ", "", "*.bak"},
         .exclude_dirs = {"%USERPROFILE%\\Temp", "%NOPE%\\x", "100%", "%EMPTY%", "  Spaced ", "a%NOPE%USERPROFILE%"}},
        lookup);
    EXPECT_EQ(p.skip_exts, (std::unordered_set<std::string>{".tmp", ".log"}));
    EXPECT_EQ(p.skip_names, (Strings{"~$*", "*.bak"}));
    EXPECT_EQ(p.exclusions, (Strings{"c:\\users\\ann\\temp", "%nope%\\x", "100%", "  spaced ", "a%nope%userprofile%"}));
}

TEST(FiltersTest, ExpandEnvRefsKeepsUnsetReferencesWhole) {
    const EnvLookup lookup = [](std::string_view name) -> std::optional<std::string> {
        if (name == "A") {
            return std::string("x");
        }
        return name == "EMPTY" ? std::optional<std::string>("") : std::nullopt;
    };
    struct Case {
        std::string text;
        std::string expanded;
    };
    const std::vector<Case> cases = {
        {"%A%\\b", "x\\b"},
        // Scanning goes on after the closing sign of an unset reference, so it opens nothing.
        {"%NOPE%A%", "%NOPE%A%"},
        {"%%A%", "%%A%"},
        {"%NOPE%%A%", "%NOPE%x"},
        {"%EMPTY%%A%", "x"},
        {"100%", "100%"},
        {"%A", "%A"},
        {"a%A%b%A%", "axbx"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(expand_env_refs(c.text, lookup), c.expanded);
    }
}

TEST(FiltersTest, SkipNamePatterns) {
    struct Case {
        std::string name;
        std::string pattern;
        bool skipped;
    };
    const std::vector<Case> cases = {
        {"~$temp_lock.docx", "~$*", true},
        {"X~$temp.docx", "~$*", false},
        {"ReadMe.md", "readme*", true},
        {"anything", "*", true},
        {"old.BAK", "*.bak", true},
        {"old.bak.txt", "*.bak", false},
        {"report1", "report?", true},
        {"report12", "report?", false},
        {"Report1", "REPORT?", true},
        {"ÄRGER.log", "ärger.l?g", true},  // the wildcard matcher lowers all of Unicode
        {"ÄRGER.log", "ärger.*", false},   // a prefix pattern lowers ASCII only
        {"abcabd", "*ab?", true},
        {"a", "a**", true},
        {"", "?", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.pattern);
        const Strings patterns = {c.pattern};
        EXPECT_EQ(name_is_skipped(c.name, patterns), c.skipped);
    }
}

TEST(FiltersTest, ExclusionEntries) {
    struct Case {
        std::string path;
        std::string name;
        std::string entry;
        bool excluded;
    };
    const std::vector<Case> cases = {
        {"c:\\a\\node_modules\\b.js", "", "node_modules", true},
        {"c:\\a\\node_modules", "", "node_modules", true},
        {"c:\\a\\node_modules2\\x", "", "node_modules", false},
        {"c:\\a\\node_modules", "node_modules", "node_modules", true},
        {"c:\\a\\node_modules2", "node_modules2", "node_modules", false},
        {"c:\\temp", "", "c:\\temp\\", true},
        {"c:\\temp\\x\\y.txt", "", "c:\\temp\\", true},
        {"c:\\temp2", "", "c:\\temp\\", false},
        {"c:\\temp", "temp", "c:\\temp", true},
        {"c:\\a", "", "\\\\", false},  // nothing left after the trailing separators
        {"c:\\a", "", "", false},
        {"d:", "", "d:", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " / " + c.entry);
        EXPECT_EQ(path_is_excluded(c.path, c.name, c.entry), c.excluded);
    }
}

TEST(FiltersTest, SystemFolderRoots) {
    const std::map<std::string, std::string> env = {{"WINDIR", " C:/Windows "},
                                                    {"ProgramFiles", "C:\\Program Files\\"},
                                                    {"ProgramData", "   "},
                                                    {"APPDATA", "C:\\Users\\Ann\\AppData\\Roaming"}};
    const EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    const Strings roots = build_system_folder_roots(lookup);
    EXPECT_EQ(roots, (Strings{"c:\\windows\\", "c:\\program files\\", "c:\\users\\ann\\appdata\\roaming\\"}));
    EXPECT_FALSE(is_outside_roots("C:\\WINDOWS\\System32\\x.docx", roots));
    EXPECT_TRUE(is_outside_roots("C:\\Windows2\\x.docx", roots));
    EXPECT_TRUE(is_outside_roots("D:\\Docs\\a.pdf", roots));
    EXPECT_TRUE(is_outside_system_folders("Z:\\nowhere\\system\\x.txt"));
}

TEST(FiltersTest, NodePassAppliesEveryFilter) {
    const PreparedFilters prepared = prepare_filters({.skip_exts = {"tmp"}, .skip_names = {"~$*"}}, {});
    const ExtensionSet pdf_set(Strings{".pdf", ".PDF", ".pdf"});
    const ExtensionSet* pdf = &pdf_set;
    struct Case {
        const char* what;
        NodeFilter filter;
        NodeFacts node;
        bool expected;
    };
    const NodeFilter big{.min_size = size_threshold(2), .type_filter = 1, .prepared = &prepared};
    const std::vector<Case> cases = {
        {"big file passes", big, {.name = "a.iso", .lower_ext = ".iso", .size = 10'485'760}, true},
        {"small file fails", big, {.name = "a.iso", .lower_ext = ".iso", .size = 10'485'759}, false},
        {"folder fails the size filter", big, {.is_folder = true, .name = "big", .size = 1ULL << 40}, false},
        {"folders never match extensions",
         {.type_filter = 2, .exts = pdf},
         {.is_folder = true, .name = "x.pdf", .lower_ext = ".pdf"},
         false},
        {"extension list", {.exts = pdf}, {.name = "x.pdf", .lower_ext = ".pdf"}, true},
        {"extension list miss", {.exts = pdf}, {.name = "x.doc", .lower_ext = ".doc"}, false},
        {"skipped extension", {.prepared = &prepared}, {.name = "x.tmp", .lower_ext = ".tmp"}, false},
        {"folder x.tmp listed",
         {.prepared = &prepared},
         {.is_folder = true, .name = "x.tmp", .lower_ext = ".tmp"},
         true},
        {"skipped name", {.prepared = &prepared}, {.name = "~$lock.docx", .lower_ext = ".docx"}, false},
        {"too old", {.cutoff_s = 100}, {.name = "a", .modified_s = 99}, false},
        {"new enough", {.cutoff_s = 100}, {.name = "a", .modified_s = 100}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(node_passes_filters(c.filter, c.node), c.expected);
    }
}

}  // namespace
}  // namespace kx::search
