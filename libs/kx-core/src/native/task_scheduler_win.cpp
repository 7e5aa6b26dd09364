#include "kx/core/native/task_scheduler.h"

#include "kx/core/win/error.h"
#include "kx/core/win/wide.h"

#include <windows.h>

#include <oleauto.h>
#include <taskschd.h>
#include <wrl/client.h>

namespace kx::core::native {
namespace {

using Microsoft::WRL::ComPtr;

constexpr wchar_t kTaskCacheTree[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\Tree\\";

// An owned BSTR.
class Bstr {
public:
    explicit Bstr(std::string_view utf8) : value_(SysAllocString(win::to_wide(utf8).c_str())) {}
    Bstr() = default;
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(value_); }
    [[nodiscard]] BSTR get() const { return value_; }
    [[nodiscard]] BSTR* out() { return &value_; }

private:
    BSTR value_ = nullptr;
};

// An owned VARIANT, empty unless given a text.
class Variant {
public:
    Variant() { VariantInit(&value_); }
    explicit Variant(std::wstring_view text) : Variant() {
        value_.vt = VT_BSTR;
        value_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { (void)VariantClear(&value_); }
    [[nodiscard]] const VARIANT& get() const { return value_; }

private:
    VARIANT value_{};
};

// The root folder of the local service, connected as the current user.
std::expected<ComPtr<ITaskFolder>, std::string> root_folder() {
    // No matching CoUninitialize: the thread may go on using COM (a failure, such as a thread
    // already in the single-threaded apartment, is ignored).
    (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<ITaskService> service;
    HRESULT hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                  reinterpret_cast<void**>(service.GetAddressOf()));
    if (FAILED(hr)) {
        return std::unexpected(win::hresult_text("CoCreateInstance(TaskScheduler)", hr));
    }
    const Variant none;
    hr = service->Connect(none.get(), none.get(), none.get(), none.get());
    if (FAILED(hr)) {
        return std::unexpected(win::hresult_text("ITaskService::Connect", hr));
    }
    ComPtr<ITaskFolder> folder;
    const Bstr root("\\");
    hr = service->GetFolder(root.get(), folder.GetAddressOf());
    if (FAILED(hr)) {
        return std::unexpected(win::hresult_text("ITaskService::GetFolder", hr));
    }
    return folder;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> scheduler_task_xml(std::string_view name) {
    std::expected<ComPtr<ITaskFolder>, std::string> folder = root_folder();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    ComPtr<IRegisteredTask> task;
    const Bstr path(name);
    if (FAILED((*folder)->GetTask(path.get(), task.GetAddressOf())) || !task) {
        return std::optional<std::string>();
    }
    Bstr xml;
    if (FAILED(task->get_Xml(xml.out())) || xml.get() == nullptr) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(win::from_wide(std::wstring_view(xml.get(), SysStringLen(xml.get()))));
}

std::expected<void, std::string> scheduler_register_task(std::string_view name, std::string_view xml, TaskLogon logon) {
    std::expected<ComPtr<ITaskFolder>, std::string> folder = root_folder();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    const Bstr path(name);
    const Bstr text(xml);
    const Variant user;
    const Variant password;
    const Variant sddl(L"");
    ComPtr<IRegisteredTask> registered;
    const HRESULT hr =
        (*folder)->RegisterTask(path.get(), text.get(), TASK_CREATE_OR_UPDATE, user.get(), password.get(),
                                static_cast<TASK_LOGON_TYPE>(logon), sddl.get(), registered.GetAddressOf());
    if (FAILED(hr)) {
        return std::unexpected(win::hresult_text("ITaskFolder::RegisterTask", hr));
    }
    if (!registered) {
        return std::unexpected(std::string("ITaskFolder::RegisterTask returned no task"));
    }
    return {};
}

std::expected<void, std::string> scheduler_delete_task(std::string_view name) {
    std::expected<ComPtr<ITaskFolder>, std::string> folder = root_folder();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    const Bstr path(name);
    ComPtr<IRegisteredTask> task;
    if (SUCCEEDED((*folder)->GetTask(path.get(), task.GetAddressOf())) && task) {
        (void)task->Stop(0);
    }
    (void)(*folder)->DeleteTask(path.get(), 0);
    return {};
}

bool task_cache_has(std::string_view name) {
    const std::wstring key_path = std::wstring(kTaskCacheTree) + win::to_wide(name);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

}  // namespace kx::core::native
