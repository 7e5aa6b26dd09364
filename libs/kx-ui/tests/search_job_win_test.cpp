// The query job under Wine: a job of the running program's link posts WM_APP+210 to a window,
// whose handler takes the batch with the hits of the index published into the search state.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx/search/search_state.h"
#include "kx/ui/search_window/search_job.h"
#include "kx/ui/search_window/search_state.h"
#include "search_job_test_support.h"

#include <windows.h>

namespace kx::ui::search_window {
namespace {

using Clock = std::chrono::steady_clock;

// What the receiving window's handler saw.
struct Received {
    std::shared_ptr<ResultSlot> slot;
    std::vector<SearchResultBatch> batches;
    DWORD handler_thread = 0;
};

LRESULT CALLBACK receiver_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == kMsgSearchResults) {
        auto* received = reinterpret_cast<Received*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (received != nullptr && wparam == 0 && lparam == 0) {
            if (std::optional<SearchResultBatch> batch = received->slot->take()) {
                received->batches.push_back(std::move(*batch));
                received->handler_thread = GetCurrentThreadId();
            }
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

HWND make_receiver(Received& received) {
    static const ATOM atom = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = receiver_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KxSearchJobReceiver";
        return RegisterClassW(&wc);
    }();
    if (atom == 0) {
        return nullptr;
    }
    HWND hwnd = CreateWindowExW(0, L"KxSearchJobReceiver", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (hwnd != nullptr) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&received));
    }
    return hwnd;
}

TEST(SearchJobWinTest, AJobPostsItsBatchToTheWindowWhoseHandlerTakesTheIndexHits) {
    search::SearchState search_state;
    search_state.set_search_settings(config::SearchCfg::make_default());
    const std::vector<std::string> names = {"quarterly report.docx", "report draft.txt", "notes.txt"};
    testing::publish_fixture_index(search_state, names);

    SearchWindowState state;
    state.link = std::make_shared<EngineSearchLink>(search_state);
    state.tab = SearchTab::Files;
    Received received{.slot = state.result_slot};
    HWND window = make_receiver(received);
    ASSERT_NE(window, nullptr);
    state.hwnd = reinterpret_cast<std::uintptr_t>(window);

    start_search(state, "report");
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (received.batches.empty() && Clock::now() < end) {
        MSG msg{};
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    DestroyWindow(window);

    ASSERT_EQ(received.batches.size(), 1u);
    const SearchResultBatch& batch = received.batches.front();
    EXPECT_EQ(batch.generation, 1u);
    EXPECT_FALSE(batch.partial);
    EXPECT_EQ(received.handler_thread, GetCurrentThreadId());
    std::vector<std::string> paths;
    for (const SearchResultItem& item : batch.results) {
        ASSERT_TRUE(std::holds_alternative<search::SearchHit>(item));
        paths.push_back(std::get<search::SearchHit>(item).path);
    }
    std::ranges::sort(paths);
    EXPECT_EQ(paths, (std::vector<std::string>{"D:\\docs\\quarterly report.docx", "D:\\docs\\report draft.txt"}));
}

}  // namespace
}  // namespace kx::ui::search_window
