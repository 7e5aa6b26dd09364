#include "kx/core/win/winrt.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "kx/core/native/winrt_activation.h"

#include "kx/core/win/error.h"
#include "kx/core/win/handle.h"
#include "kx/core/win/wide.h"

#include <objidl.h>
#include <roapi.h>

namespace kx::core::win::winrt {
namespace {

// COM objects are released, never deleted through a base: no virtual destructor in the layout.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The layout every IAsyncOperationCompletedHandler<T> (and IAsyncActionCompletedHandler) shares.
struct CompletionHandlerAbi : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IInspectable* operation, AsyncStatus status) = 0;
};

// Sets its event when the operation completes. Agile: the system may call it on any thread. It
// owns the event, so a waiter that gave up leaves nothing behind for a late completion to touch.
class CompletionSignal final : public CompletionHandlerAbi {
public:
    CompletionSignal(const GUID& iid, UniqueKernelHandle event) : iid_(iid), event_(std::move(event)) {}
    CompletionSignal(const CompletionSignal&) = delete;
    CompletionSignal& operator=(const CompletionSignal&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) noexcept override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualGUID(riid, __uuidof(IUnknown)) || IsEqualGUID(riid, __uuidof(IAgileObject)) ||
            IsEqualGUID(riid, iid_)) {
            *out = static_cast<CompletionHandlerAbi*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(IInspectable*, AsyncStatus) noexcept override {
        SetEvent(event_.get());
        return S_OK;
    }
    [[nodiscard]] HANDLE event() const { return event_.get(); }

private:
    ~CompletionSignal() = default;

    GUID iid_;
    UniqueKernelHandle event_;
    std::atomic<ULONG> refs_ = 1;
};

#pragma GCC diagnostic pop

WinrtResult<AsyncStatus> status_of(IAsyncInfo* info) {
    AsyncStatus status = AsyncStatus::Started;
    if (const HRESULT hr = info->get_Status(&status); FAILED(hr)) {
        return std::unexpected(winrt_error("IAsyncInfo::get_Status", hr));
    }
    return status;
}

// True when the handler fired within `timeout_ms` (INFINITE: no limit).
WinrtResult<bool> wait_until_completed(const GUID& handler_iid,
                                       const std::function<HRESULT(IUnknown*)>& register_handler,
                                       DWORD timeout_ms) {
    UniqueKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
        return std::unexpected(winrt_error("CreateEventW", HRESULT_FROM_WIN32(GetLastError())));
    }
    ComPtr<CompletionSignal> handler;
    handler.Attach(new CompletionSignal(handler_iid, std::move(event)));
    if (const HRESULT hr = register_handler(static_cast<CompletionHandlerAbi*>(handler.Get())); FAILED(hr)) {
        return std::unexpected(winrt_error("IAsyncOperation::put_Completed", hr));
    }
    return WaitForSingleObject(handler->event(), timeout_ms) == WAIT_OBJECT_0;
}

DWORD wait_milliseconds(std::chrono::milliseconds limit) {
    if (limit.count() <= 0) {
        return 0;
    }
    // INFINITE is 0xFFFFFFFF: stay below it.
    constexpr auto kLongest = static_cast<std::chrono::milliseconds::rep>(INFINITE - 1);
    return static_cast<DWORD>(std::min(limit.count(), kLongest));
}

WinrtResult<void> wait_with_limit(IInspectable* operation,
                                  const GUID& handler_iid,
                                  const std::function<HRESULT(IUnknown*)>& register_handler,
                                  DWORD timeout_ms) {
    ComPtr<IAsyncInfo> info;
    if (const HRESULT hr =
            operation->QueryInterface(__uuidof(IAsyncInfo), reinterpret_cast<void**>(info.GetAddressOf()));
        FAILED(hr)) {
        return std::unexpected(winrt_error("QueryInterface(IAsyncInfo)", hr));
    }
    WinrtResult<AsyncStatus> status = status_of(info.Get());
    if (status && *status == AsyncStatus::Started) {
        WinrtResult<bool> fired = wait_until_completed(handler_iid, register_handler, timeout_ms);
        if (!fired) {
            return std::unexpected(fired.error());
        }
        status = status_of(info.Get());
        if (!*fired && status && *status == AsyncStatus::Started) {
            (void)info->Cancel();
            return std::unexpected(winrt_error("IAsyncInfo::Cancel", kTimedOut));
        }
    }
    if (!status) {
        return std::unexpected(status.error());
    }
    if (*status == AsyncStatus::Error) {
        HRESULT code = E_FAIL;
        (void)info->get_ErrorCode(&code);
        return std::unexpected(winrt_error("IAsyncInfo::get_ErrorCode", code));
    }
    if (*status == AsyncStatus::Canceled) {
        return std::unexpected(winrt_error("IAsyncInfo::get_Status", HRESULT_FROM_WIN32(ERROR_CANCELLED)));
    }
    return {};
}

}  // namespace

