// The export of the shown report: the file name by kind and language on the desktop the seam
// gives, the writer it calls, the status and Explorer on success, the warning on failure.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cleaner_recorder.h"
#include "cleaner_test_support.h"
#include "kx/core/file_io.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "kx/core/time_format.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/cleaner_window/cleaner_export.h"

namespace kx::ui::cleaner_window {
namespace {

namespace fs = std::filesystem;

// Takes the place of the process launcher, so an export in these tests starts nothing. Each
// request is kept as the program path, one space and the parameter text, which lets a test compare
// a whole launch with one string.
class RecordingLauncher final : public core::native::ShellLauncher {
public:
    std::expected<std::unique_ptr<core::native::LaunchedProcess>, std::uint32_t> launch(
        const core::native::ShellLaunch& request) override {
        launched.push_back(core::path_to_utf8(request.file) + " " + request.parameters);
        // An expected that holds an empty pointer still counts as success, so the export sees a
        // launch that worked but has no process object to use.
        return std::unique_ptr<core::native::LaunchedProcess>{};
    }
    std::vector<std::string> launched;
};

// Writes a small file where asked (a PDF step that fails writes the HTML page beside it), or
// answers with `error`.
class FakeExportTarget final : public ReportExportTarget {
public:
    explicit FakeExportTarget(fs::path desktop) : desktop_(std::move(desktop)) {}

    fs::path desktop_dir() override { return desktop_; }
    std::expected<fs::path, std::string> write_pdf(const reports::CleanReport& report, const fs::path& path) override {
        // The call is noted before the error check, so a write that fails is still counted, with
        // the path and report id it was given.
        calls.push_back("pdf " + core::path_to_utf8(path) + " " + report.id);
        if (error) {
            return std::unexpected(*error);
        }
        fs::path written = path;
        if (html_fallback) {
            // Just the returned and created path changes; the recorded call keeps the .pdf name.
            // That difference lets a test tell the path asked for from the path the writer reports
            // back.
            written.replace_extension(".html");
        }
        kx::testing::write_text(written, "page");
        return written;
    }
    std::expected<void, std::string> write_xlsx(const reports::CleanReport& report, const fs::path& path) override {
        calls.push_back("xlsx " + core::path_to_utf8(path) + " " + report.id);
        if (error) {
            return std::unexpected(*error);
        }
        kx::testing::write_text(path, "book");
        return {};
    }

    std::vector<std::string> calls;
    std::optional<std::string> error;
    bool html_fallback = false;

private:
    fs::path desktop_;
};

class CleanerExportTest : public ::testing::Test {
protected:
    // The status starts as "before", a marker that shows later whether the export wrote to it. The
    // shell launcher is process-wide, so the one in place is kept for TearDown.
    void SetUp() override {
        recorder_ = std::make_shared<testing::Recorder>();
        state_ = make_cleaner_state({}, testing::kPalette, {.dialogs = recorder_});
        state_->status = "before";
        previous_ = core::native::set_shell_launcher_for_testing(&launcher_);
    }
    // The launcher set in SetUp is a member of this fixture; leaving it installed would give later
    // tests a dangling pointer.
    void TearDown() override { (void)core::native::set_shell_launcher_for_testing(previous_); }

    void show(reports::ReportKind kind) {
        reports::CleanReport r;
        r.id = "20261227_103000_000";
        r.report_kind = kind;
        // Text of the report never reaches the file name.
        r.started_at = "..\\evil/name";
        state_->report = r;
    }

