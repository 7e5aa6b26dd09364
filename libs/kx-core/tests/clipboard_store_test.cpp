#include "kx/core/clipboard_store.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/crypto.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/testing/full_match.h"
#include "kx/testing/numbered.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"

namespace kx::clipboard {
namespace {

namespace fs = std::filesystem;
using kx::testing::numbered;

// Bytes standing in for an encoded picture: the store only hashes and stores them.
std::vector<std::uint8_t> picture(std::uint8_t seed) {
    return {0x89, 'P', 'N', 'G', seed, static_cast<std::uint8_t>(seed * 7 + 1)};
}

ClipboardEntry text_entry(std::string text) {
    return ClipboardEntry{.kind = "text", .text = std::move(text)};
}

class ClipboardStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        core::set_diag_log_path(dir_ / "diag.log");
        load_clipboard_history(history_, 10);
    }
    void TearDown() override { core::set_diag_log_path(std::nullopt); }

    [[nodiscard]] fs::path json_file() const { return data_ / "clipboard.json"; }
    [[nodiscard]] fs::path images() const { return data_ / "clipboard_images"; }
    [[nodiscard]] std::string read_json() const { return core::read_file(json_file()).value_or("<missing>"); }
    void write_json(std::string_view text) const { kx::testing::write_text(json_file(), text); }
    void put_image_file(std::string_view name) const { kx::testing::write_text(images() / std::string(name), "png"); }

    [[nodiscard]] std::vector<std::string> image_files() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(images(), ec)) {
            names.push_back(core::path_to_utf8(e.path().filename()));
        }
        return names;
    }
    // Texts (or "image:<file>") from the oldest entry to the newest.
    [[nodiscard]] std::vector<std::string> contents() {
        std::vector<std::string> out;
        const std::unique_lock lock = lock_clipboard_history(history_);
        for (const ClipboardEntry& e : history_.entries) {
            out.push_back(e.is_image() ? "image:" + e.image_file : e.text);
        }
        return out;
    }
    // What a fresh load of the data folder finds, the same way.
    [[nodiscard]] std::vector<std::string> reloaded(std::int32_t limit = 100) {
        ClipboardHistory fresh;
        load_clipboard_history(fresh, limit);
        std::vector<std::string> out;
        for (const ClipboardEntry& e : fresh.entries) {
            out.push_back(e.is_image() ? "image:" + e.image_file : e.text);
        }
        return out;
    }

    kx::testing::TempDir dir_{"clipboard"};
    fs::path data_ = dir_ / "data";
    kx::testing::ScopedEnv data_env_{"KX_DATA_DIR", core::path_to_utf8(data_)};
    ClipboardHistory history_;
};

TEST_F(ClipboardStoreTest, ElevenTextsAtLimitTenKeepTheNewestTen) {
    std::vector<std::string> expected;
    for (int i = 1; i <= 11; ++i) {
        EXPECT_TRUE(add_clipboard_text(history_, numbered("text ", i)));
        if (i > 1) {
            expected.push_back(numbered("text ", i));
        }
    }
    EXPECT_EQ(contents(), expected);
    EXPECT_EQ(reloaded(), expected);
}

TEST_F(ClipboardStoreTest, OlderTextMovesToSlotOneAndSlotOneAgainWritesNothing) {
    for (const char* t : {"a", "b", "c"}) {
        ASSERT_TRUE(add_clipboard_text(history_, t));
    }
    EXPECT_TRUE(add_clipboard_text(history_, "a"));
    EXPECT_EQ(contents(), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(reloaded(), (std::vector<std::string>{"b", "c", "a"}));

    core::remove_quietly(json_file());
    EXPECT_FALSE(add_clipboard_text(history_, "a"));
    EXPECT_FALSE(add_clipboard_text(history_, ""));
    EXPECT_FALSE(core::path_exists(json_file()));
    // Copied text is kept as it was: no trimming, so a blank-padded copy is another entry.
    EXPECT_TRUE(add_clipboard_text(history_, " a\n"));
    EXPECT_EQ(contents(), (std::vector<std::string>{"b", "c", "a", " a\n"}));
}

TEST_F(ClipboardStoreTest, ActivatingSlotThreeOfFiveMakesItSlotOne) {
    for (const char* t : {"1", "2", "3", "4", "5"}) {
        ASSERT_TRUE(add_clipboard_text(history_, t));
    }
    const std::optional<ClipboardEntry> entry = activate_clipboard_entry(history_, 3);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->text, "3");
    EXPECT_EQ(contents(), (std::vector<std::string>{"1", "2", "4", "5", "3"}));
    EXPECT_EQ(reloaded(), (std::vector<std::string>{"1", "2", "4", "5", "3"}));
    EXPECT_EQ(clipboard_entry_from_newest(history_, 2)->text, "5");
    EXPECT_EQ(clipboard_history_len(history_), 5u);
}