WinrtError winrt_error(std::string_view call, HRESULT hr) {
    return {.code = hr, .text = hresult_text(call, hr)};
}

HString& HString::operator=(HString&& other) noexcept {
    if (this != &other) {
        if (value_ != nullptr) {
            WindowsDeleteString(value_);
        }
        value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
}

HString::~HString() {
    if (value_ != nullptr) {
        WindowsDeleteString(value_);
    }
}

WinrtResult<HString> HString::make(const std::wstring& text) {
    HString made;
    if (const HRESULT hr = WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &made.value_);
        FAILED(hr)) {
        return std::unexpected(winrt_error("WindowsCreateString", hr));
    }
    return made;
}

GUID to_guid(const native::InterfaceId& id) {
    GUID guid{};
    guid.Data1 = id.data1;
    guid.Data2 = id.data2;
    guid.Data3 = id.data3;
    for (std::size_t i = 0; i < 8; ++i) {
        guid.Data4[i] = id.data4[i];
    }
    return guid;
}

WinrtResult<void*> activation_factory(const std::wstring& class_name, const GUID& iid) {
    return activation_factory(class_name, iid, [](HSTRING name, const GUID& wanted, void** factory) {
        return RoGetActivationFactory(name, wanted, factory);
    });
}

WinrtResult<void*> activation_factory(const std::wstring& class_name, const GUID& iid, const Activator& activate) {
    WinrtResult<HString> name = HString::make(class_name);
    if (!name) {
        return std::unexpected(name.error());
    }
    void* factory = nullptr;
    const HRESULT hr = native::activate_joining_mta(
        [&] { return static_cast<std::int32_t>(activate(name->get(), iid, &factory)); },
        [] {
            // Held for the life of the process: cached factories stay usable on this thread.
            CO_MTA_USAGE_COOKIE cookie = nullptr;
            return static_cast<std::int32_t>(CoIncrementMTAUsage(&cookie));
        });
    if (FAILED(hr)) {
        return std::unexpected(winrt_error("RoGetActivationFactory", hr));
    }
    return factory;
}

WinrtResult<void> wait_for_completion(IInspectable* operation,
                                      const GUID& handler_iid,
                                      const std::function<HRESULT(IUnknown*)>& register_handler) {
    return wait_with_limit(operation, handler_iid, register_handler, INFINITE);
}

WinrtResult<void> wait_for_completion_within(IInspectable* operation,
                                             const GUID& handler_iid,
                                             const std::function<HRESULT(IUnknown*)>& register_handler,
                                             std::chrono::milliseconds limit) {
    return wait_with_limit(operation, handler_iid, register_handler, wait_milliseconds(limit));
}

bool timed_out(const WinrtError& error) {
    return error.code == kTimedOut;
}

namespace {

std::function<HRESULT(IUnknown*)> action_registrar(IAsyncAction* action) {
    return [action](IUnknown* handler) {
        // The shared completion-handler layout: IUnknown, then Invoke(action, status).
        return action->put_Completed(reinterpret_cast<IAsyncActionCompletedHandler*>(handler));
    };
}

WinrtResult<void> action_results(IAsyncAction* action) {
    if (const HRESULT hr = action->GetResults(); FAILED(hr)) {
        return std::unexpected(winrt_error("IAsyncAction::GetResults", hr));
    }
    return {};
}

}  // namespace

WinrtResult<void> await_action(IAsyncAction* action) {
    WinrtResult<void> done = wait_for_completion(action, kAsyncActionCompletedHandlerIid, action_registrar(action));
    if (!done) {
        return done;
    }
    return action_results(action);
}

WinrtResult<void> await_action_within(IAsyncAction* action, std::chrono::milliseconds limit) {
    WinrtResult<void> done =
        wait_for_completion_within(action, kAsyncActionCompletedHandlerIid, action_registrar(action), limit);
    if (!done) {
        return done;
    }
    return action_results(action);
}

WinrtResult<void*> KeptFactory::get() {
    const std::scoped_lock hold(lock_);
    if (factory_ != nullptr) {
        return factory_;
    }
    WinrtResult<void*> fetched =
        activate_ ? activation_factory(class_name_, iid_, activate_) : activation_factory(class_name_, iid_);
    if (!fetched) {
        WinrtError error = fetched.error();
        error.text = from_wide(class_name_) + ": " + error.text;
        return std::unexpected(std::move(error));
    }
    factory_ = *fetched;
    return factory_;
}

}  // namespace kx::core::win::winrt
