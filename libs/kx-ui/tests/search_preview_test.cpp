/*
 * Checks how a selected search result becomes preview content and how that content reaches the
 * window state. The first tests call the builders for folders, archives, text and images directly
 * or through make_preview, with FakeImageLink in place of the decoder, the PDF renderer and the
 * notice to the window. The StartPreview tests drive the asynchronous path: start_preview numbers
 * the request, a worker builds the content and stores it in the shared slot, and on_search_preview
 * moves it into the state if its generation is still the current one. PreviewFixture keeps the
 * worker bodies, so a test decides when and in which order they run.
 */
#include "kx/ui/search_window/search_preview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/zip_reader.h"
#include "kx/core/zip_writer.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/wait.h"
#include "kx/ui/search_window/search_state.h"
#include "kx/ui/search_window/search_window.h"

namespace kx::ui::search_window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The placeholder for the other alternatives makes a comparison with an expected text fail
// readably instead of throwing from std::get, and lets the result go into an assertion's output.
std::string message_of(const PreviewContent& content) {
    const auto* message = std::get_if<PreviewMessage>(&content);
    return message ? message->text : std::string("(not a message)");
}

// Answers with the size and pixels it is given and records what it was asked.
class FakeImageLink final : public PreviewLink {
public:
    // A test puts an error here to play a picture whose size cannot be read. The default is a tiny
    // picture that needs no fitting.
    std::expected<ImageSize, std::string> declared = ImageSize{2, 1};
    // Only the three image calls are recorded, in order. render_pdf_page and post_preview leave no
    // trace here, so an empty list proves that no picture was touched, not that the link was
    // unused.
    std::vector<std::string> calls;
    ImageSize scaled_to;
    bool throw_on_pdf = false;
    // Counts the notices. Nothing is delivered, so a test calls on_search_preview itself.
    int posts = 0;

    std::expected<ImageSize, std::string> read_image_size(std::span<const std::uint8_t>) override {
        calls.push_back("size");
        return declared;
    }
    std::expected<DecodedImage, std::string> decode_image(std::span<const std::uint8_t>) override {
        calls.push_back("decode");
        // If declared holds an error, this builds a default-sized picture rather than reading a
        // value that is not there.
        return solid(declared.value_or(ImageSize{}));
    }
    std::expected<DecodedImage, std::string> decode_image_scaled(std::span<const std::uint8_t>,
                                                                 ImageSize size) override {
        calls.push_back("scaled");
        scaled_to = size;
        return solid(size);
    }
    PreviewContent render_pdf_page(const fs::path&, std::uint32_t page) override {
        // Lets a test see what a worker does when building the content throws.
        if (throw_on_pdf) {
            throw std::runtime_error("renderer broke");
        }
        // The page number goes into the text so that a test can tell whether the caller's page
        // arrived unchanged.
        return PreviewMessage{"page " + std::to_string(page)};
    }
    bool post_preview(std::uint64_t) override {
        ++posts;
        return true;
    }

private:
    // Straight BGRA (10, 20, 30) at alpha 128.
    static DecodedImage solid(ImageSize size) {
        DecodedImage image{.width = size.width, .height = size.height};
        // The count is formed in 64 bits, since 100,000 x 100,000 is 10^10 and does not fit into
        // 32.
        for (std::uint64_t i = 0; i < std::uint64_t{size.width} * size.height; ++i) {
            image.pixels.insert(image.pixels.end(), {10, 20, 30, 128});
        }
        return image;
    }
};

// Builds an archive in memory with entries d/0.txt, d/1.txt and so on, three bytes each, so names
// and sizes follow from the index. The checks are EXPECT because ASSERT needs a function returning
// void; if finish fails, the caller gets an empty string.
std::string zip_with(std::size_t entries) {
    core::ZipWriter writer;
    for (std::size_t i = 0; i < entries; ++i) {
        EXPECT_TRUE(writer.add_entry("d/" + std::to_string(i) + ".txt", "abc").has_value());
    }
    std::expected<std::string, std::string> bytes = writer.finish();
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or("");
}

