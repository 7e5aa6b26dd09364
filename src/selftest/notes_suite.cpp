// The notes suite: the note store in plain and encrypted mode, the lock rules, the unlock by
// password and by the data-protection key file, the sync package and the todo store, all inside
// a test data folder of its own.
#include <charconv>
#include <cmath>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kx/core/config/base64.h"
#include "kx/core/crypto.h"
#include "kx/core/file_io.h"
#include "kx/core/note_crypto.h"
#include "kx/core/note_store.h"
#include "kx/core/text.h"
#include "kx/core/todo_store.h"
#include "selftest/report.h"
#include "selftest/runner.h"
#include "selftest/suites.h"
#include "selftest/test_data_dir.h"

namespace kx::selftest {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFirstPassword = "OurLadle$7391";
constexpr std::string_view kSecondPassword = "OldGate?41";
constexpr std::string_view kWrongPassword = "maple";
constexpr std::string_view kProtectedSample = "pivot-lantern-804";
constexpr std::string_view kSecretBody = "机密正文";

struct NoteSample {
    std::string_view title;
    std::string_view text;
    std::string_view color;
    double width;
    double height;
};

constexpr NoteSample kNotes[] = {
    {"机密标题1", "机密正文 Alpha 123", "#FFF3B0", 240, 150},
    {"机密标题2", "机密正文 Beta 456", "#FFE0B2", 224, 160},
    {"机密标题3", "机密正文 Gamma 789", "invalid", 260, 140},
};
constexpr NoteSample kRefusedNote = {"第4张", "blocked", "#FFF3B0", 236, 150};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool file_there(const fs::path& path) {
    return core::path_exists(path);
}

std::string shortest(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return {buffer, result.ptr};
}

// The debug form of a store result, never the password it was given.
std::string result_text(const std::expected<void, std::string>& result) {
    return result ? std::string("Ok(())") : "Err(" + result.error() + ")";
}

const notes::NoteItem* find_note(const std::vector<notes::NoteItem>& list, std::string_view id) {
    for (const notes::NoteItem& n : list) {
        if (n.id == id) {
            return &n;
        }
    }
    return nullptr;
}

bool dpapi_round_trip() {
    const std::expected<std::string, std::string> blob = notes::dpapi_protect(kProtectedSample);
    if (!blob) {
        return false;
    }
    const std::optional<std::string> decoded = config::base64_decode(config::base64_encode(*blob));
    if (!decoded) {
        return false;
    }
    const std::expected<crypto::SecretBytes, std::string> plain = notes::dpapi_unprotect(*decoded);
    return plain && core::is_valid_utf8(plain->view()) && plain->view() == kProtectedSample;
}

void todo_cases(SuiteReport& report) {
    todos::TodoStore& todos = todos::todo_store();
    // The test folder's "todos.json" is absent: the store starts empty.
    todos.reload_todos();
    const std::optional<todos::TodoItem> milk = todos.add_todo("买牛奶");
    const std::optional<todos::TodoItem> blank = todos.add_todo("  ");
    report.check("todo add & blank reject", milk.has_value() && !blank.has_value());
    if (milk) {
        const bool toggled = todos.toggle_todo(milk->id);
        report.check("todo toggle & clear_done", toggled && todos.clear_done_todos() == 1);
    }
}

}  // namespace

