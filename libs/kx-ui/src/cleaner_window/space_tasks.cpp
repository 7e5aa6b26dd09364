#include "kx/ui/cleaner_window/space_tasks.h"

#include <atomic>
#include <utility>
#include <vector>

#include "kx/core/threads.h"

namespace kx::ui::cleaner_window {

namespace {

constexpr std::size_t kSpaceTab = static_cast<std::size_t>(CleanerTab::Space);

class WindowSpaceSlots final : public space::SpaceScanSlots {
public:
    explicit WindowSpaceSlots(const CleanerState& state)
        : progress_(state.space_progress), result_(state.space_result) {}

    void set_progress_text(std::string text) override { fill_slot(*progress_, std::move(text)); }
    void set_result(std::string drive_key, space::SpaceTree tree) override {
        fill_slot(*result_, std::optional<SpaceResult>(std::in_place, std::move(drive_key), std::move(tree)));
    }

private:
    SharedSlot<std::string> progress_;
    SharedSlot<std::optional<SpaceResult>> result_;
};

std::vector<std::string> walk_roots(const CleanerState& state, const std::string& drive_key) {
    if (drive_key != kAllDrivesKey) {
        return {drive_key};
    }
    std::vector<std::string> roots;
    roots.reserve(state.drives.size());
    for (const reports::DriveSpaceSnapshot& d : state.drives) {
        roots.push_back(d.drive);
    }
    return roots;
}

cleaner::CleanerPlatform& platform_of(const SpaceScanStart& start) {
    return start.environment.platform ? *start.environment.platform : cleaner::cleaner_platform();
}

void reset_space_selection(CleanerState& state) {
    state.selected_space_row.reset();
    state.scroll[kSpaceTab] = 0;
}

}  // namespace

std::shared_ptr<space::SpaceScanSlots> window_space_slots(const CleanerState& state) {
    return std::make_shared<WindowSpaceSlots>(state);
}

SpaceScanStart window_space_start(const CleanerState& state,
                                  std::shared_ptr<cleaner::TaskPoster> poster,
                                  space::SpaceWalkEnvironment environment,
                                  cleaner::ThreadStarter start_thread) {
    return SpaceScanStart{.slots = window_space_slots(state),
                          .poster = std::move(poster),
                          .start_thread = std::move(start_thread),
                          .environment = environment};
}

void start_space_scan(CleanerState& state, std::string drive_key, bool force, const SpaceScanStart& start) {
    state.selected_drive = drive_key;
    state.space_folder.reset();
    reset_space_selection(state);
    if (!force && state.space_cache.contains(drive_key)) {
        refresh_space_view(state, std::nullopt, platform_of(start));
        return;
    }
    // Stops a running walk of any drive; it then discards its tree.
    state.space_cancel->store(true);
    state.space_cancel = std::make_shared<std::atomic<bool>>(false);

    const bool all = drive_key == kAllDrivesKey;
    std::string label = all ? std::string(space::kAllDrivesLabel) : drive_key;
    state.space_scanning = true;
    state.space_status = "正在无排除全量扫描 " + label + "（包含系统、隐藏与所有目录）…";
    // The last walk's final text would otherwise come back with the next progress message.
    fill_slot(*state.space_progress, std::string());
    space::SpaceScanJob job{.label = std::move(label),
                            .roots = walk_roots(state, drive_key),
                            .drive_key = std::move(drive_key),
                            .cancel = state.space_cancel,
                            .slots = start.slots,
                            .poster = start.poster};
    std::function<void()> body = [job = std::move(job), environment = start.environment] {
        space::space_scan_walk(job, environment);
    };
    const bool started = start.start_thread ? start.start_thread(std::move(body))
                                            : core::start_owned_thread("cleaner-space-walk", std::move(body));
    if (!started) {
        state.space_scanning = false;
        state.space_status = std::string(cleaner::kThreadFailedStatus);
        state.status = std::string(cleaner::kThreadFailedStatus);
    }
}

void refresh_space_view(CleanerState& state, std::optional<std::string> folder, cleaner::CleanerPlatform& platform) {
    state.space_folder = std::move(folder);
    reset_space_selection(state);
    const auto cached = state.space_cache.find(state.selected_drive);
    if (cached == state.space_cache.end()) {
        return;
    }
    state.space_view = cached->second.snapshot(state.space_folder, platform);
    state.space_scanning = false;
    if (state.space_status == cleaner::kThreadFailedStatus) {
        state.space_status.clear();
    }
}

}  // namespace kx::ui::cleaner_window
