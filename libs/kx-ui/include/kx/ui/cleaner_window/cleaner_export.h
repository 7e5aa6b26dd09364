#pragma once

// The export of the shown report to the desktop as a PDF (through its HTML page) or an Excel
// workbook: the file name, the writers reached through one seam, the status or warning, and
// Explorer opened on the written file. Platform-neutral.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kx/services/reports/clean_report.h"
#include "kx/ui/cleaner_window/cleaner_state.h"

namespace kx::ui::cleaner_window {

// Where an export lands and the two writers it uses.
class ReportExportTarget {
public:
    virtual ~ReportExportTarget() = default;
    // The user's desktop.
    [[nodiscard]] virtual std::filesystem::path desktop_dir() = 0;
    // The HTML page and its PDF: the path of the file written (the HTML page beside `path` when
    // the PDF step failed), or the error's text.
    [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> write_pdf(
        const reports::CleanReport& report,
        const std::filesystem::path& path) = 0;
    // The workbook at `path`, or the error's text.
    [[nodiscard]] virtual std::expected<void, std::string> write_xlsx(const reports::CleanReport& report,
                                                                      const std::filesystem::path& path) = 0;
};

// "{prefix}-{time_stamp}{extension}": the prefix by the report's kind and the UI language, never
// any text of the report itself.
[[nodiscard]] std::string report_export_file_name(reports::ReportKind kind,
                                                  std::string_view time_stamp,
                                                  std::string_view extension);

// Writes the shown report as ".pdf" or ".xlsx" on the desktop, named by the local time of `now`
// ("%Y%m%d_%H%M%S"). Success sets `status` to the written path and reveals it in Explorer; an
// error shows a warning box with its text and leaves `status`. No report (or another
// extension): nothing.
void export_shown_report(CleanerState& state,
                         std::string_view extension,
                         ReportExportTarget& target,
                         std::chrono::system_clock::time_point now);

}  // namespace kx::ui::cleaner_window
