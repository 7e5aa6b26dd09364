// PawnIOLib.dll loaded at run time by absolute path only: the reader also runs elevated, where a
// planted library would run with administrator rights.
#include <cpuid.h>

#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "kx/core/env.h"
#include "kx/core/paths.h"
#include "kx/core/win/system_library.h"
#include "kx/services/sensors/pawnio.h"
#include "kx/services/sensors/sensor_report.h"
#include "kx/services/tasks/tasks.h"

#include <windows.h>

namespace kx::sensors {
namespace {

namespace fs = std::filesystem;
namespace cw = core::win;

using OpenFn = HRESULT (*)(HANDLE*);
using LoadFn = HRESULT (*)(HANDLE, const UCHAR*, SIZE_T);
using ExecuteFn = HRESULT (*)(HANDLE, PCSTR, const ULONG64*, SIZE_T, PULONG64, SIZE_T, PSIZE_T);
using CloseFn = HRESULT (*)(HANDLE);

constexpr wchar_t kLibraryName[] = L"PawnIOLib.dll";

// The four functions are looked up together. load_library drops a DLL that lacks one of them, so
// LibraryApi can call the pointers without null checks.
struct EntryPoints {
    OpenFn open = nullptr;
    LoadFn load = nullptr;
    ExecuteFn execute = nullptr;
    CloseFn close = nullptr;

    [[nodiscard]] bool complete() const { return open && load && execute && close; }
};

// Adapts the DLL's C functions to PawnioApi. It owns the module because the function pointers are
// valid only while the DLL stays loaded; handles have to be closed before this object is
// destroyed.
class LibraryApi final : public PawnioApi {
public:
    LibraryApi(cw::UniqueModule module, EntryPoints fn) : module_(std::move(module)), fn_(fn) {}
    LibraryApi(const LibraryApi&) = delete;
    LibraryApi& operator=(const LibraryApi&) = delete;

    std::int32_t open(PawnioHandle& handle) override {
        HANDLE h = nullptr;
        const HRESULT hr = fn_.open(&h);
        handle = reinterpret_cast<PawnioHandle>(h);
        return hr;
    }
    std::int32_t load(PawnioHandle handle, std::span<const std::uint8_t> module) override {
        return fn_.load(as_handle(handle), module.data(), module.size());
    }
    std::int32_t execute(PawnioHandle handle,
                         const char* name,
                         std::span<const std::uint64_t> input,
                         std::span<std::uint64_t> output,
                         std::size_t& returned) override {
        SIZE_T count = 0;
        // Both sizes are counts of 64-bit words, not bytes. Empty input is passed as a null
        // pointer.
        const HRESULT hr = fn_.execute(as_handle(handle), name,
                                       input.empty() ? nullptr : reinterpret_cast<const ULONG64*>(input.data()),
                                       input.size(), reinterpret_cast<PULONG64>(output.data()), output.size(), &count);
        returned = count;
        return hr;
    }
    void close(PawnioHandle handle) override { (void)fn_.close(as_handle(handle)); }

private:
    static HANDLE as_handle(PawnioHandle h) { return reinterpret_cast<HANDLE>(h); }

