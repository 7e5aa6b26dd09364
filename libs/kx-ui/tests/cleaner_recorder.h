/*
 * Takes the place of the dialogs, the task starters and the shell at once, so one object can fill
 * all three seams and one list keeps the order across them. An entry is a verb followed by its
 * arguments, and a test compares whole strings. Little is carried out: a space scan start sets the
 * busy flag, and the context menu may delete its path on the real disk, where the existence check
 * then looks. A folder pick and an existence check leave no entry.
 */
#pragma once

// The cleaner window's seams as one recording double: what the handlers and commands asked of
// the dialogs, the task actions and the shell, in order.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kx/core/paths.h"
#include "kx/ui/cleaner_window/cleaner_state.h"

namespace kx::ui::cleaner_window::testing {

struct Recorder : CleanerDialogs, CleanerActions, CleanerShell {
    std::vector<std::string> calls;
    // Given back by each confirm box; a test has to set it to get a yes.
    bool confirm_answer = false;
    // The menu's verb: removes the item when set.
    bool menu_removes = false;

    void show_info_box(std::string_view title, std::string_view text) override {
        calls.push_back("info " + std::string(title) + " | " + std::string(text));
    }
    void show_warning_box(std::string_view title, std::string_view text) override {
        calls.push_back("warning " + std::string(title) + " | " + std::string(text));
    }
    bool show_confirm_box(std::string_view title, std::string_view text) override {
        calls.push_back("confirm " + std::string(title) + " | " + std::string(text));
        return confirm_answer;
    }
    std::optional<std::filesystem::path> pick_folder(std::string_view) override { return std::nullopt; }

    void start_junk_scan(CleanerState&) override { calls.emplace_back("start_junk_scan"); }
    void start_clean(CleanerState&) override { calls.emplace_back("start_clean"); }
    // Like the real starter, a walk that starts marks the tab busy.
    void start_space_scan(CleanerState& state, std::string drive_key, bool force) override {
        calls.push_back("start_space_scan " + drive_key + (force ? " forced" : ""));
        state.space_scanning = true;
    }
    void refresh_space_view(CleanerState&, std::optional<std::string> folder) override {
        // "<top>" tells a missing folder from an empty one, which would leave just the trailing
        // space.
        calls.push_back("refresh_space_view " + folder.value_or("<top>"));
    }
    void remove_subtree(space::SpaceTree& tree, std::string_view path) override {
        // The tree is left as it was; its label shows which cached tree was handed over.
        calls.push_back("remove_subtree " + tree.label + " " + std::string(path));
    }
    void start_chat_locate(CleanerState&) override { calls.emplace_back("start_chat_locate"); }
    void confirm_chat_migration(CleanerState&) override { calls.emplace_back("confirm_chat_migration"); }
    void export_shown_report(CleanerState&, std::string_view extension) override {
        calls.push_back("export_shown_report " + std::string(extension));
    }
    void start_index_scan() override { calls.emplace_back("start_index_scan"); }

    void show_context_menu(const std::filesystem::path& path, int x, int y) override {
        calls.push_back("menu " + core::path_to_utf8(path) + " @" + std::to_string(x) + "," + std::to_string(y));
        if (menu_removes) {
            std::error_code ec;
            // With an error code a failed removal does not throw: the item stays, and exists()
            // still finds it.
            std::filesystem::remove(path, ec);
        }
    }
    void settle() override { calls.emplace_back("settle"); }
    bool exists(const std::filesystem::path& path) override {
        std::error_code ec;
        // An error while looking also gives false.
        return std::filesystem::exists(path, ec);
    }
};

}  // namespace kx::ui::cleaner_window::testing