TEST(PreviewFolderTest, ListsUpTo120EntriesAndShowsEmptyOrUnopenableFolders) {
    kx::testing::TempDir dir("preview-folder");
    const fs::path many = dir / "many";
    for (int i = 0; i < 130; ++i) {
        // Appended, not `"f" + ...`: GCC 12 at -O3 warns falsely (-Wrestrict) on that form.
        std::string name = std::to_string(i);
        name.insert(0, 1, 'f').append(".txt");
        kx::testing::write_text(many / name, "x");
    }
    const PreviewContent big = folder_preview(many);
    ASSERT_TRUE(std::holds_alternative<PreviewText>(big));
    const PreviewText& text = std::get<PreviewText>(big);
    EXPECT_TRUE(text.truncated);
    EXPECT_FALSE(text.code_view);
    // The entries are joined without a newline at the end, so 120 listed lines hold 119 newlines.
    // That ten of the 130 files are left out shows only in truncated.
    EXPECT_EQ(std::count(text.text.begin(), text.text.end(), '\n'), 119);

    const fs::path few = dir / "few";
    kx::testing::write_text(few / "a.txt", "x");
    fs::create_directories(few / "sub");
    const PreviewContent small = folder_preview(few);
    ASSERT_TRUE(std::holds_alternative<PreviewText>(small));
    EXPECT_FALSE(std::get<PreviewText>(small).truncated);
    const std::string& lines = std::get<PreviewText>(small).text;
    // Directory iteration has no fixed order, so both orders are right.
    EXPECT_TRUE(lines == "📄 a.txt\n📁 sub" || lines == "📁 sub\n📄 a.txt") << lines;

    // A link to a folder is listed as a file, as is a link that leads nowhere.
    const fs::path linked = dir / "linked";
    fs::create_directories(linked / "sub");
    // The error_code overloads report a refusal instead of throwing. Creating links may need a
    // privilege the test run lacks, on Windows for one, and then the checks on links are skipped.
    std::error_code error;
    fs::create_directory_symlink(linked / "sub", linked / "to-sub", error);
    fs::create_symlink(linked / "gone", linked / "dangling", error);
    if (!error) {
        const PreviewContent links = folder_preview(linked);
        ASSERT_TRUE(std::holds_alternative<PreviewText>(links));
        const std::string& names = std::get<PreviewText>(links).text;
        EXPECT_NE(names.find("📁 sub"), std::string::npos) << names;
        EXPECT_NE(names.find("📄 to-sub"), std::string::npos) << names;
        EXPECT_NE(names.find("📄 dangling"), std::string::npos) << names;
    }

    fs::create_directories(dir / "empty");
    // A folder that cannot be opened gets the same message as one without entries.
    for (const fs::path& path : {dir / "empty", dir / "missing"}) {
        SCOPED_TRACE(path.filename().string());
        EXPECT_EQ(message_of(folder_preview(path)), "（空文件夹）");
    }
    // A folder reaches the listing whatever its name says.
    fs::create_directories(dir / "pics.png");
    FakeImageLink link;
    EXPECT_EQ(message_of(make_preview(dir / "pics.png", 0, link)), "（空文件夹）");
    // The .png name alone would lead to the image branch. No image call shows that the folder
    // check comes first.
    EXPECT_TRUE(link.calls.empty());
}