    const std::chrono::system_clock::time_point now_{std::chrono::seconds(1'798'365'300)};
    // Made with a local time formatter from the same instant the export receives, so the expected
    // name does not depend on the machine's time zone. It must be declared after now_, because
    // members are initialised in declaration order.
    const std::string stamp_ = core::format_local_time(now_, "%Y%m%d_%H%M%S");
    kx::testing::TempDir desktop_{"desk"};
    // Reads desktop_ in its initialiser, so desktop_ has to stay declared above it.
    FakeExportTarget target_{desktop_.path()};
    std::shared_ptr<testing::Recorder> recorder_;
    std::unique_ptr<CleanerState> state_;
    RecordingLauncher launcher_;
    core::native::ShellLauncher* previous_ = nullptr;
};

TEST_F(CleanerExportTest, FileOnTheDesktopNamedByKindLanguageAndLocalTime) {
    // Eight date digits, an underscore and six time digits make 15 characters. The assert stops
    // the test before index 8 is read from a shorter string.
    ASSERT_EQ(stamp_.size(), 15u);
    EXPECT_EQ(stamp_[8], '_');
    struct Case {
        bool english;
        reports::ReportKind kind;
        const char* extension;
        bool html_fallback;
        std::string name;     // without the time stamp and extension
        std::string written;  // the extension of the file the status names
        std::string status;
    };
    const std::vector<Case> cases{
        {false, reports::ReportKind::Cleanup, ".xlsx", false, "Velloran-清理结果报表-", ".xlsx", "已导出 Excel 报表："},
        {true, reports::ReportKind::ChatMigration, ".pdf", false, "Velloran-ChatMigrationReport-", ".pdf",
         "Exported PDF report: "},
        {false, reports::ReportKind::ChatMigration, ".xlsx", false, "Velloran-聊天数据迁移报表-", ".xlsx",
         "已导出 Excel 报表："},
        {true, reports::ReportKind::Cleanup, ".xlsx", false, "Velloran-CleanReport-", ".xlsx",
         "Exported Excel report: "},
        // Without a browser the PDF step ends with the HTML page: the status names that file.
        {false, reports::ReportKind::Cleanup, ".pdf", true, "Velloran-清理结果报表-", ".html",
         "已导出 PDF 可视化报表："},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + c.extension);
        kx::testing::UiLanguageScope language(c.english);
        show(c.kind);
        target_.calls.clear();
        target_.html_fallback = c.html_fallback;
        launcher_.launched.clear();
        export_shown_report(*state_, c.extension, target_, now_);

        // The expected path is stem, stamp and extension joined. The stem is UTF-8 with Chinese
        // text in some cases, so it goes through path_from_utf8 and not through a plain
        // narrow-string path.
        const fs::path asked = desktop_.path() / core::path_from_utf8(c.name + stamp_ + c.extension);
        fs::path written = asked;
        written.replace_extension(c.written);
        ASSERT_EQ(target_.calls.size(), 1u);
        // substr(1) drops the dot, so ".xlsx" gives the "xlsx" that the fake target puts before
        // the path. The path compared here is the one asked for, even in the case that ends as
        // HTML.
        EXPECT_EQ(target_.calls[0],
                  std::string(c.extension).substr(1) + " " + core::path_to_utf8(asked) + " 20261227_103000_000");
        EXPECT_TRUE(fs::exists(written));
        EXPECT_EQ(state_->status, c.status + core::path_to_utf8(written));
        ASSERT_EQ(launcher_.launched.size(), 1u);
        // Explorer gets the written path in quotes after /select, so in the fallback case it
        // points at the .html page and not at a .pdf that was not made.
        EXPECT_EQ(launcher_.launched[0], core::path_to_utf8(core::native::explorer_exe_path()) + " /select,\"" +
                                             core::path_to_utf8(written) + "\"");
        EXPECT_TRUE(recorder_->calls.empty());
    }
}

TEST_F(CleanerExportTest, AWriterErrorShowsItsWarningAndLeavesTheStatus) {
    struct Case {
        bool english;
        const char* extension;
        std::string warning;
    };
    for (const Case& c : {Case{false, ".xlsx", "warning 导出 Excel 失败 | 磁盘已满"},
                          Case{true, ".pdf", "warning Failed to Export PDF | 磁盘已满"},
                          Case{false, ".pdf", "warning 导出 PDF 失败 | 磁盘已满"}}) {
        SCOPED_TRACE(c.warning);
        kx::testing::UiLanguageScope language(c.english);
        show(reports::ReportKind::Cleanup);
        recorder_->calls.clear();
        // The writer's message is the same in all three cases: the title of the warning follows
        // the UI language, while the error text is passed on as it came.
        target_.error = "磁盘已满";
        export_shown_report(*state_, c.extension, target_, now_);
        EXPECT_EQ(recorder_->calls, std::vector<std::string>{c.warning});
        EXPECT_EQ(state_->status, "before");
        EXPECT_TRUE(launcher_.launched.empty());
        // The fake returns its error before it writes, so an entry on the desktop here would have
        // come from the export itself.
        EXPECT_TRUE(fs::is_empty(desktop_.path()));
    }
}

// Covers two early exits in one run: first a known extension with no report in the state, then a
// report with an extension that has no writer. Nothing is cleared in between, so the checks at the
// end hold for both calls.
TEST_F(CleanerExportTest, NoReportOrAnotherExtensionDoesNothing) {
    export_shown_report(*state_, ".xlsx", target_, now_);
    show(reports::ReportKind::Cleanup);
    export_shown_report(*state_, ".docx", target_, now_);
    EXPECT_TRUE(target_.calls.empty());
    EXPECT_TRUE(recorder_->calls.empty());
    EXPECT_TRUE(launcher_.launched.empty());
    EXPECT_EQ(state_->status, "before");
}

}  // namespace
}  // namespace kx::ui::cleaner_window
