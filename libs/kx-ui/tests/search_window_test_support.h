#pragma once

// Recording fakes of the search window's seams, shared by its native and Wine tests.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kx/ui/recording_canvas.h"
#include "kx/ui/search_window/search_state.h"

namespace kx::ui::search_window::testing {

// Every call as one line: "show", "hide", "move 1,2,3,4", "timer 2 160", "kill 2", ...
class RecordingHost : public SearchWindowHost {
public:
    void show() override { calls.push_back("show"); }
    void hide() override { calls.push_back("hide"); }
    void repaint() override { calls.push_back("repaint"); }
    std::string edit_text() override { return text; }
    void set_edit_text(std::string_view value) override { text = value; }
    void focus_edit() override { calls.push_back("focus_edit"); }
    void bring_to_foreground() override { calls.push_back("foreground"); }
    std::optional<WindowRect> window_rect() override { return rect; }
    void move_to(const WindowRect& r) override {
        calls.push_back("move " + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) +
                        "," + std::to_string(r.height));
    }
    void set_timer(unsigned id, unsigned ms) override {
        calls.push_back("timer " + std::to_string(id) + " " + std::to_string(ms));
    }
    void kill_timer(unsigned id) override { calls.push_back("kill " + std::to_string(id)); }
    void trim_working_set() override { calls.push_back("trim"); }

    [[nodiscard]] bool called(std::string_view call) const {
        for (const std::string& c : calls) {
            if (c == call) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> calls;
    std::string text;
    std::optional<WindowRect> rect = WindowRect{60, 40, 1160, 680};
};

// "open|file|verb|parameters", "foreground|handle", "reveal|path", "copy|text", "properties|owner|path".
class RecordingShell : public SearchShell {
public:
    bool shell_open(std::string_view file, std::string_view verb, std::string_view parameters) override {
        calls.push_back("open|" + std::string(file) + "|" + std::string(verb) + "|" + std::string(parameters));
        return true;
    }
    bool force_foreground(std::uint64_t window) override {
        calls.push_back("foreground|" + std::to_string(window));
        return true;
    }
    void reveal_in_explorer(std::string_view path) override { calls.push_back("reveal|" + std::string(path)); }
    std::expected<void, std::string> copy_text(std::string_view text) override {
        calls.push_back("copy|" + std::string(text));
        return {};
    }
    bool show_properties(std::uint64_t owner, std::string_view path) override {
        calls.push_back("properties|" + std::to_string(owner) + "|" + std::string(path));
        return true;
    }
    std::vector<std::string> calls;
};

class FakeQuickLook : public QuickLookBridge {
public:
    bool is_available() override { return available; }
    bool toggle(std::string_view path) override {
        calls.push_back("toggle|" + std::string(path));
        return toggles;
    }
    bool preview(std::string_view exe, std::string_view path, std::uint64_t) override {
        calls.push_back("preview|" + std::string(exe) + "|" + std::string(path));
        return previews;
    }
    void tile(std::uint64_t) override { calls.push_back("tile"); }

    bool available = false;
    bool toggles = false;
    bool previews = false;
    std::vector<std::string> calls;
};

// A target drawing on a recording canvas; `fail` makes every frame fail to begin.
class RecordingTarget : public SearchRenderTarget {
public:
    explicit RecordingTarget(std::shared_ptr<RecordingCanvas> canvas) : canvas_(std::move(canvas)) {}
    Canvas* begin_frame(Color) override {
        if (fail) {
            return nullptr;
        }
        canvas_->clear();
        ++frames;
        return canvas_.get();
    }
    void end_frame() override { ++ended; }
    void resize(std::uint32_t, std::uint32_t) override {}

    bool fail = false;
    int frames = 0;
    int ended = 0;

private:
    std::shared_ptr<RecordingCanvas> canvas_;
};

// A job link that finds nothing and counts the jobs' posts.
class QuietLink : public SearchJobLink {
public:
    std::vector<search::SearchHit> search_files(const search::SearchQuery&) override { return {}; }
    std::vector<search::LaunchEntry> search_open_windows(std::span<const search::CompiledTerm>, bool) override {
        return {};
    }
    std::vector<search::SearchHit> search_content(const ContentSearchCall&) override { return {}; }
    bool post_results(std::uint64_t) override {
        const std::scoped_lock hold(lock_);
        ++posts_;
        posted_.notify_all();
        return true;
    }
    bool wait_posts(int count) {
        std::unique_lock hold(lock_);
        return posted_.wait_for(hold, std::chrono::seconds(10), [&] { return posts_ >= count; });
    }

private:
    std::mutex lock_;
    std::condition_variable posted_;
    int posts_ = 0;
};

}  // namespace kx::ui::search_window::testing
