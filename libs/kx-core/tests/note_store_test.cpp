#include "kx/core/note_store.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/config/backups.h"
#include "kx/core/config/base64.h"
#include "kx/core/date_time_text.h"
#include "kx/core/text.h"
#include "kx/core/todo_store.h"
#include "kx/testing/numbered.h"
#include "note_store_support.h"

namespace kx::notes {
namespace {

namespace fs = std::filesystem;
using testing_support::is_corrupt_stamp;
using testing_support::meta_entry;
using testing_support::meta_json;
using testing_support::NoteFixture;
using testing_support::notes_json;

class NoteStoreTest : public testing_support::NoteStoreFixture {};

// "n", twelve digits, four lower-case hex digits.
bool is_note_id(std::string_view id) {
    if (id.size() != 17 || id[0] != 'n') {
        return false;
    }
    for (std::size_t i = 1; i < 13; ++i) {
        if (id[i] < '0' || id[i] > '9') {
            return false;
        }
    }
    return id.substr(13).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += unit;
    }
    return out;
}

TEST(NoteColorTest, NormalizesSixHexDigitsElseDefault) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {" #abc123 ", "#ABC123"}, {"##abc123", "#ABC123"}, {"FfEe00", "#FFEE00"}, {"abc12", "#FFF3B0"},
        {"#abcdefg", "#FFF3B0"},  {"#ab cd1", "#FFF3B0"},  {"", "#FFF3B0"},       {"#ＡＢＣ123", "#FFF3B0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(normalize_note_color(c.in), c.out);
    }
}

TEST_F(NoteStoreTest, MaxCountIsClampedToOneToTen) {
    struct Case {
        std::int32_t n;
        std::size_t visible;
    };
    const Case cases[] = {{0, 1}, {-5, 1}, {1, 1}, {2, 2}, {4, 4}, {10, 10}, {11, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        std::error_code ec;
        fs::remove_all(data_, ec);
        store_.reload_notes();
        store_.set_notes_max_count(c.n);
        std::size_t created = 0;
        while (store_.create_note("", "", "", 236, 150)) {
            ++created;
        }
        EXPECT_EQ(created, c.visible);
        EXPECT_EQ(store_.notes_last_error(),
                  kx::testing::numbered("桌面最多同时显示 ", static_cast<long long>(c.visible), " 张便条"));
    }
}

TEST_F(NoteStoreTest, NarrowestWidthIgnoresNonPositiveAndClamps) {
    struct Case {
        std::vector<double> widths;
        double narrowest;
    };
    const std::vector<Case> cases = {
        {{}, 236}, {{100, 300}, 168}, {{200}, 200}, {{0, -4, 190}, 190}, {{0}, 236}, {{400, 500}, 236},
    };
    for (const Case& c : cases) {
        std::vector<NoteFixture> notes;
        for (std::size_t i = 0; i < c.widths.size(); ++i) {
            notes.push_back({.id = kx::testing::numbered("w", static_cast<long long>(i)),
                             .hidden = i % 2 == 1,
                             .width = c.widths[i]});
        }
        write("notes.json", notes_json(notes));
        store_.reload_notes();
        SCOPED_TRACE(notes_json(notes));
        EXPECT_EQ(store_.narrowest_note_width(), c.narrowest);
    }
}

TEST_F(NoteStoreTest, CreateNoteSizeRulesAndPlacement) {
    store_.set_notes_max_count(10);
    struct Case {
        double width;
        double height;
        double stored_width;
        double stored_height;
    };
    const Case cases[] = {
        {100, -1, 236, 150},
        {168, 0, 168, 0},
        {400, 90, 400, 90},
        {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(), 236, 150},
    };
    double expected_y = 0.3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const core::LocalDateTime before = core::local_now();
        const std::optional<NoteItem> note = store_.create_note("标题", "正文", " #00ff7f", c.width, c.height);
        ASSERT_TRUE(note);
        EXPECT_EQ(note->width, c.stored_width);
        EXPECT_EQ(note->height, c.stored_height);
        EXPECT_EQ(note->x_ratio, 0.62);
        EXPECT_NEAR(note->y_ratio, expected_y, 1e-12);
        expected_y += 0.03;
        EXPECT_EQ(note->color, "#00FF7F");
        EXPECT_EQ(note->title, "标题");
        EXPECT_TRUE(note->loaded);
        EXPECT_FALSE(note->hidden || note->pinned || note->folded);
        EXPECT_EQ(note->created_at, note->updated_at);
        EXPECT_GE(note->created_at, before);
        EXPECT_TRUE(is_note_id(note->id)) << note->id;
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d%02d", note->created_at.year % 100,
                      note->created_at.month, note->created_at.day, note->created_at.hour, note->created_at.minute,
                      note->created_at.second);
        EXPECT_EQ(note->id.substr(1, 12), stamp);
    }
    EXPECT_EQ(store_.list_notes().size(), 4u);
}

