/*
 * Runs the hotkey owner probe against a scripted platform, so scoring, key presses and messages
 * are checked without real windows or input. RecordedPlatform hands out a baseline on the first
 * reading of windows, CPU and foreground, later data on the following readings, and logs what is
 * sent and slept. Each case builds a new instance because the call counters are not reset. The
 * scoring, key list, refusal and common program functions are also called directly with plain
 * data.
 */
#include "kx/core/hotkeys/probe.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/hotkeys.h"

namespace kx::hotkeys {
namespace {

// The fake reports this id as the probe's own process; readings under it must not count as a
// reaction.
constexpr std::uint32_t kOwnPid = 4;
// Windows virtual-key codes: a letter has its upper-case ASCII value ('H' is 72), and function
// keys count up from F1 at 112, so F4 is 115.
constexpr std::uint32_t kVkH = 72;
constexpr std::uint32_t kVkL = 76;
constexpr std::uint32_t kVkS = 83;
constexpr std::uint32_t kVkF4 = 115;

// Plays back recorded snapshots and records what the probe sends and how long it waits.
class RecordedPlatform : public ProbePlatform {
public:
    // Stays false unless a test sets it, so the probe goes on to press keys when the combination
    // is not refused.
    bool free = false;
    WindowSnapshot before;
    std::vector<WindowSnapshot> rounds;  // the last one repeats for later rounds
    ProcessCpuSnapshot cpu_before;
    ProcessCpuSnapshot cpu_after;
    std::uint32_t fg_before = 0;
    std::uint32_t fg_after = 0;
    std::map<std::uint32_t, std::string> names;
    std::vector<std::string> running;

    std::vector<std::vector<KeyInput>> sent;
    std::vector<std::uint32_t> sleeps;

