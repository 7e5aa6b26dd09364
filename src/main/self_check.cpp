#include "main/self_check.h"

#include <array>
#include <expected>
#include <utility>

#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"

namespace kx::app {
namespace {

namespace fs = std::filesystem;

// A JSON string literal; non-ASCII text passes through as UTF-8.
std::string json_string(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += kHex[(c >> 4) & 0xF];
                    out += kHex[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

SelfCheckRecord make_self_check_record(const fs::path& config_path) {
    return SelfCheckRecord{
        .app = std::string(kAppName),
        .edition = std::string(kAppEdition),
        .version = std::string(kAppVersion),
        .build_date = std::string(kBuildDate),
        .runtime = core::fill_template("Tessel 2.4.7 ({})", {kArchitecture}),
        .config_path = core::path_to_utf8(config_path),
        .os = core::fill_template("windows {}", {kArchitecture}),
    };
}

std::string self_check_json(const SelfCheckRecord& record) {
    const std::array<std::pair<std::string_view, const std::string*>, 7> fields = {{
        {"app", &record.app},
        {"edition", &record.edition},
        {"version", &record.version},
        {"build_date", &record.build_date},
        {"runtime", &record.runtime},
        {"config_path", &record.config_path},
        {"os", &record.os},
    }};
    std::string out = "{\n";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        out += "  " + json_string(fields[i].first) + ": " + json_string(*fields[i].second);
        out += i + 1 < fields.size() ? ",\n" : "\n";
    }
    out += "}";
    return out;
}

int run_self_check(const fs::path& config_path, const fs::path& temp_folder, const LineSink& print) {
    const fs::path file = temp_folder / core::path_from_utf8(kSelfCheckFileName);
    const std::expected<void, std::string> written =
        core::write_file_atomic(file, self_check_json(make_self_check_record(config_path)));
    print(core::fill_template("{} {} ({}) | build {}\n", {kAppName, kAppVersion, kAppEdition, kBuildDate}));
    print(core::fill_template("config: {}\n", {core::path_to_utf8(config_path)}));
    if (written) {
        print(core::fill_template("selfcheck: {}\n", {core::path_to_utf8(file)}));
    }
    return 0;
}

}  // namespace kx::app
