#include "kx/core/config/store.h"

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
#include <system_error>
#include <thread>

namespace kx::config {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrimaryName = "config.cobalt.json";
constexpr std::string_view kLegacyName = "config.json";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A file another process holds open for a moment (an editor saving, a virus scanner) is read
// again before the load gives up on it.
constexpr int kReadAttempts = 10;
constexpr std::chrono::milliseconds kReadRetryPause{100};

// A mistyped secret in a string value must not land in the log whole.
constexpr std::size_t kLoggedStringChars = 4;

fs::path history_folder(const fs::path& config_file) {
    const fs::path parent = config_file.parent_path();
    return (parent.empty() ? fs::path(".") : parent) / "history";
}

fs::path effective_target(const AppConfig& config) {
    return config.save_path.empty() ? config_file_path() : config.save_path;
}

// The first `count` code points of a UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            ++end;
        }
    }
    return text.substr(0, end);
}

// The reader quotes a string value of the wrong type in full; the log gets a short prefix.
std::string loggable_parse_message(std::string_view message) {
    constexpr std::string_view kOpen = "string \"";
    constexpr std::string_view kClose = "\", expected ";
    const std::size_t open = message.find(kOpen);
    const std::size_t close = message.rfind(kClose);
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + kOpen.size()) {
        return std::string(message);
    }
    const std::size_t value_begin = open + kOpen.size();
    const std::string_view value = message.substr(value_begin, close - value_begin);
    const std::string_view kept = utf8_prefix(value, kLoggedStringChars);
    std::string out(message.substr(0, value_begin));
    out += kept;
    if (kept.size() < value.size()) {
        out += "…";
    }
    out += message.substr(close);
    return out;
}

// Files of an older generation hold none of the built-in boxes.
bool has_builtin_box(const AppConfig& config) {
    return std::ranges::any_of(config.boxes, [](const BoxSpec& box) { return is_builtin_box_id(box.id); });
}

// Retries I/O errors for a moment; text that is not UTF-8 fails at once.
std::expected<std::string, std::string> read_config_text(const fs::path& file) {
    std::expected<std::string, std::string> bytes = core::read_file(file);
    for (int attempt = 1; !bytes && attempt < kReadAttempts; ++attempt) {
        std::this_thread::sleep_for(kReadRetryPause);
        bytes = core::read_file(file);
    }
    if (bytes && !core::is_valid_utf8(*bytes)) {
        return std::unexpected(core::path_to_utf8(file) + " is not valid UTF-8");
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

AppConfig damaged_file_config(const fs::path& primary) {
    AppConfig config = AppConfig::make_default();
    config.reflow_pending = true;
    config.save_path = primary;
    return config;
}

// Sets `loaded` aside and tells whether the load may now save to `primary`: only when the
// copy exists, or when the load read the older file name and so writes over nothing it read.
bool set_aside_before_replace(const fs::path& loaded, const fs::path& primary, std::string_view tag) {
    if (set_aside_config(loaded, tag) || loaded != primary) {
        return true;
    }
    core::diag_log_warn("配置文件无法备份，本次不覆盖: " + core::path_to_utf8(loaded));
    return false;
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

    const std::expected<std::string, std::string> bytes = read_config_text(loaded);
    if (!bytes) {
        core::diag_log_warn("配置文件无法读取: " + bytes.error());
        AppConfig config = first_run_config(primary);
        if (set_aside_before_replace(loaded, primary, "corrupt")) {
            save_ignoring_errors(config);
        }
        return config;
    }

    std::string_view text = *bytes;
    while (text.starts_with(kBom)) {
        text.remove_prefix(kBom.size());
    }
    const std::string cleaned = clean_json_text(text);
    std::expected<AppConfig, std::string> parsed = parse_app_config(cleaned);
    if (!parsed) {
        core::diag_log_warn("配置文件损坏: " + loggable_parse_message(parsed.error()));
        AppConfig config = damaged_file_config(primary);
        if (set_aside_before_replace(loaded, primary, "corrupt")) {
            save_ignoring_errors(config);
        }
        return config;
    }

    AppConfig config = std::move(*parsed);
    config.save_path = primary;
    bool may_save = true;
    if (!has_builtin_box(config)) {
        const bool auto_start = config.general.auto_start;
        may_save = set_aside_before_replace(loaded, primary, "legacy");
        config = damaged_file_config(primary);
        config.general.auto_start = auto_start;
    }
    normalize_config(config);
    if (may_save) {
        save_ignoring_errors(config);
    }
    return config;
}

std::expected<void, std::string> save_config(const AppConfig& config, HistoryCopy history) {
    const fs::path target = effective_target(config);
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

std::expected<void, std::string> save_config_history(const fs::path& config_file) {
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
        return copied;
    }
    const std::vector<fs::path> files = list_config_history(config_file);
    for (std::size_t i = 0; i + kMaxConfigHistory < files.size(); ++i) {
        fs::remove(files[i], ec);
    }
    return {};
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
    if (!core::copy_file_replace(file, copy)) {
        return std::nullopt;
    }
    std::error_code ec;
    const std::uintmax_t original_size = fs::file_size(file, ec);
    if (ec) {
        return std::nullopt;
    }
    const std::uintmax_t copy_size = fs::file_size(copy, ec);
    if (ec || copy_size != original_size) {
        return std::nullopt;
    }
    return copy;
}

}  // namespace kx::config
