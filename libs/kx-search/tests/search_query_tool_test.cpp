#include "search_query_tool.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/search/index_builder.h"
#include "kx/search/index_file.h"
#include "kx/testing/temp_dir.h"

namespace kx::search::tool {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int code = 0;
    std::string out;
    std::string err;
    std::map<std::string, std::vector<std::string>> hits;  // query -> printed paths, in order
};

ToolRun run_tool(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    ToolRun r;
    r.code = run_search_query_tool(args, out, err);
    r.out = out.str();
    r.err = err.str();
    std::istringstream lines(r.out);
    std::string line;
    std::string query;
    while (std::getline(lines, line)) {
        if (line.starts_with("# \"")) {
            query = line.substr(3, line.find("\": ") - 3);
            r.hits[query];
        } else if (!line.starts_with('#')) {
            r.hits[query].push_back(line);
        }
    }
    return r;
}

// The tree of the engine's worked examples, on disk.
class SearchQueryToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* file : {"docs/报告.docx", "docs/年度工作报告汇总说明.docx", "跨境电商/采购请示.docx",
                                 "docs/readme_english.txt"}) {
            testing::write_text(dir_ / file, "x");
        }
        root_ = fs::absolute(dir_.path()).lexically_normal().string();
    }
    [[nodiscard]] std::string at(const std::string& relative) const { return root_ + "/" + relative; }

    testing::TempDir dir_{"kx-query-tool"};
    std::string root_;
};

