#include "kx/core/config/store.h"

#include "kx/core/config/backups.h"
#include "kx/core/config/data_dir.h"
#include "kx/core/config/normalize.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/json/reader.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/time_format.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

namespace kx::config {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrimaryName = "config.cobalt.json";
constexpr std::string_view kLegacyName = "config.json";

// A file another process holds open for a moment (an editor saving, a virus scanner) is read
// again before the load gives up on it.
constexpr int kReadAttempts = 10;
constexpr std::chrono::milliseconds kReadRetryPause{100};

// A secret typed into the wrong field must not land in the log whole.
constexpr std::size_t kLoggedLiteralChars = 4;

fs::path history_folder(const fs::path& config_file) {
    const fs::path parent = config_file.parent_path();
    return (parent.empty() ? fs::path(".") : parent) / "history";
}

fs::path effective_target(const AppConfig& config) {
    return config.save_path.empty() ? config_file_path() : config.save_path;
}

// Where a quoted literal ends: a text may hold its own closing quote, a number cannot.
enum class LiteralEnd { FirstClose, LastClose };

// Cuts the literal between `open` and its `close` to a short prefix.
std::string shorten_literal(std::string message, std::string_view open, std::string_view close, LiteralEnd end_at) {
    const std::size_t at = message.find(open);
    if (at == std::string::npos) {
        return message;
    }
    const std::size_t begin = at + open.size();
    const std::size_t end = end_at == LiteralEnd::LastClose ? message.rfind(close) : message.find(close, begin);
    if (end == std::string::npos || end < begin) {
        return message;
    }
    const std::string_view value = std::string_view(message).substr(begin, end - begin);
    const std::string_view kept = core::utf8_prefix(value, kLoggedLiteralChars);
    if (kept.size() == value.size()) {
        return message;
    }
    return message.substr(0, begin) + std::string(kept) + "…" + message.substr(end);
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F) of a UTF-8 text removed.
std::string without_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            continue;
        }
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

// The reader quotes the value it found in full (a string, a number, an unknown enumerated
// text); the log gets a short prefix of it and no control characters.
std::string loggable_parse_message(std::string_view message) {
    std::string out(message);
    out = shorten_literal(std::move(out), "string \"", "\", expected ", LiteralEnd::LastClose);
    out = shorten_literal(std::move(out), "integer `", "`", LiteralEnd::FirstClose);
    out = shorten_literal(std::move(out), "floating point `", "`", LiteralEnd::FirstClose);
    out = shorten_literal(std::move(out), "unknown variant `", "`, expected ", LiteralEnd::LastClose);
    return without_control_characters(out);
}

// Files of an older generation hold none of the built-in boxes.
bool has_builtin_box(const AppConfig& config) {
    return std::ranges::any_of(config.boxes, [](const BoxSpec& box) { return is_builtin_box_id(box.id); });
}

// Retries I/O errors for a moment.
std::expected<std::string, std::string> read_config_bytes(const fs::path& file) {
    std::expected<std::string, std::string> bytes = core::read_file(file);
    for (int attempt = 1; !bytes && attempt < kReadAttempts; ++attempt) {
        std::this_thread::sleep_for(kReadRetryPause);
        bytes = core::read_file(file);
    }
    return bytes;
}

// Metadata that cannot be read for a reason other than absence still counts as a file.
bool file_present(const fs::path& file) {
    std::error_code ec;
    const bool exists = fs::exists(file, ec);
    return exists || ec;
}

void save_ignoring_errors(const AppConfig& config) {
    (void)save_config(config, HistoryCopy::Skip);
}

AppConfig first_run_config(const fs::path& primary) {
    AppConfig config = AppConfig::make_default();
    config.first_run = true;
    config.save_path = primary;
    return config;
}

// The run's defaults while the user's file cannot be read: not a new user (no first-run
// arrangement, no welcome), nothing to re-lay out.
AppConfig held_file_config(const fs::path& primary) {
    AppConfig config = AppConfig::make_default();
    config.general.first_run_guide_shown = true;
    config.save_path = primary;
    return config;
}

AppConfig damaged_file_config(const fs::path& primary) {
    AppConfig config = AppConfig::make_default();
    config.reflow_pending = true;
    config.save_path = primary;
    return config;
}

// Files `save_config` must not replace until a copy of them exists: the load could not read
// them, or could not set them aside. Held for the rest of the run or until the copy is made.
struct SaveGuard {
    fs::path file;
    std::string tag;    // of the set-aside copy still owed
    bool told = false;  // the refusal was logged and the notice run
    // The load could not read the file at all: once readable it is adopted, not set aside.
    bool unreadable = false;
    bool adoption_logged = false;
};