TEST_F(NoteStoreTest, NotesJsonHasFourteenKeysInOrderAndNoFinalLineBreak) {
    ASSERT_TRUE(store_.create_note("a \"quoted\" title", "line1\nline2", "#123456", 240, 160));
    const std::string text = read("notes.json");
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"n")) << text;
    EXPECT_TRUE(text.ends_with("\n  }\n]")) << text;
    std::size_t last = 0;
    for (const char* key : {"id", "title", "text", "color", "x_ratio", "y_ratio", "width", "height", "folded",
                            "display_height", "hidden", "pinned", "created_at", "updated_at"}) {
        SCOPED_TRACE(key);
        const std::size_t at = text.find("\n    \"" + std::string(key) + "\": ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_GT(at, last);
        last = at;
    }
    EXPECT_EQ(text.find("loaded"), std::string::npos);
    EXPECT_NE(text.find("\"width\": 240.0"), std::string::npos) << text;

    // What is written reads back the same, through a fresh store.
    NoteStore other;
    EXPECT_EQ(other.list_notes(), store_.list_notes());
}

TEST_F(NoteStoreTest, PlainFileLoadingAndSettingAside) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t notes;
        bool set_aside;
    };
    const std::vector<Case> cases = {
        {"empty array", "[]", 0, false},
        {"byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF[{\"id\":\"a\"}]", 1, false},
        {"comments and trailing commas", "[ // one\n{\"id\":\"a\", /* x */},\n]", 1, false},
        {"unknown keys", R"([{"id":"a","colour":"red"}])", 1, false},
        {"empty file", "", 0, true},
        {"blank", " \n ", 0, true},
        {"top-level object", R"({"id":"a"})", 0, true},
        {"missing bracket", R"([{"id":"a"})", 0, true},
        {"trailing characters", R"([] x)", 0, true},
        {"key given twice", R"([{"id":"a","id":"b"}])", 0, true},
        {"bad date-time", R"([{"id":"a","created_at":"2024-01-01 08:00:00"}])", 0, true},
        {"not UTF-8", "[{\"id\":\"\xFF\"}]", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(data_, ec);
        write("notes.json", c.text);
        store_.reload_notes();
        EXPECT_EQ(store_.list_notes().size(), c.notes);
        EXPECT_FALSE(store_.notes_encrypted());
        const std::vector<std::string> copies = corrupt_copies("notes.json");
        ASSERT_EQ(copies.size(), c.set_aside ? 1u : 0u);
        if (c.set_aside) {
            EXPECT_TRUE(is_corrupt_stamp(copies[0])) << copies[0];
            EXPECT_EQ(read("notes.json.corrupt-" + copies[0]), c.text);
            EXPECT_EQ(read("notes.json"), c.text);  // left for the next save to overwrite
        }
    }
}

TEST_F(NoteStoreTest, MissingKeysTakeDefaultsAndLoadingNeverShortens) {
    const std::string long_text = repeat("字", 25000);
    write("notes.json", R"([{"id":"a","color":" #abc123","text":")" + long_text + R"("}])");
    const core::LocalDateTime before = core::local_now();
    const std::vector<NoteItem> notes = store_.list_notes();
    ASSERT_EQ(notes.size(), 1u);
    const NoteItem& n = notes[0];
    EXPECT_EQ(n.color, "#ABC123");
    EXPECT_EQ(n.text, long_text);
    EXPECT_EQ(n.x_ratio, 0.3);
    EXPECT_EQ(n.y_ratio, 0.18);
    EXPECT_EQ(n.width, 236.0);
    EXPECT_EQ(n.height, 150.0);
    EXPECT_EQ(n.display_height, 0.0);
    EXPECT_TRUE(n.loaded);
    EXPECT_GE(n.created_at, before);
    EXPECT_GE(n.updated_at, before);
}

TEST_F(NoteStoreTest, TextsAreCutToTwentyThousandCharacters) {
    const std::string long_text = repeat("字", 25000);
    const std::optional<NoteItem> note = store_.create_note("", long_text, "", 236, 150);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text, repeat("字", 20000));
    NoteItem edited = *note;
    edited.text = repeat("ab", 12500);
    edited.title = "new";
    edited.color = "bad";
    store_.update_note(edited);
    const NoteItem stored = store_.list_notes().at(0);
    EXPECT_EQ(stored.text, repeat("ab", 10000));
    EXPECT_EQ(stored.title, "new");
    EXPECT_EQ(stored.color, "#FFF3B0");
    EXPECT_GE(stored.updated_at, note->updated_at);
}

