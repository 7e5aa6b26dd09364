#include "kx/services/cleaner/clean_tasks.h"

#include <atomic>

#include <algorithm>

#include "kx/core/text.h"
#include "kx/core/threads.h"
#include "kx/services/cleaner/catalog.h"
#include "kx/services/cleaner/clean.h"
#include "kx/services/reports/report_store.h"
#include "kx/services/reports/report_text.h"

namespace kx::cleaner {

namespace {

CleanerPlatform& platform_of(const TaskEnvironment& environment) {
    return environment.platform != nullptr ? *environment.platform : cleaner_platform();
}

void save(const TaskEnvironment& environment, const reports::CleanReport& report) {
    if (environment.save_report) {
        environment.save_report(report);
    } else {
        (void)reports::save_clean_report(report);
    }
}

std::string numbered(std::string_view pattern, std::size_t at, std::size_t total, std::string_view text) {
    return core::fill_template(pattern, {std::to_string(at), std::to_string(total), text});
}

// What became of an item the elevated copy was given but reported nothing on.
reports::ItemCleanOutcome unanswered_outcome(const JunkItem& item) {
    return reports::ItemCleanOutcome{.id = std::string(item.id),
                                     .name = item.name,
                                     .category = item.category,
                                     .risk = item.risk,
                                     .before_bytes = item.scanned_bytes,
                                     .freed_bytes = 0,
                                     .cleaned_files = 0,
                                     .skipped_files = item.scanned_files,
                                     .status = std::string(kNoElevatedResultStatus)};
}

// `report` with the outcomes of `handed` added in catalogue order, the totals over all.
reports::CleanReport with_unanswered(const reports::CleanReport& report,
                                     const std::vector<JunkItem>& items,
                                     const std::vector<std::size_t>& handed) {
    reports::CleanReport unanswered;
    unanswered.finished_at = report.finished_at;
    unanswered.after_drives = report.after_drives;
    for (const std::size_t i : handed) {
        unanswered.items.push_back(unanswered_outcome(items[i]));
    }
    return merge_clean_reports(report, unanswered, items);
}

std::string_view risk_tag(CleanRisk risk) {
    return risk == CleanRisk::High ? "【高危】" : "【谨慎】";
}

}  // namespace

namespace {
std::atomic<bool> g_cleaner_busy{false};
}  // namespace

void set_cleaner_busy(bool busy) {
    g_cleaner_busy.store(busy);
}

bool cleaner_busy() {
    return g_cleaner_busy.load();
}

bool start_task_thread(const TaskStart& start, std::function<void()> body) {
    return start.start_thread ? start.start_thread(std::move(body))
                              : core::start_owned_thread("cleaner-task", std::move(body));
}

SelectionSnapshot selection_snapshot(std::span<const JunkItem> items) {
    SelectionSnapshot snapshot;
    snapshot.reserve(items.size());
    for (const JunkItem& item : items) {
        snapshot.emplace_back(std::string(item.id), item.checked);
    }
    return snapshot;
}

void reset_scan_fields(std::vector<JunkItem>& items) {
    for (JunkItem& item : items) {
        item.scanned = false;
        item.scanned_bytes = 0;
        item.scanned_files = 0;
    }
}

void junk_scan_worker(SelectionSnapshot snapshot,
                      std::shared_ptr<TaskSlots> slots,
                      std::shared_ptr<TaskPoster> poster,
                      const TaskEnvironment& environment) {
    CleanerPlatform& platform = platform_of(environment);
    std::vector<JunkItem> items =
        environment.build_catalog ? environment.build_catalog() : build_junk_catalog(/*use_search_index=*/true);
    for (JunkItem& item : items) {
        const auto entry = std::find_if(snapshot.begin(), snapshot.end(),
                                        [&item](const auto& e) { return e.first == item.id; });
        if (entry != snapshot.end()) {
            item.checked = entry->second;
        }
    }
    const std::size_t n = items.size();
    for (std::size_t i = 0; i < n; ++i) {
        JunkItem& item = items[i];
        slots->set_progress(i, n, numbered("正在扫描 ({}/{})：{}", i + 1, n, item.name));
        poster->post(kMsgTaskProgress);
        item.measure(platform);
        // The size goes in before the line that announces it.
        slots->add_measurement(i, item.scanned_bytes, item.scanned_files);
        slots->set_progress(i + 1, n, numbered("已扫描 ({}/{})：{}", i + 1, n, item.name));
        poster->post(kMsgTaskProgress);
    }
    slots->set_scan_result(std::move(items));
    poster->post(kMsgJunkScanDone);
}

void post_clean_progress(TaskSlots& slots, TaskPoster& poster, unsigned done, unsigned total, std::string_view text) {
    slots.set_progress(done, total, numbered("正在清理 ({}/{})：{}", done, total, text));
    poster.post(kMsgTaskProgress);
}

void clean_worker(std::vector<JunkItem> items,
                  std::shared_ptr<TaskSlots> slots,
                  std::shared_ptr<TaskPoster> poster,
                  bool use_elevated_run,
                  const TaskEnvironment& environment) {
    CleanerPlatform& platform = platform_of(environment);
    const CleanProgress progress = [&slots, &poster](unsigned done, unsigned total, const std::string& text) {
        post_clean_progress(*slots, *poster, done, total, text);
    };
    ElevatedCleanRun elevated;
    if (use_elevated_run) {
        elevated = run_elevated_clean(environment.elevated, items);
    }
    reports::CleanReport report;
    if (!elevated.started) {
        report = run_clean_sequence(platform, items, progress);
    } else {
        // The copy had the items needing administrator rights; the rest are cleaned here with
        // the targets the user saw.
        std::vector<std::size_t> handed;
        bool rest = false;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].checked && items[i].needs_admin) {
                handed.push_back(i);
                items[i].checked = false;
            } else {
                rest = rest || items[i].checked;
            }
        }
        std::optional<reports::CleanReport> here;
        if (rest || !elevated.report) {
            here = run_clean_sequence(platform, items, progress);
        }
        if (elevated.report && here) {
            report = merge_clean_reports(*elevated.report, *here, items);
        } else if (elevated.report) {
            report = *elevated.report;
        } else {
            // The copy refused `--out`, crashed or could not write: its items still show.
            report = with_unanswered(*here, items, handed);
        }
        for (const std::size_t i : handed) {
            items[i].checked = true;
            items[i].measure(platform);
        }
    }
    save(environment, report);
    slots->set_clean_result(std::move(items), std::move(report));
    poster->post(kMsgCleanDone);
}

