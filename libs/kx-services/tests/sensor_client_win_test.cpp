// The sensor client against pipe servers of this test program under Wine.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kx/core/win/wide.h"
#include "kx/services/monitor/sensor_packet.h"
#include "kx/services/monitor/sensor_pipe.h"

#include <windows.h>

namespace kx::monitor {
namespace {

using namespace std::chrono_literals;

// One outbound pipe instance of the given name; a thread connects it, writes `bytes` in one
// write and closes it.
class OneShotServer {
public:
    OneShotServer(const std::string& name, std::string bytes) : bytes_(std::move(bytes)) {
        const std::wstring path = core::win::to_wide(std::string(kSensorPipePrefix) + name);
        pipe_ = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 4,
                                 4096, 4096, 1000, nullptr);
        thread_ = std::thread([this] {
            (void)ConnectNamedPipe(pipe_, nullptr);
            DWORD written = 0;
            (void)WriteFile(pipe_, bytes_.data(), static_cast<DWORD>(bytes_.size()), &written, nullptr);
            (void)FlushFileBuffers(pipe_);
            (void)DisconnectNamedPipe(pipe_);
        });
    }
    OneShotServer(const OneShotServer&) = delete;
    OneShotServer& operator=(const OneShotServer&) = delete;
    ~OneShotServer() {
        thread_.join();
        CloseHandle(pipe_);
    }
    [[nodiscard]] bool made() const { return pipe_ != INVALID_HANDLE_VALUE; }

private:
    std::string bytes_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::thread thread_;
};

std::string unique_name(const char* tag) {
    return std::string("kx.test.client.") + tag + "." + std::to_string(GetCurrentProcessId());
}

class SensorClientWinTest : public ::testing::Test {
protected:
    void SetUp() override { reset_sensor_slot_for_testing(); }
    void TearDown() override {
        set_sensor_pipe_override(std::nullopt);
        set_sensor_server_image_for_testing(std::nullopt);
        reset_sensor_slot_for_testing();
    }
};

TEST_F(SensorClientWinTest, TwoLinesInOneWriteLeaveTheSecondInTheSlot) {
    const std::string name = unique_name("two");
    set_sensor_pipe_override(name);
    {
        const OneShotServer server(name, "{\"v\":1,\"fan\":1}\n{\"v\":1,\"fan\":2}\n");
        ASSERT_TRUE(server.made());
        EXPECT_TRUE(run_sensor_client_connection());
    }
    EXPECT_EQ(latest_sensor_packet(), (SensorPacket{.fan = 2}));
    // After the host is gone the old packet counts for at most 3.5 s.
    EXPECT_EQ(latest_sensor_packet(SensorClock::now() + 3600ms), std::nullopt);
    // No server: no connection.
    EXPECT_FALSE(run_sensor_client_connection());
}

TEST_F(SensorClientWinTest, AnEndlessLineDropsTheConnectionAndTheOldPacketStays) {
    const std::string name = unique_name("endless");
    set_sensor_pipe_override(name);
    store_sensor_packet(SensorPacket{.fan = 7}, SensorClock::now());
    {
        const OneShotServer server(name, "{\"v\":1,\"note\":\"" + std::string(1 << 20, 'x') + "\"}\n");
        ASSERT_TRUE(server.made());
        EXPECT_TRUE(run_sensor_client_connection());
    }
    EXPECT_EQ(latest_sensor_packet(), (SensorPacket{.fan = 7}));
}

TEST_F(SensorClientWinTest, AServerOfAnotherImageIsNeverRead) {
    const std::string name = unique_name("foreign");
    set_sensor_pipe_override(name);
    set_sensor_server_image_for_testing(std::filesystem::path(L"C:\\windows\\system32\\notepad.exe"));
    {
        const OneShotServer server(name, "{\"v\":1,\"fan\":3}\n");
        ASSERT_TRUE(server.made());
        EXPECT_FALSE(run_sensor_client_connection());
    }
    EXPECT_EQ(latest_sensor_packet(), std::nullopt);
}

}  // namespace
}  // namespace kx::monitor
