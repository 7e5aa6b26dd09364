#include "kx/search/index_build.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "index_platform.h"
#include "kx/core/diagnostics.h"
#include "kx/core/env.h"
#include "kx/core/text.h"
#include "kx/core/threads.h"
#include "kx/search/content_cache.h"
#include "kx/search/index_file.h"
#include "kx/search/search_state.h"

namespace kx::search {
namespace {

constexpr std::array<std::string_view, 4> kUserFolders = {"Desktop", "Documents", "Pictures", "Downloads"};

EnvLookup process_env() {
    return [](std::string_view name) { return core::get_env(name); };
}

bool drive_is_selected(const IndexDrive& drive, std::span<const std::string> selected) {
    return std::any_of(selected.begin(), selected.end(), [&](const std::string& entry) {
        const std::string_view text = core::trim_ascii(entry);
        return core::iequals_ascii(text, drive.letter) || core::iequals_ascii(text, drive.root);
    });
}

bool drive_is_kept(const IndexBuildSettings& settings, const IndexDrive& drive) {
    if (drive.removable && !settings.include_removable) {
        return false;
    }
    if (settings.custom_drives && !settings.selected_drives.empty()) {
        return drive_is_selected(drive, settings.selected_drives);
    }
    return true;
}

std::string join_windows_path(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && !path.ends_with('\\') && !path.ends_with('/')) {
        path.push_back('\\');
    }
    path.append(name);
    return path;
}

// The user's own folders, read when no drive is indexed or the profile's drive is.
void index_user_folders(IndexBuilder& builder,
                        std::span<const IndexDrive> drives,
                        const EnvLookup& env,
                        IndexSystem& system) {
    const std::optional<std::string> profile = env("USERPROFILE");
    if (!profile) {
        return;
    }
    const std::string_view profile_drive = std::string_view(*profile).substr(0, 2);
    const bool wanted = drives.empty() || std::any_of(drives.begin(), drives.end(), [&](const IndexDrive& drive) {
                            return core::iequals_ascii(drive.letter, profile_drive);
                        });
    if (!wanted) {
        return;
    }
    for (std::string_view name : kUserFolders) {
        const std::string path = join_windows_path(*profile, name);
        if (system.folder_exists(path)) {
            index_root(builder, path, system);
        }
    }
}

void index_extra_dirs(IndexBuilder& builder,
                      std::span<const std::string> dirs,
                      const EnvLookup& env,
                      IndexSystem& system) {
    for (const std::string& dir : dirs) {
        const std::string path = expand_env_refs(core::trim_ascii(dir), env);
        if (system.folder_exists(path)) {
            index_root(builder, path, system);
        }
    }
}


}  // namespace

std::string expand_env_vars(std::string_view text) {
    return expand_env_refs(text, process_env());
}

std::string drive_label(std::string_view letter, bool removable) {
    std::string label(letter);
    label.append(" (").append(removable ? kRemovableDiskKind : kLocalDiskKind).append(")");
    return label;
}

std::vector<std::string> drive_letters(std::span<const IndexDrive> drives) {
    std::vector<std::string> letters;
    letters.reserve(drives.size());
    for (const IndexDrive& drive : drives) {
        letters.push_back(drive.letter);
    }
    return letters;
}

bool bus_type_is_removable(std::uint32_t bus_type) {
    return bus_type == 4 || bus_type == 7 || bus_type == 12 || bus_type == 13;
}