TEST_F(SearchQueryToolTest, PrintsTheHitsTheEngineFindsOnAFolder) {
    const ToolRun r =
        run_tool({"--folder", root_, "--print", "--runs", "3", "报告", "bao gao", "kj qs", "请s", "zqxjv"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("# index: 6 entries"), std::string::npos) << r.out;  // 4 files, 2 folders
    EXPECT_EQ(r.hits.at("报告"),
              (std::vector<std::string>{at("docs/报告.docx"), at("docs/年度工作报告汇总说明.docx")}));
    EXPECT_EQ(r.hits.at("bao gao"),
              (std::vector<std::string>{at("docs/报告.docx"), at("docs/年度工作报告汇总说明.docx")}));
    EXPECT_EQ(r.hits.at("kj qs"), (std::vector<std::string>{at("跨境电商/采购请示.docx")}));
    EXPECT_EQ(r.hits.at("请s"), (std::vector<std::string>{at("跨境电商/采购请示.docx")}));
    EXPECT_TRUE(r.hits.at("zqxjv").empty());
    EXPECT_NE(r.out.find("\"报告\": 2 hits, first "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(3 runs)"), std::string::npos) << r.out;
}

TEST_F(SearchQueryToolTest, SettingsChangeTheHits) {
    const ToolRun off = run_tool({"--folder", root_, "--print", "--pinyin", "off", "kj qs", "docx"});
    ASSERT_EQ(off.code, 0) << off.err;
    EXPECT_TRUE(off.hits.at("kj qs").empty());
    EXPECT_EQ(off.hits.at("docx").size(), 3u);
    const ToolRun limited = run_tool({"--folder", root_, "--print", "--limit", "1", "docx"});
    EXPECT_EQ(limited.hits.at("docx").size(), 1u);
}

TEST_F(SearchQueryToolTest, LinkedFoldersAreNotFollowed) {
    std::error_code ec;
    fs::create_directory_symlink(dir_ / "docs", dir_ / "link", ec);
    ASSERT_FALSE(ec) << ec.message();
    const ToolRun r = run_tool({"--folder", root_, "--print", "--limit", "0", "readme"});
    EXPECT_EQ(r.hits.at("readme"), (std::vector<std::string>{at("docs/readme_english.txt")}));
}

TEST_F(SearchQueryToolTest, ACacheFileGivesTheSameHits) {
    IndexBuilder builder({}, 0);
    index_root(builder, root_, *posix_folder_system());
    const fs::path file = dir_ / "cache" / "search_index.bin";
    ASSERT_TRUE(save_search_index(file, std::move(builder).finish(1)));
    const ToolRun folder = run_tool({"--folder", root_, "--print", "报告", "kj qs"});
    const ToolRun cache = run_tool({"--index", file.string(), "--print", "报告", "kj qs"});
    ASSERT_EQ(cache.code, 0) << cache.err;
    ASSERT_EQ(cache.hits.at("报告").size(), 2u);
    // Paths from a cache file are printed as stored, with the walk's backslashes.
    for (const std::string query : {"报告", "kj qs"}) {
        std::vector<std::string> as_stored = folder.hits.at(query);
        for (std::string& path : as_stored) {
            std::replace(path.begin(), path.end(), '/', '\\');
        }
        EXPECT_EQ(cache.hits.at(query), as_stored) << query;
    }
}

TEST(SearchQueryToolArgsTest, WrongArgumentsPrintTheUsage) {
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"--folder", "/tmp"},                                // no query
        {"--folder", "/tmp", "--index", "/tmp/x.bin", "q"},  // both sources
        {"--folder", "/tmp", "--runs", "0", "q"},
        {"--folder", "/tmp", "--limit", "many", "q"},
        {"--folder", "/tmp", "--pinyin", "maybe", "q"},
        {"--folder", "/tmp", "--fast", "q"},
    };
    for (const std::vector<std::string>& args : wrong) {
        const ToolRun r = run_tool(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.starts_with("usage: kx_search_query")) << r.err;
    }
    const ToolRun missing = run_tool({"--index", "/nonexistent/search_index.bin", "q"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("文件不存在"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace kx::search::tool

namespace kx::search::tool {
namespace {

// --extract prints each fixture's text after its name; a file without text makes the exit 1.
TEST(SearchQueryToolExtractTest, PrintsTheTextsOfTheFiles) {
    const std::string docx = KX_DOC_FIXTURES "/body_after_headers.docx";
    const std::string rtf = KX_DOC_FIXTURES "/spaces_before.rtf";
    const ToolRun all = run_tool({"--extract", docx, rtf});
    EXPECT_EQ(all.code, 0) << all.err;
    EXPECT_EQ(all.out, "# " + docx + "\nBody first\nR&D\nBody end\nHeader text\nFooter text\n# " + rtf +
                           "\n Arial;Hello\nworld 你好 你\tend\n");
    const std::string missing = KX_DOC_FIXTURES "/missing.docx";
    const ToolRun some = run_tool({"--extract", missing, docx});
    EXPECT_EQ(some.code, 1);
    EXPECT_TRUE(some.out.starts_with("# " + missing + ": no text\n# " + docx + "\nBody first\n")) << some.out;
    EXPECT_EQ(run_tool({"--extract"}).code, 2);
}

}  // namespace
}  // namespace kx::search::tool

namespace kx::search::tool {
namespace {

// --content searches the folder's documents: each hit's path and snippet, the second run
// answered from the cache the first one filled.
TEST(SearchQueryToolContentTest, PrintsEachHitsPathAndSnippet) {
    testing::TempDir dir;
    const fs::path docx = dir / "docs" / "report.docx";
    fs::create_directories(docx.parent_path());
    fs::copy_file(KX_DOC_FIXTURES "/body_after_headers.docx", docx);
    testing::write_text(dir / "docs" / "notes.txt", "first line\n  the body of the notes\n");
    testing::write_text(dir / "docs" / "other.txt", "nothing to see");
    const std::string root = fs::absolute(dir.path()).lexically_normal().string();
    const ToolRun r = run_tool({"--folder", root, "--runs", "2", "--content", "BODY"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("# content \"BODY\": 2 hits"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 runs), 3 cached"), std::string::npos) << r.out;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with('#')) {
            lines.push_back(line);
        }
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{root + "/docs/notes.txt\tthe body of the notes",
                                               root + "/docs/report.docx\tBody first"}));
}

}  // namespace
}  // namespace kx::search::tool