struct SaveGuards {
    std::mutex mutex;  // a leaf: nothing else is locked while it is held
    std::vector<SaveGuard> guards;
    SaveRefusalNotice notice;
};

SaveGuards& save_guards() {
    static SaveGuards registry;
    return registry;
}

fs::path guard_key(const fs::path& file) {
    return file.lexically_normal();
}

void guard_file(const fs::path& file, std::string_view tag, bool unreadable = false) {
    SaveGuards& registry = save_guards();
    const std::lock_guard lock(registry.mutex);
    std::erase_if(registry.guards, [&](const SaveGuard& g) { return g.file == guard_key(file); });
    registry.guards.push_back(
        {.file = guard_key(file), .tag = std::string(tag), .told = false, .unreadable = unreadable});
}

bool guarded_as_unreadable(const fs::path& file) {
    SaveGuards& registry = save_guards();
    const std::lock_guard lock(registry.mutex);
    return std::ranges::any_of(registry.guards,
                               [&](const SaveGuard& g) { return g.file == guard_key(file) && g.unreadable; });
}

// True the first time only: the wait for the adoption is logged once.
bool first_adoption_wait(const fs::path& file) {
    SaveGuards& registry = save_guards();
    const std::lock_guard lock(registry.mutex);
    for (SaveGuard& g : registry.guards) {
        if (g.file == guard_key(file) && !g.adoption_logged) {
            g.adoption_logged = true;
            return true;
        }
    }
    return false;
}

void release_guard(const fs::path& file) {
    SaveGuards& registry = save_guards();
    const std::lock_guard lock(registry.mutex);
    std::erase_if(registry.guards, [&](const SaveGuard& g) { return g.file == guard_key(file); });
}

std::optional<std::string> guard_tag(const fs::path& file) {
    SaveGuards& registry = save_guards();
    const std::lock_guard lock(registry.mutex);
    for (const SaveGuard& g : registry.guards) {
        if (g.file == guard_key(file)) {
            return g.tag;
        }
    }
    return std::nullopt;
}

// The notice to run for the first refusal of `file`; empty after that.
std::optional<SaveRefusalNotice> first_refusal(const fs::path& file) {
    SaveGuards& registry = save_guards();
    const std::lock_guard lock(registry.mutex);
    for (SaveGuard& g : registry.guards) {
        if (g.file == guard_key(file) && !g.told) {
            g.told = true;
            return registry.notice;
        }
    }
    return std::nullopt;
}

// What a file the load could not read holds now.
struct HeldRead {
    enum class Kind { Unreadable, Adoptable, Damaged, Outdated } kind = Kind::Unreadable;
    std::optional<AppConfig> config;  // for Adoptable
};

HeldRead read_held_file(const fs::path& file) {
    const std::expected<std::string, std::string> bytes = core::read_file(file);
    if (!bytes) {
        return {};
    }
    std::expected<AppConfig, std::string> parsed = parse_config_file_text(*bytes);
    if (!parsed) {
        return {.kind = HeldRead::Kind::Damaged, .config = std::nullopt};
    }
    if (!has_builtin_box(*parsed)) {
        return {.kind = HeldRead::Kind::Outdated, .config = std::nullopt};
    }
    return {.kind = HeldRead::Kind::Adoptable, .config = std::move(*parsed)};
}

// Sets a held file that turned out damaged or outdated aside, as the load would have; the guard
// then asks for that copy.
void retag_held_file(const fs::path& file, HeldRead::Kind kind) {
    guard_file(file, kind == HeldRead::Kind::Outdated ? "legacy" : "corrupt");
}

