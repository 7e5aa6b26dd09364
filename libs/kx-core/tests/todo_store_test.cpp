#include "kx/core/todo_store.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"

namespace kx::todos {
namespace {

namespace fs = std::filesystem;

class TodoStoreTest : public ::testing::Test {
protected:
    void SetUp() override { core::set_diag_log_path(dir_ / "diag.log"); }
    void TearDown() override { core::set_diag_log_path(std::nullopt); }

    [[nodiscard]] fs::path todos_file() const { return data_ / "todos.json"; }
    [[nodiscard]] std::string read_todos() const { return core::read_file(todos_file()).value_or(""); }
    void write_todos(std::string_view text) const { kx::testing::write_text(todos_file(), text); }
    [[nodiscard]] std::string log_text() const { return core::read_file(dir_ / "diag.log").value_or(""); }
    [[nodiscard]] std::vector<std::string> corrupt_copies() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(data_, ec)) {
            const std::string name = core::path_to_utf8(e.path().filename());
            if (name.starts_with("todos.json.corrupt-")) {
                out.push_back(name);
            }
        }
        return out;
    }
    std::vector<std::string> listed_ids(std::size_t max_count) {
        std::vector<std::string> ids;
        for (const TodoItem& t : store_.list_todos(max_count)) {
            ids.push_back(t.id);
        }
        return ids;
    }

    kx::testing::TempDir dir_{"todos"};
    fs::path data_ = dir_ / "data";
    kx::testing::ScopedEnv data_env_{"KX_DATA_DIR", core::path_to_utf8(data_)};
    TodoStore store_;
};

// One element of a "todos.json" fixture.
std::string todo_json(std::string_view id, std::string_view created, std::string_view done_at = {}) {
    std::string out = R"({"id":")" + std::string(id) + R"(","text":"x","done":)" +
                      (done_at.empty() ? "false" : "true") + R"(,"created_at":")" + std::string(created) + "\"";
    if (!done_at.empty() && done_at != "-") {
        out += R"(,"done_at":")" + std::string(done_at) + "\"";
    }
    return out + "}";
}

std::string todos_json(const std::vector<std::string>& elements) {
    std::string out = "[";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        out += (i > 0 ? "," : "") + elements[i];
    }
    return out + "]";
}

bool is_todo_id(std::string_view id) {
    return id.size() == 8 && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST_F(TodoStoreTest, FileHasFiveKeysInOrderAndReopenedItemsHaveNullDoneAt) {
    const std::optional<TodoItem> item = store_.add_todo(" \t买牛奶\xE3\x80\x80 ");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text, "买牛奶");
    EXPECT_TRUE(is_todo_id(item->id)) << item->id;
    EXPECT_FALSE(item->done);
    EXPECT_FALSE(item->done_at);
    const std::string expected_head = "[\n  {\n    \"id\": \"" + item->id +
                                      "\",\n    \"text\": \"买牛奶\",\n    \"done\": false,\n"
                                      "    \"created_at\": \"" +
                                      core::format_local_date_time(item->created_at) +
                                      "\",\n    \"done_at\": null\n  }\n]";
    EXPECT_EQ(read_todos(), expected_head);

    ASSERT_TRUE(store_.toggle_todo(item->id));
    EXPECT_NE(read_todos().find("\"done\": true"), std::string::npos);
    EXPECT_EQ(store_.count_done_todos(), 1u);
    EXPECT_EQ(store_.count_open_todos(), 0u);
    EXPECT_EQ(read_todos().find("\"done_at\": null"), std::string::npos);
    ASSERT_TRUE(store_.toggle_todo(item->id));
    EXPECT_EQ(read_todos(), expected_head);

    store_.delete_todo(item->id);
    EXPECT_EQ(read_todos(), "[]");
}