TEST_F(NoteStoreTest, LimitsRefuseWithTheirNotices) {
    // Hidden notes count toward the 200, not toward the visible limit.
    std::vector<NoteFixture> notes;
    for (int i = 0; i < 199; ++i) {
        notes.push_back({.id = kx::testing::numbered("h", i), .hidden = true});
    }
    write("notes.json", notes_json(notes));
    store_.reload_notes();
    store_.set_notes_max_count(3);
    ASSERT_TRUE(store_.create_note("", "", "", 236, 150));
    EXPECT_EQ(store_.notes_last_error(), "");
    EXPECT_FALSE(store_.create_note("", "", "", 236, 150));
    EXPECT_EQ(store_.notes_last_error(), "便条总数已达上限（200）");
    EXPECT_EQ(store_.list_notes().size(), 200u);

    write("notes.json", notes_json({{.id = "a"}, {.id = "b"}, {.id = "c"}, {.id = "d", .hidden = true}}));
    store_.reload_notes();
    EXPECT_EQ(store_.notes_last_error(), "");
    EXPECT_FALSE(store_.create_note("", "", "", 236, 150));
    EXPECT_EQ(store_.notes_last_error(), "桌面最多同时显示 3 张便条");
    EXPECT_EQ(store_.list_notes().size(), 4u);

    // Showing a note that is already visible works at the limit; a hidden one is refused.
    EXPECT_TRUE(store_.set_note_hidden("a", false));
    EXPECT_EQ(store_.notes_last_error(), "");
    EXPECT_FALSE(store_.set_note_hidden("d", false));
    EXPECT_EQ(store_.notes_last_error(), "桌面最多同时显示 3 张便条");
    EXPECT_TRUE(store_.set_note_hidden("a", true));
    EXPECT_TRUE(store_.set_note_hidden("d", false));
    EXPECT_FALSE(store_.set_note_hidden("missing", true));
    std::vector<std::string> visible;
    for (const NoteItem& n : store_.list_visible_notes()) {
        visible.push_back(n.id);
    }
    EXPECT_EQ(visible, (std::vector<std::string>{"b", "c", "d"}));
}

// A note drag saved the store on every mouse move.
TEST_F(NoteStoreTest, GeometryKeptForLaterIsWrittenOnlyBySaveNotes) {
    write("notes.json", notes_json({{.id = "a"}}));
    ASSERT_EQ(store_.list_notes().size(), 1u);
    const std::string before = read("notes.json");
    for (const double x : {0.1, 0.2, 0.3}) {
        store_.set_note_geometry("a", x, 0.4, 236, 150, false, 150, NoteSave::Later);
    }
    EXPECT_DOUBLE_EQ(store_.list_notes().at(0).x_ratio, 0.3) << "the position shown moves at once";
    EXPECT_EQ(read("notes.json"), before);
    store_.save_notes();
    const std::vector<NoteItem> saved = NoteStore().list_notes();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_DOUBLE_EQ(saved[0].x_ratio, 0.3);
    EXPECT_DOUBLE_EQ(saved[0].y_ratio, 0.4);
}

