#pragma once

// Windows-only: the little of the Windows Runtime the program calls without a projection (MinGW
// has none): an owned HSTRING, activation factories (retried once after joining the
// multithreaded apartment on a thread without COM) and factories kept for the process, and
// waiting for an IAsyncOperation<T> or an IAsyncAction through a completion handler and an event,
// without a limit or within one (then cancelled). The interfaces of a runtime class
// are declared by hand beside their caller; parameterised interface ids come from
// kx/core/native/winrt_iid.h.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "kx/core/native/winrt_iid.h"

#include <windows.h>

#include <asyncinfo.h>
#include <inspectable.h>
#include <winstring.h>
#include <wrl/client.h>

namespace kx::core::win::winrt {

using Microsoft::WRL::ComPtr;

struct WinrtError {
    HRESULT code = S_OK;
    std::string text;  // names the call, as `hresult_text` words it
};
template <typename T>
using WinrtResult = std::expected<T, WinrtError>;

[[nodiscard]] WinrtError winrt_error(std::string_view call, HRESULT hr);

// Owns one HSTRING; move-only.
class HString {
public:
    HString() = default;
    HString(const HString&) = delete;
    HString& operator=(const HString&) = delete;
    HString(HString&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    HString& operator=(HString&& other) noexcept;
    ~HString();

    [[nodiscard]] static WinrtResult<HString> make(const std::wstring& text);
    [[nodiscard]] HSTRING get() const { return value_; }

private:
    HSTRING value_ = nullptr;
};

[[nodiscard]] GUID to_guid(const native::InterfaceId& id);

// The runtime class's activation factory as the interface `iid` (usually its statics). Not
// registered: REGDB_E_CLASSNOTREG. On CO_E_NOTINITIALIZED the process's multithreaded apartment
// is held open (CoIncrementMTAUsage) and the activation runs once more.
[[nodiscard]] WinrtResult<void*> activation_factory(const std::wstring& class_name, const GUID& iid);
// The same over another activation call than RoGetActivationFactory (tests).
using Activator = std::function<HRESULT(HSTRING class_name, const GUID& iid, void** factory)>;
[[nodiscard]] WinrtResult<void*> activation_factory(const std::wstring& class_name,
                                                    const GUID& iid,
                                                    const Activator& activate);

template <typename I>
[[nodiscard]] WinrtResult<ComPtr<I>> activation_factory_as(const std::wstring& class_name, const GUID& iid) {
    WinrtResult<void*> raw = activation_factory(class_name, iid);
    if (!raw) {
        return std::unexpected(raw.error());
    }
    ComPtr<I> factory;
    factory.Attach(static_cast<I*>(*raw));
    return factory;
}

// COM interfaces have no destructor in their vtable: declaring one would break the layout.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Windows.Foundation.IAsyncOperation<T> and its completion handler, for a T that is an
// enumeration, a number or an interface pointer.
template <typename T>
struct IAsyncOperation;

template <typename T>
struct IAsyncOperationCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IAsyncOperation<T>* operation, AsyncStatus status) = 0;
};

template <typename T>
struct IAsyncOperation : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE put_Completed(IAsyncOperationCompletedHandler<T>* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Completed(IAsyncOperationCompletedHandler<T>** handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResults(T* results) = 0;
};

// Windows.Foundation.IAsyncAction {5a648006-843a-4da9-865b-9d26e5dfad7b} and its completion
// handler, Windows.Foundation.AsyncActionCompletedHandler {a4ed5c81-76c9-40bd-8be6-b1d90fb20ae7}.
struct IAsyncAction;

struct IAsyncActionCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IAsyncAction* action, AsyncStatus status) = 0;
};

