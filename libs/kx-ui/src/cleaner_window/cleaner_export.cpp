/*
 * Writes the report held in the window state to the target's desktop directory as a PDF or an
 * Excel file, chosen by the extension. The file name joins the report kind, a local time stamp and
 * the extension. Both writers are brought to one expected path, which ends either in a warning box
 * or in a status line and an Explorer window on the file.
 */
#include "kx/ui/cleaner_window/cleaner_export.h"

#include "kx/core/language.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/time_format.h"

namespace kx::ui::cleaner_window {

namespace {

using language::ui_text;

std::string_view export_prefix(reports::ReportKind kind) {
    if (kind == reports::ReportKind::ChatMigration) {
        return ui_text("Velloran-聊天数据迁移报表", "Velloran-ChatMigrationReport");
    }
    return ui_text("Velloran-清理结果报表", "Velloran-CleanReport");
}

}  // namespace

// The extension brings its own dot, so the template puts no separator before it.
std::string report_export_file_name(reports::ReportKind kind, std::string_view time_stamp, std::string_view extension) {
    return core::fill_template("{}-{}{}", {export_prefix(kind), time_stamp, extension});
}

void export_shown_report(CleanerState& state,
                         std::string_view extension,
                         ReportExportTarget& target,
                         std::chrono::system_clock::time_point now) {
    const bool pdf = extension == ".pdf";
    // Without a report, or with an extension other than these two exact lower-case forms, the call
    // ends with no file and no message.
    if (!state.report || (!pdf && extension != ".xlsx")) {
        return;
    }
    const std::string name =
        report_export_file_name(state.report->report_kind, core::format_local_time(now, "%Y%m%d_%H%M%S"), extension);
    const std::filesystem::path path = target.desktop_dir() / core::path_from_utf8(name);
    std::expected<std::filesystem::path, std::string> written;
    if (pdf) {
        // The PDF writer hands back a path of its own, and that one is shown and revealed; the
        // Excel writer reports only success, so the requested path is used.
        written = target.write_pdf(*state.report, path);
    } else if (std::expected<void, std::string> done = target.write_xlsx(*state.report, path); done) {
        written = path;
    } else {
        written = std::unexpected(std::move(done.error()));
    }
    if (!written) {
        // A failed export leaves the status line as it was; without a dialog service it ends
        // silently.
        if (state.services.dialogs) {
            state.services.dialogs->show_warning_box(pdf ? ui_text("导出 PDF 失败", "Failed to Export PDF")
                                                         : ui_text("导出 Excel 失败", "Failed to Export Excel"),
                                                     written.error());
        }
        return;
    }
    state.status = std::string(pdf ? ui_text("已导出 PDF 可视化报表：", "Exported PDF report: ")
                                   : ui_text("已导出 Excel 报表：", "Exported Excel report: ")) +
                   core::path_to_utf8(*written);
    core::native::reveal_in_explorer(*written);
}

}  // namespace kx::ui::cleaner_window