// Whether a save may replace `target`: nothing guards it, or the copy it owes can be made now
// (or there is no file left to lose).
std::expected<void, std::string> clear_to_replace(const fs::path& target) {
    std::optional<std::string> tag = guard_tag(target);
    if (!tag) {
        return {};
    }
    std::error_code ec;
    const bool gone = !fs::exists(target, ec) && !ec;
    if (gone) {
        release_guard(target);
        return {};
    }
    if (guarded_as_unreadable(target)) {
        const HeldRead held = read_held_file(target);
        if (held.kind == HeldRead::Kind::Adoptable) {
            // The user's own configuration: it is taken into the run (`take_readable_held_config`)
            // before anything replaces it.
            if (first_adoption_wait(target)) {
                core::diag_log("配置文件已能读取，采用前不覆盖: " + core::path_to_utf8(target));
            }
            return std::unexpected(std::string(kSaveRefusedError) + core::path_to_utf8(target));
        }
        if (held.kind != HeldRead::Kind::Unreadable) {
            retag_held_file(target, held.kind);
            tag = guard_tag(target);
        }
    }
    // A file still unreadable is never set aside under a name that calls it damaged.
    if (!guarded_as_unreadable(target)) {
        if (const std::optional<fs::path> copy = set_aside_config(target, *tag)) {
            release_guard(target);
            core::diag_log("配置文件已能读取，原文件另存为 " + core::path_to_utf8(*copy));
            return {};
        }
    }
    if (const std::optional<SaveRefusalNotice> notice = first_refusal(target)) {
        core::diag_log_warn("配置文件无法备份，本次不覆盖: " + core::path_to_utf8(target));
        if (*notice) {
            (*notice)(target);
        }
    }
    return std::unexpected(std::string(kSaveRefusedError) + core::path_to_utf8(target));
}

// Sets `loaded` aside before the load replaces it. When no copy of the file a save would
// replace could be made, that file is guarded: no save replaces it until a copy exists. A file
// read under the older name is not the one written, so nothing is lost by writing.
void set_aside_before_replace(const fs::path& loaded, const fs::path& primary, std::string_view tag) {
    if (set_aside_config(loaded, tag) || loaded != primary) {
        return;
    }
    guard_file(primary, tag);
}

std::string local_stamp() {
    return core::format_local_time(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
}

std::string history_file_name(std::int64_t utc_ms, std::size_t count) {
    std::string number = std::to_string(count);
    if (number.size() < 4) {
        number.insert(0, 4 - number.size(), '0');
    }
    return std::to_string(utc_ms) + "-" + number + ".json";
}

}  // namespace

AppConfig load_config() {
    const fs::path primary = config_file_path();
    (void)recover_interrupted_restore();
    core::remove_stale_temp_files(primary);
    release_guard(primary);
    const fs::path legacy = primary.parent_path() / core::path_from_utf8(kLegacyName);
    fs::path loaded;
    if (file_present(primary)) {
        loaded = primary;
    } else if (file_present(legacy)) {
        loaded = legacy;
    } else {
        AppConfig config = first_run_config(primary);
        save_ignoring_errors(config);
        return config;
    }

    const std::expected<std::string, std::string> bytes = read_config_bytes(loaded);
    if (!bytes) {
        core::diag_log_warn("配置文件无法读取: " + bytes.error());
        AppConfig config = held_file_config(primary);
        // A file read under the older name is not the one written, so nothing is lost by writing.
        if (loaded == primary) {
            guard_file(primary, "corrupt", true);
        }
        save_ignoring_errors(config);
        return config;
    }
    if (!core::is_valid_utf8(*bytes)) {
        core::diag_log_warn("配置文件无法读取: " + core::path_to_utf8(loaded) + " is not valid UTF-8");
        AppConfig config = first_run_config(primary);
        set_aside_before_replace(loaded, primary, "corrupt");
        save_ignoring_errors(config);
        return config;
    }

    std::expected<AppConfig, std::string> parsed = parse_config_file_text(*bytes);
    if (!parsed) {
        core::diag_log_warn("配置文件损坏: " + loggable_parse_message(parsed.error()));
        AppConfig config = damaged_file_config(primary);
        set_aside_before_replace(loaded, primary, "corrupt");
        save_ignoring_errors(config);
        return config;
    }

    AppConfig config = std::move(*parsed);
    config.save_path = primary;
    if (!has_builtin_box(config)) {
        const bool auto_start = config.general.auto_start;
        set_aside_before_replace(loaded, primary, "legacy");
        config = damaged_file_config(primary);
        config.general.auto_start = auto_start;
    }
    normalize_config(config);
    save_ignoring_errors(config);
    return config;
}

std::expected<AppConfig, std::string> parse_config_file_text(std::string_view bytes) {
    if (!core::is_valid_utf8(bytes)) {
        return std::unexpected(std::string("not valid UTF-8"));
    }
    return parse_app_config(clean_json_text(core::skip_byte_order_marks(bytes)));
}

std::expected<void, std::string> save_config(const AppConfig& config, HistoryCopy history) {
    const fs::path target = effective_target(config);
    if (std::expected<void, std::string> clear = clear_to_replace(target); !clear) {
        return clear;
    }
    if (const fs::path parent = target.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) {
            return std::unexpected("cannot create " + core::path_to_utf8(parent) + ": " + ec.message());
        }
    }
    if (history == HistoryCopy::Keep && file_present(target)) {
        (void)save_config_history(target);
    }
    std::string text;
    write_config_json(config, text);
    // The old file stays whole until the new one has been written and flushed.
    return core::write_file_atomic(target, text);
}