TEST(PreviewArchiveTest, ListsThe250FirstEntriesAndTotalsTheFirst2000) {
    kx::testing::TempDir dir("preview-archive");
    // 3000 entries lie beyond both limits: the list stops at 250 and the totals at 2000, while
    // entry_count still gives the full number.
    const std::string bytes = zip_with(3000);
    kx::testing::write_text(dir / "big.zip", bytes);
    const PreviewContent content = archive_preview(dir / "big.zip");
    ASSERT_TRUE(std::holds_alternative<PreviewArchiveListing>(content)) << message_of(content);
    const PreviewArchiveListing& listing = std::get<PreviewArchiveListing>(content);
    EXPECT_EQ(listing.entry_count, 3000u);
    ASSERT_EQ(listing.entries.size(), 250u);
    EXPECT_EQ(listing.entries[0].name, "d/0.txt");
    EXPECT_EQ(listing.entries[249].name, "d/249.txt");
    EXPECT_EQ(listing.entries[0].uncompressed_size, 3u);
    // Three bytes for each of 2000 entries make 6000; summing the whole archive would give 9000.
    EXPECT_EQ(listing.total_uncompressed, 2000u * 3);
    const std::expected<core::ZipReader, std::string> zip = core::ZipReader::open_bytes(bytes);
    ASSERT_TRUE(zip.has_value());
    std::uint64_t compressed = 0;
    // How small "abc" gets is the writer's matter, so the expected total is added up from the
    // reader's entries rather than written as a number.
    for (std::size_t i = 0; i < 2000; ++i) {
        compressed += zip->entries()[i].compressed_size;
    }
    EXPECT_EQ(listing.total_compressed, compressed);
}

TEST(PreviewArchiveTest, EncryptedEntriesAreMarkedAndFolderEntriesKnown) {
    kx::testing::TempDir dir("preview-archive-flags");
    core::ZipWriter writer;
    ASSERT_TRUE(writer.add_entry("secret.txt", "abc").has_value());
    ASSERT_TRUE(writer.add_entry("folder/", "").has_value());
    std::string bytes = writer.finish().value_or("");
    // General-purpose bit 0 of the first directory record: the entry is encrypted.
    const std::size_t record = bytes.find("PK\x01\x02");
    ASSERT_NE(record, std::string::npos);
    bytes[record + 8] = static_cast<char>(bytes[record + 8] | 1);
    kx::testing::write_text(dir / "flags.zip", bytes);
    const PreviewContent content = archive_preview(dir / "flags.zip");
    ASSERT_TRUE(std::holds_alternative<PreviewArchiveListing>(content)) << message_of(content);
    const std::vector<ArchiveEntry>& entries = std::get<PreviewArchiveListing>(content).entries;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "🔒 secret.txt");
    EXPECT_FALSE(entries[0].is_dir);
    EXPECT_EQ(entries[1].name, "folder/");
    EXPECT_TRUE(entries[1].is_dir);
}

