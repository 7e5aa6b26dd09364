// The system's PDF renderer under Wine: Wine registers none of its classes, so every page is the
// failure message, also on a thread that never entered COM.
#include "kx/search/preview.h"

#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <windows.h>

namespace kx::search {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "PDF 渲染失败：";
constexpr std::string_view kSuffix = "\n按 Enter 用默认程序打开";

bool is_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string message_of(const PreviewContent& content) {
    const auto* message = std::get_if<PreviewMessage>(&content);
    return message != nullptr ? message->text : std::string("(not a message)");
}

TEST(PdfPreviewWinTest, UnregisteredRendererGivesTheFailureMessageOnEveryThread) {
    if (!is_wine()) {
        GTEST_SKIP() << "the failure path is what Wine shows; Windows renders the page";
    }
    const fs::path pdf = fs::path(KX_PDF_FIXTURES) / "cairo_two_lines.pdf";
    ASSERT_TRUE(fs::exists(pdf));
    std::string on_test_thread = message_of(render_pdf_page(pdf, 0));
    std::string on_fresh_thread;
    // This thread never calls CoInitializeEx: the activation itself must cope.
    std::thread fresh([&] { on_fresh_thread = message_of(render_pdf_page(pdf, 9)); });
    fresh.join();
    for (const std::string& text : {on_test_thread, on_fresh_thread}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(text.substr(0, kPrefix.size()), kPrefix);
        ASSERT_GE(text.size(), kSuffix.size());
        EXPECT_EQ(text.substr(text.size() - kSuffix.size()), kSuffix);
        // Wine lacks the class: REGDB_E_CLASSNOTREG, named with the class.
        EXPECT_NE(text.find("Windows.Storage.StorageFile"), std::string::npos);
        EXPECT_NE(text.find("0x80040154"), std::string::npos);
    }
}

}  // namespace
}  // namespace kx::search
