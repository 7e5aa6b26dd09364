#include "selftest/test_data_dir.h"

#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "kx/core/config/backups.h"
#include "kx/core/config/data_dir.h"
#include "kx/core/crypto.h"
#include "kx/core/diagnostics.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "selftest/runner.h"

namespace kx::selftest {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDataDirVariable = "KX_DATA_DIR";
// Eight random hexadecimal digits collide by chance only; a source that keeps repeating
// itself is broken.
constexpr int kNameAttempts = 16;

// A folder `make_test_data_dir` handed out, with what it replaced.
struct MadeFolder {
    fs::path path;
    bool created = false;
    std::optional<std::string> previous_data_dir;
};

struct State {
    std::mutex mutex;
    std::vector<MadeFolder> folders;
    std::function<std::string()> next_id;
    EnvWriter env_writer;
};

State& state() {
    static State s;
    return s;
}

std::string next_folder_id() {
    std::function<std::string()> source;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        source = s.next_id;
    }
    return source ? source() : crypto::uuid_v4_text().substr(0, 8);
}

bool write_env(std::string_view name, const std::optional<std::string>& value) {
    EnvWriter writer;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        writer = s.env_writer;
    }
    if (writer) {
        return writer(name, value);
    }
    return value ? core::set_env(name, *value) : core::unset_env(name);
}

// A folder under a name nobody had: created here, or, when creating fails for another reason
// than the name being taken, the free name with `created` false.
MadeFolder take_fresh_folder(std::string_view tag) {
    const fs::path temp = core::temp_dir();
    std::error_code ec;
    fs::create_directories(temp, ec);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const fs::path candidate =
            temp / core::path_from_utf8(core::fill_template("kx-tessel-st-{}-{}", {tag, next_folder_id()}));
        if (core::path_exists(candidate)) {
            continue;
        }
        const bool created = fs::create_directory(candidate, ec) && !ec;
        if (!created && core::path_exists(candidate)) {
            continue;  // taken meanwhile
        }
        return MadeFolder{.path = candidate, .created = created, .previous_data_dir = std::nullopt};
    }
    fatal_stop("no free name for the test data folder");
}

void delete_if_created(const MadeFolder& folder) {
    if (folder.created) {
        (void)config::remove_tree(folder.path);  // a failure leaves the folder, as documented
    }
}

}  // namespace

fs::path make_test_data_dir(std::string_view tag) {
    MadeFolder folder = take_fresh_folder(tag);
    folder.previous_data_dir = core::get_env(kDataDirVariable);
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        s.folders.push_back(folder);
    }
    if (!write_env(kDataDirVariable, core::path_to_utf8(folder.path))) {
        fatal_stop("KX_DATA_DIR could not be set");
    }
    config::reset_data_dir_cache();
    core::set_diag_log_path(folder.path / "selftest-diag.log");
    return folder.path;
}

void remove_test_data_dir(const fs::path& folder) {
    std::optional<MadeFolder> made;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        for (const MadeFolder& f : s.folders) {
            if (f.path == folder) {
                made = f;
            }
        }
    }
    if (!made) {
        return;
    }
    core::set_diag_log_path(std::nullopt);
    // Kept on record until restored: the fatal stop's clean-up then still deletes the folder.
    if (!write_env(kDataDirVariable, made->previous_data_dir)) {
        fatal_stop("KX_DATA_DIR could not be restored");
    }
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        std::erase_if(s.folders, [&](const MadeFolder& f) { return f.path == folder; });
    }
    config::reset_data_dir_cache();
    delete_if_created(*made);
}

void discard_test_data_dirs() {
    std::vector<MadeFolder> folders;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        folders.swap(s.folders);
    }
    core::set_diag_log_path(std::nullopt);
    for (const MadeFolder& f : folders) {
        delete_if_created(f);
    }
}

void remove_remaining_test_data_dirs() {
    std::vector<fs::path> paths;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        for (const MadeFolder& f : s.folders) {
            paths.push_back(f.path);
        }
    }
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        remove_test_data_dir(*it);
    }
}

void set_folder_ids_for_testing(std::function<std::string()> next_id) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.next_id = std::move(next_id);
}

void set_env_writer_for_testing(EnvWriter writer) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.env_writer = std::move(writer);
}

}  // namespace kx::selftest
