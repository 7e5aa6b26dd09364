// Input: one byte that picks the walk (0 document, 1 workbook, 2 slides, modulo 3), then a ZIP
// archive opened over the rest. Checks: valid UTF-8 everywhere, the block, row, cell and budget
// caps kept.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "kx/core/text.h"
#include "kx/search/preview.h"

namespace {

void check_text(std::string_view text, std::size_t max_chars) {
    if (!kx::core::is_valid_utf8(text) || kx::core::utf8_prefix(text, max_chars).size() != text.size()) {
        __builtin_trap();
    }
}

void check_document(const kx::search::PreviewContent& content, std::size_t max_rows, std::size_t max_cells) {
    const auto* document = std::get_if<kx::search::PreviewDocument>(&content);
    if (document == nullptr) {
        return;
    }
    if (document->blocks.size() > kx::search::kOfficePreviewMaxBlocks) {
        __builtin_trap();
    }
    for (const kx::search::DocBlock& block : document->blocks) {
        if (const auto* table = std::get_if<kx::search::DocTable>(&block)) {
            if (table->rows.empty() || table->rows.size() > max_rows) {
                __builtin_trap();
            }
            for (const auto& row : table->rows) {
                if (row.empty() || row.size() > max_cells) {
                    __builtin_trap();
                }
                for (const auto& cell : row) {
                    check_text(cell, kx::search::kOfficePreviewCellChars);
                }
            }
        } else {
            const std::string& text = std::holds_alternative<kx::search::DocHeading>(block)
                                          ? std::get<kx::search::DocHeading>(block).text
                                          : std::get<kx::search::DocParagraph>(block).text;
            if (text.empty()) {
                __builtin_trap();
            }
            check_text(text, text.size());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto zip = kx::core::ZipReader::open_bytes(bytes);
    if (!zip) {
        return 0;
    }
    kx::core::ZipBudget budget{.remaining = kx::search::kOfficePreviewInflateBudget};
    switch (data[0] % 3) {
        case 0:
            check_document(kx::search::preview_word_document(*zip, budget), 40, 16);
            break;
        case 1:
            check_document(kx::search::preview_workbook(*zip, budget), 80, 14);
            break;
        default:
            check_document(kx::search::preview_slides(*zip, budget), 0, 0);
            break;
    }
    if (budget.remaining > kx::search::kOfficePreviewInflateBudget) {
        __builtin_trap();
    }
    return 0;
}
