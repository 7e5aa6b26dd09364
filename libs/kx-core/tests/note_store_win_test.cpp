// Replacing a note file that another process holds open without share-delete.
#include "kx/core/note_store.h"
#include "kx/core/todo_store.h"

#include <string>

#include <gtest/gtest.h>

#include "kx/core/win/handle.h"
#include "note_store_support.h"

#include <windows.h>

namespace kx::notes {
namespace {

namespace fs = std::filesystem;
using testing_support::NoteFixture;
using testing_support::notes_json;

// Each test keeps its handle in an inner block, so the file is released where that block ends.
// What a store does while blocked is checked inside the block, and its recovery after it.
class NoteStoreWinTest : public testing_support::NoteStoreFixture {
protected:
    // Opens `name` as an editor would: reading and writing shared, deleting not.
    core::win::UniqueKernelHandle hold(std::string_view name) {
        // FILE_SHARE_DELETE is left out on purpose: while this handle is open, Windows refuses to
        // delete, rename or replace the file, yet others can still read it, which lets the tests
        // compare its bytes. OPEN_EXISTING means the file must be written before the call, or the
        // handle is invalid.
        return core::win::UniqueKernelHandle(CreateFileW(file(name).c_str(), GENERIC_READ,
                                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    // Opens `name` as a backup or sync client may at logon: no sharing at all.
    core::win::UniqueKernelHandle hold_exclusively(std::string_view name) {
        // A share mode of 0 makes every other open fail with a sharing violation, plain reads
        // included, so a store cannot even load the file.
        return core::win::UniqueKernelHandle(
            CreateFileW(file(name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    // Counts the entries directly in the data folder without descending, so a leftover temporary
    // file or a copy set aside raises the number.
    [[nodiscard]] std::size_t file_count() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(data_), fs::directory_iterator()));
    }
};

// A blocked save does not fail the change: create_note still succeeds, the note lives on in
// memory, and notes_last_error is the only sign that the disk is behind.
TEST_F(NoteStoreWinTest, HeldTargetKeepsTheOldNotesByteForByte) {
    const std::string old = notes_json({NoteFixture{.id = "old"}});
    write("notes.json", old);
    ASSERT_EQ(store_.list_notes().size(), 1u);
    {
        const core::win::UniqueKernelHandle held = hold("notes.json");
        ASSERT_TRUE(held.valid()) << GetLastError();
        ASSERT_TRUE(store_.create_note("new", "", "", 236, 150));
        EXPECT_NE(store_.notes_last_error(), "");
        EXPECT_EQ(read("notes.json"), old);
        EXPECT_EQ(file_count(), 1u);  // no temporary file left behind
    }
    // Pinning "old" saves the whole list, so "new" reaches the disk with it. The fresh store below
    // reads from the file and must find 1 + 1 = 2 notes.
    EXPECT_TRUE(store_.set_note_pinned("old", true));
    EXPECT_EQ(store_.notes_last_error(), "");
    EXPECT_EQ(NoteStore().list_notes().size(), 2u);
}

TEST_F(NoteStoreWinTest, HeldTodosFileKeepsItsBytes) {
    const std::string old = R"([{"id":"aaaaaaaa","text":"old","done":false,"created_at":"2024-01-01T08:00:00"}])";
    write("todos.json", old);
    todos::TodoStore todos;
    ASSERT_EQ(todos.count_open_todos(), 1u);
    {
        const core::win::UniqueKernelHandle held = hold("todos.json");
        ASSERT_TRUE(held.valid()) << GetLastError();
        ASSERT_TRUE(todos.add_todo("new"));
        EXPECT_EQ(read("todos.json"), old);
        EXPECT_EQ(file_count(), 1u);
    }
    EXPECT_EQ(todos.count_open_todos(), 2u);
}

// Files held without read sharing at the first read were once taken as empty and loaded, so the
// next change left 1 todo of 50 and 1 note of 3, with no copy aside.
TEST_F(NoteStoreWinTest, FilesHeldAtTheFirstReadKeepEveryItem) {
    std::string todos_text = "[";
    for (int i = 0; i < 50; ++i) {
        todos_text.append(i > 0 ? "," : "");
        todos_text.append(R"({"id":"t)");
        todos_text.append(std::to_string(1000000 + i));
        todos_text.append(R"(","text":"todo","done":false,"created_at":"2024-01-01T08:00:00"})");
    }
    write("todos.json", todos_text + "]");
    write("notes.json", notes_json({NoteFixture{.id = "a"}, NoteFixture{.id = "b"}, NoteFixture{.id = "c"}}));
    // With room for 10 notes, the 3 in the file and one more fit, so the refusal below cannot come
    // from the limit.
    store_.set_notes_max_count(10);
    todos::TodoStore todos;
    {
        const core::win::UniqueKernelHandle held_todos = hold_exclusively("todos.json");
        const core::win::UniqueKernelHandle held_notes = hold_exclusively("notes.json");
        ASSERT_TRUE(held_todos.valid() && held_notes.valid()) << GetLastError();
        // An unreadable file looks like an empty one to these calls. Only the refused changes
        // below tell the two apart, and they keep a save from overwriting items that were not
        // loaded.
        EXPECT_EQ(todos.count_open_todos(), 0u);
        EXPECT_TRUE(store_.list_notes().empty());
        EXPECT_FALSE(todos.add_todo("refused while unread"));
        EXPECT_FALSE(store_.create_note("refused while unread", "", "", 236, 150));
    }
    ASSERT_TRUE(todos.add_todo("after the release"));
    ASSERT_TRUE(store_.create_note("after the release", "", "", 236, 150));
    EXPECT_EQ(todos::TodoStore().count_open_todos(), 51u);
    EXPECT_EQ(NoteStore().list_notes().size(), 4u);
    EXPECT_EQ(file_count(), 2u) << "nothing set aside, no temporary file";
}

// With "notes.json" held without delete sharing, setting a password once reported success and
// left the plain file for good.
TEST_F(NoteStoreWinTest, PlainFileLeftBySettingAPasswordIsReportedAndGoesAtTheNextLoad) {
    write("notes.json", notes_json({NoteFixture{.id = "a"}}));
    ASSERT_EQ(store_.list_notes().size(), 1u);
    {
        const core::win::UniqueKernelHandle held = hold("notes.json");
        ASSERT_TRUE(held.valid()) << GetLastError();
        // The error covers only the plain file that could not be removed. Encryption is already in
        // force, so a caller must not take this failure to mean that no password is set.
        const std::expected<void, std::string> set = store_.set_notes_password("pw");
        ASSERT_FALSE(set.has_value());
        EXPECT_NE(set.error().find("notes.json"), std::string::npos) << set.error();
        EXPECT_TRUE(store_.notes_encrypted()) << "the password is set all the same";
        EXPECT_TRUE(exists("notes.json"));
    }
    // Built after the release, this store does the clean-up while loading, so notes_encrypted has
    // to be asked before the plain file is looked for. With that file gone, the text read after
    // unlocking can only come from the encrypted copy.
    NoteStore fresh;
    EXPECT_TRUE(fresh.notes_encrypted());
    EXPECT_FALSE(exists("notes.json"));
    ASSERT_TRUE(fresh.unlock_notes_with_password("pw").has_value());
    EXPECT_EQ(fresh.list_notes().at(0).text, "body of a");
}

}  // namespace
}  // namespace kx::notes
