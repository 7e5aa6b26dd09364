// The index build on the real file system, inside fixture folders only: no test here walks a
// drive (under Wine Z: is the whole host file system).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kx/core/env.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/win/handle.h"
#include "kx/core/win/wide.h"
#include "kx/testing/numbered.h"
#include "kx/testing/temp_dir.h"

#include "kx/search/index_build.h"
#include "kx/search/index_file.h"
#include "kx/search/search_index.h"
#include "kx/search/search_state.h"

#include <windows.h>

namespace kx::search {
namespace {

namespace fs = std::filesystem;

using kx::testing::numbered;

// `base` joined with a relative UTF-8 path ("a/b" or "a\\b").
fs::path under(const fs::path& base, std::string_view relative) {
    // The UTF-8 text is converted explicitly, so Han names in a fixture do not depend on the
    // system code page. The second path has to be relative, because joining with an absolute one
    // would drop `base`.
    return base / core::path_from_utf8(relative);
}

std::string utf8(const fs::path& path) {
    return core::path_to_utf8(path);
}

// Creates missing parents too, but sets the extra attributes on the last folder alone. The
// read-back passes once at least one of the requested bits is present. A failed ASSERT leaves this
// helper, not the test that called it.
void make_folder(const fs::path& path, DWORD extra_attributes = 0) {
    fs::create_directories(path);
    if (extra_attributes != 0) {
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_DIRECTORY | extra_attributes));
        ASSERT_NE(GetFileAttributesW(path.c_str()) & extra_attributes, 0u);
    }
}

void make_file(const fs::path& path) {
    // CREATE_NEW makes a fixture that names the same file twice fail instead of reusing it. The
    // parent folder must already exist, and the new file is empty.
    const core::win::UniqueKernelHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid()) << utf8(path);
}

// The process environment, with USERPROFILE pointing into the fixture.
EnvLookup env_with_profile(std::string profile) {
    // The lambda owns its copy of the profile path, so it stays valid after the job that holds it
    // is moved into the scan. Other variables still come from the real environment.
    return [profile = std::move(profile)](std::string_view name) -> std::optional<std::string> {
        if (name == "USERPROFILE") {
            return profile;
        }
        return core::get_env(name);
    };
}

bool wait_until_idle(const SearchState& state) {
    // Polls up to 6000 times with a 5 ms sleep, so a stuck scan makes the wait return false after
    // roughly 30 seconds or more instead of hanging the test run.
    for (int i = 0; i < 6000 && state.scan_running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !state.scan_running;
}

// Collects the full path of each node, roots included, with ASCII letters lowered. A set ignores
// the order of the walk but also merges duplicates, so the entry count has to be checked
// separately to notice a folder indexed twice.
std::set<std::string> lower_paths(const SearchIndex& index) {
    std::set<std::string> paths;
    for (std::uint32_t id = 0; id < index.node_count; ++id) {
        std::string path = node_path(index, id).full_path;
        std::transform(path.begin(), path.end(), path.begin(), [](char c) { return core::ascii_lower(c); });
        paths.insert(std::move(path));
    }
    return paths;
}

TEST(IndexBuildWinTest, StartIndexScanBuildsAFixtureTree) {
    const testing::TempDir dir("idxscan");
    const fs::path tree = dir / "tree";
    make_folder(under(tree, "docs/中文目录"));
    make_file(under(tree, "docs/a.txt"));
    make_file(under(tree, "docs/中文目录/报告.docx"));
    make_file(under(tree, "readme.md"));
    // A leading `$` alone must not hide a folder: `$x` has no special attributes and is kept,
    // while `$sys` below carries the system attribute and is left out with its file.
    make_folder(under(tree, "$x"));
    make_file(under(tree, "$x/kept.txt"));
    make_folder(under(tree, ".git/objects"));
    make_file(under(tree, ".git/HEAD"));
    make_folder(under(tree, "node_modules/pkg"));
    make_file(under(tree, "node_modules/pkg/index.js"));
    make_folder(under(tree, "$Recycle.Bin"), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN);
    make_file(under(tree, "$Recycle.Bin/gone.txt"));
    make_folder(under(tree, "$sys"), FILE_ATTRIBUTE_SYSTEM);
    make_file(under(tree, "$sys/gone.txt"));
    // The profile holds Documents only; the other three user folders are missing.
    const fs::path profile = dir / "profile";
    make_folder(under(profile, "Documents"));
    make_file(under(profile, "Documents/mine.txt"));
    const fs::path data = dir / "data";

    SearchState state;
    // Drives are switched off so that the scan stays inside the fixture. The tree is listed twice
    // on purpose and must still be indexed once. `.git` and `node_modules` have to be skipped
    // although `exclude_dirs` is empty, and a `max_index_items` of 0 must not cut the result to
    // nothing.
    IndexBuildJob job{.settings = {.index_drives = false,
                                   .custom_drives = false,
                                   .selected_drives = {},
                                   .include_removable = false,
                                   .extra_dirs = {utf8(tree), utf8(tree)},
                                   .exclude_dirs = {},
                                   .max_index_items = 0},
                      .data_dir = data,
                      .system = nullptr,
                      .env = env_with_profile(utf8(profile))};
    ASSERT_TRUE(start_index_scan(state, std::move(job)));
    ASSERT_TRUE(wait_until_idle(state));

    // docs, 中文目录, a.txt, 报告.docx, readme.md, $x, kept.txt; mine.txt.
    EXPECT_EQ(state.status_text(), "已索引 8 项");
    const std::string root = core::ascii_lower(utf8(tree));
    // Ten paths against a count of eight: the tree and Documents are roots, which appear as nodes
    // but are not counted as entries.
    const std::set<std::string> expected = {
        root,
        root + "\\docs",
        root + "\\docs\\中文目录",
        root + "\\docs\\a.txt",
        root + "\\docs\\中文目录\\报告.docx",
        root + "\\readme.md",
        root + "\\$x",
        root + "\\$x\\kept.txt",
        core::ascii_lower(utf8(under(profile, "Documents"))),
        core::ascii_lower(utf8(under(profile, "Documents"))) + "\\mine.txt",
    };
    EXPECT_EQ(lower_paths(*state.index()), expected);

    // The scan must also have saved its result under the data folder. Loading that file has to
    // give the same paths and count as the index held in memory.
    const auto loaded = load_search_index(search_index_path(data), 9);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->entry_count, 8u);
    EXPECT_EQ(lower_paths(*loaded), expected);
}

