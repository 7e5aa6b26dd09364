/*
 * Turns key presses made in the settings window into hotkey text in the working config, and tells
 * the user whether stored combinations are free or taken. A string id selects both the config
 * field, through a table of accessors or a clipboard slot number, and the grammar its text must
 * satisfy. A recording opens when `pending_capture` is set and closes through a plain key press or
 * a chord delivered whole; both paths check the text before storing it. Conflict checks parse the
 * stored text and ask the injected services, while the search for an owner reports back later
 * through the mailbox.
 */
#include "kx/ui/settings_window/settings_hotkeys.h"

#include <algorithm>
#include <string>
#include <vector>

#include "kx/core/diagnostics.h"
#include "kx/core/hotkeys.h"
#include "kx/core/language.h"
#include "kx/core/text.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_flows.h"
#include "kx/ui/settings_window/settings_frame.h"

namespace kx::ui::settings {

namespace {

using FieldOf = std::string& (*)(config::AppConfig&);

// The lambdas capture nothing, so they convert to plain function pointers. That lets the table be
// constexpr and lets one row serve whichever config record is passed in.
struct HotkeyId {
    std::string_view id;
    FieldOf field;
};

// clang-format off
constexpr HotkeyId kHotkeyIds[] = {
    {"hk_toggle", [](config::AppConfig& c) -> std::string& { return c.hotkeys.toggle; }},
    {"hk_organize", [](config::AppConfig& c) -> std::string& { return c.hotkeys.organize; }},
    {"hk_newnote", [](config::AppConfig& c) -> std::string& { return c.hotkeys.new_note; }},
    {"hk_newbox", [](config::AppConfig& c) -> std::string& { return c.hotkeys.new_box; }},
    {"hk_search", [](config::AppConfig& c) -> std::string& { return c.hotkeys.search; }},
    {"hk_shot", [](config::AppConfig& c) -> std::string& { return c.screenshot.hotkey; }},
    {"hk_shot_full", [](config::AppConfig& c) -> std::string& { return c.screenshot.fullscreen_hotkey; }},
    {"hk_shot_win", [](config::AppConfig& c) -> std::string& { return c.screenshot.window_hotkey; }},
    {"hk_ac_toggle", [](config::AppConfig& c) -> std::string& { return c.auto_clicker.toggle_hotkey; }},
    {"hk_ac_lock", [](config::AppConfig& c) -> std::string& { return c.auto_clicker.lock_hotkey; }},
    {"ac_target_key", [](config::AppConfig& c) -> std::string& { return c.auto_clicker.key_spec; }},
    {"hk_qa_screen_off", [](config::AppConfig& c) -> std::string& { return c.quick_actions.screen_off_hotkey; }},
    {"hk_qa_boss", [](config::AppConfig& c) -> std::string& { return c.quick_actions.boss_key_hotkey; }},
    {"hk_translate", [](config::AppConfig& c) -> std::string& { return c.translate.hotkey; }},
};
// clang-format on

constexpr std::string_view kClipSlotPrefix = "hk_clip_";
// Must stay equal to the id in the table above: `grammar_of` compares against it, and a mismatch
// would make the field demand a full combination instead of one key.
constexpr std::string_view kTargetKeyId = "ac_target_key";
// The virtual-key codes of F1 to F24 are contiguous (112 + 23 = 135), so a range test is enough.
constexpr std::uint32_t kVkF1 = 112;
constexpr std::uint32_t kVkF24 = 135;

// Which text grammar a recorded combination must parse back with.
enum class Grammar : std::uint8_t { KeyName, AllowFKey, Hotkey };

// Ids not named here, clipboard slots and unknown ids included, fall through to `Grammar::Hotkey`.
Grammar grammar_of(std::string_view hotkey_id) {
    if (hotkey_id == kTargetKeyId) {
        return Grammar::KeyName;
    }
    if (hotkey_id == "hk_ac_toggle" || hotkey_id == "hk_ac_lock") {
        return Grammar::AllowFKey;
    }
    return Grammar::Hotkey;
}

// `KeyName` has no branch here and would be parsed as an ordinary hotkey. Callers deal with it
// first: `grammar_problem` returns early and `find_hotkey_owner` maps it to `Hotkey`.
hotkeys::HotkeyCheck parse_with(Grammar grammar, std::string_view text) {
    return grammar == Grammar::AllowFKey ? hotkeys::parse_hotkey_allow_fkey(text) : hotkeys::parse_hotkey(text);
}

// The parser's complaint about `text` under `grammar`, or none when it parses.
std::optional<std::string> grammar_problem(Grammar grammar, std::string_view text) {
    if (grammar == Grammar::KeyName) {
        if (hotkeys::parse_key_name(text)) {
            return std::nullopt;
        }
        return core::fill_template("无法识别的按键「{}」", {text});
    }
    hotkeys::HotkeyCheck check = parse_with(grammar, text);
    return check.valid() ? std::nullopt : std::optional(std::move(check.message));
}

// 16 to 18 are the generic Shift, Ctrl and Alt codes, 160 to 165 their left and right variants,
// and 91 and 92 the two Windows keys.
bool is_modifier_key(std::uint32_t vk) {
    return vk == 16 || vk == 17 || vk == 18 || (vk >= 160 && vk <= 165) || vk == 91 || vk == 92;
}

// Without the service the answer is 0, the same as no modifier held. `recording_key_down` then
// accepts only key names and bare function keys.
std::uint32_t held_modifiers(SettingsState& state) {
    if (!state.services.held_modifiers) {
        (void)hook_present(state, state.services.held_modifiers);
        return 0;
    }
    return state.services.held_modifiers();
}

// Whether one of the program's own hotkeys is this combination (same modifiers and key).
bool held_by_this_program(const SettingsState& state, Grammar grammar, std::string_view text) {
    // `active_hotkeys` is filled from the config when the state is made. Recording a new text does
    // not change it, so an unsaved edit is not counted as the program's own.
    if (grammar == Grammar::Hotkey) {
        return std::ranges::any_of(state.active_hotkeys,
                                   [text](const std::string& own) { return hotkeys::hotkeys_equal(text, own); });
    }
    // Both sides are parsed under the same grammar and compared by numbers, so spelling
    // differences do not matter. `mine` is not tested, so `text` must already have parsed;
    // `find_hotkey_owner` makes sure of that.
    const hotkeys::HotkeyCheck mine = parse_with(grammar, text);
    return std::ranges::any_of(state.active_hotkeys, [&](const std::string& own) {
        const hotkeys::HotkeyCheck other = parse_with(grammar, own);
        return other.valid() && other.modifiers == mine.modifiers && other.vk == mine.vk;
    });
}

// Both strings are owned copies, so a row does not depend on the config it was read from and its
// label can be moved into the results.
struct CheckRow {
    std::string label;
    std::string text;
};

// Returns either the clipboard slots or the general and screenshot hotkeys, never both. All of
// these fields use `Grammar::Hotkey`, which is why `check_hotkey_conflicts` can parse them without
// asking `grammar_of`.
std::vector<CheckRow> check_rows(const config::AppConfig& c, bool clipboard_only) {
    std::vector<CheckRow> rows;
    if (clipboard_only) {
        for (std::size_t i = 0; i < c.clipboard.slot_hotkeys.size(); ++i) {
            // Labels count from 1 while the vector counts from 0, so `slot_hotkeys[0]` is shown as
            // "Slot 1" in English.
            rows.push_back({std::string(pick_text("倒数第", "Slot")) + " " + std::to_string(i + 1),
                            c.clipboard.slot_hotkeys[i]});
        }
        return rows;
    }
    const auto row = [](std::string_view zh, std::string_view en, const std::string& text) {
        return CheckRow{std::string(pick_text(zh, en)), text};
    };
    return {
        row("显示/隐藏格子", "Show/Hide Boxes", c.hotkeys.toggle),
        row("立即整理", "Organize Now", c.hotkeys.organize),
        row("新建便条", "New Note", c.hotkeys.new_note),
        row("新建格子", "New Box", c.hotkeys.new_box),
        row("快速搜索", "Fast Search", c.hotkeys.search),
        row("区域截图", "Region Shot", c.screenshot.hotkey),
        row("全屏截图", "Fullscreen Shot", c.screenshot.fullscreen_hotkey),
        row("窗口截图", "Window Shot", c.screenshot.window_hotkey),
    };
}

}  // namespace

// The result points into `config`, so it must not be kept across a change to the slot vector.
// Unknown ids, unreadable slot suffixes and slots past the end give null; a suffix that parses to
// 2, for instance, needs at least three slots.
std::string* hotkey_field(config::AppConfig& config, std::string_view hotkey_id) {
    for (const HotkeyId& row : kHotkeyIds) {
        if (row.id == hotkey_id) {
            return &row.field(config);
        }
    }
    if (!hotkey_id.starts_with(kClipSlotPrefix)) {
        return nullptr;
    }
    const std::optional<std::uint64_t> slot = parse_index_suffix(hotkey_id.substr(kClipSlotPrefix.size()));
    std::vector<std::string>& slots = config.clipboard.slot_hotkeys;
    if (!slot || *slot >= slots.size()) {
        return nullptr;
    }
    return &slots[*slot];
}

const std::string* hotkey_field(const config::AppConfig& config, std::string_view hotkey_id) {
    // The table's accessors are written once, for the mutable record; reading changes nothing.
    return hotkey_field(const_cast<config::AppConfig&>(config), hotkey_id);
}

// An unknown id and an unset hotkey both give an empty string, so callers cannot tell them apart
// here.
std::string current_hotkey_text(const SettingsState& state, std::string_view hotkey_id) {
    const std::string* field = hotkey_field(state.config, hotkey_id);
    return field != nullptr ? *field : std::string();
}

// Changes only the working config held by the state. An unknown id is ignored without a message.
void store_recorded_hotkey(SettingsState& state, std::string_view hotkey_id, std::string_view text) {
    if (std::string* field = hotkey_field(state.config, hotkey_id)) {
        *field = std::string(text);
    }
}

// The previous recording is ended before its id and hook are replaced; ending it after the
// assignments would close the new recording instead.
void start_hotkey_recording(SettingsState& state, std::string_view hotkey_id) {
    end_hotkey_recording(state);
    state.pending_capture = std::string(hotkey_id);
    // With no hook service the recording still counts as open, because `pending_capture` is
    // already set, and `recording_key_down` can complete it.
    if (state.services.install_capture_hook) {
        state.capture_hook = state.services.install_capture_hook(state.hwnd);
    } else {
        (void)hook_present(state, state.services.install_capture_hook);
    }
    set_status_tr(state, "请按下目标组合键（支持 Win 键组合；Backspace 清空，Esc 取消）…");
}

// Handles one key press of an open recording. Modifiers, bare keys and rejected keys return with
// `pending_capture` still set, so the user can try again. For Ctrl+K, the press of Ctrl (17) is
// skipped, then K arrives while the modifier is held and completes the text.
void recording_key_down(SettingsState& state, std::uint32_t vk) {
    constexpr std::uint32_t kBackspace = 8;
    constexpr std::uint32_t kDelete = 46;
    constexpr std::uint32_t kEscape = 27;
    if (!state.pending_capture || is_modifier_key(vk)) {
        return;
    }
    const std::string id = *state.pending_capture;
    // Tested before the modifiers and the grammar, so these keys clear any field, even with Ctrl
    // held, and cannot themselves be recorded through this path.
    if (vk == kBackspace || vk == kDelete) {
        store_recorded_hotkey(state, id, "");
        end_hotkey_recording(state);
        return;
    }
    // Cancelling leaves the stored text as it was.
    if (vk == kEscape) {
        end_hotkey_recording(state);
        return;
    }
    const Grammar grammar = grammar_of(id);
    const std::uint32_t modifiers = held_modifiers(state);
    std::string text;
    // A key name ignores the modifiers: K pressed with Ctrl held is recorded as K alone.
    if (grammar == Grammar::KeyName) {
        text = hotkeys::format_key_name(vk);
    } else {
        // F6 is 117 and lies in the range, so an `AllowFKey` field takes it bare. In a `Hotkey`
        // field the same press is ignored until a modifier is held.
        const bool bare_fkey = grammar == Grammar::AllowFKey && vk >= kVkF1 && vk <= kVkF24;
        if (modifiers == 0 && !bare_fkey) {
            return;  // a key without modifiers: recording goes on
        }
        text = hotkeys::format_hotkey(modifiers, vk);
    }
    // Keys outside the name table come out as "VK_" names, which look set but never register.
    if (std::optional<std::string> problem = grammar_problem(grammar, text)) {
        state.status = std::move(*problem);
        return;
    }
    store_recorded_hotkey(state, id, text);
    end_hotkey_recording(state);
    // Picking a target key also switches the auto clicker's `button` setting to "key".
    if (grammar == Grammar::KeyName) {
        state.config.auto_clicker.button = "key";
        state.status = language::tr("已设置触发按键：") + text;
    }
}

// The other way to finish a recording: modifiers and key arrive together, so nothing is asked
// about held keys. A chord that fails the field's grammar leaves both the stored text and the open
// recording alone.
void captured_hotkey(SettingsState& state, std::uint32_t modifiers, std::uint32_t vk) {
    if (!state.pending_capture) {
        return;  // the recording ended before the chord arrived
    }
    // Copied rather than referenced, because the recording is ended before the id is used to store
    // the text.
    const std::string id = *state.pending_capture;
    const std::string text = hotkeys::format_hotkey(modifiers, vk);
    if (std::optional<std::string> problem = grammar_problem(grammar_of(id), text)) {
        state.status = std::move(*problem);
        return;
    }
    end_hotkey_recording(state);
    store_recorded_hotkey(state, id, text);
    state.status = language::tr("已录制热键：") + text;
}

// Works through the answers that need no probe first: text that does not parse, absent services, a
// combination this program holds, a probe already under way. Only then is a new probe started.
void find_hotkey_owner(SettingsState& state, std::string_view hotkey_id) {
    const std::string text = current_hotkey_text(state, hotkey_id);
    const Grammar grammar = grammar_of(hotkey_id) == Grammar::AllowFKey ? Grammar::AllowFKey : Grammar::Hotkey;
    const hotkeys::HotkeyCheck check = parse_with(grammar, text);
    if (!check.valid()) {
        state.status = language::tr("无法探测：") + check.message;
        return;
    }
    const SettingsServices& s = state.services;
    // One `hook_present` call covers two services, so their member names are joined into a single
    // text for it.
    const std::string hooks =
        std::string(s.hotkey_is_free.member()) + " / " + std::string(s.probe_hotkey_owner.member());
    if (!hook_present(state, s.hotkey_is_free && s.probe_hotkey_owner, hooks)) {
        return;
    }
    // Both tests are needed. A listed combination that the system reports as free is not in effect
    // right now, so it goes on to the probe instead of being called active.
    if (held_by_this_program(state, grammar, text) && !s.hotkey_is_free(check.modifiers, check.vk)) {
        state.status = text + "：" + language::tr("可用（本程序当前已生效）");
        return;
    }
    if (state.owner_probe_running) {
        set_status_tr(state, "正在探测占用者，请稍候…");
        return;
    }
    // The probe runs on another thread; its report comes back through the mailbox.
    const std::shared_ptr<SettingsMailbox> mailbox = state.mailbox;
    // Set before the probe starts, so the delivered step that clears it cannot come first and
    // leave the flag stuck on.
    state.owner_probe_running = true;
    state.status = text + "：" + language::tr("正在探测占用者…");
    // The callback holds the mailbox and the text by value and no reference to `state`, which may
    // be gone when the probe reports. The step gets the state from whoever takes the mail.
    const bool started = s.probe_hotkey_owner(check.modifiers, check.vk, [mailbox, text](hotkeys::HotkeyProbe probe) {
        mailbox->deliver([text, probe = std::move(probe)](SettingsState& st) {
            st.owner_probe_running = false;
            const std::string report =
                probe.status == hotkeys::ProbeStatus::Free ? language::tr("未被其他程序占用") : probe.message;
            st.status = text + "：" + report;
        });
    });
    // No report follows a failed start, so the flag is cleared here; otherwise every later request
    // would be answered with "please wait".
    if (!started) {
        state.owner_probe_running = false;
        state.status = text + "：" + language::tr("探测未能启动");
    }
}

// Replaces the whole result list on each run. Unset rows and combinations held by this program do
// not count as problems; one unparsable row plus one taken row gives 2.
void check_hotkey_conflicts(SettingsState& state, bool clipboard_only) {
    if (!hook_present(state, state.services.hotkey_is_free)) {
        return;
    }
    std::vector<ConflictRow> results;
    int problems = 0;
    // The returned vector lives for the whole loop, and the non-const reference allows the label
    // to be moved out of each row.
    for (CheckRow& row : check_rows(state.config, clipboard_only)) {
        const hotkeys::HotkeyCheck check = hotkeys::parse_hotkey(row.text);
        std::string result;
        if (check.kind == hotkeys::HotkeyKind::Empty) {
            result = language::tr("未设置");
        } else if (!check.valid()) {
            result = check.message;
            ++problems;
        } else if (state.services.hotkey_is_free(check.modifiers, check.vk)) {
            result = language::tr("可用");
        } else if (held_by_this_program(state, Grammar::Hotkey, row.text)) {
            result = language::tr("可用（当前已生效）");
        } else {
            result = language::tr("已被占用");
            ++problems;
        }
        results.push_back({std::move(row.label), std::move(result)});
    }
    state.conflict_results = std::move(results);
    if (problems > 0) {
        state.status = language::tr("发现") + " " + std::to_string(problems) + " " +
                       language::tr("项快捷键异常或被占用，可点对应「找出占用者」定位");
        return;
    }
    set_status_tr(state, "检测通过：未发现快捷键冲突");
}

}  // namespace kx::ui::settings
