#include "kx/services/tasks/tasks.h"

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/language.h"
#include "kx/core/native/child_process.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"

namespace kx::tasks {
namespace {

using core::native::RecordingSystemChanges;

constexpr std::string_view kAdmins = "S-1-5-32-544";
constexpr std::string_view kSystem = "S-1-5-18";
constexpr std::string_view kInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr std::string_view kUsers = "S-1-5-32-545";
constexpr std::uint32_t kFullControl = 0x1F01FF;
constexpr std::uint32_t kReadExecute = 0x1200A9;

// What the scheduler has: definitions by name and the cache keys; unreachable answers none.
class FakeReader final : public TaskReader {
public:
    std::optional<std::string> task_xml(std::string_view name) override {
        const auto it = xml.find(name);
        return it == xml.end() ? std::nullopt : std::optional(it->second);
    }
    bool task_cache_has(std::string_view name) override { return cache_keys.contains(std::string(name)); }

    std::map<std::string, std::string, std::less<>> xml;
    std::set<std::string> cache_keys;
};

AccessList trusted_only() {
    return AccessList{.present = true,
                      .entries = {{std::string(kAdmins), kFullControl, true, false},
                                  {std::string(kSystem), kFullControl, true, false},
                                  {std::string(kInstaller), kFullControl, true, false},
                                  {std::string(kUsers), kReadExecute, true, false}}};
}

const std::string kElevatedNtpDocument = R"(<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.4" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <Principals>
    <Principal id="Author">
      <UserId>S-1-5-18</UserId>
      <RunLevel>HighestAvailable</RunLevel>
    </Principal>
  </Principals>
  <Triggers>
    <CalendarTrigger>
      <StartBoundary>2020-01-01T00:00:00</StartBoundary>
      <Repetition>
        <Interval>PT6H</Interval>
        <StopAtDurationEnd>false</StopAtDurationEnd>
      </Repetition>
      <ScheduleByDay>
        <DaysInterval>1</DaysInterval>
      </ScheduleByDay>
    </CalendarTrigger>
  </Triggers>
  <Settings>
    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>
    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>
    <StartWhenAvailable>true</StartWhenAvailable>
    <ExecutionTimeLimit>PT10M</ExecutionTimeLimit>
    <Priority>7</Priority>
  </Settings>
  <Actions Context="Author">
    <Exec>
      <Command>C:\Program Files\V&amp;V\Velloran.exe</Command>
      <Arguments>--ntp-sync --data "D:\kx &amp; &lt;co&gt;"</Arguments>
    </Exec>
  </Actions>
</Task>
)";

const std::string kElevatedSensorDocument = R"(<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.4" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <Principals>
    <Principal id="Author">
      <UserId>O'Neil &amp; co</UserId>
      <LogonType>InteractiveToken</LogonType>
      <RunLevel>HighestAvailable</RunLevel>
    </Principal>
  </Principals>
  <Triggers>
    <LogonTrigger>
      <UserId>O'Neil &amp; co</UserId>
      <Delay>PT10S</Delay>
    </LogonTrigger>
  </Triggers>
  <Settings>
    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>
    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>
    <StartWhenAvailable>false</StartWhenAvailable>
    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>
    <Priority>6</Priority>
  </Settings>
  <Actions Context="Author">
    <Exec>
      <Command>C:\V\Velloran.exe</Command>
      <Arguments>--sensor-host --data "D:\kx\\"</Arguments>
    </Exec>
  </Actions>
</Task>
)";

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(TaskDocumentTest, TheDefinitionsAreWrittenLineByLine) {
    EXPECT_EQ(ntp_task_xml(6, "C:\\Program Files\\V&V\\Velloran.exe", "D:\\kx & <co>", "ignored", TaskForm::Elevated),
              kElevatedNtpDocument);
    // The apostrophe stays; the trailing backslash of the folder is doubled before the quote.
    EXPECT_EQ(sensor_host_task_xml("O'Neil & co", "C:\\V\\Velloran.exe", "D:\\kx\\", TaskForm::Elevated),
              kElevatedSensorDocument);
    // The current-user forms: the user at least privilege instead of the system account or elevation.
    EXPECT_EQ(ntp_task_xml(6, "C:\\Program Files\\V&V\\Velloran.exe", "D:\\kx & <co>", "ann", TaskForm::CurrentUser),
              replaced(replaced(kElevatedNtpDocument, "      <UserId>S-1-5-18</UserId>\n",
                                "      <UserId>ann</UserId>\n      <LogonType>InteractiveToken</LogonType>\n"),
                       "HighestAvailable", "LeastPrivilege"));
    EXPECT_EQ(sensor_host_task_xml("ann", "x", "D", TaskForm::CurrentUser).find("HighestAvailable"), std::string::npos);
}