TEST_F(NoteStoreTest, DeletePinAndGeometryWhileUnlocked) {
    write("notes.json", notes_json({{.id = "a"}, {.id = "b"}, {.id = "a"}}));
    EXPECT_TRUE(store_.delete_note("a"));
    EXPECT_FALSE(store_.delete_note("a"));
    ASSERT_EQ(store_.list_notes().size(), 1u);
    EXPECT_TRUE(store_.set_note_pinned("b", true));
    EXPECT_FALSE(store_.set_note_pinned("x", true));
    store_.set_note_geometry("b", 1.5, -0.5, 900, 700, true, 55);
    NoteItem b = store_.list_notes().at(0);
    EXPECT_TRUE(b.pinned);
    EXPECT_EQ((std::vector<double>{b.x_ratio, b.y_ratio, b.width, b.height, b.display_height}),
              (std::vector<double>{1.0, 0.0, 520, 620, 55}));
    EXPECT_TRUE(b.folded);
    store_.set_note_geometry("b", 0.4, 0.5, 10, -3, false, 0);
    b = store_.list_notes().at(0);
    EXPECT_EQ((std::vector<double>{b.x_ratio, b.y_ratio, b.width, b.height}), (std::vector<double>{0.4, 0.5, 168, 0}));
    EXPECT_EQ(NoteStore().list_notes(), store_.list_notes());

    // Locking a plain store changes nothing.
    store_.lock_notes();
    EXPECT_TRUE(store_.notes_unlocked());
    EXPECT_EQ(store_.list_notes().at(0).text, "body of b");
}

TEST_F(NoteStoreTest, EnforceVisibleLimitHidesTheOldest) {
    const std::string five = notes_json({
        {.id = "c", .created_at = "2024-03-01T08:00:00"},
        {.id = "a", .created_at = "2024-01-01T08:00:00.5"},
        {.id = "e", .created_at = "2024-05-01T08:00:00"},
        {.id = "b", .created_at = "2024-01-01T08:00:00.25"},
        {.id = "d", .created_at = "2024-04-01T08:00:00"},
        {.id = "old", .hidden = true, .created_at = "2020-01-01T00:00:00"},
    });
    write("notes.json", five);
    store_.set_notes_max_count(3);
    const std::uint64_t before = store_.revision();
    store_.enforce_visible_limit();
    EXPECT_GT(store_.revision(), before);
    std::vector<std::string> hidden;
    for (const NoteItem& n : NoteStore().list_notes()) {
        if (n.hidden) {
            hidden.push_back(n.id);
        }
    }
    EXPECT_EQ(hidden, (std::vector<std::string>{"a", "b", "old"}));

    // At or below the limit nothing is written.
    const std::string three = notes_json({{.id = "x"}, {.id = "y"}, {.id = "z"}});
    write("notes.json", three);
    store_.reload_notes();
    store_.enforce_visible_limit();
    EXPECT_EQ(read("notes.json"), three);
}

TEST_F(NoteStoreTest, EqualCreationTimesKeepStoreOrder) {
    write("notes.json", notes_json({{.id = "p"}, {.id = "q"}, {.id = "r"}}));
    store_.set_notes_max_count(1);
    store_.enforce_visible_limit();
    std::vector<std::string> visible;
    for (const NoteItem& n : store_.list_visible_notes()) {
        visible.push_back(n.id);
    }
    EXPECT_EQ(visible, (std::vector<std::string>{"r"}));
}

