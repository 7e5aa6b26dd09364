// Office previews on fixtures of python3-docx, python3-openpyxl and zipfile
// (fixtures/preview/make_preview_fixtures.py), and on hostile archives built here; the PDF
// render size rule.
#include "kx/search/preview.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/text.h"
#include "zip_fixture_builder.h"

namespace kx::search {
namespace {

namespace fs = std::filesystem;
using testing::zip_archive;
using Parts = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kW = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

fs::path fixture(std::string_view name) { return fs::path(KX_PREVIEW_FIXTURES) / fs::path(std::string(name)); }

std::size_t chars(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

// One line per block: "H:text", "P:text", or "T:" with rows split by ';' and cells by '|'.
std::vector<std::string> lines(const std::vector<DocBlock>& blocks) {
    std::vector<std::string> out;
    for (const DocBlock& block : blocks) {
        if (const auto* heading = std::get_if<DocHeading>(&block)) {
            out.push_back("H:" + heading->text);
        } else if (const auto* paragraph = std::get_if<DocParagraph>(&block)) {
            out.push_back("P:" + paragraph->text);
        } else {
            std::string table = "T:";
            for (const std::vector<std::string>& row : std::get<DocTable>(block).rows) {
                for (std::size_t i = 0; i < row.size(); ++i) {
                    table += i ? "|" : "";
                table += row[i];
                }
                table += ';';
            }
            out.push_back(table);
        }
    }
    return out;
}

// The document's lines, or "message:..." / "note:..." for what is shown instead.
std::vector<std::string> shown(const PreviewContent& content) {
    if (const auto* message = std::get_if<PreviewMessage>(&content)) {
        return {"message:" + message->text};
    }
    const auto* document = std::get_if<PreviewDocument>(&content);
    if (document == nullptr) {
        return {"(another variant)"};
    }
    if (!document->note.empty()) {
        return {"note:" + document->note};
    }
    return lines(document->blocks);
}

const PreviewDocument& as_document(const PreviewContent& content) {
    static const PreviewDocument kNone;
    const auto* document = std::get_if<PreviewDocument>(&content);
    EXPECT_NE(document, nullptr);
    return document != nullptr ? *document : kNone;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

std::string word_body(std::string_view body) {
    return "<w:document " + std::string(kW) + "><w:body>" + std::string(body) + "</w:body></w:document>";
}

std::string word_paragraph(std::string_view text) { return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>"; }

PreviewContent word_preview(const Parts& parts) {
    const std::string bytes = zip_archive(parts);
    auto archive = core::ZipReader::open_bytes(bytes);
    EXPECT_TRUE(archive.has_value());
    core::ZipBudget budget{kOfficePreviewInflateBudget};
    return preview_word_document(*archive, budget);
}

TEST(OfficePreviewTest, WordStylesRunsEntitiesAndTableLimits) {
    const std::vector<std::string> got = shown(office_preview_text(fixture("styles.docx"), ".docx"));
    std::string wide = "T:";
    for (int i = 1; i <= 16; ++i) {
        wide += i > 1 ? "|w" : "w";
        wide += std::to_string(i);
    }
    wide += ';';
    std::string tall = "T:";
    for (int i = 1; i <= 40; ++i) {
        tall += 'r';
        tall += std::to_string(i);
        tall += "|;";
    }
    const std::vector<std::string> expected = {
        "H:Heading two text", "H:Title text", "H:Style one text",   "P:Subtitle text", "P:Lower heading text",
        "P:Run oneRun two",   "P:R&D",        wide,                 tall,              "P:After tables"};
    EXPECT_EQ(got, expected);
    // A .wps file is walked as a Word document.
    EXPECT_EQ(shown(office_preview_text(fixture("styles.docx"), ".wps")), expected);
}

TEST(OfficePreviewTest, AFirstParagraphPastTheBudgetIsTheOnlyBlock) {
    const PreviewContent content = office_preview_text(fixture("long_paragraph.docx"), ".docx");
    const PreviewDocument& document = as_document(content);
    ASSERT_EQ(document.blocks.size(), 1u);
    const auto* paragraph = std::get_if<DocParagraph>(&document.blocks[0]);
    ASSERT_NE(paragraph, nullptr);
    EXPECT_EQ(chars(paragraph->text), 20'000u);
}

TEST(OfficePreviewTest, WorkbookSheetsInNumberOrderAndCellRules) {
    std::vector<std::string> six;
    for (int i = 1; i <= 6; ++i) {
        six.push_back("H:工作表 " + std::to_string(i));
        six.push_back("T:Sheet " + std::to_string(i) + ";");
    }
    EXPECT_EQ(shown(office_preview_text(fixture("twelve_sheets.xlsx"), ".xlsx")), six);
    // Index 7 of 5 strings, "+2", a non-number; a row and a sheet of empty cells are left out; the
    // number of the sheet after the empty one stays 3.
    const std::vector<std::string> cells = {"H:工作表 1", "T:|str2||42|inline;", "H:工作表 3", "T:str4;"};
    EXPECT_EQ(shown(office_preview_text(fixture("cells.xlsx"), ".xlsx")), cells);
    EXPECT_EQ(shown(office_preview_text(fixture("cells.xlsx"), ".et")), cells);
}

TEST(OfficePreviewTest, SlidesKeepTheirNumbersAndJoinRuns) {
    const std::vector<std::string> expected = {"H:幻灯片 1", "P:• First joined", "P:• Second",
                                               "H:幻灯片 3", "P:• Three",        "H:幻灯片 4", "P:• Ten"};
    EXPECT_EQ(shown(office_preview_text(fixture("slides.pptx"), ".pptx")), expected);
    EXPECT_EQ(shown(office_preview_text(fixture("slides.pptx"), ".dps")), expected);
}

TEST(OfficePreviewTest, BadInputGivesItsMessage) {
    struct Case {
        const char* file;
        const char* ext;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"compound.docx", ".docx", {"note:旧版 OLE2 二进制格式（.doc/.xls/.ppt），请按 Enter 使用 Office / WPS 打开"}},
        {"no_parts.docx", ".docx", {"message:未找到 word/document.xml"}},
        {"header_only.docx", ".docx", {"P:Header only"}},
        {"damaged.docx", ".docx", {"message:Office 文档解析失败（可能已加密或损坏）"}},
        {"styles.docx", ".odt", {"message:不支持的 Office 格式"}},
        {"missing.docx", ".docx", {"message:无法读取 Office 文档"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(shown(office_preview_text(fixture(c.file), c.ext)), c.expected);
    }
}

TEST(OfficePreviewTest, WalkRulesOnSmallParts) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a row without cells is left out",
         "<w:tbl><w:tr><w:tc><w:p><w:r><w:t> a </w:t></w:r></w:p></w:tc></w:tr><w:tr/><w:tr></w:tr>"
         "<w:tr><w:tc><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc><w:tc/></w:tr></w:tbl>",
         {"T:a;b|;"}},
        {"CDATA and numeric references in text", "<w:p><w:r><w:t>x<![CDATA[<y>]]>&#x4E2D;&lt;</w:t></w:r></w:p>",
         {"P:x<y>中<"}},
        {"text outside t is not taken", "<w:p><w:r>loose<w:t>kept</w:t></w:r></w:p>", {"P:kept"}},
        {"blank paragraphs give nothing", "<w:p><w:r><w:t>   </w:t></w:r></w:p><w:p/>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(word_preview({{"word/document.xml", word_body(c.body)}})), c.expected);
    }
    // The document comes first; headers and footers keep the archive's order; other parts and
    // near names are not read.
    const Parts parts = {
        {"word/footer1.xml", word_body(word_paragraph("footer"))},
        {"word/styles.xml", word_body(word_paragraph("styles"))},
        {"word/header2.xml", word_body(word_paragraph("header"))},
        {"word/document.xml", word_body(word_paragraph("body"))},
        {"word/header3.xml.rels", word_body(word_paragraph("rels"))},
    };
    EXPECT_EQ(shown(word_preview(parts)), (std::vector<std::string>{"P:body", "P:footer", "P:header"}));
}

// Each part inflates at most 8 MiB and the preview 64 MiB in all: a cut part is walked up to the
// cut (its tail, cut inside a character, does not turn it into another encoding), and the parts
// after the budget are not read at all.
TEST(OfficePreviewTest, PartsAreCutAndThePreviewBudgetEndsTheWalk) {
    std::string head = "<w:document " + std::string(kW) + "><w:body>" + word_paragraph("中文 before") + "<!--";
    while ((kOfficePreviewPartBytes - head.size()) % 3 == 0) {
        head += 'x';
    }
    const std::string document = head + repeated("中", kOfficePreviewPartBytes / 3 + 10) + "-->" +
                                 word_paragraph("after the cut") + "</w:body></w:document>";
    const std::string padding = "<!--" + repeated("x", kOfficePreviewPartBytes) + "-->";
    Parts parts = {{"word/document.xml", document}};
    for (int k = 1; k <= 12; ++k) {
        const std::string text = "Header " + std::to_string(k);
        parts.emplace_back("word/header" + std::to_string(k) + ".xml",
                           "<w:hdr " + std::string(kW) + ">" + word_paragraph(text) + padding + "</w:hdr>");
    }
    std::vector<std::string> expected = {"P:中文 before"};
    for (int k = 1; k <= 7; ++k) {  // 8 parts of 8 MiB spend the 64 MiB
        expected.push_back("P:Header " + std::to_string(k));
    }
    const std::string bytes = zip_archive(parts);
    auto archive = core::ZipReader::open_bytes(bytes);
    ASSERT_TRUE(archive.has_value());
    core::ZipBudget budget{kOfficePreviewInflateBudget};
    EXPECT_EQ(shown(preview_word_document(*archive, budget)), expected);
    EXPECT_EQ(budget.remaining, 0u);

    // A document cut inside a table cell: the header after it is walked outside any table.
    const std::string cut_in_cell =
        word_body("<w:tbl><w:tr><w:tc><w:p><w:r><w:t>" + repeated("c", kOfficePreviewPartBytes) + "</w:t></w:r>"
                  "</w:p></w:tc></w:tr></w:tbl>");
    EXPECT_EQ(shown(word_preview({{"word/document.xml", cut_in_cell},
                                  {"word/header1.xml", "<w:hdr " + std::string(kW) + ">" + word_paragraph("Header") +
                                                           "</w:hdr>"}})),
              (std::vector<std::string>{"P:Header"}));
}

// One 8 MiB shared string copied into every cell of 6 sheets of 80 rows of 14 cells would take
// about 56 GB: each cell keeps 1,000 characters and the cells spend the 18,000-character budget.
TEST(OfficePreviewTest, WorkbookCellsAreCappedAndSpendTheTextBudget) {
    const std::string huge = repeated("a", kOfficePreviewPartBytes - 64);
    const std::string row = "<row>" + repeated("<c t=\"s\"><v>0</v></c>", 14) + "</row>";
    const std::string sheet = "<worksheet><sheetData>" + repeated(row, 80) + "</sheetData></worksheet>";
    Parts parts = {{"xl/sharedStrings.xml", "<sst><si><t>" + huge + "</t></si></sst>"}};
    for (int k = 1; k <= 6; ++k) {
        parts.emplace_back("xl/worksheets/sheet" + std::to_string(k) + ".xml", sheet);
    }
    const std::string bytes = zip_archive(parts);
    auto archive = core::ZipReader::open_bytes(bytes);
    ASSERT_TRUE(archive.has_value());
    core::ZipBudget budget{kOfficePreviewInflateBudget};
    const PreviewContent content = preview_workbook(*archive, budget);
    const PreviewDocument& document = as_document(content);
    // 14,000 characters in the first row, then the second row passes the budget and ends the walk.
    ASSERT_EQ(document.blocks.size(), 2u);
    EXPECT_EQ(std::get<DocHeading>(document.blocks[0]).text, "工作表 1");
    const auto& rows = std::get<DocTable>(document.blocks[1]).rows;
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& cells : rows) {
        ASSERT_EQ(cells.size(), 14u);
        for (const std::string& cell : cells) {
            EXPECT_EQ(cell, repeated("a", kOfficePreviewCellChars));
        }
    }
}

TEST(OfficePreviewTest, TableCellsSpendTheTextBudgetAndBlocksAreCapped) {
    // Rows of four 5,000-character cells: each cell keeps 1,000, so the fifth row reaches 18,000.
    const std::string cell = "<w:tc><w:p><w:r><w:t>" + repeated("b", 5'000) + "</w:t></w:r></w:p></w:tc>";
    const std::string table = "<w:tbl>" + repeated("<w:tr>" + repeated(cell, 4) + "</w:tr>", 30) + "</w:tbl>";
    const PreviewContent cells = word_preview({{"word/document.xml", word_body(table + word_paragraph("after"))}});
    const PreviewDocument& document = as_document(cells);
    ASSERT_EQ(document.blocks.size(), 1u);
    const auto& rows = std::get<DocTable>(document.blocks[0]).rows;
    EXPECT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0][0], repeated("b", kOfficePreviewCellChars));

    // 3,000 one-character paragraphs stay within the text budget but not within 2,000 blocks.
    const PreviewContent many = word_preview({{"word/document.xml", word_body(repeated(word_paragraph("p"), 3'000))}});
    EXPECT_EQ(as_document(many).blocks.size(), kOfficePreviewMaxBlocks);
    const std::string slide = "<p:sld xmlns:p=\"urn:p\" xmlns:a=\"urn:a\">" +
                              repeated("<a:p><a:r><a:t>s</a:t></a:r></a:p>", 3'000) + "</p:sld>";
    const std::string bytes = zip_archive({{"ppt/slides/slide1.xml", slide}});
    auto archive = core::ZipReader::open_bytes(bytes);
    ASSERT_TRUE(archive.has_value());
    EXPECT_EQ(as_document(preview_slides(*archive)).blocks.size(), kOfficePreviewMaxBlocks);
}

TEST(PdfPreviewTest, RenderSizeKeepsTallPagesWithinTheHeightCap) {
    struct Case {
        double width;
        double height;
        PdfRenderSize expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {595, 842, {760, 0}},                // A4: the height follows the width
        {760, 16'384, {760, 0}},             // exactly at the cap
        {100, 10'000, {164, 16'384}},        // 76,000 px tall at width 760
        {1, 1e9, {1, 16'384}},               // the width never reaches 0
        {0, 842, {760, 0}},                  // no size: the plain width
        {nan, 842, {760, 0}},
        {595, -1, {760, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        EXPECT_EQ(pdf_render_size(c.width, c.height), c.expected);
    }
}

}  // namespace
}  // namespace kx::search