TEST(TaskDocumentTest, HoursAreClampedAndTextsEscaped) {
    const struct {
        std::int32_t hours;
        std::string_view interval;
    } cases[] = {{0, "PT1H"}, {-3, "PT1H"}, {1, "PT1H"}, {24, "PT24H"}, {30, "PT24H"}, {INT32_MIN, "PT1H"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hours);
        const std::string xml = ntp_task_xml(c.hours, "e", "d", "u", TaskForm::Elevated);
        EXPECT_NE(xml.find("<Interval>" + std::string(c.interval) + "</Interval>"), std::string::npos) << xml;
        EXPECT_EQ(parse_task_definition(xml).interval_hours, std::stoi(std::string(c.interval.substr(2))));
    }
    EXPECT_EQ(xml_escape("a&b<c>\"d\"'e' &amp;"), "a&amp;b&lt;c&gt;&quot;d&quot;'e' &amp;amp;");
}

TEST(TaskDocumentTest, TheReadBackTakesTheFirstIntervalAndCommand) {
    const struct {
        const char* name;
        std::string xml;
        std::string command;
        std::int32_t hours;
    } cases[] = {
        {"ours", kElevatedNtpDocument, "C:\\Program Files\\V&amp;V\\Velloran.exe", 6},
        {"no interval", kElevatedSensorDocument, "C:\\V\\Velloran.exe", 0},
        {"too large for 32 bits", "<Interval>PT99999999999H</Interval><Command> x </Command>", "x", 0},
        {"the largest", "<Interval>PT2147483647H</Interval>", "", 2147483647},
        {"not hours", "<Interval>PT30M</Interval><Interval>PT2H</Interval>", "", 2},
        {"first of two, trimmed", "<Command>\t a b \t</Command><Command>c</Command>", "a b", 0},
        {"tags on two lines", "<Command>a\n</Command>", "", 0},
        {"nothing", "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_task_definition(c.xml),
                  (ScheduledTaskInfo{
                      .command = c.command, .interval_hours = c.hours, .registered = true, .from_fallback = false}));
    }
}