TEST_F(NoteStoreTest, EncryptedModeNeedsBothKeyAndDataFile) {
    const std::string plain = notes_json({{.id = "plain"}});
    const std::string meta = meta_json({meta_entry("m1"), meta_entry("m2", true)});
    struct Case {
        const char* name;
        bool key;
        bool dat;
        bool encrypted;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"key only", true, false, false, {"plain"}},
        {"dat only", false, true, false, {"plain"}},
        {"both", true, true, true, {"m1", "m2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(data_, ec);
        write("notes.json", plain);
        write("notes.meta.json", meta);
        if (c.key) {
            write("notes.key", "k");
        }
        if (c.dat) {
            write("notes.dat", "d");
        }
        store_.reload_notes();
        EXPECT_EQ(store_.notes_encrypted(), c.encrypted);
        EXPECT_EQ(store_.notes_unlocked(), !c.encrypted);
        std::vector<std::string> ids;
        for (const NoteItem& n : store_.list_notes()) {
            ids.push_back(n.id);
            EXPECT_EQ(n.loaded, !c.encrypted);
        }
        EXPECT_EQ(ids, c.ids);
    }
    const NoteItem m1 = store_.list_notes().at(0);
    EXPECT_EQ(m1.color, "#ABCDEF");
    EXPECT_EQ(m1.title, "");
    EXPECT_EQ(m1.text, "");
    EXPECT_EQ(m1.width, 200.0);
}

TEST_F(NoteStoreTest, DamagedMetaFileIsSetAsideAndStoreStaysLocked) {
    std::string lacking = meta_entry("m1");
    lacking.erase(lacking.find(R"("pinned":false)") - 1, 15);  // the comma and the last key
    const std::string texts[] = {
        meta_json({meta_entry("m0"), lacking}),
        R"({"version":1,"notes":[]})",
        R"({"version":1,"updated":"2024-01-02T00:00:00","notes":[]})",
        "\xFF",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::error_code ec;
        fs::remove_all(data_, ec);
        write("notes.key", "k");
        write("notes.dat", "d");
        write("notes.meta.json", text);
        store_.reload_notes();
        EXPECT_TRUE(store_.notes_encrypted());
        EXPECT_FALSE(store_.notes_unlocked());
        EXPECT_TRUE(store_.list_notes().empty());
        EXPECT_EQ(corrupt_copies("notes.meta.json").size(), 1u);
    }
}

TEST_F(NoteStoreTest, LockedStoreChangesLayoutOnly) {
    write("notes.key", "k");
    write("notes.dat", "sealed");
    write("notes.meta.json", meta_json({meta_entry("a"), meta_entry("b", true)}));

    EXPECT_FALSE(store_.create_note("", "", "", 236, 150));
    EXPECT_EQ(store_.notes_last_error(), "便条已锁定，请先解锁再新建");
    EXPECT_FALSE(store_.delete_note("a"));
    EXPECT_EQ(store_.notes_last_error(), "便条已锁定，请先解锁再删除");
    NoteItem edited = store_.list_notes().at(0);
    edited.title = "leak";
    store_.update_note(edited);
    store_.set_note_geometry("a", 0.7, 0.8, 400, 300, true, 90);
    EXPECT_TRUE(store_.set_note_hidden("a", true));
    EXPECT_TRUE(store_.set_note_pinned("b", true));
    EXPECT_TRUE(store_.set_note_hidden("b", false));

    EXPECT_EQ(read("notes.dat"), "sealed");
    EXPECT_FALSE(exists("notes.json"));
    const std::string meta = read("notes.meta.json");
    EXPECT_EQ(meta.find("leak"), std::string::npos);
    EXPECT_TRUE(meta.starts_with("{\n  \"version\": 1,\n  \"updated\": \"")) << meta;
    const std::expected<MetaFile, std::string> parsed = json::parse_json<MetaFile>(meta);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->notes.size(), 2u);
    const NoteMeta& a = parsed->notes[0];
    EXPECT_EQ((std::vector<double>{a.x_ratio, a.y_ratio, a.width, a.height}),
              (std::vector<double>{0.7, 0.8, 200, 120}));
    EXPECT_FALSE(a.folded);
    EXPECT_TRUE(a.hidden);
    EXPECT_TRUE(parsed->notes[1].pinned);
    EXPECT_FALSE(parsed->notes[1].hidden);
    EXPECT_EQ(a.color, "#ABCDEF");

    // The layout survives a reload.
    NoteStore other;
    EXPECT_EQ(other.list_notes(), store_.list_notes());
}

TEST_F(NoteStoreTest, NewDataFolderIsReadAtTheNextCall) {
    write("notes.json", notes_json({{.id = "first"}}));
    ASSERT_EQ(store_.list_notes().at(0).id, "first");
    const fs::path other = dir_ / "other";
    kx::testing::write_text(other / "notes.json", notes_json({{.id = "second"}, {.id = "third"}}));
    const std::uint64_t before = store_.revision();
    {
        kx::testing::ScopedEnv moved("KX_DATA_DIR", core::path_to_utf8(other));
        const std::vector<NoteItem> notes = store_.list_notes();
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(notes[0].id, "second");
        EXPECT_GT(store_.revision(), before);
    }
    EXPECT_EQ(store_.list_notes().at(0).id, "first");
}