int selftest_notes() {
    const fs::path folder = make_test_data_dir("notes");
    SuiteReport report("notes");
    const notes::NoteFilePaths files = notes::note_file_paths(folder);
    notes::NoteStore& store = notes::note_store();
    store.set_notes_max_count(3);
    store.set_notes_allow_hello(true);
    store.reload_notes();
    std::vector<std::optional<notes::NoteItem>> made;
    for (const NoteSample& n : kNotes) {
        made.push_back(store.create_note(n.title, n.text, n.color, n.width, n.height));
    }
    const std::optional<notes::NoteItem>& first = made[0];
    const std::optional<notes::NoteItem>& second = made[1];
    const std::optional<notes::NoteItem>& third = made[2];

    report.check("create 3 notes", first && second && third);
    report.check("invalid color normalized", third && third->color == "#FFF3B0");
    const bool refused = !store.create_note(kRefusedNote.title, kRefusedNote.text, kRefusedNote.color,
                                            kRefusedNote.width, kRefusedNote.height);
    report.check("max_count=3 blocks 4th", refused && store.list_notes().size() == 3);
    report.check("notes.json exists", file_there(files.json) && !file_there(files.dat));

    const std::expected<void, std::string> set = store.set_notes_password(kFirstPassword);
    report.check_with("set_password ok", set.has_value(), result_text(set));
    report.check("notes.json deleted", !file_there(files.json));
    report.check("dat+key+meta+hello exist",
                 file_there(files.dat) && file_there(files.key) && file_there(files.meta) && file_there(files.hello));
    const std::expected<std::string, std::string> dat = core::read_file(files.dat);
    report.check("notes.dat DSN1 magic", dat && dat->size() > 3 && dat->starts_with("DSN1"));
    report.check("notes.dat contains no plaintext", !contains(core::sanitize_utf8(dat.value_or("")), kSecretBody));
    const std::string meta = core::read_file(files.meta).value_or("");
    report.check("notes.meta.json has color no body", contains(meta, "#FFE0B2") && !contains(meta, kSecretBody));

    store.lock_notes();
    report.check("locked state", !store.notes_unlocked());
    bool blanked = true;
    for (const notes::NoteItem& n : store.list_notes()) {
        blanked = blanked && n.title.empty() && n.text.empty();
    }
    report.check("locked titles cleared", blanked);
    const double narrowest = store.narrowest_note_width();
    report.check_with("locked_width is narrowest (224)", std::abs(narrowest - 224.0) < 0.1, shortest(narrowest));
    if (!first || !second) {
        fatal_stop("note 1 or note 2 was not created");
    }

    const bool removed = store.delete_note(first->id);
    const bool says_locked = contains(store.notes_last_error(), "锁定");
    report.check_with("remove refused while locked", !removed && says_locked, store.notes_last_error());
    report.check("set_hidden allowed while locked", store.set_note_hidden(first->id, true));
    report.check("set_pinned allowed while locked", store.set_note_pinned(second->id, true));
    report.check("wrong password fails", !store.unlock_notes_with_password(kWrongPassword).has_value());
    report.check("right password unlocks", store.unlock_notes_with_password(kFirstPassword).has_value());
    const std::vector<notes::NoteItem> unlocked = store.list_notes();
    bool restored = false;
    for (const notes::NoteItem& n : unlocked) {
        restored = restored || contains(n.text, "Alpha 123");
    }
    report.check("body restored after unlock", restored);
    const notes::NoteItem* hidden = find_note(unlocked, first->id);
    const notes::NoteItem* pinned = find_note(unlocked, second->id);
    report.check("locked hidden/pinned survived unlock",
                 hidden != nullptr && hidden->hidden && pinned != nullptr && pinned->pinned);

    store.lock_notes();
    const bool hello = store.unlock_notes_with_hello().has_value();
    report.check("unlock_with_windows (DPAPI)", hello && store.notes_unlocked());
    const std::expected<notes::NotesSyncPackage, std::string> package = store.build_notes_sync_package();
    report.check("sync package encrypted & clean", package && package->encrypted && !contains(package->data, "Alpha"));
    report.check("change_password", store.change_notes_password(kFirstPassword, kSecondPassword).has_value());
    store.lock_notes();
    report.check("old password invalid", !store.unlock_notes_with_password(kFirstPassword).has_value());
    report.check("new password valid", store.unlock_notes_with_password(kSecondPassword).has_value());
    const bool plain_again = store.remove_notes_password(kSecondPassword).has_value();
    report.check("remove_password restores notes.json",
                 plain_again && file_there(files.json) && !file_there(files.dat));
    report.check("DPAPI protect/unprotect string", dpapi_round_trip());
    todo_cases(report);

    remove_test_data_dir(folder);
    return selftest_report(std::move(report));
}

}  // namespace kx::selftest
