// The Windows Runtime layer over a fake asynchronous operation and a fake activation call: the
// bounded wait cancels a hung operation, completes late ones, and activation joins the MTA once.
#include "kx/core/win/winrt.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

namespace kx::core::win::winrt {
namespace {

using namespace std::chrono_literals;

constexpr GUID kHandlerIid = {0x12345678, 0x1234, 0x4321, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr HRESULT kNotInitialised = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154u);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// An IAsyncOperation<INT32> whose completion the test drives; it lives on the test's stack.
class FakeOperation final : public IAsyncOperation<std::int32_t>, public IAsyncInfo {
public:
    // IUnknown (through the first base)
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) noexcept override {
        if (IsEqualGUID(riid, __uuidof(IAsyncInfo))) {
            *out = static_cast<IAsyncInfo*>(this);
        } else if (IsEqualGUID(riid, __uuidof(IUnknown)) || IsEqualGUID(riid, __uuidof(IInspectable))) {
            *out = static_cast<IAsyncOperation<std::int32_t>*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return 2; }
    ULONG STDMETHODCALLTYPE Release() noexcept override { return 1; }
    HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) noexcept override { return E_NOTIMPL; }
    // IAsyncOperation<INT32>
    HRESULT STDMETHODCALLTYPE put_Completed(IAsyncOperationCompletedHandler<std::int32_t>* h) noexcept override {
        h->AddRef();
        handler.store(h);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Completed(IAsyncOperationCompletedHandler<std::int32_t>**) noexcept override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetResults(std::int32_t* results) noexcept override {
        *results = value;
        return S_OK;
    }
    // IAsyncInfo
    HRESULT STDMETHODCALLTYPE get_Id(unsigned int* id) noexcept override {
        *id = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* s) noexcept override {
        *s = status.load();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) noexcept override {
        *code = error;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Cancel() noexcept override {
        ++cancels;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() noexcept override { return S_OK; }

    // Completes as the system would: the status first, then the handler.
    void complete(AsyncStatus final_status) {
        status.store(final_status);
        if (auto* h = handler.exchange(nullptr)) {
            h->Invoke(this, final_status);
            h->Release();
        }
    }
    ~FakeOperation() {
        if (auto* h = handler.exchange(nullptr)) {
            h->Release();
        }
    }

    std::atomic<AsyncStatus> status = AsyncStatus::Started;
    std::atomic<IAsyncOperationCompletedHandler<std::int32_t>*> handler = nullptr;
    std::atomic<int> cancels = 0;
    std::int32_t value = 42;
    HRESULT error = S_OK;
};

// An IAsyncAction whose completion the test drives; GetResults answers `error` once completed.
class FakeAction final : public IAsyncAction, public IAsyncInfo {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) noexcept override {
        if (IsEqualGUID(riid, __uuidof(IAsyncInfo))) {
            *out = static_cast<IAsyncInfo*>(this);
        } else if (IsEqualGUID(riid, __uuidof(IUnknown)) || IsEqualGUID(riid, __uuidof(IInspectable))) {
            *out = static_cast<IAsyncAction*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return 2; }
    ULONG STDMETHODCALLTYPE Release() noexcept override { return 1; }
    HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Completed(IAsyncActionCompletedHandler* h) noexcept override {
        h->AddRef();
        handler.store(h);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Completed(IAsyncActionCompletedHandler**) noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetResults() noexcept override {
        ++results_asked;
        return error;
    }
    HRESULT STDMETHODCALLTYPE get_Id(unsigned int* id) noexcept override {
        *id = 2;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* s) noexcept override {
        *s = status.load();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) noexcept override {
        *code = error;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Cancel() noexcept override {
        ++cancels;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() noexcept override { return S_OK; }

    void complete(AsyncStatus final_status) {
        status.store(final_status);
        if (auto* h = handler.exchange(nullptr)) {
            h->Invoke(this, final_status);
            h->Release();
        }
    }
    ~FakeAction() {
        if (auto* h = handler.exchange(nullptr)) {
            h->Release();
        }
    }

    std::atomic<AsyncStatus> status = AsyncStatus::Started;
    std::atomic<IAsyncActionCompletedHandler*> handler = nullptr;
    std::atomic<int> cancels = 0;
    std::atomic<int> results_asked = 0;
    HRESULT error = S_OK;
};

#pragma GCC diagnostic pop

TEST(WinrtWaitTest, ActionsWaitCancelAndReportTheirError) {
    {
        FakeAction action;  // never completes
        const WinrtResult<void> result = await_action_within(&action, 30ms);
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(timed_out(result.error()));
        EXPECT_EQ(action.cancels.load(), 1);
        EXPECT_EQ(action.results_asked.load(), 0);
        action.complete(AsyncStatus::Canceled);
    }
    {
        FakeAction action;
        action.status = AsyncStatus::Error;
        action.error = kClassNotRegistered;
        const WinrtResult<void> result = await_action_within(&action, 10ms);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, kClassNotRegistered);
    }
    {
        FakeAction action;
        std::thread completer([&] {
            while (action.handler.load() == nullptr) {
                std::this_thread::sleep_for(1ms);
            }
            action.complete(AsyncStatus::Completed);
        });
        const WinrtResult<void> result = await_action(&action);
        completer.join();
        EXPECT_TRUE(result.has_value());
        EXPECT_EQ(action.results_asked.load(), 1);
        EXPECT_EQ(action.cancels.load(), 0);
    }
}

TEST(WinrtActivationWinTest, KeptFactoryIsFetchedOnceAndAFailureIsNotKept) {
    int token = 0;
    std::vector<HRESULT> answers = {kClassNotRegistered, S_OK, kClassNotRegistered};
    std::size_t calls = 0;
    KeptFactory factory(L"Velloran.Test.Kept", kHandlerIid, [&](HSTRING, const GUID&, void** out) {
        const HRESULT hr = answers.at(calls++);
        *out = SUCCEEDED(hr) ? &token : nullptr;
        return hr;
    });
    const WinrtResult<void*> first = factory.get();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().code, kClassNotRegistered);
    EXPECT_NE(first.error().text.find("Velloran.Test.Kept"), std::string::npos) << first.error().text;
    for (int i = 0; i < 3; ++i) {
        const WinrtResult<int*> kept = factory.get_as<int>();
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(*kept, &token);
    }
    EXPECT_EQ(calls, 2u);  // the failure, then one success kept
}

TEST(WinrtWaitTest, AHungOperationIsCancelledOnceTheLimitPassed) {
    FakeOperation operation;
    const auto start = std::chrono::steady_clock::now();
    const WinrtResult<std::int32_t> result =
        await_operation_within<std::int32_t>(&operation, kHandlerIid, 50ms);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(timed_out(result.error()));
    EXPECT_EQ(operation.cancels.load(), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
    // A late completion after the waiter left signals the handler's own event: nothing breaks.
    operation.complete(AsyncStatus::Canceled);
}

TEST(WinrtWaitTest, CompletedErrorAndLateOperationsWithinTheLimit) {
    {
        FakeOperation operation;
        operation.status = AsyncStatus::Completed;
        const WinrtResult<std::int32_t> result = await_operation_within<std::int32_t>(&operation, kHandlerIid, 10ms);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, 42);
        EXPECT_EQ(operation.handler.load(), nullptr);  // no handler needed
    }
    {
        FakeOperation operation;
        operation.status = AsyncStatus::Error;
        operation.error = kClassNotRegistered;
        const WinrtResult<std::int32_t> result = await_operation_within<std::int32_t>(&operation, kHandlerIid, 10ms);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, kClassNotRegistered);
        EXPECT_FALSE(timed_out(result.error()));
    }
    {
        FakeOperation operation;
        std::thread completer([&] {
            while (operation.handler.load() == nullptr) {
                std::this_thread::sleep_for(1ms);
            }
            operation.complete(AsyncStatus::Completed);
        });
        const WinrtResult<std::int32_t> result = await_operation_within<std::int32_t>(&operation, kHandlerIid, 60s);
        completer.join();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, 42);
        EXPECT_EQ(operation.cancels.load(), 0);
    }
}

TEST(WinrtActivationWinTest, NotInitialisedIsAskedOnceMore) {
    struct Case {
        std::vector<HRESULT> answers;
        bool ok;
        HRESULT code;
        std::size_t calls;
    };
    const Case cases[] = {
        {{kNotInitialised, S_OK}, true, S_OK, 2},
        {{kClassNotRegistered}, false, kClassNotRegistered, 1},
        {{kNotInitialised, kNotInitialised}, false, kNotInitialised, 2},
    };
    int token = 0;
    for (const Case& c : cases) {
        std::size_t calls = 0;
        const WinrtResult<void*> factory =
            activation_factory(L"Velloran.Test.Class", kHandlerIid, [&](HSTRING, const GUID&, void** out) {
                const HRESULT hr = c.answers.at(calls++);
                *out = SUCCEEDED(hr) ? &token : nullptr;
                return hr;
            });
        EXPECT_EQ(factory.has_value(), c.ok);
        if (!factory) {
            EXPECT_EQ(factory.error().code, c.code);
        } else {
            EXPECT_EQ(*factory, &token);
        }
        EXPECT_EQ(calls, c.calls);
    }
}

}  // namespace
}  // namespace kx::core::win::winrt
