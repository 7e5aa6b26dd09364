#include "controller/note_services.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/controller.h"
#include "kx/core/diagnostics.h"
#include "kx/core/note_store.h"
#include "kx/core/paths.h"
#include "kx/core/todo_store.h"
#include "kx/testing/numbered.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/overlay/overlay_services.h"
#include "kx/ui/overlay/overlay_state.h"
#include "kx/ui/recording_canvas.h"
#include "null_host_platform.h"

namespace kx::app {
namespace {

namespace fs = std::filesystem;
using Log = std::vector<std::string>;

// One note of a "notes.json" fixture.
std::string note_json(std::string_view id, bool hidden, std::string_view created_at) {
    return R"({"id":")" + std::string(id) + R"(","title":"title )" + std::string(id) + R"(","text":"text","hidden":)" +
           (hidden ? "true" : "false") + R"(,"created_at":")" + std::string(created_at) +
           R"(","width":300.0,"height":140.0,"folded":true,"display_height":90.0})";
}

// The real note and todo stores over a data folder of the test's own.
class NoteServicesTest : public ::testing::Test {
protected:
    NoteServicesTest() {
        core::set_diag_log_path(dir_ / "diag.log");
        c_ = make_controller(std::make_unique<NullHostPlatform>(), nullptr, nullptr);
        c_->config->config.save_path = dir_ / "config.cobalt.json";
        install_note_services(*c_);
        install_note_overlay_services(overlay_);
        c_->services.overlay_shown = [] { return true; };
        c_->services.compose_overlay = [this] { log_.push_back("compose"); };
        c_->services.show_warning_box = [this](std::string title, std::string text) {
            log_.push_back("warning " + title + " | " + text);
        };
        c_->services.edit_new_note = [this](std::string id) { log_.push_back("edit " + id); };
        notes::note_store().set_notes_max_count(3);
    }
    ~NoteServicesTest() override { core::set_diag_log_path(std::nullopt); }

    void write_notes(const std::vector<std::string>& elements) {
        std::string text = "[";
        for (std::size_t i = 0; i < elements.size(); ++i) {
            text += (i > 0 ? "," : "") + elements[i];
        }
        kx::testing::write_text(data_ / "notes.json", text + "]");
        notes::note_store().reload_notes();
    }
    config::NotesCfg& notes_cfg() { return c_->config->config.notes; }

    kx::testing::TempDir dir_{"note-services"};
    fs::path data_ = dir_ / "data";
    kx::testing::ScopedEnv data_env_{"KX_DATA_DIR", core::path_to_utf8(data_)};
    std::unique_ptr<Controller> c_;
    ui::overlay::OverlayServices overlay_;
    Log log_;
};

TEST_F(NoteServicesTest, EveryNoteHookIsFilled) {
    const ControllerServices& s = c_->services;
    const TrayApplyServices& t = s.shell;
    const std::vector<std::pair<const char*, bool>> hooks = {
        {"new_note", static_cast<bool>(s.new_note)},
        {"hidden_notes", static_cast<bool>(t.hidden_notes)},
        {"lock_notes", static_cast<bool>(t.lock_notes)},
        {"set_note_hidden", static_cast<bool>(t.set_note_hidden)},
        {"notes_last_error", static_cast<bool>(t.notes_last_error)},
        {"set_notes_max_count", static_cast<bool>(t.set_notes_max_count)},
        {"set_notes_allow_hello", static_cast<bool>(t.set_notes_allow_hello)},
        {"visible_notes", static_cast<bool>(overlay_.visible_notes)},
        {"note_positions", static_cast<bool>(overlay_.note_positions)},
        {"move_note", static_cast<bool>(overlay_.move_note)},
        {"move_note_unsaved", static_cast<bool>(overlay_.move_note_unsaved)},
        {"save_notes", static_cast<bool>(overlay_.save_notes)},
        {"resize_note", static_cast<bool>(overlay_.resize_note)},
        {"notes_encrypted", static_cast<bool>(overlay_.notes_encrypted)},
        {"lock_notes", static_cast<bool>(overlay_.lock_notes)},
        {"listed_todo_count", static_cast<bool>(overlay_.listed_todo_count)},
        {"open_todo_count", static_cast<bool>(overlay_.open_todo_count)},
        {"notes_locked", static_cast<bool>(overlay_.notes_locked)},
        {"flip_note_folded", static_cast<bool>(overlay_.flip_note_folded)},
        {"add_todo", static_cast<bool>(overlay_.add_todo)},
        {"toggle_todo", static_cast<bool>(overlay_.toggle_todo)},
        {"paint_todo_panel", static_cast<bool>(overlay_.paint_todo_panel)},
        {"paint_notes", static_cast<bool>(overlay_.paint_notes)},
    };
    for (const auto& [name, filled] : hooks) {
        EXPECT_TRUE(filled) << name;
    }
}

