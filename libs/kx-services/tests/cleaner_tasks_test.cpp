#include "kx/services/cleaner/clean_tasks.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "cleaner_fake_platform.h"
#include "kx/core/file_io.h"
#include "kx/core/native/elevation.h"
#include "kx/core/paths.h"
#include "kx/services/cleaner/catalog.h"
#include "kx/services/cleaner/elevated_clean.h"
#include "kx/services/reports/report_text.h"
#include "kx/testing/full_match.h"
#include "kx/testing/temp_dir.h"

namespace kx::cleaner {
namespace {

namespace fs = std::filesystem;
using core::native::LaunchedProcess;
using core::native::ShellLaunch;
using core::native::ShellLauncher;
using testing::FakeDrive;
using testing::FakePlatform;

// Everything the workers write and post, in order.
class RecordingSlots final : public TaskSlots, public TaskPoster {
public:
    void set_progress(std::uint64_t done, std::uint64_t total, std::string text) override {
        record("progress " + std::to_string(done) + "/" + std::to_string(total) + " " + text);
    }
    void add_measurement(std::size_t index, std::uint64_t bytes, std::uint64_t files) override {
        record("measured " + std::to_string(index) + " " + std::to_string(bytes) + " " + std::to_string(files));
    }
    void set_scan_result(std::vector<JunkItem> items) override {
        record("scan result");
        scan_result = std::move(items);
    }
    void set_clean_result(std::vector<JunkItem> items, reports::CleanReport report) override {
        record("clean result");
        clean_result = std::make_pair(std::move(items), std::move(report));
    }
    void post(std::uint32_t message) override { record("post " + std::to_string(message - 0x8000)); }

    std::vector<std::string> events;
    std::optional<std::vector<JunkItem>> scan_result;
    std::optional<std::pair<std::vector<JunkItem>, reports::CleanReport>> clean_result;

    std::size_t count(std::string_view event) const { return std::count(events.begin(), events.end(), event); }

private:
    void record(std::string event) {
        std::lock_guard lock(mutex_);
        events.push_back(std::move(event));
    }
    std::mutex mutex_;
};

// A shell that records each request; `copy` plays the elevated copy with the parameters.
class RecordingLauncher final : public ShellLauncher {
public:
    struct Process final : LaunchedProcess {
        explicit Process(RecordingLauncher& launcher) : owner_(launcher) {}
        void wait(std::uint32_t timeout_ms) override { owner_.waits.push_back(timeout_ms); }
        std::optional<std::uint32_t> exit_code() override { return 0; }
        RecordingLauncher& owner_;
    };
    std::expected<std::unique_ptr<LaunchedProcess>, std::uint32_t> launch(const ShellLaunch& request) override {
        requests.push_back(request);
        if (refuse) {
            return std::unexpected(1223u);
        }
        if (copy) {
            copy(request.parameters);
        }
        return std::make_unique<Process>(*this);
    }
    std::vector<ShellLaunch> requests;
    std::vector<std::uint32_t> waits;
    bool refuse = false;
    std::function<void(const std::string&)> copy;
};

// The window's model as the starters see it.
struct JunkState {
    std::vector<JunkItem> items;
    std::string status = "before";
    bool junk_scanning = false;
    bool cleaning = false;
    bool elevated_waiting = false;
    bool migrating = false;
    std::uint64_t progress_done = 7;
    std::uint64_t progress_total = 0;
};

struct RecordingDialogs {
    bool answer = true;
    std::vector<std::string> shown;
    void show_info_box(std::string_view title, std::string_view text) {
        shown.push_back("info " + std::string(title) + ": " + std::string(text));
    }
    bool show_confirm_box(std::string_view title, std::string_view text) {
        shown.push_back("confirm " + std::string(title) + ": " + std::string(text));
        return answer;
    }
};

std::string text_between(const std::string& text, std::string_view open, std::string_view close) {
    const std::size_t at = text.find(open);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t from = at + open.size();
    return text.substr(from, text.find(close, from) - from);
}

class TasksTest : public ::testing::Test {
protected:
    kx::testing::TempDir disk_{"kx-tasks"};
    kx::testing::TempDir temp_{"kx-tasks-tmp"};
    FakePlatform machine_{disk_.path()};
    std::shared_ptr<RecordingSlots> slots_ = std::make_shared<RecordingSlots>();
    RecordingLauncher launcher_;
    std::vector<reports::CleanReport> saved_;
    std::vector<std::function<void()>> threads_;

