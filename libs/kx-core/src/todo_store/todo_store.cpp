#include "kx/core/todo_store.h"

#include <algorithm>
#include <utility>

#include "kx/core/config/backups.h"
#include "kx/core/config/data_dir.h"
#include "kx/core/crypto.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"

namespace kx::todos {
namespace {

namespace fs = std::filesystem;

std::vector<json::Field<TodoItem>> todo_fields() {
    using json::field;
    json::Field<TodoItem> created = field("created_at", &TodoItem::created_at);
    created.set_absent = [](TodoItem& t) { t.created_at = core::local_now(); };
    return {
        field("id", &TodoItem::id), field("text", &TodoItem::text),       field("done", &TodoItem::done),
        std::move(created),         field("done_at", &TodoItem::done_at),
    };
}

// The first 8 characters of a random UUID's text.
std::string new_todo_id() {
    return crypto::uuid_v4_text().substr(0, 8);
}

// A done item's key: when it was ticked off, or created when that is unknown.
const core::LocalDateTime& done_key(const TodoItem& t) {
    return t.done_at ? *t.done_at : t.created_at;
}

fs::path todos_path(const fs::path& folder) {
    return folder / "todos.json";
}

}  // namespace

const json::RecordSchema<TodoItem>& TodoItem::json_schema() {
    static const json::RecordSchema<TodoItem> schema("TodoItem", todo_fields());
    return schema;
}

void sort_todos(std::vector<TodoItem>& items) {
    std::ranges::stable_sort(items, [](const TodoItem& a, const TodoItem& b) {
        if (a.done != b.done) {
            return !a.done;
        }
        return a.done ? done_key(a) > done_key(b) : a.created_at > b.created_at;
    });
}

TodoStore& todo_store() {
    static TodoStore store;
    // A restored backup replaced the file: it is read again.
    static const config::DataReloadHook reload([] { store.reload_todos(); });
    return store;
}

void TodoStore::reload_todos() {
    std::lock_guard lock(mutex_);
    loaded_from_.reset();
    load_todos();
}

// ---- Loading and saving (the mutex is held) ----

void TodoStore::load_todos() {
    const fs::path folder = config::resolve_data_dir();
    // A file that could be neither read nor set aside is read again at each access.
    if (loaded_from_ && *loaded_from_ == folder && !unread_) {
        return;
    }
    loaded_from_ = folder;
    const bool retrying = std::exchange(unread_, false);  // logged once
    items_.clear();
    const fs::path path = todos_path(folder);
    (void)core::remove_stale_temp_files(path);
    if (!core::path_exists(path)) {
        return;
    }
    const std::expected<std::string, std::string> text = core::read_utf8_file(path);
    std::expected<std::vector<TodoItem>, std::string> items =
        text ? json::parse_json<std::vector<TodoItem>>(core::skip_byte_order_marks(*text))
             : std::expected<std::vector<TodoItem>, std::string>(std::unexpected(text.error()));
    if (!items) {
        // The next save would overwrite the only copy.
        const std::expected<fs::path, std::string> copy = core::copy_aside_corrupt(path);
        if (!copy) {
            if (!retrying) {
                core::diag_log_warn("todos.json 无法读取也无法备份，暂不保存: " + items.error());
            }
            unread_ = true;
            return;
        }
        core::diag_log_warn(
            text ? core::fill_template("todos.json 损坏，已备份到 {}: {}", {core::path_to_utf8(*copy), items.error()})
                 : "读取 todos.json 失败: " + items.error());
        return;
    }
    for (TodoItem& t : *items) {
        if (core::trim_white_space(t.id).empty()) {
            t.id = new_todo_id();
        }
    }
    items_ = std::move(*items);
}

bool TodoStore::save_todos() {
    if (unread_) {
        core::diag_log_warn("todos.json 无法读取，未保存以免覆盖");
        return false;
    }
    std::string text;
    json::write_json(items_, text);
    const fs::path path = todos_path(config::resolve_data_dir());
    if (auto written = core::write_file_atomic_making_dirs(path, text); !written) {
        core::diag_log_warn("todos.json 保存失败: " + written.error());
    }
    return true;
}

void TodoStore::apply_item_limit() {
    while (items_.size() > kMaxTodos) {
        auto victim = items_.end();
        for (auto it = items_.begin(); it != items_.end(); ++it) {
            if (it->done && (victim == items_.end() || done_key(*it) < done_key(*victim))) {
                victim = it;
            }
        }
        if (victim == items_.end()) {
            victim = std::ranges::min_element(items_, {}, &TodoItem::created_at);
        }
        items_.erase(victim);
    }
}

// ---- Operations ----

std::optional<TodoItem> TodoStore::add_todo(std::string_view text) {
    std::lock_guard lock(mutex_);
    load_todos();
    const std::string_view trimmed = core::trim_white_space(text);
    if (trimmed.empty() || unread_) {
        return std::nullopt;
    }
    TodoItem item{.id = new_todo_id(),
                  .text = std::string(trimmed),
                  .done = false,
                  .created_at = core::local_now(),
                  .done_at = std::nullopt};
    items_.push_back(item);
    apply_item_limit();
    save_todos();
    return item;
}

std::vector<TodoItem> TodoStore::list_todos(std::size_t max_count) {
    std::lock_guard lock(mutex_);
    load_todos();
    std::vector<TodoItem> sorted = items_;
    sort_todos(sorted);
    sorted.resize(std::min(sorted.size(), std::clamp<std::size_t>(max_count, 1, kMaxListedTodos)));
    return sorted;
}

bool TodoStore::toggle_todo(std::string_view id) {
    std::lock_guard lock(mutex_);
    load_todos();
    const auto it = std::ranges::find(items_, id, &TodoItem::id);
    if (it == items_.end()) {
        return false;
    }
    it->done = !it->done;
    it->done_at = it->done ? std::optional(core::local_now()) : std::nullopt;
    save_todos();
    return true;
}

void TodoStore::delete_todo(std::string_view id) {
    std::lock_guard lock(mutex_);
    load_todos();
    if (std::erase_if(items_, [id](const TodoItem& t) { return t.id == id; }) > 0) {
        save_todos();
    }
}

std::size_t TodoStore::clear_done_todos() {
    std::lock_guard lock(mutex_);
    load_todos();
    const std::size_t removed = std::erase_if(items_, [](const TodoItem& t) { return t.done; });
    if (removed > 0) {
        save_todos();
    }
    return removed;
}

std::size_t TodoStore::count_open_todos() {
    std::lock_guard lock(mutex_);
    load_todos();
    return static_cast<std::size_t>(std::ranges::count_if(items_, [](const TodoItem& t) { return !t.done; }));
}

std::size_t TodoStore::count_done_todos() {
    std::lock_guard lock(mutex_);
    load_todos();
    return static_cast<std::size_t>(std::ranges::count_if(items_, &TodoItem::done));
}

}  // namespace kx::todos