TEST_F(NoteServicesTest, NewNoteTakesTheConfiguredColourAndSizeAndOpensTheEditor) {
    notes_cfg().default_color = "#12ab34";
    notes_cfg().default_width = 300;
    notes_cfg().default_height = 200;
    c_->services.new_note();
    const std::vector<notes::NoteItem> all = notes::note_store().list_notes();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].color, "#12AB34");
    EXPECT_EQ(all[0].width, 300.0);
    EXPECT_EQ(all[0].height, 200.0);
    EXPECT_EQ(all[0].title, "");
    EXPECT_EQ(log_, (Log{"compose", "edit " + all[0].id}));
    EXPECT_TRUE(fs::exists(data_ / "notes.json"));

    notes_cfg().edit_on_create = false;
    log_.clear();
    c_->services.new_note();
    EXPECT_EQ(log_, (Log{"compose"}));
}

TEST_F(NoteServicesTest, RefusedNewNoteShowsTheStoreNotice) {
    write_notes({note_json("a", false, "2024-01-01T00:00:00")});
    c_->services.shell.set_notes_max_count(1);
    c_->services.new_note();
    EXPECT_EQ(log_, (Log{"warning 无法新建便条 | 桌面最多同时显示 1 张便条"}));
    EXPECT_EQ(c_->services.shell.notes_last_error(), "桌面最多同时显示 1 张便条");
}

