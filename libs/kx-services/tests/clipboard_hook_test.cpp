#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clipboard_test_support.h"
#include "kx/core/clipboard_store.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/scope_exit.h"
#include "kx/services/clipboard_hook/formats.h"
#include "kx/services/clipboard_hook/listener.h"
#include "kx/testing/png_reader.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"

namespace kx::clipboard_hook {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// A DIB header with the given fields; `header_size` 40 unless said otherwise.
Bytes dib_header(std::int32_t width,
                 std::int32_t height,
                 std::uint16_t bits,
                 std::uint32_t compression = 0,
                 std::uint32_t header_size = 40) {
    Bytes b(40, 0);
    put_le32(b, 0, header_size);
    put_le32(b, 4, static_cast<std::uint32_t>(width));
    put_le32(b, 8, static_cast<std::uint32_t>(height));
    b[12] = 1;
    b[14] = static_cast<std::uint8_t>(bits);
    put_le32(b, 16, compression);
    return b;
}

void append(Bytes& to, std::initializer_list<std::uint8_t> bytes) {
    to.insert(to.end(), bytes);
}

// Two rows of two pixels, picture top row red, green; bottom row blue, white.
const Bytes kUprightRgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};

TEST(PixelsToDibTest, FourByThreeIsEightyEightBytesBottomRowFirst) {
    Bytes bgra;
    for (std::uint8_t r = 1; r <= 3; ++r) {
        bgra.insert(bgra.end(), 16, r);  // row r holds bytes of value r
    }
    const Bytes dib = pixels_to_dib(4, 3, bgra);
    ASSERT_EQ(dib.size(), 88u);
    EXPECT_EQ(le32(dib, 0), 40u);
    EXPECT_EQ(le32(dib, 4), 4u);
    EXPECT_EQ(le32(dib, 8), 3u);
    EXPECT_EQ(dib[12] | (dib[13] << 8), 1);
    EXPECT_EQ(dib[14] | (dib[15] << 8), 32);
    EXPECT_EQ(le32(dib, 16), 0u);
    EXPECT_EQ(le32(dib, 20), 48u);
    EXPECT_EQ(Bytes(dib.begin() + 24, dib.begin() + 40), Bytes(16, 0));
    EXPECT_EQ(Bytes(dib.begin() + 40, dib.begin() + 56), Bytes(16, 3));
    EXPECT_EQ(Bytes(dib.begin() + 56, dib.begin() + 72), Bytes(16, 2));
    EXPECT_EQ(Bytes(dib.begin() + 72, dib.end()), Bytes(16, 1));
}

