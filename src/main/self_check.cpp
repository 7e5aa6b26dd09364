#include "main/self_check.h"

#include <expected>

#include "kx/core/file_io.h"
#include "kx/core/json/codec.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"

namespace kx::app {
namespace fs = std::filesystem;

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

const json::RecordSchema<SelfCheckRecord>& SelfCheckRecord::json_schema() {
    using json::field;
    static const json::RecordSchema<SelfCheckRecord> schema("SelfCheckRecord",
                                                            {
                                                                field("app", &SelfCheckRecord::app),
                                                                field("edition", &SelfCheckRecord::edition),
                                                                field("version", &SelfCheckRecord::version),
                                                                field("build_date", &SelfCheckRecord::build_date),
                                                                field("runtime", &SelfCheckRecord::runtime),
                                                                field("config_path", &SelfCheckRecord::config_path),
                                                                field("os", &SelfCheckRecord::os),
                                                            });
    return schema;
}

std::string self_check_json(const SelfCheckRecord& record) {
    std::string out;
    json::write_json(record, out);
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