TEST_F(ClipboardStoreTest, SlotZeroAndSlotsBeyondTheCountChangeNothing) {
    for (const char* t : {"x", "y", "z"}) {
        ASSERT_TRUE(add_clipboard_text(history_, t));
    }
    core::remove_quietly(json_file());
    for (const std::uint64_t n : {std::uint64_t{0}, std::uint64_t{4}, std::uint64_t{1} << 40}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(clipboard_entry_from_newest(history_, n).has_value());
        EXPECT_FALSE(activate_clipboard_entry(history_, n).has_value());
        remove_clipboard_entry(history_, n);
    }
    EXPECT_EQ(contents(), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_FALSE(core::path_exists(json_file()));
}

TEST_F(ClipboardStoreTest, LimitsAreClampedToOneThroughHundred) {
    struct Case {
        std::int32_t given;
        std::size_t kept;
    };
    for (const Case c : {Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{37, 37}, Case{100, 100}, Case{500, 100}}) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(clamp_clipboard_limit(c.given), c.kept);
        ClipboardHistory h;
        load_clipboard_history(h, c.given);
        EXPECT_EQ(h.limit, c.kept);
    }
}

TEST_F(ClipboardStoreTest, LoweringTheLimitDropsTheOldestAndTheirImages) {
    ASSERT_TRUE(add_clipboard_image(history_, picture(1), 2, 2));
    ASSERT_TRUE(add_clipboard_text(history_, "kept 1"));
    ASSERT_TRUE(add_clipboard_text(history_, "kept 2"));
    ASSERT_EQ(image_files().size(), 1u);
    set_clipboard_limit(history_, 2);
    EXPECT_EQ(contents(), (std::vector<std::string>{"kept 1", "kept 2"}));
    EXPECT_EQ(reloaded(), contents());
    EXPECT_TRUE(image_files().empty());
    // Raising it again keeps what is there and writes nothing.
    core::remove_quietly(json_file());
    set_clipboard_limit(history_, 50);
    EXPECT_EQ(history_.limit, 50u);
    EXPECT_FALSE(core::path_exists(json_file()));
}

TEST_F(ClipboardStoreTest, SavedFileIsPrettyJsonInFieldOrder) {
    clear_clipboard_history(history_);
    EXPECT_EQ(read_json(), "[]");
    ASSERT_TRUE(add_clipboard_text(history_, "first \"line\"\n二"));
    EXPECT_EQ(read_json(),
              "[\n"
              "  {\n"
              "    \"kind\": \"text\",\n"
              "    \"text\": \"first \\\"line\\\"\\n二\",\n"
              "    \"image_file\": \"\",\n"
              "    \"image_hash\": \"\",\n"
              "    \"width\": 0,\n"
              "    \"height\": 0\n"
              "  }\n"
              "]");
    // The file is replaced in one step: no temporary file stays beside it.
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(data_)) {
        names.push_back(core::path_to_utf8(e.path().filename()));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"clipboard.json"}));
}