bool config_file_held() {
    return guarded_as_unreadable(config_file_path());
}

std::optional<AppConfig> take_readable_held_config() {
    const fs::path primary = config_file_path();
    if (!guarded_as_unreadable(primary)) {
        return std::nullopt;
    }
    HeldRead held = read_held_file(primary);
    switch (held.kind) {
        case HeldRead::Kind::Unreadable:
            return std::nullopt;
        case HeldRead::Kind::Damaged:
        case HeldRead::Kind::Outdated:
            retag_held_file(primary, held.kind);
            return std::nullopt;
        case HeldRead::Kind::Adoptable:
            break;
    }
    release_guard(primary);
    AppConfig config = std::move(*held.config);
    config.save_path = primary;
    normalize_config(config);
    return config;
}

bool is_refused_save(std::string_view error) {
    return error.starts_with(kSaveRefusedError);
}

void set_save_refusal_notice(SaveRefusalNotice notice) {
    SaveGuards& registry = save_guards();
    const std::lock_guard lock(registry.mutex);
    registry.notice = std::move(notice);
}

std::expected<fs::path, std::string> save_config_history(const fs::path& config_file) {
    const fs::path folder = history_folder(config_file);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return std::unexpected("cannot create " + core::path_to_utf8(folder) + ": " + ec.message());
    }
    const std::size_t count = list_config_history(config_file).size();
    auto utc_ms = static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // Two copies within one millisecond would otherwise share a name and the first be lost.
    fs::path copy = folder / history_file_name(utc_ms, count);
    while (fs::exists(copy, ec)) {
        copy = folder / history_file_name(++utc_ms, count);
    }
    if (std::expected<void, std::string> copied = core::copy_file_replace(config_file, copy); !copied) {
        return std::unexpected(copied.error());
    }
    // The copy just made counts first, whatever the names of the others (a clock once ahead
    // leaves names that sort after it): the oldest of the rest go.
    std::vector<fs::path> others = list_config_history(config_file);
    std::erase(others, copy);
    for (std::size_t i = 0; i + kMaxConfigHistory < others.size() + 1; ++i) {
        fs::remove(others[i], ec);
    }
    return copy;
}

std::vector<fs::path> list_config_history(const fs::path& config_file) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(history_folder(config_file), ec);
    if (ec) {
        return files;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        if (it->is_regular_file(entry_ec) && !entry_ec &&
            core::iequals_ascii(core::path_to_utf8(it->path().extension()), ".json")) {
            files.push_back(it->path());
        }
        if (ec) {
            break;
        }
    }
    std::ranges::sort(files);
    return files;
}

std::expected<bool, std::string> restore_previous_config(AppConfig& config) {
    const fs::path target = effective_target(config);
    const std::vector<fs::path> files = list_config_history(target);
    if (files.empty()) {
        return false;
    }
    const fs::path& newest = files.back();
    const std::expected<std::string, std::string> bytes = core::read_file(newest);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    if (!core::is_valid_utf8(*bytes)) {
        return std::unexpected(core::path_to_utf8(newest) + " is not valid UTF-8");
    }
    std::expected<AppConfig, std::string> parsed = parse_app_config(*bytes);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    parsed->save_path = config.save_path;
    normalize_config(*parsed);
    config = std::move(*parsed);
    if (std::expected<void, std::string> saved = save_config(config, HistoryCopy::Skip); !saved) {
        return std::unexpected(saved.error());
    }
    // Only now: a failed save keeps the copy for the next attempt.
    std::error_code ec;
    fs::remove(newest, ec);
    return true;
}

std::optional<fs::path> set_aside_config(const fs::path& file, std::string_view tag) {
    std::string suffix = ".";
    suffix.append(tag).append("-").append(local_stamp()).append(".json");
    const fs::path name = core::path_with_suffix(file.stem(), suffix);
    const fs::path copy = file.parent_path() / name;
    // Through the bytes rather than a file copy: the copy is flushed to disk before anything
    // replaces the original.
    const std::expected<std::string, std::string> bytes = core::read_file(file);
    if (!bytes || !core::write_file_atomic(copy, *bytes)) {
        return std::nullopt;
    }
    return copy;
}

}  // namespace kx::config