TEST_F(NoteStoreTest, FailedSaveKeepsTheChangeAndReportsUntilASaveWorks) {
    // A folder where the file belongs, made after the load, makes the replace fail.
    ASSERT_TRUE(store_.list_notes().empty());
    fs::create_directories(file("notes.json"));
    const std::optional<NoteItem> note = store_.create_note("kept", "", "", 236, 150);
    ASSERT_TRUE(note);
    EXPECT_EQ(store_.list_notes().size(), 1u);
    const std::string error = store_.notes_last_error();
    EXPECT_NE(error, "");
    EXPECT_NE(log_text().find("!! 便条保存失败: "), std::string::npos) << log_text();
    EXPECT_EQ(log_text().find("kept"), std::string::npos);

    // A refusal notice comes first while both stand.
    store_.set_notes_max_count(1);
    EXPECT_FALSE(store_.create_note("", "", "", 236, 150));
    EXPECT_EQ(store_.notes_last_error(), "桌面最多同时显示 1 张便条");
    EXPECT_TRUE(store_.set_note_hidden(note->id, true));
    EXPECT_EQ(store_.notes_last_error(), error);

    fs::remove(file("notes.json"));
    EXPECT_TRUE(store_.set_note_pinned(note->id, true));
    EXPECT_EQ(store_.notes_last_error(), "");
    EXPECT_EQ(NoteStore().list_notes().at(0).title, "kept");
}

// A note file that could be neither read nor copied aside (a folder stands in for a file held
// without read sharing) was once taken as empty, and the next change replaced it.
TEST_F(NoteStoreTest, UnreadableFileIsNeverReplacedAndIsReadOnceItCan) {
    for (const char* name : {"notes.json", "notes.meta.json"}) {
        SCOPED_TRACE(name);
        const bool encrypted = std::string_view(name) == "notes.meta.json";
        if (encrypted) {
            write("notes.key", "k");
            write("notes.dat", "d");
        }
        fs::create_directories(file(name));
        store_.reload_notes();
        EXPECT_TRUE(store_.list_notes().empty());
        EXPECT_FALSE(store_.create_note("new", "", "", 236, 150));
        EXPECT_NE(store_.notes_last_error(), "");
        EXPECT_TRUE(store_.list_notes().empty());
        const std::string log = log_text();
        std::size_t lines = 0;
        for (std::size_t at = log.find("便条文件无法读取也无法备份"); at != std::string::npos;
             at = log.find("便条文件无法读取也无法备份", at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, encrypted ? 2u : 1u) << "each access reads it again, the log says so once per file";
        EXPECT_TRUE(fs::is_directory(file(name)));
        EXPECT_TRUE(corrupt_copies(name).empty());

        fs::remove(file(name));
        write(name, encrypted ? meta_json({meta_entry("a"), meta_entry("b")})
                              : notes_json({NoteFixture{.id = "a"}, NoteFixture{.id = "b"}}));
        EXPECT_EQ(store_.list_notes().size(), 2u) << "read again at the next access";
        if (!encrypted) {
            ASSERT_TRUE(store_.create_note("new", "", "", 236, 150));
            EXPECT_EQ(NoteStore().list_notes().size(), 3u);
        }
    }
}

// A crashed save's temporary file (a full plain copy of the notes) was never removed; a plain
// "notes.json" left beside the encrypted files stayed for good.
TEST_F(NoteStoreTest, LoadRemovesStaleTemporaryFilesAndAPlainLeftover) {
    const std::string ended = "4000000000";  // no process has this id
    const std::string own = std::to_string(core::current_process_id());
    for (const char* name : {"notes.json", "notes.meta.json", "notes.dat", "notes.key", "notes.hello"}) {
        write(std::string(name) + ".tmp" + ended + "-1", "stale");
    }
    write("notes.json.tmp" + own + "-9", "this process's own");
    write("notes.json", notes_json({NoteFixture{.id = "a"}}));
    ASSERT_EQ(store_.list_notes().size(), 1u);
    std::vector<std::string> left;
    for (const fs::directory_entry& e : fs::directory_iterator(data_)) {
        left.push_back(core::path_to_utf8(e.path().filename()));
    }
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{"notes.json", "notes.json.tmp" + own + "-9"}));

    ASSERT_TRUE(store_.set_notes_password("pw").has_value());
    EXPECT_FALSE(exists("notes.json"));
    write("notes.json", "left by a crash between the sealed write and the delete");
    store_.reload_notes();
    EXPECT_TRUE(store_.notes_encrypted());
    EXPECT_FALSE(exists("notes.json"));
    ASSERT_TRUE(store_.unlock_notes_with_password("pw").has_value());
    write("notes.json", "again");
    EXPECT_TRUE(store_.set_note_pinned("a", true));
    EXPECT_FALSE(exists("notes.json")) << "each save deletes it too";
}