TEST_F(TodoStoreTest, BlankTextAddsNothingAndUnknownIdsTouchNothing) {
    EXPECT_FALSE(store_.add_todo(" \t\n\xE3\x80\x80"));
    EXPECT_FALSE(fs::exists(todos_file()));
    EXPECT_EQ(store_.count_open_todos(), 0u);

    const std::string fixture = todos_json({todo_json("aaaaaaaa", "2024-01-01T08:00:00")});
    write_todos(fixture);
    TodoStore fresh;
    EXPECT_FALSE(fresh.toggle_todo("bbbbbbbb"));
    fresh.delete_todo("bbbbbbbb");
    EXPECT_EQ(fresh.clear_done_todos(), 0u);
    EXPECT_EQ(read_todos(), fixture);
}

TEST_F(TodoStoreTest, DeleteAndClearRemoveEveryMatch) {
    write_todos(todos_json({
        todo_json("aaaaaaaa", "2024-01-01T08:00:00"),
        todo_json("bbbbbbbb", "2024-01-02T08:00:00", "2024-01-03T08:00:00"),
        todo_json("aaaaaaaa", "2024-01-04T08:00:00"),
        todo_json("cccccccc", "2024-01-05T08:00:00", "-"),
        todo_json("dddddddd", "2024-01-06T08:00:00"),
    }));
    store_.delete_todo("aaaaaaaa");
    EXPECT_EQ(store_.count_open_todos(), 1u);
    EXPECT_EQ(store_.clear_done_todos(), 2u);
    EXPECT_EQ(listed_ids(20), (std::vector<std::string>{"dddddddd"}));
    EXPECT_EQ(TodoStore().count_open_todos(), 1u);
}

