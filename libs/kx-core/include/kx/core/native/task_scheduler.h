#pragma once

// The Task Scheduler's root folder as the program reaches it. Every call enters the
// multithreaded apartment on the calling thread (a thread already in another one is left as it
// is), connects to the local service as the current user and opens the root folder; a failure
// of any of these is the call's error. Registering and deleting change the system: callers go
// through `SystemChanges`, which calls these only outside dry runs. The native build has no
// scheduler: every call fails.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kx::core::native {

// The logon types a definition is registered with (the scheduler's own numbers).
enum class TaskLogon : std::uint8_t { InteractiveToken = 3, ServiceAccount = 5 };

// The task's XML definition; none when there is no such task; the error when the service or its
// root folder cannot be reached.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> scheduler_task_xml(std::string_view name);

// Registers `xml` as `name` (create or update, no user or password given, an empty security
// descriptor). The service's error passes through; a success without a registered task is one too.
[[nodiscard]] std::expected<void, std::string> scheduler_register_task(std::string_view name,
                                                                       std::string_view xml,
                                                                       TaskLogon logon);

// Stops the task's running instances and deletes it, ignoring both failures (a task that does
// not exist deletes fine); an error only when the service or its root folder cannot be reached.
[[nodiscard]] std::expected<void, std::string> scheduler_delete_task(std::string_view name);

// Whether HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion\Schedule\TaskCache\Tree\<name>"
// opens for reading (the registry only, no COM).
[[nodiscard]] bool task_cache_has(std::string_view name);

}  // namespace kx::core::native
