#include "kx/services/reports/html_report.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/language.h"
#include "kx/core/native/child_process.h"
#include "kx/core/text.h"
#include "kx/core/paths.h"
#include "kx/core/time_format.h"
#include "kx/services/monitor/metric_text.h"
#include "kx/services/reports/report_text.h"
#include "report_drives.h"

namespace kx::reports {

namespace {

namespace fs = std::filesystem;

// English first, as the labels are listed; `EnglishUi` picks one when the page is built.
std::string_view label(std::string_view english, std::string_view chinese) {
    return language::ui_text(chinese, english);
}

// The style element's lines, in this order (load bearing: the page's look and its golden files).
constexpr std::array<std::string_view, 25> kStyleLines = {
    R"(body{font-family:"Microsoft YaHei",sans-serif;color:#1e293b;margin:28px;font-size:13px})",
    "h1{margin:0 0 6px;font-size:22px;color:#0f172a}",
    ".meta{color:#64748b;margin-bottom:18px}",
    ".kpis{display:flex;gap:12px;margin-bottom:18px}",
    ".kpi{flex:1;background:#f8fafc;border:1px solid #e2e8f0;border-radius:8px;padding:12px 14px}",
    ".kpi .t{font-size:11px;color:#64748b}",
    ".kpi .v{font-size:18px;font-weight:700;margin-top:4px}",
    "h2{font-size:15px;margin:18px 0 10px;border-left:4px solid #2563eb;padding-left:8px}",
    ".drv-card{background:#f8fafc;border:1px solid #e2e8f0;border-radius:8px;padding:10px 14px;margin-bottom:10px}",
    ".drv-hdr{display:flex;justify-content:space-between;margin-bottom:8px}",
    ".bar-row{display:flex;align-items:center;gap:10px;margin:5px 0;font-size:12px}",
    ".bar-row span:first-child{width:44px;color:#475569}",
    ".bar-row span:last-child{width:185px;text-align:right;color:#334155}",
    ".track{flex:1;height:14px;background:#e2e8f0;border-radius:4px;overflow:hidden;display:flex}",
    ".fill-before{background:#64748b;height:100%}",
    ".fill-after{background:#2563eb;height:100%}",
    ".fill-gain{background:#22c55e;height:100%}",
    "table{width:100%;border-collapse:collapse;margin-top:8px;font-size:12px}",
    "th,td{border:1px solid #e2e8f0;padding:7px 8px;text-align:left}",
    "th{background:#2563eb;color:#fff}",
    ".r{text-align:right}",
    ".badge{padding:2px 6px;border-radius:4px;font-size:11px;font-weight:600}",
    ".b-safe{background:#dcfce7;color:#15803d}",
    ".b-warn{background:#fef3c7;color:#b45309}",
    ".b-high{background:#fee2e2;color:#b91c1c}",
};

std::string one_decimal(double value) {
    return monitor::format_fixed(value, 1);
}

double used_percent(const DriveSpaceSnapshot& drive, double divisor) {
    const std::uint64_t used = drive.free_bytes > drive.total_bytes ? 0 : drive.total_bytes - drive.free_bytes;
    return std::clamp(static_cast<double>(used) / divisor * 100.0, 0.0, 100.0);
}

std::string bar_row(std::string_view name, std::string_view fills, const DriveSpaceSnapshot& drive, double used) {
    std::string row = "<div class=\"bar-row\"><span>";
    row.append(name)
        .append("</span><div class=\"track\">")
        .append(fills)
        .append("</div><span>")
        .append(label("Free", "可用"))
        .append(" ")
        .append(format_size(drive.free_bytes))
        .append(" (")
        .append(label("Used", "已用"))
        .append(" ")
        .append(one_decimal(used))
        .append("%)</span></div>");
    return row;
}

std::string fill(std::string_view css_class, double percent) {
    std::string div = "<div class=\"";
    div.append(css_class).append("\" style=\"width:").append(one_decimal(percent)).append("%\"></div>");
    return div;
}

std::string drive_card(const DriveSpaceSnapshot& before, const DriveSpaceSnapshot& after) {
    const double divisor = before.total_bytes == 0 ? 1.0 : static_cast<double>(before.total_bytes);
    const double before_used = used_percent(before, divisor);
    // Both against the before total, so the bars share one scale.
    const std::uint64_t after_used_bytes =
        after.free_bytes > after.total_bytes ? 0 : after.total_bytes - after.free_bytes;
    const double after_used = std::clamp(static_cast<double>(after_used_bytes) / divisor * 100.0, 0.0, 100.0);
    const double gain = std::max(0.0, before_used - after_used);
    std::string card = "<div class=\"drv-card\">\n  <div class=\"drv-hdr\"><strong>";
    card.append(html_escape(before.drive))
        .append("</strong><span>")
        .append(label("Total", "总容量"))
        .append(" ")
        .append(format_size(before.total_bytes))
        .append(" · ")
        .append(label("Delta", "可用变化"))
        .append(" <b style=\"color:#16a34a\">")
        .append(free_delta_text(before, after))
        .append("</b></span></div>\n  ")
        .append(bar_row(label("Before", "清理前"), fill("fill-before", before_used), before, before_used))
        .append("\n  ")
        .append(bar_row(label("After", "清理后"), fill("fill-after", after_used) + fill("fill-gain", gain), after,
                        after_used))
        .append("\n</div>\n");
    return card;
}

std::string item_row(const ItemCleanOutcome& item) {
    std::string row = "<tr><td>";
    row.append(html_escape(item_display_name(item.name)))
        .append("</td><td>")
        .append(category_display_name(item.category))
        .append("</td><td><span class=\"badge ")
        .append(risk_badge_class(item.risk))
        .append("\">")
        .append(risk_label(item.risk))
        .append("</span></td><td class=\"r\">")
        .append(format_size(item.before_bytes))
        .append("</td><td class=\"r\" style=\"color:#16a34a;font-weight:600\">")
        .append(format_size(item.freed_bytes))
        .append("</td><td class=\"r\">")
        .append(std::to_string(item.cleaned_files))
        .append(" / ")
        .append(std::to_string(item.skipped_files))
        .append("</td><td>")
        .append(html_escape(status_display_text(item.status)))
        .append("</td></tr>");
    return row;
}

std::string kpi(std::string_view name, std::string_view value, std::string_view value_style = {}) {
    std::string box = "<div class=\"kpi\"><div class=\"t\">";
    box.append(name).append("</div><div class=\"v\"");
    if (!value_style.empty()) {
        box.append(" style=\"").append(value_style).append("\"");
    }
    box.append(">").append(value).append("</div></div>");
    return box;
}

std::string kpi_boxes(const CleanReport& report) {
    constexpr std::string_view kGreen = "color:#16a34a";
    std::array<std::string, 4> boxes;
    if (const std::optional<MigrationReportDetail>& m = report.migration_detail) {
        boxes = {kpi(label("Application", "迁移软件"), html_escape(m->app_name)),
                 kpi(label("Migrated Size", "迁移数据量"), format_size(m->migrated_bytes), kGreen),
                 kpi(label("Files", "迁移文件数"), std::to_string(m->migrated_files)),
                 kpi(label("Verification", "完整性校验"),
                     m->verified ? label("100% Passed", "100% 通过") : label("Unverified", "待核验"), "color:#2563eb")};
    } else {
        boxes = {kpi(label("Selected Before", "清理前勾选占用"), format_size(report.total_before_bytes)),
                 kpi(label("Actual Freed", "实际释放空间"), format_size(report.total_freed_bytes), kGreen),
                 kpi(label("Cleaned / Skipped", "已清理 / 跳过文件"),
                     std::to_string(report.total_cleaned_files) + " / " + std::to_string(report.total_skipped_files)),
                 kpi(label("Items", "清理项目数"), std::to_string(report.items.size()))};
    }
    std::string text = "<div class=\"kpis\">";
    for (const std::string& box : boxes) {
        text.append("\n  ").append(box);
    }
    text.append("\n</div>\n");
    return text;
}

std::string migration_block(const MigrationReportDetail& m) {
    std::string block = "<h2>";
    block.append(label("Migration Path & Junction", "迁移路径与联接信息"))
        .append("</h2>\n<div class=\"drv-card\">\n  <div><b>")
        .append(label("Source Path: ", "原目录入口："))
        .append("</b>")
        .append(html_escape(m.source_path))
        .append("</div>\n  <div style=\"margin-top:4px\"><b>")
        .append(label("Target Path: ", "新分区目录："))
        .append("</b>")
        .append(html_escape(m.dest_path))
        .append("</div>\n  <div style=\"margin-top:4px\"><b>")
        .append(label("Junction: ", "联接机制："))
        .append("</b>")
        .append(html_escape(m.junction_type))
        .append("</div>\n</div>\n");
    return block;
}

std::string table_head() {
    std::string head = "<table><thead><tr>";
    const std::array<std::pair<std::string_view, bool>, 7> columns = {{
        {label("Item / Step", "项目 / 步骤"), false},
        {label("Category", "分类"), false},
        {label("Risk", "等级"), false},
        {label("Before", "处理前"), true},
        {label("Freed / Moved", "释放 / 迁移"), true},
        {label("Files", "文件数"), true},
        {label("Status", "状态"), false},
    }};
    for (const auto& [name, right] : columns) {
        head.append(right ? "<th class=\"r\">" : "<th>").append(name).append("</th>");
    }
    head.append("</tr></thead>\n");
    return head;
}

std::string meta_line(const CleanReport& report) {
    constexpr std::string_view kSeparator = " &nbsp;|&nbsp; ";
    std::string meta = "<div class=\"meta\">";
    meta.append(label("Started: ", "开始时间："))
        .append(html_escape(report.started_at))
        .append(kSeparator)
        .append(label("Finished: ", "结束时间："))
        .append(html_escape(report.finished_at))
        .append(kSeparator)
        .append(label("Duration: ", "总耗时："))
        .append(monitor::format_fixed(static_cast<double>(report.duration_ms) / 1000.0, 2))
        .append(" ")
        .append(label("s", "秒"))
        .append("</div>\n");
    return meta;
}

bool url_plain(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/' || c == ':';
}

// The first browser that exists, printed to `pdf` with exit code 0 and a PDF afterwards.
bool printed_by_browser(const fs::path& page, const fs::path& pdf, const PdfExportOptions& options) {
    const auto browser = std::ranges::find_if(
        options.browser_paths, [](const std::string& path) { return core::path_exists(core::path_from_utf8(path)); });
    if (browser == options.browser_paths.end()) {
        return false;
    }
    const std::vector<std::string> args = {"--headless", "--disable-gpu", "--no-pdf-header-footer",
                                           "--print-to-pdf=" + core::path_to_utf8(pdf),
                                           page_file_url(core::path_to_utf8(page))};
    const core::native::ToolResult run = core::native::run_tool(*browser, args, options.browser_wait_ms);
    return run && run->exit_code == 0 && core::path_exists(pdf);
}

}  // namespace

std::string html_escape(std::string_view text) {
    return core::escape_markup(text, true);
}

std::string html_report_page(const CleanReport& report) {
    const bool migration = report.migration_detail.has_value();
    const std::string_view title =
        migration ? label("Velloran · Scrubbard — Chat Migration Report", "Velloran · Scrubbard 聊天数据迁移报表")
                  : label("Velloran · Scrubbard — Clean Report", "Velloran · Scrubbard 清理结果报表");
    std::string page = "<!DOCTYPE html>\n<html lang=\"";
    page.append(label("en-US", "zh-CN"))
        .append("\">\n<head><meta charset=\"utf-8\"><title>")
        .append(title)
        .append("</title>\n<style>\n");
    for (const std::string_view line : kStyleLines) {
        page.append(line).append("\n");
    }
    page.append("</style></head>\n<body>\n<h1>").append(title).append("</h1>\n");
    page.append(meta_line(report)).append(kpi_boxes(report));
    page.append(migration ? migration_block(*report.migration_detail) : "\n");
    page.append("<h2>")
        .append(migration
                    ? label("Drive Free Space Comparison (Before → After)", "磁盘可用空间对比（迁移前 → 迁移后）")
                    : label("Drive Free Space Comparison (Before → After)", "磁盘可用空间对比（清理前 → 清理后）"))
        .append("</h2>\n");
    for (const DriveSpaceSnapshot& before : report.before_drives) {
        if (const DriveSpaceSnapshot* after = matching_after_drive(report, before)) {
            page.append(drive_card(before, *after));
        }
    }
    page.append("<h2>")
        .append(migration ? label("Migration Steps & Details", "迁移步骤与明细记录")
                          : label("Item Details", "逐项清理明细"))
        .append("</h2>\n")
        .append(table_head())
        .append("<tbody>");
    for (const ItemCleanOutcome& item : report.items) {
        page.append(item_row(item));
    }
    page.append("</tbody></table>\n</body></html>\n");
    return page;
}

std::string page_file_url(std::string_view path_utf8) {
    std::string url = "file:///";
    for (const char raw : path_utf8) {
        const auto c = static_cast<unsigned char>(raw == '\\' ? '/' : raw);
        if (url_plain(c)) {
            url.push_back(static_cast<char>(c));
            continue;
        }
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        url.append(escaped, 3);
    }
    return url;
}

std::expected<fs::path, std::string> html_report(const CleanReport& report,
                                                 const fs::path& pdf_path,
                                                 const PdfExportOptions& options) {
    const std::string page = html_report_page(report);
    const fs::path temp_page =
        core::temp_dir() /
        core::path_from_utf8("qv_clean_report_" +
                             core::format_local_time(std::chrono::system_clock::now(), "%Y%m%d_%H%M%S_%3f") + ".html");
    // Never over a file of that name: only a page this export made is deleted afterwards.
    const bool was_there = core::path_exists(temp_page);
    if (std::expected<void, std::string> written = core::write_new_file(temp_page, page); !written) {
        if (!was_there) {
            core::remove_quietly(temp_page);
        }
        return std::unexpected(std::move(written.error()));
    }
    const bool printed = printed_by_browser(temp_page, pdf_path, options);
    core::remove_quietly(temp_page);
    if (printed) {
        return pdf_path;
    }
    fs::path html_path = pdf_path;
    html_path.replace_extension(".html");
    if (std::expected<void, std::string> written = core::write_file_atomic(html_path, page); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return html_path;
}

}  // namespace kx::reports
