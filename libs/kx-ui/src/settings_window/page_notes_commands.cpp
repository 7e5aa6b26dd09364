// The Notes page's commands: the password life cycle and the Hello switch act on the note store at
// once; the rest edits the working copy's `notes` section.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kx/core/crypto.h"
#include "kx/core/language.h"
#include "kx/core/note_store.h"
#include "kx/core/scope_exit.h"
#include "kx/ui/settings_window/page_notes.h"
#include "kx/ui/settings_window/settings_flows.h"

namespace kx::ui::settings {

namespace {

using language::tr;
using Entry = std::optional<std::string>;

void wipe(Entry& entry) {
    if (entry) {
        crypto::secure_zero(entry->data(), entry->size());
        entry->clear();
    }
}

// A flow's prompts dispatch the thread's messages: a click on the page meanwhile runs none of the
// page's store commands.
template <void (*Flow)(SettingsState&)>
void alone(SettingsState& state) {
    if (state.notes_flow_running) {
        return;
    }
    state.notes_flow_running = true;
    const auto reset = core::scope_exit([&state] { state.notes_flow_running = false; });
    Flow(state);
}

Entry ask_password(SettingsState& state, std::string_view title, std::string_view message) {
    return ask_text(state, title, message, "", PromptKind::Password);
}

// The store's own error text, or the success text through `tr`.
void report(SettingsState& state, const std::expected<void, std::string>& done, std::string_view success) {
    if (!done) {
        state.status = done.error();
        return;
    }
    set_status_tr(state, success);
}

void set_password(SettingsState& state) {
    Entry first = ask_password(state, tr("设置便条密码"), tr("输入新密码："));
    const auto wipe_first = core::scope_exit([&] { wipe(first); });
    if (!first || first->empty()) {
        return;
    }
    Entry again = ask_password(state, tr("确认便条密码"), tr("再次输入密码："));
    const auto wipe_again = core::scope_exit([&] { wipe(again); });
    if (!again) {
        return;
    }
    if (*first != *again) {
        set_status_tr(state, "两次输入的密码不一致");
        return;
    }
    const std::expected<void, std::string> done = notes_page_store(state).set_notes_password(*first);
    wipe(first);
    wipe(again);
    report(state, done, "已启用 AES-256-GCM 便条加密");
}

// The new password is asked twice: with one prompt a typo made every encrypted note unreadable.
void change_password(SettingsState& state) {
    const std::string title = tr("修改便条密码");
    Entry old_entry = ask_password(state, title, tr("输入原密码："));
    const auto wipe_old = core::scope_exit([&] { wipe(old_entry); });
    if (!old_entry) {
        return;
    }
    Entry fresh = ask_password(state, title, tr("输入新密码："));
    const auto wipe_fresh = core::scope_exit([&] { wipe(fresh); });
    if (!fresh) {
        return;
    }
    Entry again = ask_password(state, title, tr("再次输入新密码："));
    const auto wipe_again = core::scope_exit([&] { wipe(again); });
    if (!again) {
        return;
    }
    if (*fresh != *again) {
        set_status_tr(state, "两次输入的密码不一致");
        return;
    }
    const std::expected<void, std::string> done = notes_page_store(state).change_notes_password(*old_entry, *fresh);
    wipe(old_entry);
    wipe(fresh);
    wipe(again);
    report(state, done, "密码已修改");
}

void remove_password(SettingsState& state) {
    Entry entry = ask_password(state, tr("移除便条密码"), tr("输入当前密码以解密并转为明文保存："));
    const auto wipe_entry = core::scope_exit([&] { wipe(entry); });
    if (!entry) {
        return;
    }
    const std::expected<void, std::string> done = notes_page_store(state).remove_notes_password(*entry);
    wipe(entry);
    report(state, done, "已移除密码保护");
}

void lock_now(SettingsState& state) {
    notes_page_store(state).lock_notes();
    set_status_tr(state, "便条已锁定");
}

// The store and the key file change at once; the setting itself waits for Save.
void toggle_hello(SettingsState& state) {
    bool& allow = state.config.notes.allow_hello;
    allow = !allow;
    notes_page_store(state).set_notes_allow_hello(allow);
    if (!allow) {
        notes::delete_notes_hello_file();
    }
}

void ask_auto_lock(SettingsState& state) {
    (void)ask_whole_number(state, tr("闲置自动锁定（分钟）"), tr("0 表示关闭，范围 0-240："),
                           state.config.notes.auto_lock_minutes, 0, 240);
}

void toggle_visible(SettingsState& state) {
    state.config.notes.visible = !state.config.notes.visible;
}

void toggle_edit_on_create(SettingsState& state) {
    state.config.notes.edit_on_create = !state.config.notes.edit_on_create;
}

void pick_color(SettingsState& state, std::uint64_t index) {
    state.config.notes.default_color = std::string(kNoteColorPresets[index]);
}

std::uint64_t color_count(const SettingsState&) {
    return kNoteColorPresets.size();
}

constexpr ExactCommand kCommands[] = {
    {"n_set_pwd", alone<set_password>},   {"n_chg_pwd", alone<change_password>},
    {"n_rm_pwd", alone<remove_password>}, {"n_lock_now", alone<lock_now>},
    {"n_hello", alone<toggle_hello>},     {"n_autolock", alone<ask_auto_lock>},
    {"n_visible", toggle_visible},        {"n_edit_on_create", toggle_edit_on_create},
};

constexpr FamilyCommand kFamilies[] = {
    {"n_col_", color_count, pick_color},
};

}  // namespace

notes::NoteStore& notes_page_store(const SettingsState& state) {
    return state.note_store != nullptr ? *state.note_store : notes::note_store();
}

std::span<const ExactCommand> notes_page_commands() {
    return kCommands;
}

std::span<const FamilyCommand> notes_page_families() {
    return kFamilies;
}

}  // namespace kx::ui::settings