struct IAsyncAction : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE put_Completed(IAsyncActionCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Completed(IAsyncActionCompletedHandler** handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResults() = 0;
};

inline constexpr GUID kAsyncActionCompletedHandlerIid = {
    0xA4ED5C81, 0x76C9, 0x40BD, {0x8B, 0xE6, 0xB1, 0xD9, 0x0F, 0xB2, 0x0A, 0xE7}};

#pragma GCC diagnostic pop

// Blocks until `operation` has stopped running, without a limit: while it still runs, a
// completion handler that answers to `handler_iid` is registered through `register_handler`
// and signals an event. The operation's error when it failed or was cancelled.
[[nodiscard]] WinrtResult<void> wait_for_completion(IInspectable* operation,
                                                    const GUID& handler_iid,
                                                    const std::function<HRESULT(IUnknown* handler)>& register_handler);

// The code of the error a wait that ran out of time answers.
inline constexpr HRESULT kTimedOut = static_cast<HRESULT>(0x800705B4);  // HRESULT_FROM_WIN32(ERROR_TIMEOUT)
[[nodiscard]] bool timed_out(const WinrtError& error);

// `wait_for_completion` for at most `limit`: an operation still running then is cancelled
// (IAsyncInfo::Cancel) and the answer is an error with the code `kTimedOut`.
[[nodiscard]] WinrtResult<void> wait_for_completion_within(
    IInspectable* operation,
    const GUID& handler_iid,
    const std::function<HRESULT(IUnknown* handler)>& register_handler,
    std::chrono::milliseconds limit);

// Registers a completion handler on `operation`.
template <typename T>
[[nodiscard]] std::function<HRESULT(IUnknown*)> completion_registrar(IAsyncOperation<T>* operation) {
    return [operation](IUnknown* handler) {
        // Every completion handler has the same layout: IUnknown, then Invoke(operation, status).
        return operation->put_Completed(reinterpret_cast<IAsyncOperationCompletedHandler<T>*>(handler));
    };
}

template <typename T>
[[nodiscard]] WinrtResult<T> operation_results(IAsyncOperation<T>* operation) {
    T value{};
    if (const HRESULT hr = operation->GetResults(&value); FAILED(hr)) {
        return std::unexpected(winrt_error("IAsyncOperation::GetResults", hr));
    }
    return value;
}

// `wait_for_completion`, then the operation's result.
template <typename T>
[[nodiscard]] WinrtResult<T> await_operation(IAsyncOperation<T>* operation, const GUID& handler_iid) {
    WinrtResult<void> done = wait_for_completion(operation, handler_iid, completion_registrar(operation));
    if (!done) {
        return std::unexpected(done.error());
    }
    return operation_results(operation);
}

// `wait_for_completion_within`, then the operation's result.
template <typename T>
[[nodiscard]] WinrtResult<T> await_operation_within(IAsyncOperation<T>* operation,
                                                    const GUID& handler_iid,
                                                    std::chrono::milliseconds limit) {
    WinrtResult<void> done =
        wait_for_completion_within(operation, handler_iid, completion_registrar(operation), limit);
    if (!done) {
        return std::unexpected(done.error());
    }
    return operation_results(operation);
}

// `wait_for_completion` of an action, then its result (GetResults answers its error).
[[nodiscard]] WinrtResult<void> await_action(IAsyncAction* action);
// `wait_for_completion_within` of an action, then its result.
[[nodiscard]] WinrtResult<void> await_action_within(IAsyncAction* action, std::chrono::milliseconds limit);

// One runtime class's activation factory as the interface `iid`, fetched at the first `get`
// that succeeds and then kept for the life of the process (never released: it may be used from
// any thread until the process ends). A failed fetch keeps nothing, so the next `get` asks again.
// Thread-safe.
class KeptFactory {
public:
    KeptFactory(std::wstring class_name, const GUID& iid) : class_name_(std::move(class_name)), iid_(iid) {}
    // `activate` stands in for RoGetActivationFactory (tests).
    KeptFactory(std::wstring class_name, const GUID& iid, Activator activate)
        : class_name_(std::move(class_name)), iid_(iid), activate_(std::move(activate)) {}
    KeptFactory(const KeptFactory&) = delete;
    KeptFactory& operator=(const KeptFactory&) = delete;
    ~KeptFactory() = default;

    // The kept factory, not add-referenced: valid while this object lives. The error names the class.
    [[nodiscard]] WinrtResult<void*> get();

    template <typename I>
    [[nodiscard]] WinrtResult<I*> get_as() {
        WinrtResult<void*> raw = get();
        if (!raw) {
            return std::unexpected(raw.error());
        }
        return static_cast<I*>(*raw);
    }

private:
    std::wstring class_name_;
    GUID iid_;
    Activator activate_;
    std::mutex lock_;
    void* factory_ = nullptr;
};

}  // namespace kx::core::win::winrt