std::vector<IndexDrive> choose_index_drives(const IndexBuildSettings& settings,
                                            std::vector<IndexDrive> drives,
                                            IndexSystem& system) {
    if (!settings.index_drives) {
        return {};
    }
    std::erase_if(drives, [&](const IndexDrive& drive) { return !drive_is_kept(settings, drive); });
    // C: first, then drives without seek penalty, then spinning disks; list order inside each.
    std::vector<std::pair<int, IndexDrive>> ranked;
    for (IndexDrive& drive : drives) {
        int rank = 0;
        if (!core::iequals_ascii(drive.letter, "C:")) {
            rank = system.has_seek_penalty(drive.letter) ? 2 : 1;
        }
        ranked.emplace_back(rank, std::move(drive));
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<IndexDrive> out;
    for (auto& [rank, drive] : ranked) {
        out.push_back(std::move(drive));
    }
    return out;
}

bool drive_has_seek_penalty(std::string_view drive) {
    while (drive.ends_with('\\')) {
        drive.remove_suffix(1);
    }
    const std::string key = core::ascii_upper(drive);
    if (key.size() != 2 || key[1] != ':') {
        return false;
    }
    // Never destroyed: the build and the content warm-up may ask while the process exits.
    static std::shared_mutex* const lock = new std::shared_mutex;
    static std::map<std::string, bool>* const answers = new std::map<std::string, bool>;
    {
        std::shared_lock read(*lock);
        if (auto it = answers->find(key); it != answers->end()) {
            return it->second;
        }
    }
    const bool penalty = detail::probe_seek_penalty(key);
    std::unique_lock write(*lock);
    answers->emplace(key, penalty);
    return penalty;
}

IndexBuildSettings index_build_settings_of(const config::SearchCfg& s) {
    return {.index_drives = s.index_drives,
            .custom_drives = s.custom_drives,
            .selected_drives = s.selected_drives,
            .include_removable = s.include_removable,
            .extra_dirs = s.extra_dirs,
            .exclude_dirs = s.exclude_dirs,
            .max_index_items = s.max_index_items};
}

namespace {

void build_and_publish(const IndexBuildJob& job, SearchState& state) {
    const std::uint64_t generation = state.take_generation();
    const std::shared_ptr<IndexSystem> system = job.system ? job.system : machine_index_system();
    const EnvLookup env = job.env ? job.env : process_env();

    SearchIndex index;
    {
        IndexBuilder builder(prepare_exclude_dirs(job.settings.exclude_dirs, env), job.settings.max_index_items);
        const std::vector<IndexDrive> drives = choose_index_drives(
            job.settings, job.settings.index_drives ? system->list_drives() : std::vector<IndexDrive>{}, *system);
        index_user_folders(builder, drives, env, *system);
        index_extra_dirs(builder, job.settings.extra_dirs, env, *system);
        for (const IndexDrive& drive : drives) {
            index_root(builder, drive.root, *system);
        }
        index = std::move(builder).finish(generation);
    }
    // A failed save is not fatal: the next start-up rebuilds when the file is missing or stale.
    if (!job.data_dir.empty()) {
        (void)save_search_index(search_index_path(job.data_dir), index);
    }
    const std::uint64_t count = index.entry_count;
    state.publish_index(std::move(index), indexed_status_text(count, IndexSource::Built));
}

}  // namespace

void build_full_index(IndexBuildJob job, SearchState& state) noexcept {
    const bool background = detail::enter_background_mode();
    std::string before;
    // The builder's memory is gone once the exception has left it, so logging can allocate again.
    const auto failed = [&](std::string_view why) {
        core::diag_log_warn(std::string("索引建立失败: ").append(why));
        state.set_status_text(std::move(before));
    };
    try {
        before = state.status_text();
        state.set_status_text(std::string(kStatusBuilding));
        build_and_publish(job, state);
    } catch (const std::exception& e) {
        failed(e.what());
    } catch (...) {
        failed("unknown exception");
    }
    state.scan_running.exchange(false);
    detail::trim_working_set();
    if (background) {
        detail::leave_background_mode();
    }
    if (job.after_build) {
        try {
            job.after_build(state);
        } catch (const std::exception& e) {
            core::diag_log_warn(std::string("索引建立后续步骤失败: ").append(e.what()));
        }
    }
}

bool start_index_scan(SearchState& state, IndexBuildJob job, const ThreadStarter& start_thread) {
    if (state.scan_running.exchange(true)) {
        return false;
    }
    if (!job.system) {
        job.system = machine_index_system();
    }
    auto shared_job = std::make_shared<IndexBuildJob>(std::move(job));
    const bool started = start_thread([shared_job, &state] {
        detail::name_current_thread(L"fast-search-scan");
        build_full_index(std::move(*shared_job), state);
    });
    if (!started) {
        state.scan_running.exchange(false);
    }
    return started;
}

bool start_index_scan(SearchState& state, IndexBuildJob job) {
    return start_index_scan(state, std::move(job), [](std::function<void()> body) {
        return core::start_owned_thread("fast-search-scan", std::move(body));
    });
}

bool start_index_scan(std::filesystem::path data_dir) {
    SearchState& state = search_state();
    return start_index_scan(state, IndexBuildJob{.settings = index_build_settings_of(state.search_settings()),
                                                 .data_dir = std::move(data_dir),
                                                 .system = nullptr,
                                                 .env = {},
                                                 .after_build = [](SearchState& s) { (void)start_content_warmup(s); }});
}

}  // namespace kx::search