TEST(PixelsToDibTest, MissingPixelsBecomeZeroBytes) {
    // 2 x 2 given the top row and half of the bottom one.
    const Bytes dib = pixels_to_dib(2, 2, Bytes{1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2});
    ASSERT_EQ(dib.size(), 56u);
    EXPECT_EQ(Bytes(dib.begin() + 40, dib.begin() + 48), (Bytes{2, 2, 2, 2, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(dib.begin() + 48, dib.end()), Bytes(8, 1));
    const Bytes empty = pixels_to_dib(3, 2, {});
    ASSERT_EQ(empty.size(), 64u);
    EXPECT_EQ(Bytes(empty.begin() + 40, empty.end()), Bytes(24, 0));
}

struct DibCase {
    const char* name;
    Bytes block;
    std::optional<Bytes> rgba;  // nothing: refused
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

std::vector<DibCase> dib_cases() {
    std::vector<DibCase> cases;
    {
        // Rows top-down: the first row in the block is the top of the picture; the fourth byte is ignored.
        Bytes b = dib_header(2, -2, 32);
        append(b, {0, 0, 255, 7, 0, 255, 0, 7, 255, 0, 0, 7, 255, 255, 255, 7});
        cases.push_back({"top-down 32 bits", b, kUprightRgba, 2, 2});
    }
    {
        // Bottom-up 24 bits: each 6-byte row padded to 8.
        Bytes b = dib_header(2, 2, 24);
        append(b, {255, 0, 0, 255, 255, 255, 0xEE, 0xEE, 0, 0, 255, 0, 255, 0, 0xEE, 0xEE});
        cases.push_back({"bottom-up padded 24 bits", b, kUprightRgba, 2, 2});
    }
    {
        // BI_BITFIELDS with a 40-byte header: three masks come first; the masks are not used.
        Bytes b = dib_header(1, 1, 32, 3);
        append(b, {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 10, 20, 30, 0});
        cases.push_back({"bitfields", b, Bytes{30, 20, 10, 255}, 1, 1});
    }
    {
        // A larger header moves the pixels (no masks added for it).
        Bytes b = dib_header(1, 1, 24, 3, 44);
        append(b, {0, 0, 0, 0, 1, 2, 3, 0});
        cases.push_back({"header of 44 bytes", b, Bytes{3, 2, 1, 255}, 1, 1});
    }
    {
        // Fault: a bottom-up block cut short decoded all black. It holds the picture's bottom
        // rows (source rows 0 and 1 of 3, the third cut): they are the picture.
        Bytes b = dib_header(1, 3, 32);
        append(b, {1, 2, 3, 0, 4, 5, 6, 0, 9, 9});
        cases.push_back({"bottom-up block ends early", b, Bytes{6, 5, 4, 255, 3, 2, 1, 255}, 1, 2});
    }
    {
        // Top-down, ends early: the top row is what the block holds.
        Bytes b = dib_header(1, -2, 24);
        append(b, {5, 6, 7, 0, 1});
        cases.push_back({"top-down ends early", b, Bytes{7, 6, 5, 255}, 1, 1});
    }
    {
        // The last row needs no padding to count.
        Bytes b = dib_header(1, 2, 24);
        append(b, {1, 2, 3, 0, 4, 5, 6});
        cases.push_back({"unpadded last row", b, Bytes{6, 5, 4, 255, 3, 2, 1, 255}, 1, 2});
    }
    const auto refused = [&cases](const char* name, Bytes b) { cases.push_back({name, std::move(b), std::nullopt}); };
    refused("smaller than a header", Bytes(39, 0));
    refused("16 bits", [] {
        Bytes b = dib_header(1, 1, 16);
        append(b, {0, 0, 0, 0});
        return b;
    }());
    refused("8 bits", [] {
        Bytes b = dib_header(1, 1, 8);
        append(b, {0, 0, 0, 0});
        return b;
    }());
    refused("width 0", [] {
        Bytes b = dib_header(0, 1, 32);
        append(b, {0, 0, 0, 0});
        return b;
    }());
    refused("negative width", [] {
        Bytes b = dib_header(-1, 1, 32);
        append(b, {0, 0, 0, 0});
        return b;
    }());
    refused("height 0", [] {
        Bytes b = dib_header(1, 0, 32);
        append(b, {0, 0, 0, 0});
        return b;
    }());
    refused("height INT_MIN", [] {
        Bytes b = dib_header(1, std::numeric_limits<std::int32_t>::min(), 32);
        append(b, {0, 0, 0, 0});
        return b;
    }());
    refused("pixels start at the block's end", dib_header(1, 1, 32));
    refused("pixel offset beyond the block", [] {
        Bytes b = dib_header(1, 1, 32, 0, 0xFFFFFFF0u);
        append(b, {0, 0, 0, 0});
        return b;
    }());
    refused("masks beyond the block", [] {
        Bytes b = dib_header(1, 1, 32, 3);
        append(b, {0, 0, 0, 0});
        return b;
    }());
    // Fault: a header claiming far more rows than the block holds cost a 256 MiB picture.
    refused("100 bytes claiming 8192 x 8192 x 32", [] {
        Bytes b = dib_header(8192, 8192, 32);
        b.resize(100);
        return b;
    }());
    refused("no whole row", [] {
        Bytes b = dib_header(2, 1, 24);
        append(b, {1, 2, 3, 4, 5});
        return b;
    }());
    // Sizes whose pixel count overflows 32 bits, or that pass the cap, allocate nothing.
    refused("100 bytes claiming 60000 x 60000", [] {
        Bytes b = dib_header(60000, 60000, 32);
        b.resize(100);
        return b;
    }());
    refused("just above the cap", [] {
        Bytes b = dib_header(8193, 8192, 24);
        b.resize(100);
        return b;
    }());
    refused("widest and tallest", [] {
        Bytes b = dib_header(std::numeric_limits<std::int32_t>::max(), -std::numeric_limits<std::int32_t>::max(), 32);
        b.resize(100);
        return b;
    }());
    return cases;
}

TEST(DibToRgbaTest, ReadsUprightOpaquePicturesAndRefusesMalformedBlocks) {
    for (const DibCase& c : dib_cases()) {
        SCOPED_TRACE(c.name);
        const std::optional<RgbaPicture> picture = dib_to_rgba(c.block);
        ASSERT_EQ(picture.has_value(), c.rgba.has_value());
        if (!picture) {
            continue;
        }
        EXPECT_EQ(picture->width, c.width);
        EXPECT_EQ(picture->height, c.height);
        EXPECT_EQ(picture->rgba, *c.rgba);
    }
}

TEST(DibToRgbaTest, ReadsWhatPixelsToDibWrites) {
    Bytes bgra;
    for (std::size_t i = 0; i < kUprightRgba.size(); i += 4) {
        append(bgra, {kUprightRgba[i + 2], kUprightRgba[i + 1], kUprightRgba[i], 40});
    }
    const std::optional<RgbaPicture> picture = dib_to_rgba(pixels_to_dib(2, 2, bgra));
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->rgba, kUprightRgba);
}

TEST(UnicodeBlockTest, TextRoundTripsAndStopsAtTheFirstZero) {
    const Bytes block = unicode_text_block("中文 text");
    ASSERT_EQ(block.size(), 7u * 2 + 2);
    EXPECT_EQ(Bytes(block.end() - 2, block.end()), (Bytes{0, 0}));
    EXPECT_EQ(unicode_block_text(block), "中文 text");

    struct Case {
        const char* name;
        Bytes block;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no terminator", {'a', 0, 'b', 0}, "ab"},
        {"stops at the first zero", {'a', 0, 0, 0, 'b', 0}, "a"},
        {"odd last byte ignored", {'a', 0, 'b'}, "a"},
        {"unpaired surrogate", {0x00, 0xD8, 'x', 0}, "\xEF\xBF\xBDx"},
        {"one byte", {'a'}, ""},
        {"empty", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unicode_block_text(c.block), c.text);
    }
}

// A clipboard held in memory; counts its openings.
class FakeClipboard final : public ClipboardReader {
public:
    std::uint32_t seq = 5;
    bool can_open = true;
    std::map<ClipFormat, Bytes> content;
    int opened = 0;
    int closed = 0;
    bool read_while_closed = false;

    std::uint32_t sequence_number() override { return seq; }
    bool open() override {
        if (!can_open) {
            return false;
        }
        ++opened;
        return true;
    }
    void close() override { ++closed; }
    bool available(ClipFormat format) override { return content.contains(format); }
    std::optional<Bytes> read(ClipFormat format, std::size_t max_bytes) override {
        read_while_closed = read_while_closed || opened == closed;
        const auto it = content.find(format);
        if (it == content.end()) {
            return std::nullopt;
        }
        return Bytes(it->second.begin(),
                     it->second.begin() + static_cast<std::ptrdiff_t>(std::min(max_bytes, it->second.size())));
    }
};

// Also notes the largest block it copied.
class CountingClipboard final : public ClipboardReader {
public:
    std::map<ClipFormat, Bytes> content;
    std::size_t largest_read = 0;

    std::uint32_t sequence_number() override { return 1; }
    bool open() override { return true; }
    void close() override {}
    bool available(ClipFormat format) override { return content.contains(format); }
    std::optional<Bytes> read(ClipFormat format, std::size_t max_bytes) override {
        const Bytes& block = content.at(format);
        const std::size_t size = std::min(max_bytes, block.size());
        largest_read = std::max(largest_read, size);
        return Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size));
    }
};

