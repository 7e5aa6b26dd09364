// A stand-in for PawnIOLib.dll over the emulated machine of pawnio_emulator.h, for the Wine tests:
// the test puts it into the prefix's PawnIO folder (or beside itself) and removes it afterwards.
// It accepts only the stand-in modules.
#include <span>

#include "pawnio_emulator.h"

#include <windows.h>

namespace {

kx::sensors::testing::EmulatedMachine& machine() {
    static kx::sensors::testing::EmulatedMachine m = [] {
        kx::sensors::testing::EmulatedMachine made;
        kx::sensors::testing::set_up_reference_machine(made);
        return made;
    }();
    return m;
}

kx::sensors::PawnioHandle as_id(HANDLE h) {
    return reinterpret_cast<kx::sensors::PawnioHandle>(h);
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT pawnio_open(HANDLE* handle) {
    kx::sensors::PawnioHandle id = 0;
    const HRESULT hr = machine().open(id);
    *handle = reinterpret_cast<HANDLE>(id);
    return hr;
}

__declspec(dllexport) HRESULT pawnio_load(HANDLE handle, const UCHAR* blob, SIZE_T size) {
    return machine().load(as_id(handle), std::span<const std::uint8_t>(blob, size));
}

__declspec(dllexport) HRESULT pawnio_execute(HANDLE handle,
                                             PCSTR name,
                                             const ULONG64* in,
                                             SIZE_T in_size,
                                             PULONG64 out,
                                             SIZE_T out_size,
                                             PSIZE_T return_size) {
    std::size_t returned = 0;
    const HRESULT hr = machine().execute(
        as_id(handle), name, std::span<const std::uint64_t>(reinterpret_cast<const std::uint64_t*>(in), in_size),
        std::span<std::uint64_t>(reinterpret_cast<std::uint64_t*>(out), out_size), returned);
    *return_size = returned;
    return hr;
}

__declspec(dllexport) HRESULT pawnio_close(HANDLE handle) {
    machine().close(as_id(handle));
    return 0;
}

}  // extern "C"