TEST_F(ClipboardStoreTest, LoadReadsEveryStoredFormLeniently) {
    put_image_file("clip_1.png");
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> loaded;
    };
    const std::vector<Case> cases = {
        {"two strings, the second slot 1", R"(["older", "newer"])", {"older", "newer"}},
        {"empty string skipped", R"(["", "a"])", {"a"}},
        {"byte-order marks, comments and trailing commas",
         "\xEF\xBB\xBF\xEF\xBB\xBF[ // note\n \"a\", /* b */ {\"text\": \"c\",},\n]",
         {"a", "c"}},
        {"entry as an array in field order",
         R"([["text", "arr"], ["image", "", "clip_1.png", "H", 1, 1]])",
         {"arr", "image:clip_1.png"}},
        {"kind in any case, unknown keys ignored",
         R"([{"kind": "IMAGE", "image_file": "clip_1.png", "extra": [1, {"x": 2}]}, {"kind": "note", "text": "t"}])",
         {"image:clip_1.png", "t"}},
        {"unreadable elements skipped",
         R"([1, true, null, {"text": 5}, {"text": "w", "width": 1.5}, {"text": "big", "width": 2147483648},
            ["text", "seven", "", "", 0, 0, 7], {"text": "ok", "height": -2147483648}])",
         {"ok"}},
        {"texts must not be empty", R"([{"kind": "text"}, {"text": ""}, {"text": " "}])", {" "}},
        {"images need a bare name of an existing file",
         R"([{"kind": "image", "image_file": "missing.png"}, {"kind": "image", "image_file": "..\\x.png"},
            {"kind": "image", "image_file": "../clip_1.png"}, {"kind": "image", "image_file": "sub/clip_1.png"},
            {"kind": "image", "image_file": "C:clip_1.png"}, {"kind": "image"}, {"kind": "image", "image_file": "clip_1.png"}])",
         {"image:clip_1.png"}},
        {"broken JSON", R"(["a", "b")", {}},
        {"not an array", R"({"text": "a"})", {}},
        {"empty file", "", {}},
        {"invalid UTF-8", "[\"\xFF\"]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_json(c.file);
        EXPECT_EQ(reloaded(), c.loaded);
        EXPECT_EQ(read_json(), c.file);  // loading never writes
    }
}

TEST_F(ClipboardStoreTest, LoadTrimsToTheLimitKeepingTheNewest) {
    write_json(R"(["1", "2", "3", "4"])");
    EXPECT_EQ(reloaded(2), (std::vector<std::string>{"3", "4"}));
}

TEST_F(ClipboardStoreTest, BrokenFileIsReplacedByTheFirstNewEntry) {
    write_json("[{\"text\": ");
    load_clipboard_history(history_, 10);
    EXPECT_EQ(clipboard_history_len(history_), 0u);
    EXPECT_EQ(read_json(), "[{\"text\": ");
    EXPECT_FALSE(core::path_exists(data_ / "clipboard.json.corrupt"));
    ASSERT_TRUE(add_clipboard_text(history_, "fresh"));
    EXPECT_EQ(reloaded(), (std::vector<std::string>{"fresh"}));
}