TEST_F(NoteServicesTest, LockedStoreAsksForTheUnlockFirst) {
    kx::testing::write_text(data_ / "notes.key", "k");
    kx::testing::write_text(data_ / "notes.dat", "d");
    notes::note_store().reload_notes();
    struct Case {
        const char* name;
        std::function<bool()> prompt;
        Log log;
    };
    const std::vector<Case> cases = {
        {"no prompt yet", {}, {}},
        {"prompt refused", [] { return false; }, {"prompt"}},
        // The prompt said yes but the store is still locked: the store's own refusal is shown.
        {"prompt without effect", [] { return true; }, {"prompt", "warning 无法新建便条 | 便条已锁定，请先解锁再新建"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        c_->services.prompt_unlock_notes = c.prompt ? std::function<bool()>([this, p = c.prompt] {
            log_.push_back("prompt");
            return p();
        })
                                                    : std::function<bool()>();
        c_->services.new_note();
        EXPECT_EQ(log_, c.log);
        EXPECT_TRUE(notes::note_store().list_notes().empty());
    }
    const HiddenNotesSnapshot snapshot = c_->services.shell.hidden_notes();
    EXPECT_TRUE(snapshot.locked);
}

// What the editor decided reaches the store (and the files); a change repaints the overlay.
TEST_F(NoteServicesTest, EditorOutcomesAreStored) {
    struct Case {
        const char* name;
        std::function<ui::NoteEditOutcome(const notes::NoteItem&)> decide;
        std::vector<std::string> ids;  // left in the store
        std::string title;             // of note "a" afterwards
        Log log;
    };
    const std::vector<Case> cases = {
        {"save",
         [](const notes::NoteItem& n) {
             notes::NoteItem edited = n;
             edited.title = "新标题";
             edited.text = "一\n二";
             edited.color = "#FFCDD2";
             return ui::NoteEditOutcome(ui::note_edit::Save{.note = edited});
         },
         {"a", "b"},
         "新标题",
         {"compose"}},
        {"delete",
         [](const notes::NoteItem& n) { return ui::NoteEditOutcome(ui::note_edit::Delete{.id = n.id}); },
         {"b"},
         "",
         {"compose"}},
        {"cancel",
         [](const notes::NoteItem&) { return ui::NoteEditOutcome(ui::note_edit::Cancel{}); },
         {"a", "b"},
         "title a",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_notes({note_json("a", false, "2024-01-01T00:00:00"), note_json("b", false, "2024-01-02T00:00:00")});
        log_.clear();
        std::vector<std::string> shown;
        edit_note(*c_, "a", [&](const notes::NoteItem& n) {
            shown.push_back(n.id + " " + n.title);
            return c.decide(n);
        });
        EXPECT_EQ(shown, std::vector<std::string>{"a title a"});
        EXPECT_EQ(log_, c.log);
        notes::NoteStore fresh;  // read back from the files
        std::vector<std::string> ids;
        std::string title;
        for (const notes::NoteItem& n : fresh.list_notes()) {
            ids.push_back(n.id);
            if (n.id == "a") {
                title = n.title;
                if (std::string_view(c.name) == "save") {
                    EXPECT_EQ(n.text, "一\n二");
                    EXPECT_EQ(n.color, "#FFCDD2");
                }
            }
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(title, c.title);
    }
    // An id that is gone opens nothing and changes nothing (the overlay then does not repaint).
    bool opened = false;
    EXPECT_FALSE(edit_and_store_note(*c_, "missing", [&opened](const notes::NoteItem& n) {
        opened = true;
        return ui::NoteEditOutcome(ui::note_edit::Delete{.id = n.id});
    }));
    EXPECT_FALSE(opened);
}

// The editor's nested loop lets the overlay lock the store or move the note meanwhile: the save
// once did nothing on a locked store while reporting a change, and wrote back the copy taken
// when the editor opened.
TEST_F(NoteServicesTest, EditorSaveSurvivesALockAndKeepsChangesMadeMeanwhile) {
    struct Case {
        const char* name;
        bool unlock_succeeds;
        bool stored;
        std::vector<std::string> shown;  // the editor's openings: title | text
        Log log;
    };
    const std::vector<Case> cases = {
        {"unlocked by the prompt", true, true, {"title a | text"}, {"prompt", "compose"}},
        {"stays locked",
         false,
         false,
         {"title a | text", "typed | 输入的字"},
         {"prompt", "warning 便条未保存 | 便条已锁定，内容未保存。请解锁后再保存"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"notes.dat", "notes.key", "notes.hello", "notes.meta.json"}) {
            fs::remove(data_ / name);
        }
        write_notes({note_json("a", false, "2024-01-01T00:00:00")});
        ASSERT_TRUE(notes::note_store().set_notes_password("secret").has_value());
        log_.clear();
        c_->services.prompt_unlock_notes = [this, &c] {
            log_.push_back("prompt");
            return c.unlock_succeeds && notes::note_store().unlock_notes_with_password("secret").has_value();
        };
        std::vector<std::string> shown;
        edit_note(*c_, "a", [&](const notes::NoteItem& n) {
            shown.push_back(n.title + " | " + n.text);
            if (shown.size() > 1) {
                return ui::NoteEditOutcome(ui::note_edit::Cancel{});
            }
            overlay_.move_note("a", 0.125, 0.875);
            overlay_.lock_notes();
            notes::NoteItem edited = n;
            edited.title = "typed";
            edited.text = "输入的字";
            return ui::NoteEditOutcome(ui::note_edit::Save{.note = edited});
        });
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(log_, c.log);
        notes::NoteStore fresh;
        ASSERT_TRUE(fresh.unlock_notes_with_password("secret").has_value());
        const notes::NoteItem stored = fresh.list_notes().at(0);
        EXPECT_EQ(stored.title, c.stored ? "typed" : "title a");
        EXPECT_EQ(stored.text, c.stored ? "输入的字" : "text");
        EXPECT_EQ(stored.x_ratio, 0.125) << "the move made while the editor was open stays";
        EXPECT_EQ(stored.y_ratio, 0.875);
    }
    // Locked before the editor opens: it opens only once the prompt unlocked the store.
    notes::note_store().lock_notes();
    log_.clear();
    bool opened = false;
    c_->services.prompt_unlock_notes = [this] {
        log_.push_back("prompt");
        return false;
    };
    EXPECT_FALSE(edit_and_store_note(*c_, "a", [&opened](const notes::NoteItem&) {
        opened = true;
        return ui::NoteEditOutcome(ui::note_edit::Cancel{});
    }));
    EXPECT_FALSE(opened);
    EXPECT_EQ(log_, Log{"prompt"});
}

TEST_F(NoteServicesTest, StartUpHidesTheOldestVisibleNotes) {
    write_notes({
        note_json("n3", false, "2024-03-01T00:00:00"),
        note_json("n1", false, "2024-01-01T00:00:00"),
        note_json("n5", false, "2024-05-01T00:00:00"),
        note_json("n2", false, "2024-02-01T00:00:00"),
        note_json("n4", false, "2024-04-01T00:00:00"),
    });
    config::NotesCfg cfg;
    cfg.max_count = 3;
    start_note_store(cfg);
    const HiddenNotesSnapshot hidden = c_->services.shell.hidden_notes();
    ASSERT_EQ(hidden.notes.size(), 2u);
    EXPECT_EQ(hidden.notes[0].id, "n1");
    EXPECT_EQ(hidden.notes[1].id, "n2");
    EXPECT_EQ(hidden.notes[0].title, "title n1");
    EXPECT_FALSE(hidden.locked);
    EXPECT_EQ(overlay_.visible_notes().size(), 3u);
    // Saved: a fresh store reads the same.
    notes::NoteStore fresh;
    EXPECT_EQ(fresh.list_visible_notes().size(), 3u);

    // The tray's restore goes through the limit.
    EXPECT_FALSE(c_->services.shell.set_note_hidden("n1", false));
    EXPECT_TRUE(c_->services.shell.set_note_hidden("n3", true));
    EXPECT_TRUE(c_->services.shell.set_note_hidden("n1", false));
}

TEST_F(NoteServicesTest, OverlayQueriesAndMovesKeepTheSize) {
    write_notes({note_json("v", false, "2024-01-01T00:00:00"), note_json("h", true, "2024-01-02T00:00:00")});
    const std::vector<ui::overlay::NoteGeometry> visible = overlay_.visible_notes();
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0].id, "v");
    EXPECT_EQ(visible[0].width, 300.0);
    EXPECT_EQ(visible[0].height, 140.0);
    EXPECT_EQ(visible[0].display_height, 90.0);
    EXPECT_TRUE(visible[0].folded);

    // A drag's steps move the note in memory; the store is written at its end.
    overlay_.move_note_unsaved("v", 0.5, 0.5);
    EXPECT_EQ(notes::NoteStore().list_notes().at(0).x_ratio, 0.3) << "the file keeps the old place";
    overlay_.move_note_unsaved("v", 0.25, 0.75);
    overlay_.save_notes();
    EXPECT_EQ(notes::NoteStore().list_notes().at(0).x_ratio, 0.25);

    overlay_.move_note("v", 0.25, 0.75);
    overlay_.move_note("missing", 0.1, 0.1);
    const std::vector<config::NoteLayoutPos> positions = overlay_.note_positions();
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(positions[0].id, "v");
    EXPECT_EQ(positions[0].x_ratio, 0.25);
    EXPECT_EQ(positions[0].y_ratio, 0.75);
    EXPECT_EQ(positions[1].id, "h");
    const notes::NoteItem moved = notes::NoteStore().list_notes().at(0);
    EXPECT_EQ(moved.width, 300.0);
    EXPECT_EQ(moved.height, 140.0);
    EXPECT_TRUE(moved.folded);
    EXPECT_EQ(moved.display_height, 90.0);

    for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(todos::todo_store().add_todo(kx::testing::numbered("todo ", i)));
    }
    const std::vector<todos::TodoItem> listed = todos::todo_store().list_todos(20);
    ASSERT_TRUE(todos::todo_store().toggle_todo(listed[0].id));
    EXPECT_EQ(overlay_.open_todo_count(), 24u);
    EXPECT_EQ(overlay_.listed_todo_count(8), 8u);
    EXPECT_EQ(overlay_.listed_todo_count(-3), 1u);
    EXPECT_EQ(overlay_.listed_todo_count(100), 20u);
}

TEST_F(NoteServicesTest, ResizeKeepsThePositionAndFoldAndLockForgetsTheKey) {
    write_notes({note_json("v", false, "2024-01-01T00:00:00")});
    overlay_.move_note("v", 0.25, 0.75);
    overlay_.resize_note("v", 400, 200);
    overlay_.resize_note("missing", 10, 10);
    const notes::NoteItem resized = notes::NoteStore().list_notes().at(0);
    EXPECT_EQ(resized.x_ratio, 0.25);
    EXPECT_EQ(resized.y_ratio, 0.75);
    EXPECT_EQ(resized.width, 400.0);
    EXPECT_EQ(resized.height, 200.0);
    EXPECT_EQ(resized.display_height, 200.0) << "the new height is also the shown height";
    EXPECT_TRUE(resized.folded);

    EXPECT_FALSE(overlay_.notes_encrypted());
    overlay_.lock_notes();
    EXPECT_FALSE(overlay_.notes_locked()) << "a plain store has nothing to lock";
    ASSERT_TRUE(notes::note_store().set_notes_password("secret").has_value());
    EXPECT_TRUE(overlay_.notes_encrypted());
    EXPECT_FALSE(overlay_.notes_locked());
    overlay_.lock_notes();
    EXPECT_TRUE(overlay_.notes_encrypted());
    EXPECT_TRUE(overlay_.notes_locked());
}

TEST_F(NoteServicesTest, PointerInputFoldsNotesAndAddsAndTogglesTodos) {
    write_notes({note_json("v", false, "2024-01-01T00:00:00")});
    EXPECT_FALSE(overlay_.notes_locked());
    EXPECT_TRUE(overlay_.flip_note_folded("v"));
    EXPECT_FALSE(notes::NoteStore().list_notes().at(0).folded) << "the fold is saved";
    EXPECT_TRUE(overlay_.flip_note_folded("v"));
    EXPECT_TRUE(notes::NoteStore().list_notes().at(0).folded);
    EXPECT_FALSE(overlay_.flip_note_folded("missing"));

    EXPECT_FALSE(overlay_.add_todo("   "));
    ASSERT_TRUE(overlay_.add_todo("call back"));
    const std::vector<todos::TodoItem> listed = todos::todo_store().list_todos(20);
    ASSERT_FALSE(listed.empty());
    const std::size_t open = overlay_.open_todo_count();
    EXPECT_TRUE(overlay_.toggle_todo(listed[0].id));
    EXPECT_EQ(overlay_.open_todo_count(), open - 1);
    EXPECT_FALSE(overlay_.toggle_todo("no such todo"));
}

TEST_F(NoteServicesTest, ThePaintersDrawWhatTheStoresHold) {
    const kx::testing::UiLanguageScope chinese(false);
    write_notes({note_json("v", false, "2024-01-01T00:00:00"), note_json("h", true, "2024-01-02T00:00:00")});
    for (const char* text : {"first", "second", "third"}) {
        ASSERT_TRUE(overlay_.add_todo(text));
    }
    const std::vector<todos::TodoItem> listed = todos::todo_store().list_todos(20);
    ASSERT_TRUE(overlay_.toggle_todo(listed[0].id));

    const config::AppConfig config = config::AppConfig::make_default();
    const palette::ThemePalette pal = palette::resolve_theme_palette("light", palette::AppMode::Light);
    const ui::overlay::FrameContext frame{
        .config = config, .palette = pal, .work_area = {0, 0, 1600, 860}, .width = 1600, .height = 900};
    ui::overlay::OverlayState state;
    ui::RecordingCanvas canvas;
    overlay_.paint_todo_panel(canvas, frame, state);
    overlay_.paint_notes(canvas, frame, state);

    // The done todo is listed last; every row is a zone.
    ASSERT_EQ(state.todo_panel.todos.size(), 3u);
    EXPECT_EQ(state.todo_panel.todos.back().todo_id, listed[0].id);
    // Only the visible note, folded as stored.
    ASSERT_EQ(state.notes_hits.size(), 1u);
    EXPECT_EQ(state.notes_hits[0].note_id, "v");
    EXPECT_FLOAT_EQ(state.notes_hits[0].rect.h, 36);
    const auto drew = [&](std::string_view text) {
        return std::ranges::any_of(canvas.calls(), [&](const ui::DrawCall& c) { return c.text == text; });
    };
    EXPECT_TRUE(drew("title v"));
    EXPECT_FALSE(drew("title h"));
    EXPECT_TRUE(drew("2 项未完成"));
}

}  // namespace
}  // namespace kx::app
