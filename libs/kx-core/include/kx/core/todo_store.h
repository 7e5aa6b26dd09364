#pragma once

// The todos: one process-wide list kept in "todos.json" of the data folder.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/date_time_text.h"
#include "kx/core/json/codec.h"

namespace kx::todos {

inline constexpr std::size_t kMaxTodos = 500;
inline constexpr std::size_t kMaxListedTodos = 20;

// Member initializers are the values of missing keys (a missing `created_at` reads as the local
// time of reading). Load bearing: declaration order is the key order of the file.
struct TodoItem {
    std::string id;  // 8 lower-case hex digits
    std::string text;
    bool done = false;
    core::LocalDateTime created_at;
    std::optional<core::LocalDateTime> done_at;  // null while open

    static const json::RecordSchema<TodoItem>& json_schema();
    bool operator==(const TodoItem&) const = default;
};

// Open items first, newest created first; then done ones, most recently done first (a done item
// without `done_at` counts by `created_at`). Stable.
void sort_todos(std::vector<TodoItem>& items);

// The process-wide todo store (see `todo_store()`; tests may make their own). Every operation
// takes the store's mutex for its whole run, first reloads when the data folder
// (`config::resolve_data_dir`) differs from the one the items came from, and rewrites
// "todos.json" after a change. A failed save keeps the change in memory and is logged. A file
// that could be neither read nor set aside stays unread: no save replaces it, `add_todo`
// refuses, and every access reads it again. Loading removes stale temporary files of the save.
class TodoStore {
public:
    TodoStore() = default;
    TodoStore(const TodoStore&) = delete;
    TodoStore& operator=(const TodoStore&) = delete;

    // Nothing (and no change) when `text` is blank once trimmed or the file stays unread. Keeps at most 500 items: the
    // done item ticked off longest ago goes first, else the oldest open one.
    std::optional<TodoItem> add_todo(std::string_view text);
    // A sorted copy, cut to `max_count` (0 counts as 1, above 20 as 20).
    [[nodiscard]] std::vector<TodoItem> list_todos(std::size_t max_count);
    // Flips the first item with `id`; false (and no save) when there is none.
    bool toggle_todo(std::string_view id);
    // Removes every item with `id`.
    void delete_todo(std::string_view id);
    // Returns how many were removed.
    std::size_t clear_done_todos();
    [[nodiscard]] std::size_t count_open_todos();
    [[nodiscard]] std::size_t count_done_todos();
    // Reads the current data folder again, whether or not it changed.
    void reload_todos();

private:
    void load_todos();
    // False, writing nothing, while the file stays unread.
    bool save_todos();
    void apply_item_limit();

    std::mutex mutex_;
    std::vector<TodoItem> items_;
    std::optional<std::filesystem::path> loaded_from_;
    bool unread_ = false;
};

// The one store of the process, made empty on first use; `config::reload_data_stores` reloads it.
[[nodiscard]] TodoStore& todo_store();

}  // namespace kx::todos
