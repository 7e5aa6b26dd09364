#include "kx/ui/cleaner_window/cleaner_tasks.h"

#include <utility>

namespace kx::ui::cleaner_window {

namespace {

class WindowTaskSlots final : public cleaner::TaskSlots {
public:
    explicit WindowTaskSlots(const CleanerState& state)
        : progress_(state.task_progress),
          measured_(state.measured),
          scan_(state.scan_result),
          clean_(state.clean_result) {}

    void set_progress(std::uint64_t done, std::uint64_t total, std::string text) override {
        fill_slot(*progress_, TaskProgress{.done = done, .total = total, .text = std::move(text)});
    }
    void add_measurement(std::size_t index, std::uint64_t bytes, std::uint64_t files) override {
        std::scoped_lock lock(measured_->mutex);
        measured_->value.emplace_back(index, bytes, files);
    }
    void set_scan_result(std::vector<cleaner::JunkItem> items) override {
        fill_slot(*scan_, std::optional<std::vector<cleaner::JunkItem>>(std::move(items)));
    }
    void set_clean_result(std::vector<cleaner::JunkItem> items, reports::CleanReport report) override {
        fill_slot(*clean_, std::optional<CleanResult>(std::in_place, std::move(items), std::move(report)));
    }

private:
    SharedSlot<TaskProgress> progress_;
    SharedSlot<std::vector<Measurement>> measured_;
    SharedSlot<std::optional<std::vector<cleaner::JunkItem>>> scan_;
    SharedSlot<std::optional<CleanResult>> clean_;
};

}  // namespace

std::shared_ptr<cleaner::TaskSlots> window_task_slots(const CleanerState& state) {
    return std::make_shared<WindowTaskSlots>(state);
}

cleaner::TaskStart window_task_start(const CleanerState& state,
                                     std::shared_ptr<cleaner::TaskPoster> poster,
                                     cleaner::TaskEnvironment environment,
                                     cleaner::ThreadStarter start_thread) {
    return cleaner::TaskStart{.slots = window_task_slots(state),
                              .poster = std::move(poster),
                              .start_thread = std::move(start_thread),
                              .environment = std::move(environment)};
}

}  // namespace kx::ui::cleaner_window