TEST(IndexBuildWinTest, WalkedFilesKeepTheirSizeAndTime) {
    const testing::TempDir dir("idxwalk");
    const fs::path tree = dir / "t";
    make_folder(tree);
    testing::write_text(under(tree, "five.bin"), "12345");
    // Drives the builder directly, with no background scan, so the result is ready as soon as
    // `index_root` returns. The builder is given up to `finish` and must not be used afterwards.
    IndexBuilder builder({}, 0);
    index_root(builder, utf8(tree), *machine_index_system());
    const SearchIndex index = std::move(builder).finish(1);
    // Node 0 is the root and node 1 is the file, which is why the checks below ask for id 1.
    ASSERT_EQ(index.node_count, 2u);
    EXPECT_EQ(index.size_bits(1), size_to_index_bits(5));
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The stored time is widened to a signed type before the subtraction, so a file stamped
    // slightly ahead of the clock gives a small negative difference instead of wrapping. Five
    // minutes of tolerance absorb slow runs.
    EXPECT_LE(std::abs(static_cast<long long>(index.mtime(1)) - now), 300);
}

TEST(IndexBuildWinTest, ListIndexDrivesShowsTheLocalDisks) {
    const std::vector<IndexDrive> drives = list_index_drives();
    // Both letters must exist on the machine that runs the test. The drives are listed here, not
    // walked, so including Z: costs nothing.
    for (const char* letter : {"C:", "Z:"}) {
        SCOPED_TRACE(letter);
        const auto it =
            std::find_if(drives.begin(), drives.end(), [&](const IndexDrive& d) { return d.letter == letter; });
        ASSERT_NE(it, drives.end());
        EXPECT_EQ(it->root, std::string(letter) + "\\");
        EXPECT_EQ(it->label, std::string(letter) + " (本地磁盘)");
        EXPECT_FALSE(it->removable);
    }
    EXPECT_TRUE(std::is_sorted(drives.begin(), drives.end(),
                               [](const IndexDrive& a, const IndexDrive& b) { return a.letter < b.letter; }));
}

// Run by hand: the walk's rate over a fixture tree against `cmd /c dir /s /b` over the same tree.
//   tools/wine-run.sh build/win64/libs/kx-search/kx_search_tests.exe
//       --gtest_also_run_disabled_tests --gtest_filter=*WalkRate*
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double time_dir_listing(const fs::path& tree) {
    // CreateProcessW may write to its command line, so it needs this mutable string. The quotes
    // keep a path with spaces in one piece, and sending the output to NUL keeps console printing
    // out of the measured time.
    std::wstring command = L"cmd /c dir /s /b \"" + tree.wstring() + L"\" > NUL";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const auto start = std::chrono::steady_clock::now();
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        // A negative result marks a process that did not start, since a steady clock cannot give a
        // negative duration.
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    const double elapsed = seconds_since(start);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return elapsed;
}

TEST(IndexBuildWinTest, DISABLED_WalkRateAgainstDirListing) {
    const testing::TempDir dir("idxrate");
    const fs::path tree = dir / "tree";
    // 20 x 20 folders of 500 files: 200,420 entries.
    const auto made = std::chrono::steady_clock::now();
    // The count is 20 outer folders, 400 inner folders and 200,000 files, which makes 200,420; the
    // root is not part of it.
    for (int a = 0; a < 20; ++a) {
        for (int b = 0; b < 20; ++b) {
            const fs::path folder = under(tree, numbered("a", a) + "/" + numbered("b", b));
            fs::create_directories(folder);
            for (int f = 0; f < 500; ++f) {
                make_file(under(folder, numbered("file_", f, ".txt")));
            }
        }
    }
    std::printf("tree made in %.1f s\n", seconds_since(made));

    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        // A new builder for each round keeps entries from adding up, and the limit of ten million
        // lies far above the tree's size, so the walk is not cut short.
        IndexBuilder builder({}, 10000000);
        index_root(builder, utf8(tree), *machine_index_system());
        const double walk_s = seconds_since(start);
        // The rate printed below divides by a fixed 200,420, so it means something only if the
        // walk found exactly that many entries.
        ASSERT_EQ(builder.entry_count(), 200420u);
        const double dir_s = time_dir_listing(tree);
        std::printf("walk: %.2f s, %.0f entries/s; dir /s /b: %.2f s, %.0f entries/s\n", walk_s, 200420 / walk_s, dir_s,
                    200420 / dir_s);
    }
}

}  // namespace
}  // namespace kx::search
