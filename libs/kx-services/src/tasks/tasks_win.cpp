#include "kx/services/tasks/tasks.h"

#include "kx/core/native/task_scheduler.h"
#include "kx/core/win/wide.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace kx::tasks {
namespace {

class SchedulerReader final : public TaskReader {
public:
    std::optional<std::string> task_xml(std::string_view name) override {
        std::expected<std::optional<std::string>, std::string> xml = core::native::scheduler_task_xml(name);
        return xml ? std::move(*xml) : std::nullopt;
    }
    bool task_cache_has(std::string_view name) override { return core::native::task_cache_has(name); }
};

std::string sid_text(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        return {};
    }
    std::string result = core::win::from_wide(text);
    LocalFree(text);
    return result;
}

}  // namespace

TaskReader& platform_task_reader() {
    static SchedulerReader reader;
    return reader;
}

std::optional<AccessList> read_access_list(const std::filesystem::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    AccessList list{.present = dacl != nullptr, .entries = {}};
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(dacl, i, &raw)) {
            continue;
        }
        const auto* header = static_cast<const ACE_HEADER*>(raw);
        AccessEntry entry;
        entry.inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            // Both types share this layout: header, mask, then the SID.
            const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
            entry.allow = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
            entry.mask = ace->Mask;
            entry.sid = sid_text(const_cast<DWORD*>(&ace->SidStart));
        } else {
            // Another kind of entry (object, callback): counted as granting everything to an
            // unknown someone, so that it cannot make the folder look safe.
            entry.allow = true;
            entry.mask = 0xFFFFFFFF;
            entry.sid = "?";
        }
        list.entries.push_back(std::move(entry));
    }
    LocalFree(descriptor);
    return list;
}

}  // namespace kx::tasks
