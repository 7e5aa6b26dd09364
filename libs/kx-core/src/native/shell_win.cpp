#include "kx/core/native/shell_win.h"

#include "kx/core/diagnostics.h"
#include "kx/core/native/elevation.h"
#include "kx/core/native/foreground_win.h"
#include "kx/core/paths.h"
#include "kx/core/scope_exit.h"
#include "kx/core/text.h"
#include "kx/core/win/com.h"
#include "kx/core/win/error.h"
#include "kx/core/win/handle.h"
#include "kx/core/win/wide.h"
#include "shell_platform.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <objbase.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

namespace kx::core::native {

using Microsoft::WRL::ComPtr;

namespace {

class SystemProcess final : public LaunchedProcess {
public:
    explicit SystemProcess(HANDLE process) : process_(process) {}
    void wait(std::uint32_t timeout_ms) override { WaitForSingleObject(process_.get(), timeout_ms); }
    std::optional<std::uint32_t> exit_code() override {
        DWORD code = 0;
        if (!GetExitCodeProcess(process_.get(), &code)) {
            return std::nullopt;
        }
        return code;
    }

private:
    win::UniqueKernelHandle process_;
};

class SystemShellLauncher final : public ShellLauncher {
public:
    std::expected<std::unique_ptr<LaunchedProcess>, std::uint32_t> launch(const ShellLaunch& request) override {
        const std::wstring verb = win::to_wide(request.verb);
        const std::wstring file = request.file.wstring();
        const std::wstring parameters = win::to_wide(request.parameters);
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = (request.want_process ? SEE_MASK_NOCLOSEPROCESS : 0u) |
                     (request.invoke_id_list ? SEE_MASK_INVOKEIDLIST : 0u) |
                     (request.id_list != nullptr ? SEE_MASK_IDLIST : 0u);
        info.hwnd = static_cast<HWND>(request.owner_window);
        info.lpVerb = verb.empty() ? nullptr : verb.c_str();
        info.lpFile = file.empty() ? nullptr : file.c_str();
        info.lpIDList = const_cast<void*>(request.id_list);
        info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
        info.lpDirectory = nullptr;
        info.nShow = request.show == WindowShow::Hidden ? SW_HIDE : SW_SHOWNORMAL;
        if (!ShellExecuteExW(&info)) {
            const DWORD code = GetLastError();
            return std::unexpected(code != 0 ? code : static_cast<std::uint32_t>(ERROR_GEN_FAILURE));
        }
        if (info.hProcess == nullptr) {
            return std::unique_ptr<LaunchedProcess>();
        }
        return std::make_unique<SystemProcess>(info.hProcess);
    }
};

class SystemRecycleBin final : public RecycleBin {
public:
    RecycleOutcome delete_paths(std::span<const std::filesystem::path> paths) override {
        std::wstring list;
        for (const std::filesystem::path& path : paths) {
            list += std::filesystem::path(path).make_preferred().wstring();
            list.push_back(L'\0');
        }
        list.push_back(L'\0');
        SHFILEOPSTRUCTW op{};
        op.hwnd = nullptr;
        op.wFunc = FO_DELETE;
        op.pFrom = list.c_str();
        op.pTo = nullptr;
        // Whatever cannot be recycled is deleted for good only after the user agreed.
        op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_WANTNUKEWARNING;
        const int code = SHFileOperationW(&op);
        return {code, op.fAnyOperationsAborted != FALSE};
    }
};

// Valid only while one context menu is open; read by the host window's procedure.
std::atomic<IContextMenu2*> g_menu2{nullptr};
std::atomic<IContextMenu3*> g_menu3{nullptr};

constexpr wchar_t kMenuHostClass[] = L"QuorrelShellMenuHost";

LRESULT CALLBACK menu_host_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    switch (msg) {
        case WM_INITMENUPOPUP:
        case WM_DRAWITEM:
        case WM_MEASUREITEM:
        case WM_MENUCHAR:
            if (IContextMenu3* menu3 = g_menu3.load(); menu3 != nullptr) {
                LRESULT result = 0;
                if (SUCCEEDED(menu3->HandleMenuMsg2(msg, wp, lp, &result))) {
                    return result;
                }
            } else if (IContextMenu2* menu2 = g_menu2.load(); menu2 != nullptr) {
                if (SUCCEEDED(menu2->HandleMenuMsg(msg, wp, lp))) {
                    return 0;
                }
            }
            break;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

bool register_menu_host_class() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = menu_host_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kMenuHostClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

void append_items(HMENU menu, std::span<const ShellMenuItem> items) {
    for (const ShellMenuItem& item : items) {
        if (item.separator) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        const std::wstring text = win::to_wide(item.text);
        if (!item.children.empty()) {
            HMENU sub = CreatePopupMenu();
            append_items(sub, item.children);
            AppendMenuW(menu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sub), text.c_str());
            continue;
        }
        AppendMenuW(menu, MF_STRING, item.id, text.c_str());
    }
}

// The parent folder of the first bindable path and the child ids of every bindable path.
struct BoundItems {
    ComPtr<IShellFolder> parent;
    std::vector<PIDLIST_ABSOLUTE> owned;
    std::vector<PCUITEMID_CHILD> children;
    BoundItems() = default;
    BoundItems(const BoundItems&) = delete;
    BoundItems& operator=(const BoundItems&) = delete;
    ~BoundItems() {
        for (PIDLIST_ABSOLUTE pidl : owned) {
            CoTaskMemFree(pidl);
        }
    }
};

void bind_items(std::span<const std::string> targets, BoundItems& bound) {
    for (const std::string& target : targets) {
        const std::wstring wide = win::to_wide(target);
        PIDLIST_ABSOLUTE pidl = nullptr;
        if (FAILED(SHParseDisplayName(wide.c_str(), nullptr, &pidl, 0, nullptr)) || pidl == nullptr) {
            continue;
        }
        bound.owned.push_back(pidl);
        ComPtr<IShellFolder> folder;
        PCUITEMID_CHILD child = nullptr;
        if (FAILED(SHBindToParent(pidl, IID_PPV_ARGS(&folder), &child))) {
            continue;
        }
        if (!bound.parent) {
            bound.parent = folder;
        }
        bound.children.push_back(child);
    }
}

// Tracks the menu on a hidden host window; 0 when nothing was chosen.
std::expected<UINT, std::string> track_menu(HMENU popup, IContextMenu* menu, int x, int y) {
    if (!register_menu_host_class()) {
        return std::unexpected(win::last_error_text("RegisterClassExW"));
    }
    HWND host = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kMenuHostClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
    if (host == nullptr) {
        return std::unexpected(win::last_error_text("CreateWindowExW"));
    }
    ComPtr<IContextMenu2> menu2;
    ComPtr<IContextMenu3> menu3;
    (void)menu->QueryInterface(IID_PPV_ARGS(&menu2));
    (void)menu->QueryInterface(IID_PPV_ARGS(&menu3));
    g_menu2.store(menu2.Get());
    g_menu3.store(menu3.Get());
    HWND previous = GetForegroundWindow();
    bring_to_foreground(host);
    const UINT id = static_cast<UINT>(TrackPopupMenuEx(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, host, nullptr));
    PostMessageW(host, WM_NULL, 0, 0);
    g_menu2.store(nullptr);
    g_menu3.store(nullptr);
    DestroyWindow(host);
    if (previous != nullptr && IsWindow(previous)) {
        SetForegroundWindow(previous);
    }
    return id;
}

void invoke_shell_command(IContextMenu* menu, UINT id) {
    static_assert(sizeof(CMINVOKECOMMANDINFO) == 56);
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.fMask = 0;
    info.hwnd = nullptr;
    info.lpVerb = MAKEINTRESOURCEA(id - kShellCommandFirst);
    info.lpParameters = nullptr;
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    const HRESULT hr = menu->InvokeCommand(&info);
    if (FAILED(hr)) {
        diag_log(fill_template("ShellContextMenu InvokeCommand 失败: {}", {win::hresult_text("InvokeCommand", hr)}));
    }
}

}  // namespace

ShellLauncher& system_shell_launcher() {
    static SystemShellLauncher launcher;
    return launcher;
}

RecycleBin& system_recycle_bin() {
    static SystemRecycleBin bin;
    return bin;
}

std::filesystem::path windows_folder() {
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT n = GetWindowsDirectoryW(folder, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) {
        return std::filesystem::path(L"C:\\Windows");
    }
    return std::filesystem::path(std::wstring_view(folder, n));
}

bool token_is_elevated() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return false;
    }
    win::UniqueKernelHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) {
        return false;
    }
    return elevation.TokenIsElevated != 0;
}

