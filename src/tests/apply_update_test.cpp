#include "main/apply_update.h"

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/paths.h"

namespace kx::app {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Files in memory. A locked file refuses to be copied over but may be renamed (the lock goes
// with it, as with a running program) and deleted; `copy_refused` names refuse every copy onto
// them; `rename_refused` names refuse to be renamed to.
class FakeFiles final : public ReplacerFiles {
public:
    std::map<fs::path, std::string> files;
    std::set<fs::path> locked;
    std::set<fs::path> copy_refused;
    std::set<fs::path> rename_refused;
    std::map<fs::path, std::string> logs;

    std::expected<void, std::string> copy_over(const fs::path& from, const fs::path& to) override {
        if (locked.contains(to) || copy_refused.contains(to)) {
            return std::unexpected("locked");
        }
        if (!files.contains(from)) {
            return std::unexpected("no source");
        }
        files[to] = files[from];
        return {};
    }
    bool rename(const fs::path& from, const fs::path& to) override {
        if (!files.contains(from) || files.contains(to) || rename_refused.contains(to)) {
            return false;
        }
        files[to] = std::move(files[from]);
        files.erase(from);
        if (locked.erase(from) > 0) {
            locked.insert(to);
        }
        return true;
    }
    void remove(const fs::path& path) override { files.erase(path); }
    bool exists(const fs::path& path) override { return files.contains(path); }
    void write_log(const fs::path& path, std::string_view text) override { logs[path] = std::string(text); }
};

struct Start {
    fs::path program;
    fs::path working_dir;
    bool operator==(const Start&) const = default;
};

class ApplyUpdateTest : public ::testing::Test {
protected:
    const fs::path source = core::path_from_utf8("/tmp/Velloran_update_new.exe");
    const fs::path temp = core::path_from_utf8("/tmp");
    const fs::path target = core::path_from_utf8("/apps/v/Velloran.exe");
    const fs::path aside = core::path_from_utf8("/apps/v/Velloran.exe.old");
    const fs::path log_path = temp / "qv_self_update.log";
    FakeFiles files;
    std::vector<std::pair<std::uint32_t, milliseconds>> waits;
    std::vector<milliseconds> sleeps;
    std::vector<Start> starts;
    std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(1'777'620'612);

    void SetUp() override {
        files.files[source] = "new";
        files.files[target] = "old";
    }

    ReplacerDeps deps() {
        return {
            .files = &files,
            .source = source,
            .temp_folder = temp,
            .wait_for_exit = [this](std::uint32_t pid, milliseconds timeout) { waits.emplace_back(pid, timeout); },
            .sleep = [this](milliseconds ms) { sleeps.push_back(ms); },
            .now = [this] { return now; },
            .start =
                [this](const fs::path& program, const fs::path& dir) {
                    starts.push_back({program, dir});
                },
        };
    }

    int run(std::vector<std::string> args) { return apply_update(args, deps()); }
    int run() { return run({"Velloran.exe", "--apply-update", "1234", core::path_to_utf8(target)}); }

    // The log's lines after the first.
    std::vector<std::string> lines_after_first() {
        const std::string& log = files.logs.at(log_path);
        EXPECT_TRUE(log.ends_with('\n')) << "the log does not end in a line end";
        std::vector<std::string> lines;
        std::size_t at = log.find('\n');
        while (at != std::string::npos && at + 1 < log.size()) {
            const std::size_t end = log.find('\n', at + 1);
            lines.push_back(log.substr(at + 1, end - at - 1));
            at = end;
        }
        return lines;
    }
};

TEST_F(ApplyUpdateTest, AnUnlockedTargetIsCopiedOnTheFirstAttemptAndStartedFromItsFolder) {
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(files.files[target], "new");
    EXPECT_FALSE(files.exists(aside));
    ASSERT_EQ(files.logs.size(), 1u);
    const std::string log = files.logs.at(log_path);
    EXPECT_TRUE(log.starts_with("[")) << log;
    EXPECT_NE(log.find("] apply-update waiting for PID 1234 -> /apps/v/Velloran.exe\n"), std::string::npos) << log;
    EXPECT_EQ(lines_after_first(), (std::vector<std::string>{"Direct copy succeeded on attempt 0", "Replace ok=true"}));
    EXPECT_EQ(waits, (std::vector<std::pair<std::uint32_t, milliseconds>>{{1234, milliseconds(15'000)}}));
    EXPECT_EQ(sleeps, (std::vector<milliseconds>{milliseconds(350)}));
    EXPECT_EQ(starts, (std::vector<Start>{{target, target.parent_path()}}));
}

TEST_F(ApplyUpdateTest, ALockedTargetThatMayBeRenamedIsReplacedAndKeptAside) {
    files.locked.insert(target);
    files.files[aside] = "from the last update";
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(files.files[target], "new");
    EXPECT_EQ(files.files[aside], "old");
    EXPECT_EQ(lines_after_first(),
              (std::vector<std::string>{"Direct copy attempt 0 failed: locked", "Rename-replace succeeded on attempt 0",
                                        "Replace ok=true"}));
    EXPECT_EQ(starts.size(), 1u);
}

// The old replacer left the target under its aside name when the copy after the rename failed,
// and the next attempt deleted that aside file: the program was gone.
TEST_F(ApplyUpdateTest, AFailedCopyAfterTheRenamePutsTheTargetBackEveryTime) {
    files.locked.insert(target);
    files.copy_refused.insert(target);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(files.files[target], "old");
    EXPECT_FALSE(files.exists(aside));
    std::vector<std::string> expected;
    for (int n = 0; n < kReplaceAttempts; ++n) {
        expected.push_back("Direct copy attempt " + std::to_string(n) + " failed: locked");
    }
    expected.push_back("Replace ok=false");
    EXPECT_EQ(lines_after_first(), expected);
    EXPECT_EQ(sleeps.size(), 1u + kReplaceAttempts);
    EXPECT_EQ(sleeps.back(), milliseconds(400));
    EXPECT_EQ(starts.size(), 1u) << "the target is started whether or not it was replaced";
}

TEST_F(ApplyUpdateTest, TheAsideFileIsNeverDeletedWhileTheTargetIsMissing) {
    files.locked.insert(target);
    files.copy_refused.insert(target);
    files.rename_refused.insert(target);  // the way back is blocked too
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(files.exists(target));
    EXPECT_EQ(files.files[aside], "old") << "the only copy of the program was deleted";
    EXPECT_EQ(lines_after_first().back(), "Replace ok=false");
}

TEST_F(ApplyUpdateTest, ATargetThatCannotBeRenamedEndsAfterTwelveAttempts) {
    files.locked.insert(target);
    files.rename_refused.insert(aside);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(files.files[target], "old");
    const std::vector<std::string> lines = lines_after_first();
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[11], "Direct copy attempt 11 failed: locked");
    EXPECT_EQ(lines[12], "Replace ok=false");
}

TEST_F(ApplyUpdateTest, MissingArgumentsEndAtOnceAndABadProcessIdWaitsForNothing) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"Velloran.exe", "--apply-update"},
                                                 std::vector<std::string>{"Velloran.exe", "--apply-update", "1234"}}) {
        SCOPED_TRACE(args.size());
        EXPECT_EQ(run(args), 0);
    }
    EXPECT_TRUE(files.logs.empty());
    EXPECT_TRUE(waits.empty());
    EXPECT_TRUE(sleeps.empty());
    EXPECT_TRUE(starts.empty());
    EXPECT_EQ(files.files[target], "old");

    for (const char* pid : {"0", "abc", "-5", "4294967296"}) {
        SCOPED_TRACE(pid);
        files.logs.clear();
        sleeps.clear();
        EXPECT_EQ(run({"Velloran.exe", "--apply-update", pid, "Velloran.exe"}), 0);
        EXPECT_NE(files.logs.at(log_path).find("] apply-update waiting for PID 0 -> Velloran.exe\n"),
                  std::string::npos);
        EXPECT_EQ(sleeps.front(), milliseconds(350));
    }
    EXPECT_TRUE(waits.empty());
    // A bare name starts in the temporary folder.
    EXPECT_EQ(starts.back(), (Start{core::path_from_utf8("Velloran.exe"), temp}));
}

}  // namespace
}  // namespace kx::app