TEST(TaskAccessTest, OnlyTheTrustedThreeMayWrite) {
    const auto with = [](AccessEntry entry) {
        AccessList list = trusted_only();
        list.entries.push_back(std::move(entry));
        return list;
    };
    const struct {
        const char* name;
        std::optional<AccessList> list;
        bool writable;
    } cases[] = {
        {"the trusted three, Users reading", trusted_only(), false},
        {"unreadable", std::nullopt, true},
        {"no access list at all", AccessList{.present = false, .entries = {}}, true},
        {"an empty list", AccessList{.present = true, .entries = {}}, false},
        {"Users may write", with({std::string(kUsers), 0x2, true, false}), true},
        {"Users may append", with({std::string(kUsers), 0x4, true, false}), true},
        {"Users may delete", with({std::string(kUsers), 0x10000, true, false}), true},
        {"Users may delete children", with({std::string(kUsers), 0x40, true, false}), true},
        {"Users may change the list", with({std::string(kUsers), 0x40000, true, false}), true},
        {"Users may take ownership", with({std::string(kUsers), 0x80000, true, false}), true},
        {"Users have generic write", with({std::string(kUsers), 0x40000000, true, false}), true},
        {"Everyone has generic all", with({"S-1-1-0", 0x10000000, true, false}), true},
        {"Users may only read attributes", with({std::string(kUsers), 0x80 | 0x100, true, false}), false},
        {"only for children", with({std::string(kUsers), kFullControl, true, true}), false},
        {"a denial", with({std::string(kUsers), kFullControl, false, false}), false},
        {"the SID in lower case", AccessList{.present = true, .entries = {{"s-1-5-18", kFullControl, true, false}}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(writable_by_others(c.list), c.writable);
    }
}

class TaskServiceTest : public ::testing::Test {
protected:
    TaskServiceTest() { core::set_diag_log_path(dir_ / "diag.log"); }
    ~TaskServiceTest() override { core::set_diag_log_path(std::nullopt); }

    TaskDeps deps(std::function<std::optional<AccessList>(const std::filesystem::path&)> lists) {
        return TaskDeps{.changes = &changes_,
                        .reader = &reader_,
                        .user_name = [] { return std::optional<std::string>("ann"); },
                        .exe = std::filesystem::path("C:/V/Velloran.exe"),
                        .access_list = std::move(lists)};
    }

    kx::testing::TempDir dir_{"tasks"};
    RecordingSystemChanges changes_;
    FakeReader reader_;
};

TEST_F(TaskServiceTest, AProgramOthersCanChangeGetsTheCurrentUserFormAndTheNote) {
    const std::filesystem::path exe("C:/V/Velloran.exe");
    const struct {
        const char* name;
        std::optional<AccessList> file;
        std::optional<AccessList> folder;
        bool elevated;
    } cases[] = {
        {"both trusted", trusted_only(), trusted_only(), true},
        {"the folder Users-writable", trusted_only(),
         AccessList{.present = true, .entries = {{std::string(kUsers), 0x2 | 0x4, true, false}}}, false},
        {"the file without an access list", AccessList{.present = false, .entries = {}}, trusted_only(), false},
        {"the folder unreadable", trusted_only(), std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        changes_.calls.clear();
        const TaskDeps d = deps([&](const std::filesystem::path& p) { return p == exe ? c.file : c.folder; });
        const std::expected<TaskRegistration, std::string> ntp = register_ntp_task(6, "D:/kx", d);
        const std::expected<TaskRegistration, std::string> sensor = register_sensor_host_task("D:/kx", d);
        ASSERT_TRUE(ntp && sensor);
        const std::optional<std::string> ntp_xml = changes_.task_xml(kNtpSyncTask);
        const std::optional<std::string> sensor_xml = changes_.task_xml(kSensorHostTask);
        ASSERT_TRUE(ntp_xml && sensor_xml);
        if (c.elevated) {
            EXPECT_EQ(ntp->note, std::nullopt);
            EXPECT_EQ(sensor->note, std::nullopt);
            EXPECT_EQ(changes_.calls, (std::vector<std::string>{"register Quorrel-NtpSync logon=5",
                                                                "register Quorrel-SensorHost logon=3"}));
            EXPECT_EQ(*ntp_xml, ntp_task_xml(6, "C:/V/Velloran.exe", "D:/kx", "ann", TaskForm::Elevated));
            EXPECT_NE(sensor_xml->find("HighestAvailable"), std::string::npos);
            continue;
        }
        EXPECT_EQ(ntp->note, std::string(writable_folder_note()));
        EXPECT_EQ(sensor->note, std::string(writable_folder_note()));
        EXPECT_EQ(changes_.calls, (std::vector<std::string>{"register Quorrel-NtpSync logon=3",
                                                            "register Quorrel-SensorHost logon=3"}));
        EXPECT_EQ(*ntp_xml, ntp_task_xml(6, "C:/V/Velloran.exe", "D:/kx", "ann", TaskForm::CurrentUser));
        EXPECT_EQ(*sensor_xml, sensor_host_task_xml("ann", "C:/V/Velloran.exe", "D:/kx", TaskForm::CurrentUser));
    }
    EXPECT_NE(
        core::read_file(dir_ / "diag.log")
            .value_or("")
            .find("计划任务 Quorrel-NtpSync: 程序位于普通用户可写的文件夹，计划任务已改为以当前用户身份运行（不提权）"),
        std::string::npos);
}

TEST_F(TaskServiceTest, WithoutAUserNameTheSensorHostTaskIsTheSystemAccounts) {
    testing::ScopedEnv no_user("USERNAME", std::nullopt);
    TaskDeps d = deps([](const std::filesystem::path&) { return trusted_only(); });
    d.user_name = nullptr;
    ASSERT_TRUE(register_sensor_host_task("D:/kx", d));
    const std::string xml = changes_.task_xml(kSensorHostTask).value_or("");
    EXPECT_NE(xml.find("    <Principal id=\"Author\">\n      <UserId>SYSTEM</UserId>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("    <LogonTrigger>\n      <UserId>SYSTEM</UserId>"), std::string::npos) << xml;
    testing::ScopedEnv user("USERNAME", "bob");
    ASSERT_TRUE(register_sensor_host_task("D:/kx", d));
    EXPECT_NE(changes_.task_xml(kSensorHostTask).value_or("").find("<UserId>bob</UserId>"), std::string::npos);
}

TEST_F(TaskServiceTest, TheStatusFallsBackToTheCacheKeyThenToTheConfiguration) {
    const TaskDeps d = deps({});
    const struct {
        const char* name;
        std::optional<std::string> xml;
        bool cache_key;
        bool configured;
        ScheduledTaskInfo status;
    } cases[] = {
        {"read back",
         kElevatedNtpDocument,
         false,
         false,
         {.command = "C:\\Program Files\\V&amp;V\\Velloran.exe",
          .interval_hours = 6,
          .registered = true,
          .from_fallback = false}},
        {"unreachable, cache key present",
         std::nullopt,
         true,
         false,
         {.command = "C:\\cfg.exe", .interval_hours = 3, .registered = true, .from_fallback = true}},
        {"neither, configured registered",
         std::nullopt,
         false,
         true,
         {.command = "C:\\cfg.exe", .interval_hours = 3, .registered = true, .from_fallback = true}},
        {"neither, configured not registered",
         std::nullopt,
         false,
         false,
         {.command = "C:\\cfg.exe", .interval_hours = 3, .registered = false, .from_fallback = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reader_.xml.clear();
        reader_.cache_keys.clear();
        if (c.xml) {
            reader_.xml[std::string(kNtpSyncTask)] = *c.xml;
        }
        if (c.cache_key) {
            reader_.cache_keys.insert(std::string(kNtpSyncTask));
        }
        EXPECT_EQ(ntp_task_status(c.configured, 3, "C:\\cfg.exe", d), c.status);
        EXPECT_EQ(read_task_definition(kNtpSyncTask, d).has_value(), c.xml.has_value());
    }
    // The sensor-host task: read back, else its cache key.
    EXPECT_FALSE(sensor_host_task_exists(d));
    reader_.cache_keys.insert(std::string(kSensorHostTask));
    EXPECT_TRUE(sensor_host_task_exists(d));
    reader_.cache_keys.clear();
    reader_.xml[std::string(kSensorHostTask)] = kElevatedSensorDocument;
    EXPECT_TRUE(sensor_host_task_exists(d));
}

TEST_F(TaskServiceTest, DeletingGoesThroughTheSeamAndPassesItsErrorOn) {
    const TaskDeps d = deps({});
    EXPECT_TRUE(delete_scheduled_task(kNtpSyncTask, d));
    changes_.task_failure = "ITaskService::Connect failed: 0x80070005";
    EXPECT_EQ(delete_scheduled_task(kSensorHostTask, d).error(), "ITaskService::Connect failed: 0x80070005");
    EXPECT_EQ(register_ntp_task(6, "D:/kx", deps([](const std::filesystem::path&) { return trusted_only(); })).error(),
              "ITaskService::Connect failed: 0x80070005");
    EXPECT_EQ(changes_.calls, (std::vector<std::string>{"delete-task Quorrel-NtpSync", "delete-task Quorrel-SensorHost",
                                                        "register Quorrel-NtpSync logon=5"}));
}

TEST_F(TaskServiceTest, TheStartUpRunsTheTaskOnceOnlyWhenItIsRegistered) {
    core::native::RecordingSystemChanges changes;
    TaskDeps d = deps({});
    d.changes = &changes;
    EXPECT_FALSE(run_ntp_task_once(false, 6, "x", d));
    EXPECT_TRUE(changes.calls.empty());
    // The configuration says registered; the cache key says so; the task reads back.
    EXPECT_TRUE(run_ntp_task_once(true, 6, "x", d));
    reader_.cache_keys.insert(std::string(kNtpSyncTask));
    EXPECT_TRUE(run_ntp_task_once(false, 6, "x", d));
    reader_.cache_keys.clear();
    reader_.xml[std::string(kNtpSyncTask)] = kElevatedNtpDocument;
    // A run that fails is logged, not fatal.
    changes.schtasks_failure = "schtasks.exe did not end";
    EXPECT_TRUE(run_ntp_task_once(false, 0, "", d));
    EXPECT_EQ(changes.calls, std::vector<std::string>(3, "schtasks /Run /TN Quorrel-NtpSync"));
}

}  // namespace
}  // namespace kx::tasks