ShellMenuResult show_shell_context_menu(std::span<const std::filesystem::path> paths,
                                        int x,
                                        int y,
                                        std::span<const ShellMenuItem> items) {
    if (paths.empty()) {
        return ShellMenuChoice{};
    }
    const win::ScopedComApartment com;
    std::vector<std::string> utf8;
    utf8.reserve(paths.size());
    for (const std::filesystem::path& path : paths) {
        utf8.push_back(path_to_utf8(std::filesystem::path(path).make_preferred()));
    }
    BoundItems bound;
    bind_items(context_menu_targets(utf8), bound);
    if (!bound.parent) {
        return std::unexpected(std::string("无法绑定 Shell 目录"));
    }
    ComPtr<IContextMenu> menu;
    HRESULT hr = bound.parent->GetUIObjectOf(nullptr, static_cast<UINT>(bound.children.size()), bound.children.data(),
                                             IID_IContextMenu, nullptr, reinterpret_cast<void**>(menu.GetAddressOf()));
    if (FAILED(hr) || !menu) {
        return std::unexpected(win::hresult_text("IShellFolder::GetUIObjectOf", hr));
    }
    HMENU popup = CreatePopupMenu();
    if (popup == nullptr) {
        return std::unexpected(win::last_error_text("CreatePopupMenu"));
    }
    auto destroy_popup = scope_exit([popup] { DestroyMenu(popup); });
    hr = menu->QueryContextMenu(popup, 0, kShellCommandFirst, kShellCommandLast, CMF_NORMAL);
    if (FAILED(hr)) {
        return std::unexpected(win::hresult_text("IContextMenu::QueryContextMenu", hr));
    }
    if (!items.empty()) {
        AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
        append_items(popup, items);
    }
    const std::expected<UINT, std::string> chosen = track_menu(popup, menu.Get(), x, y);
    if (!chosen) {
        return std::unexpected(chosen.error());
    }
    const std::uint32_t id = *chosen;
    if (is_shell_command_id(id)) {
        invoke_shell_command(menu.Get(), id);
    }
    return ShellMenuChoice{id, is_custom_menu_id(id)};
}

bool show_properties_dialog(HWND owner, const std::filesystem::path& path) {
    const win::ScopedComApartment com;
    ShellLaunch request;
    request.verb = "properties";
    request.file = path;
    request.invoke_id_list = true;
    request.owner_window = owner;
    request.show = WindowShow::Normal;
    return shell_launcher().launch(request).has_value();
}

std::optional<std::filesystem::path> find_quicklook_exe() {
    std::vector<DWORD> ids(2048);
    DWORD bytes = 0;
    if (!EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) {
        return std::nullopt;
    }
    ids.resize(bytes / sizeof(DWORD));
    for (const DWORD pid : ids) {
        std::optional<std::filesystem::path> image = process_image_path(pid);
        if (image && iequals_ascii(win::from_wide(image->filename().wstring()), "QuickLook.exe")) {
            return image;
        }
    }
    return std::nullopt;
}

}  // namespace kx::core::native