TEST(PreviewArchiveTest, UnreadableArchivesGetTheMessageOfTheirFirstBytes) {
    kx::testing::TempDir dir("preview-archive-bad");
    const std::string good = zip_with(20);
    const std::string cut = good.substr(0, good.size() - 30);  // into the end record
    // Takes 178 bytes out and puts the last 22, the end record, back. A directory record has at
    // least 46 bytes plus its name, so twenty of them are longer than the gap: the archive still
    // announces a directory, but part of it is gone.
    const std::string directory_cut = good.substr(0, good.size() - 200) + good.substr(good.size() - 22);
    struct Case {
        std::string name;
        std::string bytes;
        std::string want;
    };
    const std::string generic = "无法解析该压缩包目录（可能格式损坏、分卷或加密隐藏了文件名）";
    // The first bytes decide, not the extension: 7z bytes in a .jar and GZip bytes in an .apk get
    // their own messages. The lengths are spelled out because some byte strings contain a NUL, at
    // which a std::string built from a plain literal would stop.
    const Case cases[] = {
        {"rar.zip", std::string("Rar!\x1a\x07\x00junk", 11),
         "该文件为 RAR 格式，暂不支持直接预览列表，请按 Enter 使用解压软件打开"},
        {"seven.jar", std::string("\x37\x7A\xBC\xAF\x27\x1C\x00\x04", 8),
         "该文件为 7z 格式，暂不支持直接预览列表，请按 Enter 使用解压软件打开"},
        {"gz.apk", std::string("\x1F\x8B\x08\x00", 4), "该文件为 GZip 压缩格式，请按 Enter 使用解压软件打开"},
        {"random.zip", std::string("\x01\x02\x03 random bytes \xfe\xff", 18), generic},
        {"cut.zip", cut, generic},
        {"directory-cut.zip", directory_cut, generic},
        {"empty.zip", "", generic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::testing::write_text(dir / c.name, c.bytes);
        EXPECT_EQ(message_of(archive_preview(dir / c.name)), c.want);
    }
    // A file that cannot be opened has its own message, apart from the one for contents that
    // cannot be parsed.
    EXPECT_EQ(message_of(archive_preview(dir / "missing.zip")), "无法打开压缩包文件");
}

TEST(PreviewBranchTest, ExtensionsPickTheirBranchAndUnknownOnesTheUnsupportedMessage) {
    kx::testing::TempDir dir("preview-branches");
    kx::testing::write_text(dir / "a.rar", std::string("Rar!\x1a\x07\x00", 7));
    kx::testing::write_text(dir / "README", "text without extension");
    kx::testing::write_text(dir / "song.MP3", "ID3");
    kx::testing::write_text(dir / "paper.pdf", "%PDF-1.4");
    kx::testing::write_text(dir / "old.doc", "");
    FakeImageLink link;
    // Unlike rar.zip in the archive test, a file named .rar does not reach the archive branch and
    // gets the general message with its extension filled in.
    EXPECT_EQ(message_of(make_preview(dir / "a.rar", 0, link)),
              "暂不支持此格式预览（.rar）\n按 Enter 使用默认程序打开");
    // Without an extension the brackets stay empty.
    EXPECT_EQ(message_of(make_preview(dir / "README", 0, link)), "暂不支持此格式预览（）\n按 Enter 使用默认程序打开");
    // A legacy document without text falls back to the same message.
    EXPECT_EQ(message_of(make_preview(dir / "old.doc", 0, link)),
              "暂不支持此格式预览（.doc）\n按 Enter 使用默认程序打开");
    const PreviewContent media = make_preview(dir / "song.MP3", 0, link);
    ASSERT_TRUE(std::holds_alternative<PreviewMediaFile>(media));
    // The extension arrives in lower case although the file is named song.MP3.
    EXPECT_EQ(std::get<PreviewMediaFile>(media).ext, ".mp3");
    // The page asked for reaches the renderer; its answer comes back unchanged.
    EXPECT_EQ(message_of(make_preview(dir / "paper.pdf", 3, link)), "page 3");
    EXPECT_TRUE(link.calls.empty());
}

TEST(PreviewTextTest, CapsBytesAndLinesAndChoosesTheCodeViewByExtension) {
    kx::testing::TempDir dir("preview-text");
    std::string ten;
    for (int i = 0; i < 10; ++i) {
        ten += "line " + std::to_string(i) + "\r\n";
    }
    std::string many;
    // 301 lines are one more than the cap. For exact.py the backward search starts just before the
    // final newline, finds the one that ends "299" and keeps everything up to it, which leaves
    // exactly 300 lines.
    for (int i = 0; i < 301; ++i) {
        many += std::to_string(i) + "\n";
    }
    struct Case {
        std::string name;
        std::string bytes;
        bool code_view;
        bool truncated;
        std::size_t lines;
    };
    // Reaching the byte cap counts as truncated even if the file ends right there: 65,536 bytes
    // set the flag, 65,535 do not. The flag does not tell of the 16,000-character limit, which
    // shortens almost.txt while truncated stays false.
    const Case cases[] = {
        {"full.txt", std::string(65'536, 'a'), false, true, 1},  // the byte cap, one line
        {"almost.txt", std::string(65'535, 'a'), false, false, 1},
        {"ten.log", ten, false, false, 10},
        {"ten.json", ten, true, false, 10},
        {"many.csv", many, false, true, 300},
        {"exact.py", many.substr(0, many.rfind('\n', many.size() - 2) + 1), true, false, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::testing::write_text(dir / c.name, c.bytes);
        FakeImageLink link;
        const PreviewContent content = make_preview(dir / c.name, 0, link);
        ASSERT_TRUE(std::holds_alternative<PreviewText>(content)) << message_of(content);
        const PreviewText& text = std::get<PreviewText>(content);
        EXPECT_EQ(text.code_view, c.code_view);
        EXPECT_EQ(text.truncated, c.truncated);
        // The preview has no newline at its end, so there is one more line than newlines: the ten
        // \r\n lines of ten.log come back with nine \n and no \r.
        EXPECT_EQ(static_cast<std::size_t>(std::count(text.text.begin(), text.text.end(), '\n')) + 1, c.lines);
        EXPECT_EQ(text.text.find('\r'), std::string::npos);
        EXPECT_LE(text.text.size(), 16'000u);
    }
    // 16,000 characters are kept, not bytes: a cut never splits a character.
    kx::testing::write_text(dir / "wide.txt", [] {
        std::string s;
        for (int i = 0; i < 17'000; ++i) {
            s += "中";
        }
        return s;
    }());
    const PreviewContent wide = text_file_preview(dir / "wide.txt", ".txt");
    ASSERT_TRUE(std::holds_alternative<PreviewText>(wide));
    EXPECT_EQ(std::get<PreviewText>(wide).text.size(), 16'000u * 3);
    EXPECT_EQ(message_of(text_file_preview(dir / "gone.txt", ".txt")), "无法读取文件内容");

    // A UTF-8 file cut by the byte cap inside a character was read as GB18030: every Chinese
    // character of the preview came out wrong.
    std::string chinese;
    // Six bytes a round end at 65,538. The cap of 65,536 is 21,845 x 3 + 1, so the read stops one
    // byte into a character.
    while (chinese.size() < 65'536) {
        chinese += "中文";
    }
    kx::testing::write_text(dir / "chinese.txt", chinese);
    const PreviewContent read = text_file_preview(dir / "chinese.txt", ".txt");
    ASSERT_TRUE(std::holds_alternative<PreviewText>(read));
    EXPECT_TRUE(std::get<PreviewText>(read).truncated);
    EXPECT_TRUE(std::get<PreviewText>(read).text.starts_with("中文中文"));
}

TEST(PreviewImageMathTest, FitsIntoAThousandPixelsKeepingTheAspect) {
    struct Case {
        ImageSize from;
        ImageSize want;
    };
    // The longer side goes down to 1000 and the other follows, rounded: 10 x 1000 / 1001 = 9.99
    // gives 10. A side is kept at 1 at least, as 100,000 x 1 shows, and a picture that already
    // fits is not enlarged.
    const Case cases[] = {
        {{1001, 10}, {1000, 10}},     {{1000, 1000}, {1000, 1000}}, {{2000, 1000}, {1000, 500}},
        {{10, 5000}, {2, 1000}},      {{100'000, 1}, {1000, 1}},    {{3, 4}, {3, 4}},
        {{1001, 1001}, {1000, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from.width) + "x" + std::to_string(c.from.height));
        EXPECT_EQ(preview_image_fit(c.from), c.want);
    }
}

TEST(PreviewImageMathTest, AreaAveragingWeighsEachSourcePixelByTheShareItCovers) {
    // Three pixels into two: the middle one is split half and half.
    const std::vector<std::uint8_t> row = {0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255};
    // Each target pixel covers 1.5 source pixels: (0 + 90 / 2) / 1.5 = 30 and (90 / 2 + 180) / 1.5
    // = 150.
    EXPECT_EQ(area_average_bgra(row, {3, 1}, {2, 1}), (std::vector<std::uint8_t>{30, 30, 30, 255, 150, 150, 150, 255}));
    // Two rows of two into one pixel: the mean of all four, each channel alone.
    const std::vector<std::uint8_t> square = {0, 10, 100, 0, 4, 10, 100, 40, 8, 10, 100, 80, 12, 10, 100, 120};
    // Blue is (0 + 4 + 8 + 12) / 4 = 6 although the first pixel has alpha 0. The colours are not
    // weighted by alpha, which would have given 9.
    EXPECT_EQ(area_average_bgra(square, {2, 2}, {1, 1}), (std::vector<std::uint8_t>{6, 10, 100, 60}));
    // The same size copies; too few bytes or a larger target give nothing.
    EXPECT_EQ(area_average_bgra(row, {3, 1}, {3, 1}), row);
    // Four pixels need 16 bytes and row holds 12.
    EXPECT_TRUE(area_average_bgra(row, {4, 1}, {2, 1}).empty());
    EXPECT_TRUE(area_average_bgra(row, {3, 1}, {4, 1}).empty());
}

TEST(PreviewImageMathTest, PremultipliesWithIntegerDivision) {
    std::vector<std::uint8_t> pixels = {200, 100, 50, 0, 200, 100, 51, 128, 7, 8, 9, 255};
    premultiply_bgra(pixels);
    // 51 x 128 / 255 is 25.6 and becomes 25: the fraction is dropped, not rounded. Alpha 0 clears
    // the colour and alpha 255 leaves it alone.
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{0, 0, 0, 0, 100, 50, 25, 128, 7, 8, 9, 255}));
}

TEST(PreviewImageTest, LargeImagesAreFittedAndBombsScaledWhileDecoding) {
    kx::testing::TempDir dir("preview-image");
    // The content does not matter, since the fake answers for it, but the file must exist: one
    // that cannot be read gets a different message, as gone.webp shows below.
    kx::testing::write_text(dir / "a.png", "declared by the fake");
    struct Case {
        const char* name;
        ImageSize declared;
        std::vector<std::string> calls;
        ImageSize shown;
    };
    // The cases lie far apart, so they do not fix the pixel count at which the scaled decoder
    // takes over from the full one.
    const Case cases[] = {
        {"small", {2, 1}, {"size", "decode"}, {2, 1}},
        {"wide", {1001, 10}, {"size", "decode"}, {1000, 10}},
        // No full-size buffer for a picture of 10^10 pixels: only the scaled one is asked for.
        {"bomb", {100'000, 100'000}, {"size", "scaled"}, {1000, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeImageLink link;
        link.declared = c.declared;
        const PreviewContent content = make_preview(dir / "a.png", 0, link);
        ASSERT_TRUE(std::holds_alternative<PreviewImage>(content)) << message_of(content);
        const PreviewImage& image = std::get<PreviewImage>(content);
        EXPECT_EQ(link.calls, c.calls);
        EXPECT_EQ((ImageSize{image.width, image.height}), c.shown);
        // The declared size has to survive the fitting, because the shown size no longer tells it.
        EXPECT_EQ((ImageSize{image.source_width, image.source_height}), c.declared);
        ASSERT_EQ(image.pixels.size(), std::size_t{c.shown.width} * c.shown.height * 4);
        // Premultiplied: (10, 20, 30) at 128 becomes (5, 10, 15).
        EXPECT_EQ(std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.begin() + 4),
                  (std::vector<std::uint8_t>{5, 10, 15, 128}));
    }
    FakeImageLink unreadable;
    unreadable.declared = std::unexpected(std::string("no size"));
    EXPECT_EQ(message_of(make_preview(dir / "a.png", 0, unreadable)), "图片解码失败");
    // One call only: without a size no decoder is tried.
    EXPECT_EQ(unreadable.calls, std::vector<std::string>{"size"});
    FakeImageLink zero;
    // A side of zero counts as a failed decode.
    zero.declared = ImageSize{0, 5};
    EXPECT_EQ(message_of(make_preview(dir / "a.png", 0, zero)), "图片解码失败");
    FakeImageLink link;
    EXPECT_EQ(message_of(make_preview(dir / "gone.webp", 0, link)), "无法读取图片文件");
}

// Fills just the path and the name, which is enough for start_preview to treat the item as a file.
search::SearchHit hit_at(const fs::path& path) {
    search::SearchHit hit;
    hit.path = path.string();
    hit.name = path.filename().string();
    return hit;
}

// A window state whose workers are kept, not started, so the test runs them in any order.
struct PreviewFixture {
    PreviewFixture() {
        // The log path and the memory of messages already logged belong to the process, not to the
        // fixture. Clearing that memory keeps an earlier test's message from suppressing the one a
        // later test counts.
        core::set_diag_log_path(dir / "diag.log");
        core::forget_logged_once_for_testing();
        launcher.link = link;
        // The kept bodies run on the test's own thread, which should not sit through a delay.
        launcher.start_delay = 0ms;
        // The lambda holds this, so the fixture has to stay where it is as long as the launcher is
        // used. A refusal returns before the body is stored, so refused work never shows up in
        // bodies.
        launcher.start_thread = [this](std::function<void()> body) {
            if (refuse) {
                return false;
            }
            bodies.push_back(std::move(body));
            return true;
        };
        kx::testing::write_text(dir / "one.txt", "first");
        kx::testing::write_text(dir / "two.txt", "second");
        state.results = {hit_at(dir / "one.txt"), hit_at(dir / "two.txt")};
    }
    // A destructor's body runs before the members go, so the log path is reset while dir still
    // exists.
    ~PreviewFixture() { core::set_diag_log_path(std::nullopt); }

    kx::testing::TempDir dir{"preview-start"};
    std::shared_ptr<FakeImageLink> link = std::make_shared<FakeImageLink>();
    PreviewLauncher launcher;
    std::vector<std::function<void()>> bodies;
    bool refuse = false;
    SearchWindowState state;
};

// Gives the text or the message, whichever the pane holds, so that content of the wrong kind still
// shows up in the failure output.
std::string shown_text(const SearchWindowState& state) {
    const auto* text = std::get_if<PreviewText>(&state.preview);
    return text ? text->text : message_of(state.preview);
}

// A slow worker of an older selection used to replace the newer result waiting in the slot, and
// the window then dropped it as stale: the pane showed neither.
TEST(StartPreviewTest, WorkersFinishingInReverseOrderLeaveTheNewerResult) {
    PreviewFixture f;
    f.state.selected = 0;
    start_preview(f.state, f.launcher);
    f.state.selected = 1;
    start_preview(f.state, f.launcher);
    ASSERT_EQ(f.bodies.size(), 2u);
    EXPECT_EQ(f.state.preview_generation, 2u);
    // The newer request finishes first and fills the slot with generation 2. The older one then
    // offers generation 1, which the slot refuses.
    f.bodies[1]();
    f.bodies[0]();
    // The older worker posts as well, although its result was not kept. The handler takes whatever
    // waits in the slot.
    EXPECT_EQ(f.link->posts, 2);
    on_search_preview(f.state);
    EXPECT_EQ(shown_text(f.state), "second");
}

TEST(StartPreviewTest, TheSwitchSelectionAndLauncherEntriesDecideWithoutAWorker) {
    PreviewFixture f;
    f.state.preview = PreviewMessage{"old"};
    f.state.preview_visible = false;
    start_preview(f.state, f.launcher);
    EXPECT_TRUE(f.bodies.empty());
    EXPECT_TRUE(preview_is_empty(f.state.preview));
    // With the pane switched off the old content goes, but no generation is used up.
    EXPECT_EQ(f.state.preview_generation, 0u);

    f.state.preview_visible = true;
    f.state.preview = PreviewMessage{"old"};
    // Index 7 lies outside the two results. The generation still goes up, so a worker begun for an
    // earlier selection becomes stale.
    f.state.selected = 7;
    start_preview(f.state, f.launcher);
    EXPECT_TRUE(preview_is_empty(f.state.preview));
    EXPECT_EQ(f.state.preview_generation, 1u);

    search::LaunchEntry window{.title = "Notes", .subtitle = "notepad.exe", .kind = search::LaunchKind::Window};
    search::LaunchEntry program{.title = "Calc", .subtitle = "App", .target = "C:\\calc.exe", .keywords = "jsq calc"};
    // Launcher entries carry their text with them, so the message is ready when start_preview
    // returns and no body is kept. Each request still takes a generation.
    f.state.results = {window, program};
    f.state.selected = 0;
    start_preview(f.state, f.launcher);
    EXPECT_EQ(message_of(f.state.preview), "Notes\n\nnotepad.exe\n\n按 Enter 切换到此窗口");
    f.state.selected = 1;
    start_preview(f.state, f.launcher);
    EXPECT_EQ(message_of(f.state.preview), "Calc\nApp\n\n目标：C:\\calc.exe\n别名：jsq calc");
    EXPECT_TRUE(f.bodies.empty());
    EXPECT_EQ(f.state.preview_generation, 3u);

    // A result still on its way for an earlier request is dropped.
    EXPECT_TRUE(store_preview(*f.state.preview_slot, 2, PreviewMessage{"late"}));
    on_search_preview(f.state);
    EXPECT_EQ(message_of(f.state.preview), "Calc\nApp\n\n目标：C:\\calc.exe\n别名：jsq calc");
}

TEST(StartPreviewTest, AWorkerThatCannotStartIsLoggedOnceAndThePaneStays) {
    PreviewFixture f;
    f.refuse = true;
    f.state.preview = PreviewMessage{"kept"};
    start_preview(f.state, f.launcher);
    start_preview(f.state, f.launcher);
    // A file request leaves the old content in place until its result arrives, so a refused start
    // does not blank the pane.
    EXPECT_EQ(message_of(f.state.preview), "kept");
    EXPECT_EQ(f.state.preview_generation, 2u);
    const std::string log = core::read_file(f.dir / "diag.log").value_or("");
    std::size_t count = 0;
    // Two refusals must leave a single message. Searching on from one byte past each find counts
    // repeats within the same log.
    for (std::size_t at = log.find("搜索预览线程无法启动"); at != std::string::npos;
         at = log.find("搜索预览线程无法启动", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 1u) << log;
}

TEST(StartPreviewTest, AFailingWorkerPostsNothing) {
    PreviewFixture f;
    kx::testing::write_text(f.dir / "p.pdf", "%PDF");
    f.state.results = {hit_at(f.dir / "p.pdf")};
    f.link->throw_on_pdf = true;
    start_preview(f.state, f.launcher);
    ASSERT_EQ(f.bodies.size(), 1u);
    // That this call returns is part of the check: an exception leaving the body would end the
    // process on a real thread.
    f.bodies[0]();
    EXPECT_EQ(f.link->posts, 0);
    EXPECT_TRUE(preview_is_empty(f.state.preview_slot->content));
}

TEST(StartPreviewTest, TheProgramsLauncherBuildsOnAThreadOfItsOwn) {
    kx::testing::TempDir dir("preview-thread");
    kx::testing::write_text(dir / "notes.txt", "hello");
    SearchWindowState state;
    state.results = {hit_at(dir / "notes.txt")};
    start_preview(state, program_preview_launcher());
    ASSERT_TRUE(kx::testing::wait_until(
        [&] {
            // The real launcher runs its worker beside the test, so the slot is read under its
            // lock.
            const std::scoped_lock hold(state.preview_slot->lock);
            return !preview_is_empty(state.preview_slot->content);
        },
        10s));
    on_search_preview(state);
    EXPECT_EQ(shown_text(state), "hello");
}

TEST(PreviewSlotTest, AStoreNeverReplacesANewerWaitingResult) {
    PreviewSlot slot;
    EXPECT_TRUE(store_preview(slot, 5, PreviewMessage{"five"}));
    // A refusal leaves both the number and the content of the waiting result alone.
    EXPECT_FALSE(store_preview(slot, 4, PreviewMessage{"four"}));
    EXPECT_EQ(slot.generation, 5u);
    EXPECT_EQ(message_of(slot.content), "five");
    EXPECT_TRUE(store_preview(slot, 6, PreviewMessage{"six"}));
    EXPECT_EQ(message_of(slot.content), "six");
    // Once taken, any generation may store again.
    slot.content = PreviewEmpty{};
    EXPECT_TRUE(store_preview(slot, 1, PreviewMessage{"one"}));
}

}  // namespace
}  // namespace kx::ui::search_window
