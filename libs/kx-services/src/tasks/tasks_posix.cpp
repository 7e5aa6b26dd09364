#include "kx/services/tasks/tasks.h"

namespace kx::tasks {

// The native build has neither a Task Scheduler nor access lists.
TaskReader& platform_task_reader() {
    class NoScheduler final : public TaskReader {
    public:
        std::optional<std::string> task_xml(std::string_view) override { return std::nullopt; }
        bool task_cache_has(std::string_view) override { return false; }
    };
    static NoScheduler reader;
    return reader;
}

std::optional<AccessList> read_access_list(const std::filesystem::path&) {
    return std::nullopt;
}

}  // namespace kx::tasks
