#include "kx/core/native/task_scheduler.h"

namespace kx::core::native {
namespace {

constexpr std::string_view kNoScheduler = "this build has no Task Scheduler";

}  // namespace

std::expected<std::optional<std::string>, std::string> scheduler_task_xml(std::string_view) {
    return std::unexpected(std::string(kNoScheduler));
}

std::expected<void, std::string> scheduler_register_task(std::string_view, std::string_view, TaskLogon) {
    return std::unexpected(std::string(kNoScheduler));
}

std::expected<void, std::string> scheduler_delete_task(std::string_view) {
    return std::unexpected(std::string(kNoScheduler));
}

bool task_cache_has(std::string_view) {
    return false;
}

}  // namespace kx::core::native