    bool hotkey_is_free(std::uint32_t, std::uint32_t) override { return free; }
    std::uint32_t own_pid() override { return kOwnPid; }
    WindowSnapshot snapshot_windows() override {
        // Call 0 is the baseline and call n reads rounds[n - 1], clamped to the last entry. With
        // one recorded round, calls 1 and 15 both get rounds[0].
        const int call = window_calls_++;
        if (call == 0) {
            return before;
        }
        // With no recorded rounds the baseline repeats, which plays back a desk where no window
        // changed. The check also keeps rounds.size() - 1 below from wrapping around at zero.
        if (rounds.empty()) {
            return before;
        }
        return rounds[std::min<std::size_t>(call - 1, rounds.size() - 1)];
    }
    // This relies on the probe taking its baseline first: an extra early call would use up the
    // "before" value. The foreground reading works the same way.
    ProcessCpuSnapshot snapshot_process_cpu() override { return cpu_calls_++ == 0 ? cpu_before : cpu_after; }
    std::uint32_t foreground_pid() override { return fg_calls_++ == 0 ? fg_before : fg_after; }
    // The span only borrows the caller's keys, so they are copied to stay readable after the call.
    void send_keys(std::span<const KeyInput> keys) override { sent.emplace_back(keys.begin(), keys.end()); }
    void sleep_ms(std::uint32_t ms) override { sleeps.push_back(ms); }
    std::string process_exe_name(std::uint32_t pid) override {
        const auto it = names.find(pid);
        // A pid without a recorded name gets a placeholder, which is why some expected messages
        // read "PID 30" where an exe name would stand.
        return it == names.end() ? "PID " + std::to_string(pid) : it->second;
    }
    std::vector<std::string> running_exe_names() override { return running; }

private:
    int window_calls_ = 0;
    int cpu_calls_ = 0;
    int fg_calls_ = 0;
};

// Entries hold a window id, its process id and whether it is visible. The hidden window of 31 lets
// a test show it later, and the window of kOwnPid is present from the start.
const WindowSnapshot kDesk = {{0x10, 30, true}, {0x11, 31, false}, {0x12, kOwnPid, true}};

// The desk plus `extra` windows.
WindowSnapshot desk_with(std::initializer_list<WindowSnapshotEntry> extra) {
    WindowSnapshot s = kDesk;
    s.insert(s.end(), extra.begin(), extra.end());
    return s;
}

// The snapshots of 15 rounds where `appears` shows up from round `from` on.
std::vector<WindowSnapshot> rounds_with(WindowSnapshotEntry appears, int from) {
    std::vector<WindowSnapshot> rounds;
    for (int r = 0; r < kProbeRounds; ++r) {
        // Rounds before `from` equal the baseline. With from = 9, rounds 0 to 8 are unchanged and
        // rounds 9 to 14 hold the extra window; with from = 0 every round holds it.
        rounds.push_back(r >= from ? desk_with({appears}) : kDesk);
    }
    return rounds;
}

TEST(HotkeyProbeTest, ScoresTheReactionsOfOtherProcesses) {
    // The confidence in each message follows from the points that the next test pins down. The
    // foreground alone earns 50 and reads as medium (中); with 800 ms of CPU it is 50 + 40 = 90 and
    // reads as high (高). A new window drops from high to medium when it first appears late.
    const struct {
        const char* name;
        std::vector<WindowSnapshot> rounds;
        std::uint32_t fg_after;
        ProcessCpuSnapshot cpu_after;
        ProbeStatus status;
        std::uint32_t pid;
        std::string_view message;
    } cases[] = {
        {"a new window in round 0",
         rounds_with({0x20, 20, true}, 0),
         0,
         {},
         ProbeStatus::OwnerFound,
         20,
         "疑似被「grab.exe」(PID 20) 占用（置信度：高）"},
        {"a new window first seen in round 9",
         rounds_with({0x20, 20, true}, 9),
         0,
         {},
         ProbeStatus::OwnerFound,
         20,
         "疑似被「grab.exe」(PID 20) 占用（置信度：中）"},
        {"a new window first seen in round 14",
         rounds_with({0x20, 20, true}, 14),
         0,
         {},
         ProbeStatus::OwnerFound,
         20,
         "疑似被「grab.exe」(PID 20) 占用（置信度：中）"},
        {"the foreground alone",
         {},
         30,
         {},
         ProbeStatus::OwnerFound,
         30,
         "疑似被「PID 30」(PID 30) 占用（置信度：中）"},
        {"no reaction",
         {},
         0,
         {},
         ProbeStatus::Undetermined,
         0,
         "未能直接定位占用者。请检查系统托盘中常驻软件的快捷键设置。"},
        {"an invisible window becomes visible",
         {{{0x10, 30, true}, {0x11, 31, true}, {0x12, kOwnPid, true}}},
         0,
         {},
         ProbeStatus::OwnerFound,
         31,
         "疑似被「PID 31」(PID 31) 占用（置信度：中）"},
        {"the foreground and 24 ms of CPU",
         {},
         30,
         {{30, 1024}},
         ProbeStatus::OwnerFound,
         30,
         "疑似被「PID 30」(PID 30) 占用（置信度：中）"},
        {"the foreground and 800 ms of CPU",
         {},
         30,
         {{30, 1800}},
         ProbeStatus::OwnerFound,
         30,
         "疑似被「PID 30」(PID 30) 占用（置信度：高）"},
        {"CPU alone is not enough",
         {},
         0,
         {{30, 9000}},
         ProbeStatus::Undetermined,
         0,
         "未能直接定位占用者。请检查系统托盘中常驻软件的快捷键设置。"},
        {"our own new window and foreground",
         rounds_with({0x21, kOwnPid, true}, 0),
         kOwnPid,
         {{kOwnPid, 9000}},
         ProbeStatus::Undetermined,
         0,
         "未能直接定位占用者。请检查系统托盘中常驻软件的快捷键设置。"},
        {"a new invisible window",
         rounds_with({0x20, 20, false}, 0),
         0,
         {},
         ProbeStatus::Undetermined,
         0,
         "未能直接定位占用者。请检查系统托盘中常驻软件的快捷键设置。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedPlatform p;
        p.before = kDesk;
        p.rounds = c.rounds;
        // Process 30 starts at 1000 ms, so an end value of 1024 is a rise of 24 ms and 1800 a rise
        // of 800 ms. Where cpu_after is empty there is no later reading to compare, and CPU adds
        // nothing.
        p.cpu_before = {{30, 1000}, {kOwnPid, 0}};
        p.cpu_after = c.cpu_after;
        p.fg_before = 0;
        p.fg_after = c.fg_after;
        p.names = {{20, "grab.exe"}};
        const HotkeyProbe r = probe_hotkey_owner(p, kModControl | kModAlt, kVkH);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.owner_pid, c.pid);
        EXPECT_EQ(r.message, c.message);
        // Name and confidence belong to a found owner; an undetermined result must leave both
        // empty so that callers do not show half an answer.
        if (c.status == ProbeStatus::OwnerFound) {
            EXPECT_EQ(r.owner_name, p.process_exe_name(c.pid));
            EXPECT_FALSE(r.confidence.empty());
        } else {
            EXPECT_TRUE(r.owner_name.empty());
            EXPECT_TRUE(r.confidence.empty());
        }
    }
}

TEST(HotkeyProbeTest, ScoreAddsEverySignalPerProcess) {
    ProbeObservation seen;
    seen.own_pid = kOwnPid;
    seen.windows_before = kDesk;
    seen.rounds = rounds_with({0x20, 20, true}, 2);
    // The hidden desk entry for 0x11 stays in this snapshot, so the id is listed twice, and the
    // visible entry is the one that counts. One round is enough, since round 6 no longer has it.
    seen.rounds[5].push_back({0x11, 31, true});  // shown
    seen.rounds[6].push_back({0x22, 20, true});  // a second new window of 20 does not count again
    seen.cpu_before = {{20, 100}, {30, 100}, {31, 5}};
    // CPU points come from the rise between readings. Process 30 gains only 24 ms and gets no
    // entry at all, while 40 has no earlier reading and its full 30 ms counts. The 5000 ms of
    // kOwnPid are dropped.
    seen.cpu_after = {{20, 900}, {30, 124}, {31, 30}, {40, 30}, {kOwnPid, 5000}};
    seen.foreground_before = 30;
    seen.foreground_after = 20;
    // 20: round 2 (90) + foreground (50) + 800 ms (40); 31: shown (75) + 25 ms (3); 40: new process, 30 ms (3).
    EXPECT_EQ(score_probe(seen), (std::vector<ProbeScore>{{20, 180}, {31, 78}, {40, 3}}));

    seen.foreground_after = 30;   // unchanged foreground earns nothing
    seen.cpu_after = {{20, 50}};  // less CPU than before earns nothing
    // Process 31 keeps the 75 for its shown window but loses the CPU points, having no later
    // reading. Process 40 disappears, because a process without points is not listed.
    EXPECT_EQ(score_probe(seen), (std::vector<ProbeScore>{{20, 90}, {31, 75}}));
}

TEST(HotkeyProbeTest, PressesModifiersInOrderThenReleasesInReverse) {
    // Modifiers go down as Ctrl (17), Alt (18), Shift (16), Win (91), then the main key, however
    // the flags were combined. A combination without modifiers is just its main key.
    const struct {
        std::uint32_t modifiers;
        std::uint32_t vk;
        std::vector<std::uint16_t> keys;
    } cases[] = {
        {kModControl | kModAlt, kVkH, {17, 18, 72}},
        {kModWin | kModShift, kVkS, {16, 91, 83}},
        {kModWin | kModShift | kModAlt | kModControl, kVkL, {17, 18, 16, 91, 76}},
        {0, 119, {119}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vk);
        EXPECT_EQ(probe_key_list(c.modifiers, c.vk), c.keys);
        RecordedPlatform p;
        (void)probe_hotkey_owner(p, c.modifiers, c.vk);
        // A fatal check, because the code below indexes both batches: one with all presses, one
        // with all releases.
        ASSERT_EQ(p.sent.size(), 2u);
        std::vector<KeyInput> downs;
        std::vector<KeyInput> ups;
        for (const std::uint16_t vk : c.keys) {
            downs.push_back({vk, false});
        }
        // The main key comes up first and the modifiers last, so no modifier is released while the
        // main key is still down.
        for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it) {
            ups.push_back({*it, true});
        }
        EXPECT_EQ(p.sent[0], downs);
        EXPECT_EQ(p.sent[1], ups);
        // One wait of 30 ms, one of 40 ms per round and a final 120 ms make 30 + 15 * 40 + 120 =
        // 750 ms for a full probe.
        std::vector<std::uint32_t> waits = {30};
        waits.insert(waits.end(), kProbeRounds, 40);
        waits.push_back(120);
        EXPECT_EQ(p.sleeps, waits);
    }
}

TEST(HotkeyProbeTest, FreeAndDangerousCombinationsAreNeverPressed) {
    const struct {
        const char* name;
        bool free;
        std::uint32_t modifiers;
        std::uint32_t vk;
        ProbeStatus status;
        std::string_view message;
    } cases[] = {
        {"free", true, kModControl | kModAlt, kVkH, ProbeStatus::Free, "该热键当前未被其他程序占用"},
        {"Win+L", false, kModWin, kVkL, ProbeStatus::Undetermined,
         "Win+L 会直接锁屏，不自动模拟按键探测。常见候选程序：微信"},
        {"Alt+F4", false, kModAlt, kVkF4, ProbeStatus::Undetermined,
         "Alt+F4 会关闭当前前台窗口，不自动模拟按键探测。常见候选程序：微信"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedPlatform p;
        p.free = c.free;
        // "WeChat.exe" supplies the candidate that ends both refusal messages, while "System"
        // matches no row. The free result does not mention candidates.
        p.running = {"System", "WeChat.exe"};
        const HotkeyProbe r = probe_hotkey_owner(p, c.modifiers, c.vk);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        // Empty logs prove that the probe returned before its first key press or wait, which
        // matters because these keys would lock the screen or close a window.
        EXPECT_TRUE(p.sent.empty());
        EXPECT_TRUE(p.sleeps.empty());
    }
    // Only the plain combinations are refused.
    for (const auto& [modifiers, vk] :
         {std::pair{kModWin | kModShift, kVkL}, std::pair{kModAlt | kModControl, kVkF4}}) {
        EXPECT_TRUE(probe_refusal(modifiers, vk).empty());
        RecordedPlatform p;
        (void)probe_hotkey_owner(p, modifiers, vk);
        EXPECT_EQ(p.sent.size(), 2u);
    }
}

TEST(HotkeyProbeTest, CommonProgramsAreListedOnceInEnumerationOrder) {
    // Names match in any case, and programs are listed by their first match in the running list.
    // "wechat.exe" and "Weixin.exe" share one display name, so it appears once.
    // "RuntimeBroker.exe" has "tim" in its middle and yields nothing, while "QQProtect.exe" starts
    // with "QQ" and counts. Without a match, including an empty list, the text falls back to the
    // tray hint.
    const struct {
        std::vector<std::string> running;
        std::string_view text;
    } cases[] = {
        {{"wechat.exe", "SogouCloud.exe", "Weixin.exe"}, "常见候选程序：微信、搜狗输入法"},
        {{"SGTool.exe", "sogoupinyin.exe", "WECHAT.EXE"}, "常见候选程序：搜狗输入法、微信"},
        {{"nvcontainer.exe", "NVIDIA Share.exe", "steam.exe"}, "常见候选程序：NVIDIA 覆盖层、Steam"},
        {{"Flow.Launcher.exe", "Lark.exe", "Feishu.exe", "cloudmusic.exe"},
         "常见候选程序：Flow Launcher、飞书、网易云音乐"},
        {{"explorer.exe", "PID 77"}, "请检查系统托盘中常驻软件的快捷键设置。"},
        // A needle inside another name is no match: every machine runs RuntimeBroker.exe.
        {{"RuntimeBroker.exe", "mobsync.exe", "StartMenuExperienceHost.exe"}, "请检查系统托盘中常驻软件的快捷键设置。"},
        {{"RuntimeBroker.exe", "TIM.exe", "QQProtect.exe"}, "常见候选程序：TIM、QQ"},
        {{}, "请检查系统托盘中常驻软件的快捷键设置。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(common_programs_text(c.running), c.text);
    }
}

TEST(HotkeyProbeTest, CommonProgramTableHoldsTheKnownRowsInOrder) {
    const std::span<const CommonHotkeyProgram> rows = common_hotkey_programs();
    // Fatal on a mismatch, since the fixed indexes below would otherwise read past the end of a
    // shorter table.
    ASSERT_EQ(rows.size(), 26u);
    EXPECT_EQ(rows.front().needle, "sogou");
    EXPECT_EQ(rows[9].needle, "nvcontainer");
    EXPECT_EQ(rows[13].display_name, "Bandicam");
    EXPECT_EQ(rows[14].needle, "dingtalk");
    EXPECT_EQ(rows.back().display_name, "网易云音乐");
    for (const CommonHotkeyProgram& row : rows) {
        // Every name starts with the empty string, so a row without a needle could match any
        // process.
        EXPECT_FALSE(row.needle.empty());
        for (const char ch : row.needle) {
            EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << row.needle;
        }
    }
}

}  // namespace
}  // namespace kx::hotkeys
