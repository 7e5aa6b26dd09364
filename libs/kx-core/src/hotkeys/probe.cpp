#include "kx/core/hotkeys/probe.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "kx/core/hotkeys.h"
#include "kx/core/text.h"

namespace kx::hotkeys {

namespace {

constexpr CommonHotkeyProgram kCommonPrograms[] = {
    {"sogou", "搜狗输入法"},
    {"wechat", "微信"},
    {"weixin", "微信"},
    {"qq", "QQ"},
    {"tim", "TIM"},
    {"snipaste", "Snipaste"},
    {"pixpin", "PixPin"},
    {"sharex", "ShareX"},
    {"powertoys", "PowerToys"},
    {"nvcontainer", "NVIDIA 覆盖层"},
    {"nvidia", "NVIDIA 覆盖层"},
    {"steam", "Steam"},
    {"obs64", "OBS Studio"},
    {"bandicam", "Bandicam"},
    {"dingtalk", "钉钉"},
    {"feishu", "飞书"},
    {"lark", "飞书"},
    {"everything", "Everything"},
    {"listary", "Listary"},
    {"utools", "uTools"},
    {"wox", "Wox"},
    {"flow.launcher", "Flow Launcher"},
    {"ditto", "Ditto"},
    {"copyq", "CopyQ"},
    {"wps", "WPS Office"},
    {"cloudmusic", "网易云音乐"},
};

constexpr std::uint32_t kVkL = 76;
constexpr std::uint32_t kVkF4 = 115;
constexpr std::uint16_t kProbeCtrl = 17;
constexpr std::uint16_t kProbeAlt = 18;
constexpr std::uint16_t kProbeShift = 16;
constexpr std::uint16_t kProbeLeftWin = 91;

constexpr std::uint32_t kHoldMs = 30;
constexpr std::uint32_t kRoundMs = 40;
constexpr std::uint32_t kSettleMs = 120;
constexpr std::uint64_t kMinCpuGrowthMs = 25;
constexpr std::int64_t kOwnerThreshold = 50;
constexpr std::int64_t kHighConfidence = 90;

std::int64_t cpu_points(std::uint64_t growth_ms) {
    if (growth_ms < kMinCpuGrowthMs) {
        return 0;
    }
    return static_cast<std::int64_t>(std::min<std::uint64_t>(growth_ms / 8, 40));
}

HotkeyProbe undetermined(std::string message) {
    return HotkeyProbe{.status = ProbeStatus::Undetermined,
                       .owner_name = {},
                       .owner_pid = 0,
                       .confidence = {},
                       .message = std::move(message)};
}

std::vector<KeyInput> key_events(std::span<const std::uint16_t> keys, bool key_up) {
    std::vector<KeyInput> events;
    for (const std::uint16_t vk : keys) {
        events.push_back({.vk = vk, .key_up = key_up});
    }
    if (key_up) {
        std::reverse(events.begin(), events.end());
    }
    return events;
}

}  // namespace

std::span<const CommonHotkeyProgram> common_hotkey_programs() {
    return kCommonPrograms;
}

std::string common_programs_text(std::span<const std::string> exe_names) {
    std::vector<std::string_view> found;
    for (const std::string& exe : exe_names) {
        const std::string lower = core::ascii_lower(exe);
        for (const CommonHotkeyProgram& row : kCommonPrograms) {
            // From the name's start only: "tim" inside "runtimebroker.exe" is no TIM.
            if (lower.starts_with(row.needle) &&
                std::find(found.begin(), found.end(), row.display_name) == found.end()) {
                found.push_back(row.display_name);
            }
        }
    }
    if (found.empty()) {
        return "请检查系统托盘中常驻软件的快捷键设置。";
    }
    std::string joined;
    for (const std::string_view name : found) {
        if (!joined.empty()) {
            joined += "、";
        }
        joined += name;
    }
    return "常见候选程序：" + joined;
}

std::vector<std::uint16_t> probe_key_list(std::uint32_t modifiers, std::uint32_t vk) {
    std::vector<std::uint16_t> keys;
    const struct {
        std::uint32_t flag;
        std::uint16_t vk;
    } order[] = {{kModControl, kProbeCtrl}, {kModAlt, kProbeAlt}, {kModShift, kProbeShift}, {kModWin, kProbeLeftWin}};
    for (const auto& m : order) {
        if ((modifiers & m.flag) != 0) {
            keys.push_back(m.vk);
        }
    }
    keys.push_back(static_cast<std::uint16_t>(vk));
    return keys;
}

std::string_view probe_refusal(std::uint32_t modifiers, std::uint32_t vk) {
    if (modifiers == kModWin && vk == kVkL) {
        return "Win+L 会直接锁屏，不自动模拟按键探测";
    }
    if (modifiers == kModAlt && vk == kVkF4) {
        return "Alt+F4 会关闭当前前台窗口，不自动模拟按键探测";
    }
    return {};
}

std::vector<ProbeScore> score_probe(const ProbeObservation& seen) {
    std::unordered_map<std::uintptr_t, bool> visible_before;
    for (const WindowSnapshotEntry& w : seen.windows_before) {
        visible_before.emplace(w.window, w.visible);
    }
    std::map<std::uint32_t, int> new_window_round;
    std::set<std::uint32_t> shown;
    for (std::size_t round = 0; round < seen.rounds.size(); ++round) {
        for (const WindowSnapshotEntry& w : seen.rounds[round]) {
            if (!w.visible || w.pid == seen.own_pid) {
                continue;
            }
            const auto before = visible_before.find(w.window);
            if (before == visible_before.end()) {
                new_window_round.try_emplace(w.pid, static_cast<int>(round));
            } else if (!before->second) {
                shown.insert(w.pid);
            }
        }
    }
    std::map<std::uint32_t, std::int64_t> scores;
    for (const auto& [pid, round] : new_window_round) {
        scores[pid] += std::max(100 - 5 * round, 60);
    }
    for (const std::uint32_t pid : shown) {
        scores[pid] += 75;
    }
    const std::uint32_t fg = seen.foreground_after;
    if (fg != seen.foreground_before && fg != 0 && fg != seen.own_pid) {
        scores[fg] += 50;
    }
    std::unordered_map<std::uint32_t, std::uint64_t> cpu_before;
    for (const ProcessCpuEntry& p : seen.cpu_before) {
        cpu_before.emplace(p.pid, p.cpu_ms);
    }
    for (const ProcessCpuEntry& p : seen.cpu_after) {
        if (p.pid == seen.own_pid) {
            continue;
        }
        const auto before = cpu_before.find(p.pid);
        const std::uint64_t start = before == cpu_before.end() ? 0 : before->second;
        if (const std::int64_t points = cpu_points(p.cpu_ms > start ? p.cpu_ms - start : 0); points > 0) {
            scores[p.pid] += points;
        }
    }
    std::vector<ProbeScore> out;
    for (const auto& [pid, score] : scores) {
        out.push_back({.pid = pid, .score = score});
    }
    return out;
}

HotkeyProbe probe_hotkey_owner(ProbePlatform& platform, std::uint32_t modifiers, std::uint32_t vk) {
    if (platform.hotkey_is_free(modifiers, vk)) {
        return HotkeyProbe{.status = ProbeStatus::Free,
                           .owner_name = {},
                           .owner_pid = 0,
                           .confidence = {},
                           .message = "该热键当前未被其他程序占用"};
    }
    if (const std::string_view refusal = probe_refusal(modifiers, vk); !refusal.empty()) {
        return undetermined(
            core::fill_template("{}。{}", {refusal, common_programs_text(platform.running_exe_names())}));
    }
    ProbeObservation seen;
    seen.own_pid = platform.own_pid();
    seen.windows_before = platform.snapshot_windows();
    seen.cpu_before = platform.snapshot_process_cpu();
    seen.foreground_before = platform.foreground_pid();

    const std::vector<std::uint16_t> keys = probe_key_list(modifiers, vk);
    platform.send_keys(key_events(keys, false));
    platform.sleep_ms(kHoldMs);
    platform.send_keys(key_events(keys, true));
    for (int round = 0; round < kProbeRounds; ++round) {
        platform.sleep_ms(kRoundMs);
        seen.rounds.push_back(platform.snapshot_windows());
    }
    platform.sleep_ms(kSettleMs);
    seen.cpu_after = platform.snapshot_process_cpu();
    seen.foreground_after = platform.foreground_pid();

    const std::vector<ProbeScore> scores = score_probe(seen);
    const auto best = std::max_element(scores.begin(), scores.end(),
                                       [](const ProbeScore& a, const ProbeScore& b) { return a.score < b.score; });
    if (best == scores.end() || best->score < kOwnerThreshold) {
        return undetermined("未能直接定位占用者。" + common_programs_text(platform.running_exe_names()));
    }
    HotkeyProbe found{.status = ProbeStatus::OwnerFound,
                      .owner_name = platform.process_exe_name(best->pid),
                      .owner_pid = best->pid,
                      .confidence = best->score >= kHighConfidence ? "高" : "中",
                      .message = {}};
    found.message = core::fill_template("疑似被「{}」(PID {}) 占用（置信度：{}）",
                                        {found.owner_name, std::to_string(found.owner_pid), found.confidence});
    return found;
}

}  // namespace kx::hotkeys
