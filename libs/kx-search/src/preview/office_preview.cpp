/*
 * Turns the head of an Office file into preview blocks or a message. office_preview_text reads the
 * bytes, rules out the old binary container, opens the ZIP and picks the Word, workbook or slide
 * path by extension. Each path chooses entries by name, gets their XML as text from read_part and
 * sends it through walk_events into a small walker class that gathers the text between certain
 * tags. One ZipBudget runs through all reads of a file, so parts read first leave less for later
 * ones. Limits on text and blocks come on top of that, and the Word and sheet walkers can end a
 * part early because of them.
 */
#include "kx/search/preview.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "kx/core/file_reader.h"
#include "kx/core/text.h"
#include "kx/core/xml_reader.h"
#include "kx/search/document_text.h"

namespace kx::search {
namespace {

// Shown without any blocks for a file in the OLE2 container, which the ZIP path cannot open.
constexpr std::string_view kCompoundFileNote = "旧版 OLE2 二进制格式（.doc/.xls/.ppt），请按 Enter 使用 Office / WPS 打开";
// Rows and cells past these limits are dropped and cost no text budget, while the walk itself goes
// on.
constexpr std::size_t kTableRows = 40;
constexpr std::size_t kTableCells = 16;
// Sheets, and likewise slides, are counted by their place in the sorted part list, so one that
// cannot be read still uses up a place.
constexpr std::size_t kSheets = 6;
constexpr std::size_t kSheetRows = 80;
constexpr std::size_t kSheetCells = 14;
constexpr std::size_t kSlides = 30;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9, only C3
// counts, and the result is 1.
std::size_t count_chars(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string trimmed(std::string_view text) { return std::string(core::trim_white_space(text)); }

// The one place where the length of a table cell is bounded; Word cells, sheet values and shared
// strings all pass through it.
std::string cell_text(std::string_view text) {
    return std::string(core::utf8_prefix(text, kOfficePreviewCellChars));
}

// Works on cells that are already cut, so the text budget is charged for what is shown and not for
// what the file holds.
std::size_t row_chars(const std::vector<std::string>& row) {
    std::size_t chars = 0;
    for (const std::string& cell : row) {
        chars += count_chars(cell);
    }
    return chars;
}

// A part cut at a byte limit may end inside a UTF-8 sequence; that tail alone must not make the
// whole part look like another encoding.
std::string_view without_partial_tail(std::string_view bytes) {
    // Looks back over at most four bytes, the longest UTF-8 sequence, for the last lead byte. With
    // a tail of E4 BD, E4 announces three bytes but only two are there, so both go; with E4 BD A0
    // nothing is cut. Four continuation bytes in a row are not a cut sequence, and the bytes come
    // back whole for the encoding check to judge.
    std::size_t start = bytes.size();
    for (std::size_t back = 0; back < 4 && start > 0; ++back) {
        --start;
        const auto c = static_cast<unsigned char>(bytes[start]);
        if ((c & 0xC0) != 0x80) {
            const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            return bytes.size() - start < need ? bytes.substr(0, start) : bytes;
        }
    }
    return bytes;
}

// The part's text, decoded as document text is; none when it cannot be read or is empty. A part
// cut at the limit or by the budget keeps what was read.
std::optional<std::string> read_part(const core::ZipReader& archive, std::size_t index, core::ZipBudget& budget) {
    const core::ZipEntry& entry = archive.entries()[index];
    // Methods 0 and 8 are stored and deflated. A used-up budget gives the same result as an
    // unreadable part, so callers just go on without it.
    if (entry.encrypted || (entry.method != 0 && entry.method != 8) || budget.remaining == 0) {
        return std::nullopt;
    }
    core::ZipEntryData data = archive.read_entry(index, kOfficePreviewPartBytes, budget);
    if (data.end == core::ZipReadEnd::Failed || data.bytes.empty()) {
        return std::nullopt;
    }
    // Only a cut part has its tail trimmed. In a complete part, a broken sequence at the end is
    // real evidence that the bytes are not UTF-8.
    const bool cut = data.end != core::ZipReadEnd::Complete;
    const std::string_view bytes = cut ? without_partial_tail(data.bytes) : std::string_view(data.bytes);
    // A UTF-8 byte order mark is itself valid UTF-8, so the validity test alone would let it into
    // the text; marked bytes go to decode_text_bytes instead.
    if (core::is_valid_utf8(bytes) && !starts_with(bytes, "\xEF\xBB\xBF") && !starts_with(bytes, "\xFF\xFE") &&
        !starts_with(bytes, "\xFE\xFF")) {
        return std::string(bytes);
    }
    std::string text = decode_text_bytes(bytes);
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

// The match is exact and case-sensitive. A ZIP may hold the same name twice, and then the first
// entry wins.
std::optional<std::size_t> first_entry_named(const core::ZipReader& archive, std::string_view name) {
    const std::vector<core::ZipEntry>& entries = archive.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

// Entries named `prefix`...".xml" and longer than `min_length` bytes: shorter names first, equal
// lengths by byte value (so slide2 comes before slide10).
std::vector<std::size_t> numbered_parts(const core::ZipReader& archive, std::string_view prefix, std::size_t min_length) {
    const std::vector<core::ZipEntry>& entries = archive.entries();
    std::vector<std::size_t> parts;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        if (name.size() > min_length && starts_with(name, prefix) && ends_with(name, ".xml")) {
            parts.push_back(i);
        }
    }
    // The list holds indexes into archive.entries(), the form read_part takes. The stable sort
    // keeps entries of the same name in archive order.
    std::stable_sort(parts.begin(), parts.end(), [&](std::size_t a, std::size_t b) {
        const std::string& x = entries[a].name;
        const std::string& y = entries[b].name;
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    return parts;
}

// Headers and footers are numbered parts such as word/header1.xml, hence the prefix test.
// word/footnotes.xml does not match, as it does not begin with "word/footer".
bool is_document_part(std::string_view name) {
    return name == "word/document.xml" ||
           ((starts_with(name, "word/header") || starts_with(name, "word/footer")) && ends_with(name, ".xml"));
}

// Compares names without their namespace prefix, so w:val answers to "val". The first match wins,
// and a missing attribute looks the same as an empty one.
std::string_view attribute_value(const core::XmlEvent& event, std::string_view local) {
    for (const core::XmlAttribute& attribute : event.attributes) {
        if (xml_local_name(attribute.name) == local) {
            return attribute.value;
        }
    }
    return {};
}

// Case-sensitive: "Heading2" and "Title" match, but "Subtitle" does not, because its "title" is in
// lower case. "1" and "2" must be the whole value, so "12" is no heading.
bool is_heading_style(std::string_view style) {
    return contains(style, "Heading") || contains(style, "Title") || style == "1" || style == "2";
}

// Says whether CDATA sections count as text: Word parts take them, while shared strings, sheets
// and slides skip them.
enum class CData { Taken, Ignored };

// Feeds the part's events to `walk` (start(local, event), end(local), text(utf8)) until the
// part ends, the reader fails (a cut part ends so) or `walk.stopped()`. An empty element is a
// start followed by an end.
template <typename Walk>
void walk_events(std::string_view xml, Walk& walk, CData cdata) {
    core::XmlReader reader(xml);
    // The stop test comes before the next read, so a walker that has enough costs no further
    // parsing.
    while (!walk.stopped() && reader.next() == core::XmlStep::Event) {
        const core::XmlEvent& event = reader.event();
        switch (event.kind) {
            case core::XmlEventKind::StartTag:
                walk.start(xml_local_name(event.name), event);
                break;
            case core::XmlEventKind::EmptyTag:
                walk.start(xml_local_name(event.name), event);
                // Keeps the rule that a stopped walker gets no more calls, even between the two
                // halves of an empty element.
                if (!walk.stopped()) {
                    walk.end(xml_local_name(event.name));
                }
                break;
            case core::XmlEventKind::EndTag:
                walk.end(xml_local_name(event.name));
                break;
            case core::XmlEventKind::Text:
                // The text of one element can arrive in pieces: "A", a character reference and "B"
                // make three calls. Walkers therefore append and never replace, and as they copy
                // into strings of their own, the view need not outlive the call.
                walk.text(core::sanitize_utf8(event.text));
                break;
            case core::XmlEventKind::Reference:
                walk.text(event.text);
                break;
            case core::XmlEventKind::CData:
                if (cdata == CData::Taken) {
                    walk.text(core::sanitize_utf8(event.text));
                }
                break;
            default:
                break;
        }
    }
}

// ---- document ----

class DocumentWalk {
public:
    // Set once the block or text limit is reached and never reset, so it also keeps later parts
    // from being read.
    [[nodiscard]] bool stopped() const { return stopped_; }
    std::vector<DocBlock> take_blocks() { return std::move(blocks_); }

    // A part cut inside a run or a table leaves its elements open: the next part starts outside them.
    void begin_part() {
        // paragraph_, row_ and cell_ need no reset, since their start tags clear them. The blocks,
        // the text budget and stopped_ carry over, because the limits hold for the document as a
        // whole.
        in_text_ = false;
        in_table_ = false;
        rows_.clear();
    }

    void start(std::string_view local, const core::XmlEvent& event) {
        if (local == "t") {
            in_text_ = true;
        } else if (local == "p" && !in_table_) {
            // The style element sits inside the paragraph, so heading_ is cleared here and may be
            // set by pStyle afterwards. Paragraphs inside a table skip this, as their text belongs
            // to the cell.
            paragraph_.clear();
            heading_ = false;
        } else if (local == "pStyle") {
            heading_ = is_heading_style(attribute_value(event, "val"));
        } else if (local == "tbl") {
            rows_.clear();
            in_table_ = true;
        } else if (local == "tr" && in_table_) {
            row_.clear();
        } else if (local == "tc" && in_table_) {
            cell_.clear();
        }
    }

    void end(std::string_view local) {
        if (local == "t") {
            in_text_ = false;
        } else if (local == "p" && !in_table_) {
            end_paragraph();
        } else if (local == "tbl" && in_table_) {
            flush_table();
            in_table_ = false;
        } else if (local == "tr" && in_table_) {
            end_row();
        } else if (local == "tc" && in_table_) {
            // A blank cell is pushed too, so that the cells after it keep their column.
            if (row_.size() < kTableCells) {
                row_.push_back(cell_text(core::trim_white_space(cell_)));
            }
        }
    }

    void text(std::string_view text) {
        // Text outside a t element, such as field instructions or white space between tags, is not
        // shown.
        if (in_text_) {
            (in_table_ ? cell_ : paragraph_) += text;
        }
    }

private:
    void add(DocBlock block) {
        blocks_.push_back(std::move(block));
        if (blocks_.size() >= kOfficePreviewMaxBlocks) {
            stopped_ = true;
        }
    }

    // The budget check of paragraphs and rows: the one that reaches it is kept, then the walk ends.
    void spend(std::size_t chars) {
        // With 10 characters left, a text of 9 leaves 1 and the walk goes on; a text of 10 or more
        // sets the budget to 0 and stops it.
        if (chars >= budget_) {
            budget_ = 0;
            stopped_ = true;
            return;
        }
        budget_ -= chars;
    }

    void end_paragraph() {
        std::string text = trimmed(paragraph_);
        if (text.empty()) {
            return;
        }
        // Must be counted before the text is moved into its block.
        const std::size_t chars = count_chars(text);
        if (heading_) {
            add(DocHeading{std::move(text)});
        } else {
            add(DocParagraph{std::move(text)});
        }
        spend(chars);
    }

    void end_row() {
        // row_ is empty only for a row without cells; a row of blank cells is kept.
        if (rows_.size() >= kTableRows || row_.empty()) {
            return;
        }
        const std::size_t chars = row_chars(row_);
        rows_.push_back(std::move(row_));
        row_.clear();
        spend(chars);
        // Once stopped_ is set no further end tag arrives, so the flush at the end of the table
        // would never run.
        if (stopped_) {
            flush_table();  // the rows counted so far are shown
        }
    }

    void flush_table() {
        if (!rows_.empty()) {
            add(DocTable{std::move(rows_)});
        }
        // Gives the moved-from vector a known, empty state for the next table.
        rows_.clear();
    }

    std::vector<DocBlock> blocks_;
    // Code points still to spend, over all parts of the document.
    std::size_t budget_ = kOfficePreviewTextChars;
    bool stopped_ = false;
    std::string paragraph_;
    bool heading_ = false;
    bool in_text_ = false;
    bool in_table_ = false;
    std::string cell_;
    std::vector<std::string> row_;
    std::vector<std::vector<std::string>> rows_;
};

// ---- workbook ----

class SharedStringsWalk {
public:
    // Runs to the end of the part: cells refer to strings by position, so an early stop would
    // leave later indexes without text.
    [[nodiscard]] bool stopped() const { return false; }
    std::vector<std::string> take_strings() { return std::move(strings_); }

    // Each closed si element gives one list entry, also when it is empty, because cells count
    // these entries from zero. The runs of a rich text string are joined: "Sub" and "total" become
    // the single entry "Subtotal".
    void start(std::string_view local, const core::XmlEvent&) {
        if (local == "si") {
            buffer_.clear();
            in_si_ = true;
        } else if (local == "t" && in_si_) {
            collecting_ = true;
        }
    }
    void end(std::string_view local) {
        if (local == "t") {
            collecting_ = false;
        } else if (local == "si") {
            // A cell keeps at most this much of the copy, so the list keeps no more either.
            strings_.push_back(cell_text(buffer_));
            buffer_.clear();
            in_si_ = false;
        }
    }
    void text(std::string_view text) {
        if (collecting_) {
            buffer_ += text;
        }
    }

private:
    std::vector<std::string> strings_;
    std::string buffer_;
    bool in_si_ = false;
    bool collecting_ = false;
};

// "7" or "+7": the index; anything else (also past 64 bits) gives none.
std::optional<std::uint64_t> shared_string_index(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. After 1844674407370955161, a digit of 5 still
        // fits and gives UINT64_MAX, while for 6 the right side drops to ...160 and the result is
        // none.
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

class SheetWalk {
public:
    // Both references must outlive the walk. The budget belongs to the caller, so what one sheet
    // spends is gone for the next.
    SheetWalk(const std::vector<std::string>& shared, std::size_t& budget) : shared_(shared), budget_(budget) {}

    [[nodiscard]] bool stopped() const { return stopped_; }
    std::vector<std::vector<std::string>> take_rows() { return std::move(rows_); }

    void start(std::string_view local, const core::XmlEvent& event) {
        if (local == "c") {
            cell_.clear();
            // Copied because cell_value needs it after this event has passed. A cell without the
            // attribute gets an empty type, so the type of the cell before it does not linger.
            type_ = std::string(attribute_value(event, "t"));
        } else if (local == "t" || local == "v") {
            // v holds the stored value and t inline text. The formula itself sits in another
            // element and is not collected, so the preview shows its stored result.
            in_value_ = true;
        } else if (local == "row") {
            row_.clear();
        }
    }

    void end(std::string_view local) {
        if (local == "t" || local == "v") {
            in_value_ = false;
        } else if (local == "c") {
            if (row_.size() < kSheetCells) {
                row_.push_back(cell_value());
            }
        } else if (local == "row") {
            end_row();
        }
    }

    void text(std::string_view text) {
        if (in_value_) {
            cell_ += text;
        }
    }

private:
    std::string cell_value() const {
        const std::string_view value = core::trim_white_space(cell_);
        // Only type "s" is looked up: a value of 7 gives shared_[7], the eighth string. Other
        // types show their stored text with no number format applied, so a TRUE cell shows 1. An
        // index that is malformed or out of range gives a blank cell, not an error.
        if (type_ != "s") {
            return cell_text(value);
        }
        const std::optional<std::uint64_t> index = shared_string_index(value);
        if (!index || *index >= shared_.size()) {
            return {};
        }
        return shared_[static_cast<std::size_t>(*index)];
    }

    void end_row() {
        // Rows without text are skipped and do not count toward kSheetRows. row_ stays filled on
        // this path and is cleared by the next row's start tag.
        const bool any = std::any_of(row_.begin(), row_.end(), [](const std::string& c) { return !c.empty(); });
        if (!any || rows_.size() >= kSheetRows) {
            return;
        }
        const std::size_t chars = row_chars(row_);
        rows_.push_back(std::move(row_));
        row_.clear();
        // Reaching 0 ends this walk and, through the shared reference, also the sheet loop in
        // preview_workbook.
        if (chars >= budget_) {
            budget_ = 0;
            stopped_ = true;
            return;
        }
        budget_ -= chars;
    }

    const std::vector<std::string>& shared_;
    std::size_t& budget_;
    bool stopped_ = false;
    std::string cell_;
    std::string type_;
    bool in_value_ = false;
    std::vector<std::string> row_;
    std::vector<std::vector<std::string>> rows_;
};

// ---- slides ----

class SlideWalk {
public:
    // Does not stop early; preview_slides applies the block limit afterwards, and read_part has
    // already bounded the size of the part.
    [[nodiscard]] bool stopped() const { return false; }
    std::vector<std::string> take_paragraphs() { return std::move(paragraphs_); }

    void start(std::string_view local, const core::XmlEvent&) {
        if (local == "t") {
            collecting_ = true;
        } else if (local == "p") {
            paragraph_.clear();
        }
    }
    void end(std::string_view local) {
        if (local == "t") {
            collecting_ = false;
        } else if (local == "p") {
            // Runs are joined as they come, and a blank paragraph is dropped so that it leaves no
            // empty bullet.
            std::string text = trimmed(paragraph_);
            if (!text.empty()) {
                paragraphs_.push_back(std::move(text));
            }
        }
    }
    void text(std::string_view text) {
        if (collecting_) {
            paragraph_ += text;
        }
    }

private:
    std::vector<std::string> paragraphs_;
    std::string paragraph_;
    bool collecting_ = false;
};

std::string numbered(std::string_view label, std::size_t number) {
    return std::string(label) + std::to_string(number);
}

}  // namespace

PreviewContent preview_word_document(const core::ZipReader& archive, core::ZipBudget& budget) {
    const std::vector<core::ZipEntry>& entries = archive.entries();
    std::vector<std::size_t> parts;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (is_document_part(entries[i].name)) {
            parts.push_back(i);
        }
    }
    // A file with only headers or footers passes this test, and parts that cannot be read lead to
    // a document without blocks, not to this message.
    if (parts.empty()) {
        return PreviewMessage{"未找到 word/document.xml"};
    }
    // Puts the main text first, so headers and footers get only the budget it leaves. They keep
    // their archive order.
    std::stable_partition(parts.begin(), parts.end(),
                          [&](std::size_t i) { return entries[i].name == "word/document.xml"; });
    DocumentWalk walk;
    for (const std::size_t i : parts) {
        if (walk.stopped()) {
            break;
        }
        if (const std::optional<std::string> xml = read_part(archive, i, budget)) {
            walk.begin_part();
            walk_events(*xml, walk, CData::Taken);
        }
    }
    return PreviewDocument{.blocks = walk.take_blocks(), .note = {}};
}

PreviewContent preview_workbook(const core::ZipReader& archive, core::ZipBudget& budget) {
    // Read before the sheets, whose shared text cells hold only indexes into this list. If the
    // part is missing or unreadable the list stays empty and those cells show blank.
    std::vector<std::string> shared;
    if (const std::optional<std::size_t> index = first_entry_named(archive, "xl/sharedStrings.xml")) {
        if (const std::optional<std::string> xml = read_part(archive, *index, budget)) {
            SharedStringsWalk walk;
            walk_events(*xml, walk, CData::Ignored);
            shared = walk.take_strings();
        }
    }
    PreviewDocument document;
    std::size_t text_budget = kOfficePreviewTextChars;
    const std::vector<std::size_t> sheets = numbered_parts(archive, "xl/worksheets/sheet", 18);
    // Gives at most 12 blocks: six sheets with a heading and a table each.
    for (std::size_t k = 0; k < sheets.size() && k < kSheets && text_budget > 0; ++k) {
        const std::optional<std::string> xml = read_part(archive, sheets[k], budget);
        if (!xml) {
            continue;
        }
        SheetWalk walk(shared, text_budget);
        walk_events(*xml, walk, CData::Ignored);
        std::vector<std::vector<std::string>> rows = walk.take_rows();
        if (!rows.empty()) {
            // The number is the place in the sorted list, not the tab's name or the number in the
            // part name: with sheet1.xml and sheet3.xml, the second is headed 2. A sheet without
            // rows is left out but keeps its number.
            document.blocks.emplace_back(DocHeading{numbered("工作表 ", k + 1)});
            document.blocks.emplace_back(DocTable{std::move(rows)});
        }
    }
    return document;
}

PreviewContent preview_slides(const core::ZipReader& archive, core::ZipBudget& budget) {
    PreviewDocument document;
    const std::vector<std::size_t> slides = numbered_parts(archive, "ppt/slides/slide", 15);
    for (std::size_t k = 0; k < slides.size() && k < kSlides; ++k) {
        const std::optional<std::string> xml = read_part(archive, slides[k], budget);
        if (!xml) {
            continue;
        }
        SlideWalk walk;
        walk_events(*xml, walk, CData::Ignored);
        const std::vector<std::string> paragraphs = walk.take_paragraphs();
        if (paragraphs.empty()) {
            continue;
        }
        // A skipped slide leaves a gap in the numbers: if the second of three has no text, the
        // headings are 1 and 3.
        document.blocks.emplace_back(DocHeading{numbered("幻灯片 ", k + 1)});
        for (const std::string& paragraph : paragraphs) {
            // This check ends the preview inside a slide; the one after the loop keeps the next
            // slide's heading from going past the limit.
            if (document.blocks.size() >= kOfficePreviewMaxBlocks) {
                return document;
            }
            document.blocks.emplace_back(DocParagraph{"• " + paragraph});
        }
        if (document.blocks.size() >= kOfficePreviewMaxBlocks) {
            return document;
        }
    }
    return document;
}

// For callers that hold only an archive: the slides get a fresh budget of their own.
PreviewContent preview_slides(const core::ZipReader& archive) {
    core::ZipBudget budget{kOfficePreviewInflateBudget};
    return preview_slides(archive, budget);
}

PreviewContent office_preview_text(const std::filesystem::path& path, std::string_view ext) {
    const std::expected<std::string, std::string> bytes = core::read_file_head(path, kOfficePreviewReadBytes);
    if (!bytes) {
        return PreviewMessage{"无法读取 Office 文档"};
    }
    // Decided by content, whatever the extension says. A password-protected .docx is stored in
    // this container too, so it gets this note and not the parse error below.
    if (bytes->size() > 3 && starts_with(*bytes, "\xD0\xCF\x11\xE0")) {
        return PreviewDocument{.blocks = {}, .note = std::string(kCompoundFileNote)};
    }
    const std::expected<core::ZipReader, std::string> archive = core::ZipReader::open_bytes(*bytes);
    if (!archive) {
        return PreviewMessage{"Office 文档解析失败（可能已加密或损坏）"};
    }
    core::ZipBudget budget{kOfficePreviewInflateBudget};
    // ext is compared as given, with its dot and in lower case; ".DOCX" would fall through to the
    // last message.
    if (ext == ".docx" || ext == ".wps") {
        return preview_word_document(*archive, budget);
    }
    if (ext == ".xlsx" || ext == ".et") {
        return preview_workbook(*archive, budget);
    }
    if (ext == ".pptx" || ext == ".dps") {
        return preview_slides(*archive, budget);
    }
    return PreviewMessage{"不支持的 Office 格式"};
}

}  // namespace kx::search
