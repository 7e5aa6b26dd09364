// The entry's time-sync modes over a stubbed query and clock setter.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/config/store.h"
#include "kx/core/file_io.h"
#include "kx/core/json/codec.h"
#include "kx/core/paths.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"
#include "main/ntp_modes.h"

namespace kx::app {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

class CountingClockSetter final : public ntp::SystemClockSetter {
public:
    std::expected<void, std::string> enable_privilege() override { return {}; }
    std::expected<void, std::string> set_system_time(const core::CivilTime&) override {
        ++sets;
        return {};
    }
    int sets = 0;
};

class NtpModesTest : public ::testing::Test {
protected:
    NtpModesTest() { testing::write_text(dir_ / "config.cobalt.json", R"({"ntp":{"servers":["s1"]}})"); }

    // The server "s1" answers 25 ms ahead when `reachable_`; nothing else answers.
    ntp::NtpSyncDeps deps() {
        return {.query =
                    [this](std::string_view server, std::uint64_t) {
                        asked_.emplace_back(server);
                        if (server == "s1" && reachable_) {
                            return ntp::NtpQueryResult{.server = "s1",
                                                       .detail = "偏差 +25 ms · 延迟 4 ms (S2)",
                                                       .offset_ms = 25,
                                                       .rtt_ms = 4,
                                                       .ok = true,
                                                       .stratum = 2};
                        }
                        return ntp::NtpQueryResult{.server = std::string(server), .detail = "超时或接收失败: x"};
                    },
                .builtin_servers = [] { return std::vector<std::string>{"b1"}; },
                .clock_setter = &setter_};
    }

    config::NtpCfg saved_ntp() const {
        const std::expected<config::AppConfig, std::string> cfg =
            config::parse_config_file_text(core::read_file(dir_ / "config.cobalt.json").value_or(""));
        EXPECT_TRUE(cfg);
        return cfg ? cfg->ntp : config::NtpCfg{};
    }

    testing::TempDir dir_{"ntp-modes"};
    testing::ScopedEnv data_dir_{"KX_DATA_DIR", core::path_to_utf8(dir_.path())};
    CountingClockSetter setter_;
    std::vector<std::string> asked_;
    bool reachable_ = true;
};

TEST_F(NtpModesTest, TestNtpPrintsTheResultSavesItAndSetsTheClockOnlyWhenAsked) {
    struct Case {
        Args args;
        bool reachable;
        int code;
        std::string line;
        int sets;
    };
    const std::vector<Case> cases = {
        {{"p", "--test-ntp"}, true, 0, "NTP sync ok=true server=s1 detail=偏差 +25 ms · 延迟 4 ms (S2)\n", 0},
        {{"p", "--test-ntp", "--apply"},
         true,
         0,
         "NTP sync ok=true server=s1 detail=已校准 +25 ms · 延迟 4 ms · 校准后残差 +25 ms\n",
         1},
        {{"p", "--test-ntp", "--apply"}, false, 1, "NTP sync ok=false server= detail=所有 NTP 服务器均无响应\n", 0},
    };
    std::size_t records = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        reachable_ = c.reachable;
        setter_.sets = 0;
        std::string printed;
        EXPECT_EQ(run_test_ntp(
                      c.args, [&](std::string_view line) { printed += line; }, deps()),
                  c.code);
        EXPECT_EQ(printed, c.line);
        EXPECT_EQ(setter_.sets, c.sets);
        const config::NtpCfg ntp = saved_ntp();
        ASSERT_EQ(ntp.records.size(), ++records);
        EXPECT_EQ(ntp.records.back().ok, c.code == 0);
        EXPECT_EQ(ntp.best_server, "s1");
    }
    // No history copy of the configuration.
    EXPECT_FALSE(fs::exists(dir_ / "history"));
}

TEST_F(NtpModesTest, NtpSyncWritesTheResultFileOfTheDataFolderAndEndsWithZero) {
    EXPECT_EQ(run_ntp_sync_mode(deps()), 0);
    const std::expected<ntp::NtpTaskResultFile, std::string> file =
        json::parse_json<ntp::NtpTaskResultFile>(core::read_file(dir_ / "ntp-sync-result.json").value_or(""));
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(file->ok);
    EXPECT_EQ(file->server, "s1");
    EXPECT_EQ(file->offset_ms, 25);
    EXPECT_EQ(setter_.sets, 1);
    // The run saves no configuration.
    EXPECT_TRUE(saved_ntp().records.empty());

    // A file that cannot be written ends the run with 2.
    fs::remove(dir_ / "ntp-sync-result.json");
    fs::create_directories(dir_ / "ntp-sync-result.json" / "x");
    EXPECT_EQ(run_ntp_sync_mode(deps()), 2);
}

// Fault: a failed synchronisation ended the scheduled run with 0.
TEST_F(NtpModesTest, NtpSyncEndsWithOneWhenTheSynchronisationFailed) {
    reachable_ = false;
    EXPECT_EQ(run_ntp_sync_mode(deps()), 1);
    const std::expected<ntp::NtpTaskResultFile, std::string> file =
        json::parse_json<ntp::NtpTaskResultFile>(core::read_file(dir_ / "ntp-sync-result.json").value_or(""));
    ASSERT_TRUE(file) << file.error();
    EXPECT_FALSE(file->ok);
    EXPECT_EQ(setter_.sets, 0);
}

}  // namespace
}  // namespace kx::app