    cw::UniqueModule module_;
    EntryPoints fn_;
};

// False for a missing file as well as for one whose metadata cannot be read. The first error is
// tested before the second call reuses ec.
bool metadata_readable(const fs::path& path) {
    std::error_code ec;
    (void)fs::symlink_status(path, ec);
    return !ec && fs::exists(path, ec) && !ec;
}

// Critical-error boxes are off for the call; the thread's previous mode comes back.
cw::UniqueModule load_quietly(const fs::path& path) {
    DWORD previous = 0;
    const BOOL changed = SetThreadErrorMode(GetThreadErrorMode() | SEM_FAILCRITICALERRORS, &previous);
    // The flags limit the search for the DLL's own dependencies to its folder and System32,
    // leaving out the current directory and PATH. The load-directory flag needs a full path, which
    // load_library checks first.
    cw::UniqueModule module(
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    // If the change failed, previous holds no saved mode to put back.
    if (changed) {
        (void)SetThreadErrorMode(previous, nullptr);
    }
    return module;
}

std::unique_ptr<PawnioApi> load_library(const fs::path& path) {
    if (!path.is_absolute() || !metadata_readable(path)) {
        return nullptr;
    }
    cw::UniqueModule module = load_quietly(path);
    if (!module) {
        return nullptr;
    }
    const HMODULE m = module.get();
    const EntryPoints fn{.open = cw::module_function<OpenFn>(m, "pawnio_open"),
                         .load = cw::module_function<LoadFn>(m, "pawnio_load"),
                         .execute = cw::module_function<ExecuteFn>(m, "pawnio_execute"),
                         .close = cw::module_function<CloseFn>(m, "pawnio_close")};
    if (!fn.complete()) {
        return nullptr;  // freed before the next path is tried
    }
    return std::make_unique<LibraryApi>(std::move(module), fn);
}

// CPUID leaf 0 spreads the vendor text over EBX, EDX and ECX, in that order: "Auth", "enti",
// "cAMD". Copying EBX, ECX, EDX instead would match neither vendor. The text has no terminator, so
// its length is passed along.
CpuVendor this_cpu_vendor() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) {
        return CpuVendor::Other;
    }
    char text[12] = {};
    std::memcpy(text, &ebx, 4);
    std::memcpy(text + 4, &edx, 4);
    std::memcpy(text + 8, &ecx, 4);
    return cpu_vendor_from_text(std::string_view(text, sizeof text));
}

bool only_administrators_write(const fs::path& folder) {
    return !tasks::writable_by_others(tasks::read_access_list(folder));
}

// Compares without regard to case and keeps the earlier entry, so the order of insertion stays the
// order of preference.
void add_unique(std::vector<fs::path>& paths, fs::path path) {
    for (const fs::path& p : paths) {
        if (_wcsicmp(p.c_str(), path.c_str()) == 0) {
            return;
        }
    }
    paths.push_back(std::move(path));
}

}  // namespace

std::vector<fs::path> pawnio_library_paths() {
    std::vector<fs::path> paths;
    const fs::path exe_folder = core::current_exe_path().parent_path();
    // The program's own folder goes first, but only if the check of its access list passes, since
    // a DLL found there runs with this process's rights.
    if (!exe_folder.empty() && exe_folder.is_absolute() && only_administrators_write(exe_folder)) {
        add_unique(paths, exe_folder / kLibraryName);
    }
    add_unique(paths, fs::path(L"C:\\Program Files\\PawnIO") / kLibraryName);
    // When ProgramFiles names the same folder as the fixed path above, add_unique drops it; a
    // relative value is ignored.
    if (const std::optional<std::string> program_files = core::get_env("ProgramFiles"); program_files) {
        const fs::path folder = core::path_from_utf8(*program_files);
        if (folder.is_absolute()) {
            add_unique(paths, folder / L"PawnIO" / kLibraryName);
        }
    }
    return paths;
}

// Checks only that the file is there and does not load it, so opening a reader can still fail for
// the path returned.
std::optional<fs::path> find_pawnio_library() {
    for (const fs::path& path : pawnio_library_paths()) {
        if (metadata_readable(path)) {
            return path;
        }
    }
    return std::nullopt;
}

fs::path system_sc_exe() {
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH + 1);
    // On success n leaves out the terminator. A value above MAX_PATH is the size a larger buffer
    // would need, and folder then holds no usable path.
    if (n == 0 || n > MAX_PATH) {
        return fs::path(L"C:\\Windows\\System32\\sc.exe");
    }
    return fs::path(std::wstring(folder, n)) / L"sc.exe";
}

// The first library that loads settles it: if its modules then give no reader, later paths are not
// tried.
std::optional<PawnioReader> open_pawnio_reader(const PawnioModules& modules) {
    for (const fs::path& path : pawnio_library_paths()) {
        if (std::unique_ptr<PawnioApi> api = load_library(path)) {
            return open_pawnio_reader_with(std::move(api), this_cpu_vendor(), modules);
        }
    }
    return std::nullopt;
}

std::optional<PawnioReader> open_pawnio_reader() {
    return open_pawnio_reader(embedded_pawnio_modules());
}

}  // namespace kx::sensors