// Fault: a damaged clipboard.json emptied the history and the next copy deleted every saved
// picture. The file is set aside and the pictures stay until a load reads the file.
TEST_F(ClipboardStoreTest, DamagedFileIsSetAsideAndItsPicturesStay) {
    put_image_file("clip_a.png");
    write_json(R"([{"kind":"image","image_file":"clip_a.png","width":1,"height":1}, broken)");
    load_clipboard_history(history_, 10);
    EXPECT_EQ(clipboard_history_len(history_), 0u);
    std::vector<std::string> copies;
    for (const fs::directory_entry& e : fs::directory_iterator(data_)) {
        const std::string name = core::path_to_utf8(e.path().filename());
        if (name.starts_with("clipboard.json.corrupt-")) {
            copies.push_back(core::read_file(e.path()).value_or(""));
        }
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(copies[0].find("clip_a.png"), std::string::npos);
    ASSERT_TRUE(add_clipboard_text(history_, "next"));
    EXPECT_EQ(image_files(), (std::vector<std::string>{"clip_a.png"}));
    EXPECT_EQ(reloaded(), (std::vector<std::string>{"next"}));

    load_clipboard_history(history_, 10);  // the file reads now: the sweep is back
    ASSERT_TRUE(add_clipboard_text(history_, "after"));
    EXPECT_TRUE(image_files().empty());
}

// A clipboard.json that could be neither read nor copied aside (a folder stands in for a file
// held without read sharing) is never replaced, and is read at the next operation once it can be.
TEST_F(ClipboardStoreTest, UnreadableFileStaysUnreadUntilItCanBeRead) {
    put_image_file("clip_a.png");
    fs::create_directories(json_file());
    load_clipboard_history(history_, 10);
    EXPECT_TRUE(history_.file_unread);
    EXPECT_TRUE(add_clipboard_text(history_, "not saved"));
    EXPECT_TRUE(fs::is_directory(json_file()));
    EXPECT_EQ(image_files(), (std::vector<std::string>{"clip_a.png"}));

    fs::remove(json_file());
    write_json(R"(["old", {"kind":"image","image_file":"clip_a.png","width":1,"height":1}])");
    ASSERT_TRUE(add_clipboard_text(history_, "new"));
    EXPECT_EQ(reloaded(), (std::vector<std::string>{"old", "image:clip_a.png", "new"}));
    EXPECT_EQ(image_files(), (std::vector<std::string>{"clip_a.png"}));
}

// A crashed save's temporary file is removed at load.
TEST_F(ClipboardStoreTest, LoadRemovesStaleTemporaryFiles) {
    write_json("[]");
    kx::testing::write_text(data_ / "clipboard.json.tmp4000000000-1", "stale");  // no process has this id
    load_clipboard_history(history_, 10);
    EXPECT_FALSE(core::path_exists(data_ / "clipboard.json.tmp4000000000-1"));
}

TEST_F(ClipboardStoreTest, OneImageTwiceWithATextBetweenWritesOnePng) {
    ASSERT_TRUE(add_clipboard_image(history_, picture(1), 4, 3));
    const std::vector<std::string> first = image_files();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(kx::testing::full_match(first[0], R"(clip_\d{8}_\d{6}_[0-9a-f]{6}\.png)")) << first[0];
    EXPECT_FALSE(add_clipboard_image(history_, picture(1), 4, 3));  // already slot 1

    ASSERT_TRUE(add_clipboard_text(history_, "between"));
    EXPECT_TRUE(add_clipboard_image(history_, picture(1), 4, 3));
    EXPECT_EQ(image_files(), first);
    EXPECT_EQ(contents(), (std::vector<std::string>{"between", "image:" + first[0]}));

    const std::optional<ClipboardEntry> image = clipboard_entry_from_newest(history_, 1);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->kind, "image");
    EXPECT_EQ(image->width, 4);
    EXPECT_EQ(image->height, 3);
    const std::string stored = core::read_file(images() / first[0]).value_or("");
    const std::expected<crypto::Sha256Digest, std::string> digest = crypto::sha256(crypto::as_bytes(stored));
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(image->image_hash, core::ascii_upper(crypto::to_hex(*digest)));
    EXPECT_TRUE(kx::testing::full_match(image->image_hash, "[0-9A-F]{64}"));
    EXPECT_EQ(reloaded(), contents());
}

TEST_F(ClipboardStoreTest, ImagesNeedBytesAndAHeight) {
    EXPECT_FALSE(add_clipboard_image(history_, {}, 4, 3));
    EXPECT_FALSE(add_clipboard_image(history_, picture(2), 4, 0));
    EXPECT_EQ(clipboard_history_len(history_), 0u);
    EXPECT_FALSE(core::path_exists(images()));
}

TEST_F(ClipboardStoreTest, TextAndImageNeverCountAsDuplicates) {
    ASSERT_TRUE(add_clipboard_image(history_, picture(3), 1, 1));
    const std::string hash = clipboard_entry_from_newest(history_, 1)->image_hash;
    EXPECT_TRUE(add_clipboard_text(history_, hash));
    EXPECT_TRUE(add_clipboard_image(history_, picture(3), 1, 1));
    EXPECT_EQ(clipboard_history_len(history_), 2u);
    EXPECT_EQ(clipboard_entry_from_newest(history_, 2)->text, hash);
}

// An entry whose file vanished is never promoted: the same picture gets a new file.
TEST_F(ClipboardStoreTest, ImageWhoseFileVanishedIsWrittenAgain) {
    ASSERT_TRUE(add_clipboard_image(history_, picture(4), 1, 1));
    const std::string old_file = clipboard_entry_from_newest(history_, 1)->image_file;
    ASSERT_TRUE(add_clipboard_text(history_, "t"));
    core::remove_quietly(images() / old_file);
    ASSERT_TRUE(add_clipboard_image(history_, picture(4), 1, 1));
    const std::vector<std::string> files = image_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(contents(), (std::vector<std::string>{"t", "image:" + files[0]}));
}