// Unlocking an unlocked store once re-read "notes.dat" and dropped edits whose sealed save failed.
TEST_F(NoteStoreTest, UnlockingAnUnlockedStoreChangesNothing) {
    write("notes.json", notes_json({NoteFixture{.id = "a"}}));
    ASSERT_TRUE(store_.set_notes_password("pw").has_value());
    fs::remove(file("notes.dat"));
    fs::create_directories(file("notes.dat"));  // the sealed save now fails
    EXPECT_TRUE(store_.update_note_content("a", "edited", "kept in memory", "#C8E6C9"));
    EXPECT_NE(store_.notes_last_error(), "");
    EXPECT_TRUE(store_.unlock_notes_with_password("pw").has_value());
    EXPECT_TRUE(store_.unlock_notes_with_password("wrong").has_value()) << "nothing is checked while unlocked";
    EXPECT_EQ(store_.list_notes().at(0).title, "edited");
    fs::remove(file("notes.dat"));
    EXPECT_TRUE(store_.set_note_pinned("a", true));
    EXPECT_EQ(store_.notes_last_error(), "");
    NoteStore fresh;
    ASSERT_TRUE(fresh.unlock_notes_with_password("pw").has_value());
    EXPECT_EQ(fresh.list_notes().at(0).text, "kept in memory");
}

// The editor's save once wrote back the copy taken when the editor opened.
TEST_F(NoteStoreTest, ContentUpdateTouchesOnlyTitleTextAndColour) {
    write("notes.json", notes_json({NoteFixture{.id = "a"}}));
    store_.set_note_geometry("a", 0.125, 0.875, 300, 200, true, 40);
    ASSERT_TRUE(store_.set_note_pinned("a", true));
    ASSERT_TRUE(store_.set_note_hidden("a", true));
    EXPECT_TRUE(store_.update_note_content("a", "T", repeat("字", kMaxNoteTextChars + 5), "c8e6c9"));
    EXPECT_FALSE(store_.update_note_content("missing", "T", "", ""));
    const NoteItem n = NoteStore().list_notes().at(0);
    EXPECT_EQ(n.title, "T");
    EXPECT_EQ(n.text, repeat("字", kMaxNoteTextChars));
    EXPECT_EQ(n.color, "#C8E6C9");
    EXPECT_EQ(n.x_ratio, 0.125);
    EXPECT_EQ(n.y_ratio, 0.875);
    EXPECT_EQ(n.width, 300.0);
    EXPECT_EQ(n.height, 200.0);
    EXPECT_TRUE(n.folded);
    EXPECT_TRUE(n.pinned);
    EXPECT_TRUE(n.hidden);
    ASSERT_TRUE(store_.set_notes_password("pw").has_value());
    store_.lock_notes();
    EXPECT_FALSE(store_.update_note_content("a", "locked", "", "")) << "a locked store refuses";
}

// Fault: the note and todo stores registered no reload hook, so a restored backup's files were
// written over by the entries in memory.
TEST_F(NoteStoreTest, RestoredFilesAreReadAgainByTheProcessStores) {
    write("notes.json", notes_json({NoteFixture{.id = "before"}}));
    write("todos.json", R"([{"id":"aaaaaaaa","text":"before","done":false}])");
    note_store().reload_notes();
    todos::todo_store().reload_todos();
    ASSERT_EQ(note_store().list_notes().at(0).id, "before");
    ASSERT_EQ(todos::todo_store().list_todos(5).at(0).text, "before");
    write("notes.json", notes_json({NoteFixture{.id = "restored"}, NoteFixture{.id = "second"}}));
    write("todos.json", R"([{"id":"bbbbbbbb","text":"restored","done":false}])");
    EXPECT_GE(config::reload_data_stores(), 2u);
    EXPECT_EQ(note_store().list_notes().size(), 2u);
    EXPECT_EQ(todos::todo_store().list_todos(5).at(0).text, "restored");
}

TEST_F(NoteStoreTest, HelloFileDeletionIgnoresErrors) {
    write("notes.hello", "h");
    delete_notes_hello_file();
    EXPECT_FALSE(exists("notes.hello"));
    delete_notes_hello_file();
    EXPECT_FALSE(exists("notes.hello"));
}