TEST_F(TodoStoreTest, ListSortsOpenNewestFirstThenMostRecentlyDone) {
    write_todos(todos_json({
        todo_json("open-old", "2024-01-01T08:00:00"),
        todo_json("done-a", "2024-01-02T08:00:00", "2024-02-01T08:00:00"),
        todo_json("open-new", "2024-01-03T08:00:00.5"),
        todo_json("done-b", "2024-03-01T08:00:00", "-"),
        todo_json("open-mid", "2024-01-03T08:00:00.25"),
        todo_json("done-c", "2024-01-01T00:00:00", "2024-02-01T08:00:00"),
    }));
    struct Case {
        std::size_t max_count;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {0, {"open-new"}},
        {2, {"open-new", "open-mid"}},
        {50, {"open-new", "open-mid", "open-old", "done-b", "done-a", "done-c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_count);
        EXPECT_EQ(listed_ids(c.max_count), c.ids);
    }
    EXPECT_EQ(store_.count_open_todos(), 3u);

    std::vector<std::string> many;
    for (int i = 0; i < 30; ++i) {
        many.push_back(todo_json(std::to_string(10'000'000 + i), "2024-01-01T08:00:00"));
    }
    write_todos(todos_json(many));
    EXPECT_EQ(TodoStore().list_todos(50).size(), 20u);
}

TEST_F(TodoStoreTest, FiveHundredItemLimitDropsDoneFirst) {
    struct Case {
        const char* name;
        bool with_done;
        std::string dropped;
    };
    const Case cases[] = {
        {"none done: the earliest created", false, "00000007"},
        {"some done: ticked off longest ago, though open ones are older", true, "00000450"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> items;
        for (int i = 0; i < 500; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "%08d", i);
            // Item 7 is the oldest; done items 450 and 460 were ticked off in March, 450 first.
            const std::string created = i == 7 ? "2023-01-01T00:00:00" : "2024-01-01T08:00:00";
            std::string done;
            if (c.with_done && (i == 450 || i == 460)) {
                done = i == 450 ? "2024-03-01T08:00:00" : "2024-03-02T08:00:00";
            }
            if (c.with_done && i == 470) {
                done = "-";  // no done_at: counts by its creation, which is later than March's
                items.push_back(todo_json(id, "2024-04-01T08:00:00", done));
                continue;
            }
            items.push_back(todo_json(id, created, done));
        }
        write_todos(todos_json(items));
        TodoStore fresh;
        ASSERT_TRUE(fresh.add_todo("new"));
        const std::vector<TodoItem> all = fresh.list_todos(20);
        EXPECT_EQ(all.front().text, "new");
        const std::string file = read_todos();
        EXPECT_EQ(file.find("\"id\": \"" + c.dropped + "\""), std::string::npos);
        EXPECT_NE(file.find("\"id\": \"00000460\""), std::string::npos);
        std::size_t count = 0;
        for (std::size_t at = file.find("\"id\""); at != std::string::npos; at = file.find("\"id\"", at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, 500u);
    }
}

TEST_F(TodoStoreTest, DamagedFilesAreCopiedAsideAndLogged) {
    struct Case {
        const char* name;
        std::string text;
        const char* log_line;
    };
    const std::vector<Case> cases = {
        {"broken JSON", "[{\"id\":", "!! todos.json 损坏，已备份到 "},
        {"an object", R"({"id":"aaaaaaaa"})", "!! todos.json 损坏，已备份到 "},
        {"wrong type", R"([{"id":"aaaaaaaa","done":"yes"}])", "!! todos.json 损坏，已备份到 "},
        {"key twice", R"([{"text":"a","text":"b"}])", "!! todos.json 损坏，已备份到 "},
        {"bad date-time", R"([{"created_at":"2024-01-01T08:00"}])", "!! todos.json 损坏，已备份到 "},
        {"not UTF-8", "[{\"text\":\"\xC0\xAF\"}]", "!! 读取 todos.json 失败: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(data_, ec);
        fs::remove(dir_ / "diag.log", ec);
        write_todos(c.text);
        TodoStore fresh;
        EXPECT_TRUE(fresh.list_todos(20).empty());
        const std::vector<std::string> copies = corrupt_copies();
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(core::read_file(data_ / copies[0]).value_or(""), c.text);
        EXPECT_NE(log_text().find(c.log_line), std::string::npos) << log_text();
        if (std::string_view(c.log_line).find("损坏") != std::string_view::npos) {
            EXPECT_NE(log_text().find(core::path_to_utf8(data_ / copies[0])), std::string::npos) << log_text();
        }
        EXPECT_EQ(read_todos(), c.text);

        const std::optional<TodoItem> added = fresh.add_todo("only");
        ASSERT_TRUE(added);
        EXPECT_EQ(TodoStore().list_todos(20), (std::vector<TodoItem>{*added}));
    }
}

TEST_F(TodoStoreTest, LenientElementsLoadWithDefaults) {
    write_todos(
        "\xEF\xBB\xBF"
        R"([{"text":"only text"},{"id":"  ","text":"blank id","extra":1},)"
        R"({"id":"abcdef01","text":"t","done":true,"created_at":"2024-01-01T08:00:00","done_at":null}])");
    const core::LocalDateTime before = core::local_now();
    const std::vector<TodoItem> items = store_.list_todos(20);
    ASSERT_EQ(items.size(), 3u);
    const TodoItem& only = items[0].text == "only text" ? items[0] : items[1];
    const TodoItem& blank = items[0].text == "only text" ? items[1] : items[0];
    EXPECT_TRUE(is_todo_id(only.id)) << only.id;
    EXPECT_TRUE(is_todo_id(blank.id)) << blank.id;
    EXPECT_FALSE(only.done);
    EXPECT_GE(only.created_at, before);
    EXPECT_EQ(items[2].id, "abcdef01");
    EXPECT_FALSE(items[2].done_at);
    // The fresh ids reach the file only with the next save.
    EXPECT_EQ(read_todos().find(only.id), std::string::npos);
    EXPECT_TRUE(corrupt_copies().empty());
}

TEST_F(TodoStoreTest, NewDataFolderIsReadAtTheNextCall) {
    ASSERT_TRUE(store_.add_todo("here"));
    const fs::path other = dir_ / "other";
    kx::testing::write_text(other / "todos.json", todos_json({todo_json("11111111", "2024-01-01T08:00:00"),
                                                              todo_json("22222222", "2024-01-02T08:00:00")}));
    {
        kx::testing::ScopedEnv moved("KX_DATA_DIR", core::path_to_utf8(other));
        EXPECT_EQ(listed_ids(20), (std::vector<std::string>{"22222222", "11111111"}));
    }
    const std::vector<TodoItem> back = store_.list_todos(20);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].text, "here");
}

// The notes suite forgets the folder and loads again: the new folder's file, and a file
// rewritten behind the store's back, are read.
TEST_F(TodoStoreTest, ReloadReadsTheFileOfTheCurrentFolderAgain) {
    ASSERT_TRUE(store_.add_todo("here"));
    const fs::path other = dir_ / "other";
    kx::testing::write_text(other / "todos.json", todos_json({todo_json("11111111", "2024-01-01T08:00:00")}));
    kx::testing::ScopedEnv moved("KX_DATA_DIR", core::path_to_utf8(other));
    store_.reload_todos();
    EXPECT_EQ(listed_ids(20), (std::vector<std::string>{"11111111"}));
    kx::testing::write_text(other / "todos.json", todos_json({todo_json("33333333", "2024-01-03T08:00:00")}));
    EXPECT_EQ(listed_ids(20), (std::vector<std::string>{"11111111"})) << "the same folder is not read again by itself";
    store_.reload_todos();
    EXPECT_EQ(listed_ids(20), (std::vector<std::string>{"33333333"}));
}

TEST_F(TodoStoreTest, FailedSaveKeepsTheChangeAndIsLogged) {
    EXPECT_EQ(store_.count_open_todos(), 0u);
    fs::create_directories(todos_file());  // a folder in the way of the file, made after the load
    ASSERT_TRUE(store_.add_todo("kept"));
    EXPECT_EQ(store_.count_open_todos(), 1u);
    EXPECT_NE(log_text().find("!! todos.json 保存失败: "), std::string::npos) << log_text();
}

// A todos.json that could be neither read nor copied aside (a folder stands in for a file held
// without read sharing) was once taken as empty: 50 todos became 1 at the next add.
TEST_F(TodoStoreTest, UnreadableFileIsNeverReplacedAndIsReadOnceItCan) {
    fs::create_directories(todos_file());
    EXPECT_EQ(store_.count_open_todos(), 0u);
    EXPECT_FALSE(store_.add_todo("new"));
    EXPECT_EQ(store_.count_open_todos(), 0u);
    const std::string log = log_text();
    const std::size_t first = log.find("todos.json 无法读取也无法备份，暂不保存");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("todos.json 无法读取也无法备份，暂不保存", first + 1), std::string::npos) << "logged once";
    EXPECT_TRUE(fs::is_directory(todos_file()));
    EXPECT_TRUE(corrupt_copies().empty());

    fs::remove(todos_file());
    write_todos("[" + todo_json("aaaaaaaa", "2024-01-01T08:00:00") + "," +
                todo_json("bbbbbbbb", "2024-01-02T08:00:00") + "]");
    ASSERT_TRUE(store_.add_todo("new"));
    EXPECT_EQ(TodoStore().count_open_todos(), 3u);
}

// A crashed save's temporary file was never removed.
TEST_F(TodoStoreTest, LoadRemovesStaleTemporaryFiles) {
    const std::string own = std::to_string(core::current_process_id());
    write_todos("[]");
    kx::testing::write_text(data_ / "todos.json.tmp4000000000-1", "stale");  // no process has this id
    kx::testing::write_text(data_ / ("todos.json.tmp" + own + "-2"), "own");
    EXPECT_EQ(store_.count_open_todos(), 0u);
    EXPECT_FALSE(core::path_exists(data_ / "todos.json.tmp4000000000-1"));
    EXPECT_TRUE(core::path_exists(data_ / ("todos.json.tmp" + own + "-2")));
}

}  // namespace
}  // namespace kx::todos