TEST_F(ClipboardStoreTest, StrayImageFileGoesAtTheNextAddition) {
    ASSERT_TRUE(add_clipboard_image(history_, picture(5), 1, 1));
    const std::string kept = clipboard_entry_from_newest(history_, 1)->image_file;
    put_image_file("stray.png");
    put_image_file("Other.PNG");
    ASSERT_EQ(image_files().size(), 3u);
    ASSERT_TRUE(add_clipboard_text(history_, "next"));
    EXPECT_EQ(image_files(), (std::vector<std::string>{kept}));
}

TEST_F(ClipboardStoreTest, RemovingAnImageEntryDeletesItsFile) {
    ASSERT_TRUE(add_clipboard_image(history_, picture(6), 1, 1));
    ASSERT_TRUE(add_clipboard_text(history_, "stays"));
    remove_clipboard_entry(history_, 2);
    EXPECT_EQ(contents(), (std::vector<std::string>{"stays"}));
    EXPECT_TRUE(image_files().empty());
    EXPECT_EQ(reloaded(), contents());
}

TEST_F(ClipboardStoreTest, ClearingLeavesAnEmptyListAndFolder) {
    ASSERT_TRUE(add_clipboard_image(history_, picture(7), 1, 1));
    ASSERT_TRUE(add_clipboard_text(history_, "t"));
    put_image_file("stray.png");
    clear_clipboard_history(history_);
    EXPECT_EQ(read_json(), "[]");
    EXPECT_TRUE(fs::is_directory(images()));
    EXPECT_TRUE(image_files().empty());
    EXPECT_EQ(clipboard_history_len(history_), 0u);
}

// A history loaded from one data folder used to write its entries over the next folder's file,
// and the image sweep then deleted that folder's pictures.
TEST_F(ClipboardStoreTest, NewDataFolderKeepsItsOwnHistoryAndImages) {
    ASSERT_TRUE(add_clipboard_text(history_, "old folder"));
    const std::string old_json = read_json();

    const fs::path other = dir_ / "other";
    kx::testing::write_text(other / "clipboard_images" / "clip_mine.png", "mine");
    kx::testing::write_text(other / "clipboard.json",
                            R"(["theirs", {"kind": "image", "image_file": "clip_mine.png", "height": 1}])");
    kx::testing::ScopedEnv moved("KX_DATA_DIR", core::path_to_utf8(other));
    ASSERT_TRUE(add_clipboard_text(history_, "next copy"));

    EXPECT_EQ(contents(), (std::vector<std::string>{"theirs", "image:clip_mine.png", "next copy"}));
    EXPECT_EQ(reloaded(), contents());
    EXPECT_EQ(core::read_file(other / "clipboard_images" / "clip_mine.png").value_or(""), "mine");
    EXPECT_EQ(read_json(), old_json);
}

TEST_F(ClipboardStoreTest, LockedHistoryFollowsTheDataFolderToo) {
    ASSERT_TRUE(add_clipboard_text(history_, "a"));
    const fs::path other = dir_ / "other";
    kx::testing::write_text(other / "clipboard.json", R"(["b", "c"])");
    kx::testing::ScopedEnv moved("KX_DATA_DIR", core::path_to_utf8(other));
    const std::unique_lock lock = lock_clipboard_history(history_);
    ASSERT_EQ(history_.entries.size(), 2u);
    EXPECT_EQ(history_.entries.back().text, "c");
    EXPECT_EQ(history_.data_dir, other);
}

TEST(ClipboardEntryTest, BareFileNames) {
    for (const char* good : {"clip_20250101_120000_abcdef.png", "a.b.png", "名字.png"}) {
        EXPECT_TRUE(is_bare_image_file_name(good)) << good;
    }
    for (const char* bad : {"", "..", "..\\x.png", "a/b.png", "a\\b.png", "C:x.png", "x..png", "/abs.png"}) {
        EXPECT_FALSE(is_bare_image_file_name(bad)) << bad;
    }
}

TEST(ClipboardEntryTest, TrimDropsTheOldest) {
    std::vector<ClipboardEntry> entries = {text_entry("1"), text_entry("2"), text_entry("3")};
    EXPECT_FALSE(trim_clipboard_history(entries, 3));
    EXPECT_TRUE(trim_clipboard_history(entries, 1));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "3");
}

}  // namespace
}  // namespace kx::clipboard