TEST(NoteFilesTest, PathsAndReplacingWrite) {
    kx::testing::TempDir dir("note-files");
    const NoteFilePaths paths = note_file_paths(dir.path());
    EXPECT_EQ(paths.json, dir / "notes.json");
    EXPECT_EQ(paths.dat, dir / "notes.dat");
    EXPECT_EQ(paths.key, dir / "notes.key");
    EXPECT_EQ(paths.hello, dir / "notes.hello");
    EXPECT_EQ(paths.meta, dir / "notes.meta.json");

    const fs::path deep = dir / "a/b/notes.json";
    ASSERT_TRUE(write_file_replacing(deep, "one"));
    ASSERT_TRUE(write_file_replacing(deep, "two"));
    EXPECT_EQ(core::read_file(deep).value_or(""), "two");
    EXPECT_EQ(std::distance(fs::directory_iterator(deep.parent_path()), fs::directory_iterator()), 1);
    kx::testing::write_text(dir / "blocker", "x");
    EXPECT_FALSE(write_file_replacing(dir / "blocker/notes.json", "y"));
    set_aside_corrupt(dir / "missing.json");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // "a", "blocker"
}

}  // namespace
}  // namespace kx::notes

namespace kx::notes {
namespace {

std::string decoded(std::string_view base64) {
    return config::base64_decode(base64).value_or("<not base64>");
}

TEST_F(NoteStoreTest, SyncPackageOfAPlainStoreWithoutItsFileHoldsTheNotesInMemory) {
    const kx::testing::ScopedEnv computer("COMPUTERNAME", "DESK-7");
    const std::optional<NoteItem> note = store_.create_note("t", "body", "#112233", 240, 150);
    ASSERT_TRUE(note);
    fs::remove(file("notes.json"));
    const std::expected<NotesSyncPackage, std::string> package = store_.build_notes_sync_package();
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(package->kind, "Quorrel.Notes");
    EXPECT_EQ(package->computer, "DESK-7");
    EXPECT_FALSE(package->encrypted);
    EXPECT_EQ(package->key, "");
    EXPECT_EQ(package->version, 1);
    const std::string created = core::format_local_date_time(note->created_at);
    EXPECT_EQ(decoded(package->data), "[{\"id\":\"" + note->id +
                                          "\",\"title\":\"t\",\"text\":\"body\",\"color\":\"#112233\","
                                          "\"x_ratio\":0.62,\"y_ratio\":0.3,\"width\":240.0,\"height\":150.0,"
                                          "\"folded\":false,\"display_height\":0.0,\"hidden\":false,\"pinned\":false,"
                                          "\"created_at\":\"" +
                                          created + "\",\"updated_at\":\"" + created + "\"}]");
    // The time of the save that wrote the note.
    const core::LocalDateTime saved = package->saved_at;
    EXPECT_GE(saved, note->created_at);
    EXPECT_LE(saved, core::local_now());
}

TEST_F(NoteStoreTest, SyncPackageCarriesTheNoteFilesAsTheyAreOnDisk) {
    const kx::testing::ScopedEnv computer("COMPUTERNAME", std::nullopt);
    ASSERT_TRUE(store_.create_note("secret title", "secret body", "", 240, 150));
    const std::expected<NotesSyncPackage, std::string> plain = store_.build_notes_sync_package();
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->computer, "PC");
    EXPECT_EQ(decoded(plain->data), read("notes.json"));

    ASSERT_TRUE(store_.set_notes_password("pw").has_value());
    const std::expected<NotesSyncPackage, std::string> sealed = store_.build_notes_sync_package();
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_TRUE(sealed->encrypted);
    EXPECT_EQ(decoded(sealed->data), read("notes.dat"));
    EXPECT_EQ(decoded(sealed->key), read("notes.key"));
    EXPECT_EQ(sealed->data.find(config::base64_encode("secret")), std::string::npos);

    // A key file that cannot be read (a folder stands in for one held without read sharing).
    fs::remove(file("notes.key"));
    fs::create_directories(file("notes.key"));
    const std::expected<std::string, std::string> unreadable = core::read_file(file("notes.key"));
    ASSERT_FALSE(unreadable);
    const std::expected<NotesSyncPackage, std::string> failed = store_.build_notes_sync_package();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), unreadable.error());
}

}  // namespace
}  // namespace kx::notes