Bytes two_by_two_dib() {
    Bytes b = dib_header(2, -2, 32);
    append(b, {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0});
    return b;
}

class ClipboardListenerTest : public ::testing::Test {
protected:
    void SetUp() override { clipboard::load_clipboard_history(history_, 10); }

    std::vector<std::string> recorded() { return recorded_entries(history_); }

    kx::testing::TempDir dir_{"clipboard-hook"};
    kx::testing::ScopedEnv data_env_{"KX_DATA_DIR", core::path_to_utf8(dir_ / "data")};
    clipboard::ClipboardHistory history_;
};

TEST_F(ClipboardListenerTest, RecordsTextFirstThenPicturesAndSkipsWhatItMustNot) {
    const Bytes hello = unicode_text_block("hello");
    const Bytes dword_one = {1, 0, 0, 0};
    struct Case {
        const char* name;
        std::map<ClipFormat, Bytes> content;
        std::vector<std::string> recorded;
        bool enabled = true;
        std::uint32_t ignore_seq = 0;
        std::uint32_t seq = 5;
        bool can_open = true;
    };
    const std::vector<Case> cases = {
        {"text", {{ClipFormat::UnicodeText, hello}}, {"text:hello"}},
        {"text and a picture: only the text",
         {{ClipFormat::UnicodeText, hello}, {ClipFormat::Dib, two_by_two_dib()}},
         {"text:hello"}},
        {"empty text and a picture: the picture",
         {{ClipFormat::UnicodeText, Bytes{0, 0}}, {ClipFormat::Dib, two_by_two_dib()}},
         {"image:2x2"}},
        {"capture disabled", {{ClipFormat::UnicodeText, hello}}, {}, false},
        {"the program's own restore", {{ClipFormat::UnicodeText, hello}}, {}, true, 5},
        {"sequence number 0 is never skipped", {{ClipFormat::UnicodeText, hello}}, {"text:hello"}, true, 0, 0},
        {"clipboard held by another program", {{ClipFormat::UnicodeText, hello}}, {}, true, 0, 5, false},
        {"excluded from monitoring", {{ClipFormat::UnicodeText, hello}, {ClipFormat::ExcludeFromMonitoring, {}}}, {}},
        {"viewer ignore", {{ClipFormat::Dib, two_by_two_dib()}, {ClipFormat::ViewerIgnore, {}}}, {}},
        {"history not allowed", {{ClipFormat::UnicodeText, hello}, {ClipFormat::CanIncludeInHistory, Bytes(4, 0)}}, {}},
        {"history allowance unreadable",
         {{ClipFormat::UnicodeText, hello}, {ClipFormat::CanIncludeInHistory, {1}}},
         {}},
        {"history allowed",
         {{ClipFormat::UnicodeText, hello}, {ClipFormat::CanIncludeInHistory, dword_one}},
         {"text:hello"}},
        {"16-bit picture",
         {{ClipFormat::Dib,
           [] {
               Bytes b = dib_header(1, 1, 16);
               append(b, {0, 0});
               return b;
           }()}},
         {}},
        {"picture too small", {{ClipFormat::Dib, Bytes(39, 0)}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard::clear_clipboard_history(history_);
        FakeClipboard fake;
        fake.content = c.content;
        fake.seq = c.seq;
        fake.can_open = c.can_open;
        record_clipboard_update(fake, c.ignore_seq, history_, c.enabled);
        EXPECT_EQ(recorded(), c.recorded);
        EXPECT_EQ(fake.opened, fake.closed);
        EXPECT_FALSE(fake.read_while_closed);
    }
}

// Fault: a 64 MiB text took 1.4 s to record and every later copy rewrote it. A text above the
// cap is skipped, and only the cap and one unit of it are copied.
TEST_F(ClipboardListenerTest, TextAboveTheCapIsSkippedWithALogLineOfItsSizeOnly) {
    core::set_diag_log_path(dir_ / "diag.log");
    const auto close_log = core::scope_exit([] { core::set_diag_log_path(std::nullopt); });
    constexpr std::size_t kCapUnits = kMaxClipboardTextBytes / 2;
    struct Case {
        const char* name;
        std::size_t units;
        bool recorded;
    };
    const Case cases[] = {{"at the cap", kCapUnits, true}, {"one unit above", kCapUnits + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard::clear_clipboard_history(history_);
        CountingClipboard fake;
        fake.content[ClipFormat::UnicodeText] = unicode_text_block(std::string(c.units, 'q'));
        record_clipboard_update(fake, 0, history_, true);
        EXPECT_EQ(clipboard::clipboard_history_len(history_), c.recorded ? 1u : 0u);
        EXPECT_LE(fake.largest_read, kMaxClipboardTextBytes + 2);
    }
    const std::string log = core::read_file(dir_ / "diag.log").value_or("");
    EXPECT_NE(log.find("剪贴板文本超过 4194304 字节"), std::string::npos) << log;
    EXPECT_EQ(log.find("qqq"), std::string::npos);
}

TEST_F(ClipboardListenerTest, PictureIsStoredAsAPngOfItsPixels) {
    FakeClipboard fake;
    fake.content[ClipFormat::Dib] = two_by_two_dib();
    record_clipboard_update(fake, 0, history_, true);
    const std::optional<clipboard::ClipboardEntry> entry = clipboard::clipboard_entry_from_newest(history_, 1);
    ASSERT_TRUE(entry.has_value());
    const std::expected<std::string, std::string> file =
        core::read_file(clipboard::clipboard_image_path(entry->image_file));
    ASSERT_TRUE(file.has_value());
    const std::optional<kx::testing::RgbaPng> png = kx::testing::png_rgba(Bytes(file->begin(), file->end()));
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, 2u);
    EXPECT_EQ(png->height, 2u);
    EXPECT_EQ(png->rgba, kUprightRgba);

    // The same picture again is the same PNG: no second entry, no second file.
    record_clipboard_update(fake, 0, history_, true);
    EXPECT_EQ(clipboard::clipboard_history_len(history_), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(clipboard::clipboard_images_dir()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kx::clipboard_hook