std::optional<CleanConfirmation> clean_confirmation(std::span<const JunkItem> items) {
    std::vector<const JunkItem*> checked;
    std::vector<const JunkItem*> risky;
    std::uint64_t total = 0;
    bool high = false;
    for (const JunkItem& item : items) {
        if (!item.checked) {
            continue;
        }
        checked.push_back(&item);
        total = total > UINT64_MAX - item.scanned_bytes ? UINT64_MAX : total + item.scanned_bytes;
        if (item.risk != CleanRisk::Safe) {
            risky.push_back(&item);
            high = high || item.risk == CleanRisk::High;
        }
    }
    if (checked.empty()) {
        return std::nullopt;
    }
    const std::string count = std::to_string(checked.size());
    const std::string size = reports::format_size(total);
    if (risky.empty()) {
        return CleanConfirmation{
            .title = "确认开始清理",
            .text = core::fill_template(
                "准备清理 {} 项安全推荐项目，预计释放 {} 空间。\n清理完成后将自动生成并长期保存清理结果报表，是否立即开始？",
                {count, size}),
        };
    }
    CleanConfirmation question;
    question.title = high ? "⚠ 高危数据清理警告 — 请务必确认后果！" : "⚠ 谨慎清理项目确认 — 请阅读后果";
    question.text = core::fill_template(
        "您勾选了 {} 项清理任务（预计释放 {}），其中包含以下 {} 项需注意后果的项目：\n\n",
        {count, size, std::to_string(risky.size())});
    for (const JunkItem* item : risky) {
        question.text += core::fill_template("{} {}（{}）\n  后果：{}\n\n",
                                             {risk_tag(item->risk), item->name,
                                              reports::format_size(item->scanned_bytes), item->note});
    }
    question.text += "确认已了解上述后果并继续执行清理吗？";
    return question;
}

bool wants_elevated_run(std::span<const JunkItem> items, bool elevated) {
    return !elevated && std::any_of(items.begin(), items.end(),
                                    [](const JunkItem& item) { return item.checked && item.needs_admin; });
}

}  // namespace kx::cleaner