    void SetUp() override {
        machine_.env = {{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"},
                        {"APPDATA", "C:\\Users\\u\\AppData\\Roaming"},
                        {"USERPROFILE", "C:\\Users\\u"},
                        {"SystemRoot", "C:\\Windows"},
                        {"ProgramData", "C:\\ProgramData"},
                        {"TEMP", "C:\\Users\\u\\AppData\\Local\\Temp"},
                        {"TMP", "C:\\Users\\u\\AppData\\Local\\Temp"}};
        machine_.drives = {FakeDrive{.letter = 'C'}};
        machine_.known = {{core::KnownFolder::Windows, "C:\\Windows"}};
        for (const char* folder : {"C:\\Users\\u\\AppData\\Local\\Temp", "C:\\Windows\\Temp", "C:\\Windows\\Prefetch",
                                   "C:\\Users\\u\\AppData\\Local\\CrashDumps"}) {
            machine_.make_dir(folder);
        }
        machine_.write_file("C:\\Users\\u\\AppData\\Local\\Temp\\a.tmp", "12345");
        machine_.write_file("C:\\Windows\\Temp\\b.tmp", "123");
        machine_.write_file("C:\\Windows\\Prefetch\\C.PF", "12");
        machine_.write_file("C:\\Users\\u\\AppData\\Local\\CrashDumps\\d.dmp", "1234");
        core::native::set_elevated_for_testing(false);
    }
    void TearDown() override { core::native::set_elevated_for_testing(std::nullopt); }

    std::vector<JunkItem> catalog() { return build_junk_catalog(machine_, FolderFinder{}); }

    // Threads run when the test says so.
    TaskStart start() {
        TaskStart s;
        s.slots = slots_;
        s.poster = slots_;
        s.start_thread = [this](std::function<void()> body) {
            threads_.push_back(std::move(body));
            return true;
        };
        s.environment = environment();
        return s;
    }
    TaskEnvironment environment() {
        TaskEnvironment e;
        e.platform = &machine_;
        e.build_catalog = [this] { return catalog(); };
        e.elevated = ElevatedCleanRunner{.launcher = &launcher_,
                                         .exe = core::path_from_utf8("C:\\Program Files\\Velloran\\Velloran.exe"),
                                         .temp_dir = temp_.path()};
        e.save_report = [this](const reports::CleanReport& r) { saved_.push_back(r); };
        return e;
    }
    std::vector<JunkItem> checked(std::initializer_list<std::string_view> ids) {
        std::vector<JunkItem> items = catalog();
        for (JunkItem& item : items) {
            item.checked = std::find(ids.begin(), ids.end(), item.id) != ids.end();
            item.measure(machine_);
        }
        return items;
    }
    bool exists(std::string_view machine_path) const { return core::path_exists(*machine_.real_path(machine_path)); }
};

TEST_F(TasksTest, AScanMeasuresEveryItemInOrderAndKeepsTheSelectionById) {
    JunkState state;
    state.items = catalog();
    ASSERT_EQ(state.items.size(), kCatalogSize);
    // A selection unlike the recommended one, on items that carry sizes from an earlier scan.
    std::map<std::string, bool> wanted;
    for (std::size_t i = 0; i < state.items.size(); ++i) {
        JunkItem& item = state.items[i];
        item.checked = (i % 3 == 0) != item.recommended;
        item.scanned = true;
        item.scanned_bytes = 99;
        wanted[std::string(item.id)] = item.checked;
    }
    start_junk_scan(state, start());
    EXPECT_TRUE(state.junk_scanning);
    EXPECT_EQ(state.status, kScanStatus);
    EXPECT_EQ(state.progress_done, 0u);
    EXPECT_EQ(state.progress_total, kCatalogSize);
    EXPECT_TRUE(std::all_of(state.items.begin(), state.items.end(), [](const JunkItem& i) {
        return !i.scanned && i.scanned_bytes == 0 && i.scanned_files == 0;
    }));
    ASSERT_EQ(threads_.size(), 1u);
    threads_[0]();

    const std::vector<std::string>& events = slots_->events;
    EXPECT_EQ(slots_->count("post 603"), 2 * kCatalogSize);
    EXPECT_EQ(slots_->count("post 601"), 1u);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "progress 0/41 正在扫描 (1/41)：用户临时文件 (%TEMP%)");
    EXPECT_EQ(events[events.size() - 2], "scan result");
    EXPECT_EQ(events.back(), "post 601");
    const auto last = std::find(events.rbegin(), events.rend(), "post 603");
    ASSERT_NE(last, events.rend());
    EXPECT_EQ(*(last + 1), "progress 41/41 已扫描 (41/41)：Adobe 媒体与音频峰值缓存 (Pr / AE)");
    // Each measurement comes before the line that announces it; the user temp folder holds 5 bytes.
    for (std::size_t i = 0; i < kCatalogSize; ++i) {
        SCOPED_TRACE(i);
        const auto measured = std::find_if(events.begin(), events.end(), [&](const std::string& e) {
            return e.starts_with("measured " + std::to_string(i) + " ");
        });
        const auto scanned = std::find_if(events.begin(), events.end(), [&](const std::string& e) {
            return e.starts_with("progress " + std::to_string(i + 1) + "/41 已扫描");
        });
        ASSERT_NE(measured, events.end());
        EXPECT_LT(measured, scanned);
    }
    EXPECT_EQ(events[2], "measured 0 5 1");
    ASSERT_TRUE(slots_->scan_result);
    for (const JunkItem& item : *slots_->scan_result) {
        SCOPED_TRACE(item.id);
        EXPECT_EQ(item.checked, wanted[std::string(item.id)]);
        EXPECT_TRUE(item.scanned);
    }
}

TEST_F(TasksTest, BusyFlagsRefuseBothStartersAndAFailedThreadClearsItsFlag) {
    for (int busy = 0; busy < 3; ++busy) {
        SCOPED_TRACE(busy);
        JunkState state;
        state.items = checked({"win_user_temp"});
        state.junk_scanning = busy == 0;
        state.cleaning = busy == 1;
        state.migrating = busy == 2;
        const JunkState before = state;
        RecordingDialogs dialogs;
        start_junk_scan(state, start());
        start_clean(state, dialogs, start());
        EXPECT_EQ(state.items, before.items);
        EXPECT_EQ(state.status, "before");
        EXPECT_EQ(state.progress_done, 7u);
        EXPECT_EQ(state.junk_scanning, before.junk_scanning);
        EXPECT_EQ(state.cleaning, before.cleaning);
        EXPECT_TRUE(dialogs.shown.empty());
    }
    EXPECT_TRUE(threads_.empty());

    TaskStart refused = start();
    refused.start_thread = [](std::function<void()>) { return false; };
    JunkState state;
    state.items = checked({"win_user_temp"});
    RecordingDialogs dialogs;
    start_junk_scan(state, refused);
    EXPECT_FALSE(state.junk_scanning);
    EXPECT_EQ(state.status, kThreadFailedStatus);
    start_clean(state, dialogs, refused);
    EXPECT_FALSE(state.cleaning);
    EXPECT_EQ(state.status, kThreadFailedStatus);
}

TEST_F(TasksTest, TheQuestionBeforeACleanFollowsTheRisksOfTheCheckedItems) {
    struct Case {
        std::vector<std::string_view> ids;
        std::string title;                                             // empty: nothing is asked
        std::vector<std::pair<std::string, std::string_view>> listed;  // the risky items and tags, in order
    };
    std::vector<JunkItem> items = catalog();
    const auto find = [&](std::string_view id) {
        return *std::find_if(items.begin(), items.end(), [&](const JunkItem& i) { return i.id == id; });
    };
    ASSERT_EQ(find("win_prefetch").risk, CleanRisk::Caution);
    const auto high =
        std::find_if(items.begin(), items.end(), [](const JunkItem& i) { return i.risk == CleanRisk::High; });
    ASSERT_NE(high, items.end());
    const std::string high_id(high->id);
    const auto line = [](const JunkItem& i, std::string_view tag) {
        return std::string(tag) + " " + i.name + "（" + reports::format_size(i.scanned_bytes) + "）\n  后果：" + i.note;
    };
    const std::vector<Case> cases = {
        {{}, "", {}},
        {{"win_user_temp", "win_sys_temp"}, "确认开始清理", {}},
        {{"win_user_temp", "win_prefetch"}, "⚠ 谨慎清理项目确认 — 请阅读后果", {{"win_prefetch", "【谨慎】"}}},
        {{"win_prefetch", high_id},
         "⚠ 高危数据清理警告 — 请务必确认后果！",
         {{"win_prefetch", "【谨慎】"}, {high_id, "【高危】"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        for (JunkItem& item : items) {
            item.checked = std::find(c.ids.begin(), c.ids.end(), item.id) != c.ids.end();
            item.measure(machine_);
        }
        const std::optional<CleanConfirmation> question = clean_confirmation(items);
        ASSERT_EQ(question.has_value(), !c.title.empty());
        if (!question) {
            continue;
        }
        EXPECT_EQ(question->title, c.title);
        if (c.listed.empty()) {
            EXPECT_EQ(question->text,
                      "准备清理 2 项安全推荐项目，预计释放 8 B 空间。\n"
                      "清理完成后将自动生成并长期保存清理结果报表，是否立即开始？");
            continue;
        }
        std::uint64_t total = 0;
        for (const JunkItem& item : items) {
            total += item.checked ? item.scanned_bytes : 0;
        }
        std::string expected = "您勾选了 2 项清理任务（预计释放 " + reports::format_size(total) + "），其中包含以下 " +
                               std::to_string(c.listed.size()) + " 项需注意后果的项目：\n\n";
        for (const auto& [id, tag] : c.listed) {
            expected += line(find(id), tag) + "\n\n";
        }
        EXPECT_EQ(question->text, expected + "确认已了解上述后果并继续执行清理吗？");
    }
}

TEST_F(TasksTest, TheCleanStarterAsksAndChoosesTheElevatedRunOnlyWhenNeeded) {
    struct Case {
        std::vector<std::string_view> ids;
        bool answer = true;
        bool elevated = false;
        std::string status;  // "before": nothing started
    };
    const std::vector<Case> cases = {
        {{}, true, false, "before"},
        {{"win_user_temp"}, false, false, "before"},
        {{"win_user_temp"}, true, false, std::string(kCleanStatus)},
        {{"win_user_temp", "win_sys_temp"}, true, false, std::string(kElevatedCleanStatus)},
        {{"win_user_temp", "win_sys_temp"}, true, true, std::string(kCleanStatus)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status + " " + std::to_string(c.ids.size()));
        core::native::set_elevated_for_testing(c.elevated);
        JunkState state;
        state.items = catalog();
        for (JunkItem& item : state.items) {
            item.checked = std::find(c.ids.begin(), c.ids.end(), item.id) != c.ids.end();
        }
        RecordingDialogs dialogs{.answer = c.answer};
        threads_.clear();
        start_clean(state, dialogs, start());
        EXPECT_EQ(state.status, c.status);
        EXPECT_EQ(state.cleaning, c.status != "before");
        EXPECT_EQ(state.elevated_waiting, c.status == kElevatedCleanStatus);
        EXPECT_EQ(threads_.size(), c.status != "before" ? 1u : 0u);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        if (c.ids.empty()) {
            EXPECT_EQ(dialogs.shown[0], "info 提示: 请先勾选至少一项需要清理的项目。");
        } else {
            EXPECT_TRUE(dialogs.shown[0].starts_with("confirm 确认开始清理: ")) << dialogs.shown[0];
        }
    }
}

TEST_F(TasksTest, AnInProcessCleanPostsOneLinePerItemAndTheEnd) {
    std::vector<JunkItem> items = checked({"win_user_temp", "win_sys_temp", "win_prefetch"});
    core::native::set_elevated_for_testing(true);  // the items needing rights are cleaned here
    clean_worker(items, slots_, slots_, /*use_elevated_run=*/false, environment());
    const std::vector<std::string> progress_posts = {
        "progress 0/3 正在清理 (0/3)：用户临时文件 (%TEMP%)",
        "post 603",
    };
    std::vector<std::string> lines;
    for (const std::string& e : slots_->events) {
        if (e.starts_with("progress")) {
            lines.push_back(e);
        }
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], progress_posts[0]);
    EXPECT_EQ(lines[3], "progress 3/3 正在清理 (3/3)：清理完成");
    EXPECT_EQ(slots_->count("post 603"), 4u);
    ASSERT_GE(slots_->events.size(), 2u);
    EXPECT_EQ(slots_->events[slots_->events.size() - 2], "clean result");
    EXPECT_EQ(slots_->events.back(), "post 602");
    EXPECT_TRUE(launcher_.requests.empty());
    EXPECT_FALSE(exists("C:\\Users\\u\\AppData\\Local\\Temp\\a.tmp"));
    EXPECT_FALSE(exists("C:\\Windows\\Prefetch\\C.PF"));
    EXPECT_TRUE(exists("C:\\Users\\u\\AppData\\Local\\CrashDumps\\d.dmp"));
    ASSERT_EQ(saved_.size(), 1u);
    ASSERT_TRUE(slots_->clean_result);
    EXPECT_EQ(slots_->clean_result->second, saved_[0]);
    EXPECT_EQ(saved_[0].items.size(), 3u);
    EXPECT_EQ(saved_[0].total_freed_bytes, 10u);
}

TEST_F(TasksTest, OnlyTheItemsNeedingRightsGoToTheElevatedCopyAndOneReportListsAll) {
    std::vector<JunkItem> items = checked({"win_user_temp", "win_sys_temp"});
    ASSERT_TRUE(wants_elevated_run(items, false));
    // The copy cleans C:\Windows\Temp as its own platform would and leaves its report.
    fs::path out;
    launcher_.copy = [&](const std::string& parameters) {
        out = core::path_from_utf8(text_between(parameters, "--out \"", "\""));
        core::native::set_elevated_for_testing(true);
        reports::CleanReport report =
            run_clean_job(machine_, split_clean_ids(text_between(parameters, "--ids \"", "\"")));
        core::native::set_elevated_for_testing(false);
        report.started_at = "2026-12-19 10:00:00";
        ASSERT_TRUE(core::write_new_file(out, reports::serialize_clean_report(report)));
    };
    clean_worker(items, slots_, slots_, /*use_elevated_run=*/true, environment());

    ASSERT_EQ(launcher_.requests.size(), 1u);
    const ShellLaunch& request = launcher_.requests[0];
    EXPECT_EQ(request.verb, "runas");
    EXPECT_EQ(request.file, core::path_from_utf8("C:\\Program Files\\Velloran\\Velloran.exe"));
    EXPECT_EQ(request.parameters, R"(--cleaner-clean --ids "win_sys_temp" --out ")" + core::path_to_utf8(out) + "\"");
    EXPECT_EQ(out.parent_path(), temp_.path());
    EXPECT_TRUE(
        kx::testing::full_match(core::path_to_utf8(out.filename()), R"(qv_elev_clean_\d{8}_\d{6}_\d{3}\.json)"));
    EXPECT_EQ(launcher_.waits, (std::vector<std::uint32_t>{core::native::kWaitUntilEnd}));
    EXPECT_FALSE(core::path_exists(out));

    ASSERT_EQ(saved_.size(), 1u);
    const reports::CleanReport& report = saved_[0];
    ASSERT_EQ(report.items.size(), 2u);
    EXPECT_EQ(report.items[0].id, "win_user_temp");
    EXPECT_EQ(report.items[1].id, "win_sys_temp");
    EXPECT_EQ(report.started_at, "2026-12-19 10:00:00");
    EXPECT_EQ(report.total_freed_bytes, 8u);
    EXPECT_EQ(report.total_before_bytes, 8u);
    EXPECT_FALSE(exists("C:\\Windows\\Temp\\b.tmp"));
    EXPECT_FALSE(exists("C:\\Users\\u\\AppData\\Local\\Temp\\a.tmp"));
    // Only the local part posted progress: one item and the end.
    EXPECT_EQ(slots_->count("post 603"), 2u);
    ASSERT_TRUE(slots_->clean_result);
    EXPECT_EQ(slots_->clean_result->second, report);
    EXPECT_TRUE(slots_->clean_result->first[1].checked);
}

TEST_F(TasksTest, ARefusedPromptCleansHereAndABrokenResultIsDeletedUnread) {
    struct Case {
        bool refuse = false;
        std::optional<std::string> result;  // what the copy writes, if anything
    };
    const std::vector<Case> cases = {
        // Refused: both are cleaned here.
        {.refuse = true},
        // The copy ran but left broken JSON, or wrote nothing: nothing runs beside it, the rest
        // is cleaned here, and the handed item has an outcome of its own (it used to vanish).
        {.result = "{\"items\": ["},
        {.result = std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refuse);
        machine_.write_file("C:\\Users\\u\\AppData\\Local\\Temp\\a.tmp", "12345");
        machine_.write_file("C:\\Windows\\Temp\\b.tmp", "123");
        slots_ = std::make_shared<RecordingSlots>();
        saved_.clear();
        launcher_ = RecordingLauncher{};
        launcher_.refuse = c.refuse;
        fs::path out;
        launcher_.copy = [&](const std::string& parameters) {
            out = core::path_from_utf8(text_between(parameters, "--out \"", "\""));
            if (c.result) {
                ASSERT_TRUE(core::write_new_file(out, *c.result));
            }
        };
        clean_worker(checked({"win_user_temp", "win_sys_temp"}), slots_, slots_, true, environment());
        EXPECT_EQ(launcher_.requests.size(), 1u);
        ASSERT_EQ(saved_.size(), 1u);
        const reports::CleanReport& report = saved_[0];
        ASSERT_EQ(report.items.size(), 2u);
        EXPECT_EQ(report.items[0].id, "win_user_temp");
        EXPECT_EQ(report.items[0].freed_bytes, 5u);
        EXPECT_EQ(report.items[1].id, "win_sys_temp");
        if (!c.refuse) {
            EXPECT_EQ(report.items[1].status, kNoElevatedResultStatus);
            EXPECT_EQ(report.items[1].freed_bytes, 0u);
            EXPECT_EQ(report.items[1].before_bytes, 3u);
            EXPECT_EQ(report.items[1].skipped_files, 1u);
            EXPECT_EQ(report.total_freed_bytes, 5u);
            EXPECT_EQ(report.total_before_bytes, 8u);
            EXPECT_EQ(report.total_skipped_files, 1u);
            ASSERT_TRUE(slots_->clean_result);
            EXPECT_EQ(slots_->clean_result->second, report);
            EXPECT_TRUE(slots_->clean_result->first[1].checked);
        }
        // Refused, this process cleaned the folder itself; after a copy ran, it left it to the copy.
        EXPECT_EQ(exists("C:\\Windows\\Temp\\b.tmp"), !c.refuse);
        EXPECT_FALSE(exists("C:\\Users\\u\\AppData\\Local\\Temp\\a.tmp"));
        if (!c.refuse) {
            EXPECT_FALSE(out.empty());
            EXPECT_FALSE(core::path_exists(out));
        }
        EXPECT_EQ(slots_->events.back(), "post 602");
    }
}

TEST_F(TasksTest, TheHeadlessJobCleansOnlyListedItemsNeedingRights) {
    EXPECT_EQ(split_clean_ids(" win_sys_temp , ,win_prefetch "),
              (std::vector<std::string>{"win_sys_temp", "win_prefetch"}));
    EXPECT_EQ(split_clean_ids(""), std::vector<std::string>{});
    EXPECT_EQ(split_clean_ids(",\t,"), std::vector<std::string>{});

    using Args = std::vector<std::string>;
    const Args args = {"Velloran.exe", "--cleaner-clean", "--IDS", "a,b", "--ids", "c", "--Out"};
    EXPECT_EQ(switch_value(args, "--ids"), "a,b");
    EXPECT_EQ(switch_value(args, "--out"), std::nullopt);
    EXPECT_EQ(switch_value(Args{"--ids"}, "--ids"), std::nullopt);

    const fs::path temp = core::path_from_utf8("C:\\Users\\u\\AppData\\Local\\Temp");
    struct PathCase {
        std::string path;
        bool valid = false;
    };
    const std::vector<PathCase> paths = {
        {"C:\\Users\\u\\AppData\\Local\\Temp\\qv_elev_clean_20261219_105328_123.json", true},
        {"C:\\USERS\\U\\AppData\\Local\\Temp\\qv_elev_clean_1.json", true},
        {"C:\\Users\\u\\AppData\\Local\\Temp\\sub\\qv_elev_clean_1.json", false},
        {"C:\\Users\\u\\AppData\\Local\\qv_elev_clean_1.json", false},
        {"C:\\Users\\u\\AppData\\Local\\Temp\\qv_elev_clean_.json", false},
        {"C:\\Users\\u\\AppData\\Local\\Temp\\qv_elev_clean_1a.json", false},
        {"C:\\Users\\u\\AppData\\Local\\Temp\\qv_elev_clean_1.json.exe", false},
        {"C:\\Windows\\System32\\qv_elev_clean_1.json", false},
    };
    for (const PathCase& c : paths) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_result_file_path(machine_, core::path_from_utf8(c.path), temp), c.valid);
    }

    core::native::set_elevated_for_testing(true);
    const std::vector<std::string> ids = {"win_prefetch", "win_user_temp", "no_such_item", "win_sys_temp"};
    const reports::CleanReport report = run_clean_job(machine_, ids);
    ASSERT_EQ(report.items.size(), 2u);
    EXPECT_EQ(report.items[0].id, "win_sys_temp");
    EXPECT_EQ(report.items[1].id, "win_prefetch");
    EXPECT_EQ(report.items[0].before_bytes, 3u);
    EXPECT_EQ(report.total_freed_bytes, 5u);
    EXPECT_TRUE(exists("C:\\Users\\u\\AppData\\Local\\Temp\\a.tmp"));
    EXPECT_TRUE(run_clean_job(machine_, {}).items.empty());
}

}  // namespace
}  // namespace kx::cleaner
