/*
 * Tests the content cache from its stored bytes up to the background warm-up that fills it. The
 * format tests build payloads by hand, wrap them as cache files and read them through a string
 * stream, which lets them present damaged and oversized input. The later tests publish an index
 * into a SearchState and run the warm-up with a fake extractor, disk check and sleep in place of
 * real documents, drives and time. The index has to be published before the warm-up can find
 * candidates, and the result is read back from the same SearchState or from the data folder.
 */
#include "kx/search/content_cache.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "index_tree_builder.h"
#include "kx/core/file_io.h"
#include "kx/search/index_build.h"
#include "kx/search/search_state.h"
#include "kx/testing/start_gate.h"
#include "kx/testing/temp_dir.h"

namespace kx::search {
namespace {

// Appends the value low byte first whatever the host's byte order, because each shift moves the
// wanted byte down and the cast keeps only the low eight bits. For example, 5000 (0x1388) becomes
// 88 13 00 00.
void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

// Lays out one entry as key length, key, stamp, text length, text. Lengths count bytes, not
// characters, and there are no terminators, so a wrong length shifts everything read after it. The
// entry count at the head of a payload is left to the caller.
void put_entry(std::string& out, std::string_view key, std::uint32_t stamp, std::string_view text) {
    put_u32(out, static_cast<std::uint32_t>(key.size()));
    out.append(key);
    put_u32(out, stamp);
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

// The magic, then `payload` as one gzip member (any header zlib writes).
std::string cache_file(std::uint32_t magic, std::string_view payload) {
    std::string out;
    put_u32(out, magic);
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip wrapper instead of a zlib one. The
    // checks here are EXPECT because an ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound covers the worst case for this input, so the single Z_FINISH call below can end
    // the stream without a loop that grows the buffer.
    std::string packed(deflateBound(&z, payload.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
    z.avail_in = static_cast<uInt>(payload.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Cuts the spare room off; otherwise zero bytes would follow the gzip member and the damage
    // tests would not start from a clean end of file.
    packed.resize(z.total_out);
    deflateEnd(&z);
    return out + packed;
}

std::expected<ContentCache, std::string> read_bytes(const std::string& bytes) {
    std::istringstream in(bytes, std::ios::binary);
    return read_content_cache(in);
}

std::string written(const ContentCache& cache) {
    std::ostringstream out(std::ios::binary);
    EXPECT_TRUE(write_content_cache(out, cache).has_value());
    return std::move(out).str();
}

// Covers the values most likely to be lost in a round trip: non-ASCII keys and text, an empty
// text, the largest 32-bit stamp and a text far longer than the others. Each call builds an equal
// cache, so tests can compare against a fresh one.
ContentCache sample_cache() {
    return {{"c:\\docs\\a.docx", {.stamp = 1700000000, .text = "第一行\nfirst line"}},
            {"c:\\docs\\empty.pdf", {.stamp = 1700000001, .text = ""}},
            {"d:\\报告\\b.txt", {.stamp = 0xFFFFFFFF, .text = std::string(20000, 'x')}}};
}

TEST(ContentCacheFileTest, WritesTheMagicAndAFixedGzipHeaderAndReadsItBack) {
    const std::string bytes = written(sample_cache());
    const std::string head = "\x32\x53\x43\x43\x1F\x8B\x08\x00\x00\x00\x00\x00\x04\xFF";
    ASSERT_GE(bytes.size(), head.size());
    EXPECT_EQ(bytes.substr(0, head.size()), head);
    const auto read = read_bytes(bytes);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, sample_cache());
}

// One valid payload is used under every magic, so the magic alone decides whether the file loads.
TEST(ContentCacheFileTest, TheOlderMagicReadsAlikeAndAnyOtherFails) {
    std::string payload;
    put_u32(payload, 1);
    put_entry(payload, "c:\\x.txt", 7, "seven");
    const ContentCache expected = {{"c:\\x.txt", {.stamp = 7, .text = "seven"}}};
    for (const std::uint32_t magic : {kContentCacheMagic, kContentCacheMagicOld}) {
        SCOPED_TRACE(magic);
        const auto read = read_bytes(cache_file(magic, payload));
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(*read, expected);
    }
    // The first value is a near miss: it is stored as 33 53 43 43, while the written files start
    // with 32 53 43 43. A reader that compared only part of the magic could let it through.
    for (const std::uint32_t magic : {0x43435333u, 0x53485536u, 0u}) {
        SCOPED_TRACE(magic);
        const auto read = read_bytes(cache_file(magic, payload));
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), "content cache magic mismatch");
    }
}

// The stored count is 5000 and all those entries are present, so stopping early is a limit and not
// an error. Entries are taken in file order: k0 to k2899 make 2,900, and k2900 is the first one
// left out. The keys are distinct, so the map's size equals the number of entries kept.
TEST(ContentCacheFileTest, ReadsAtMostTheFirst2900Entries) {
    std::string payload;
    put_u32(payload, 5000);
    for (int i = 0; i < 5000; ++i) {
        std::string key = "k";  // GCC 12 warns falsely (-Wrestrict) on "k" + std::to_string(i)
        key += std::to_string(i);
        put_entry(payload, key, static_cast<std::uint32_t>(i), "t");
    }
    const auto read = read_bytes(cache_file(kContentCacheMagic, payload));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->size(), 2900u);
    EXPECT_TRUE(read->contains("k2899"));
    EXPECT_FALSE(read->contains("k2900"));
}

// Of five stored entries two remain. The second same.txt replaces the first, stamp included; the
// key with 0xFF is dropped; and "\xC3(" is dropped because C3 opens a two-byte sequence that "("
// cannot continue. The entry with an empty text is valid and stays, and the bad ones do not stop
// the reading of those after them.
TEST(ContentCacheFileTest, LaterDuplicatesWinAndInvalidUtf8EntriesAreDroppedAlone) {
    std::string payload;
    put_u32(payload, 5);
    put_entry(payload, "c:\\same.txt", 1, "old");
    put_entry(payload, "c:\\bad\xFF.txt", 2, "key not UTF-8");
    put_entry(payload, "c:\\same.txt", 3, "new");
    put_entry(payload, "c:\\badtext.txt", 4, "\xC3(");
    put_entry(payload, "c:\\kept.txt", 5, "");
    const auto read = read_bytes(cache_file(kContentCacheMagic, payload));
    ASSERT_TRUE(read.has_value()) << read.error();
    const ContentCache expected = {{"c:\\same.txt", {.stamp = 3, .text = "new"}},
                                   {"c:\\kept.txt", {.stamp = 5, .text = ""}}};
    EXPECT_EQ(*read, expected);
}

// No partial cache may come out of a broken file, even when its first entry could be read in full.
TEST(ContentCacheFileTest, ShortOrDamagedFilesFailWhole) {
    std::string payload;
    put_u32(payload, 2);
    put_entry(payload, "c:\\a.txt", 1, "whole entry");
    put_entry(payload, "c:\\b.txt", 2, "cut entry");
    const std::string whole = cache_file(kContentCacheMagic, payload);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string flipped = whole;
    // The magic takes 4 bytes and zlib's plain gzip header 10, so the deflate data starts at
    // offset 14 and offset 20 lies inside it. XOR with a nonzero value is certain to change the
    // byte.
    flipped[20] = static_cast<char>(flipped[20] ^ 0x5A);
    // The first case is a sound gzip member whose content is short: the last text claims 9 bytes
    // and 6 are left. The second loses the 8-byte gzip trailer and the last 4 bytes of deflate
    // data. The last two end before any gzip data begins.
    const Case cases[] = {
        {"payload cut in its last entry", cache_file(kContentCacheMagic, payload.substr(0, payload.size() - 3))},
        {"gzip member cut", whole.substr(0, whole.size() - 12)},
        {"deflate data damaged", flipped},
        {"magic only", whole.substr(0, 4)},
        {"shorter than the magic", whole.substr(0, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(read_bytes(c.bytes).has_value());
    }
}

// A stored length is refused before its bytes are allocated: the error names the field, while
// a read of the claimed length would fail only at the end of the data.
TEST(ContentCacheFileTest, LengthsAboveTheCapsFailBeforeAnyAllocation) {
    struct Case {
        std::size_t key_bytes;
        std::size_t text_bytes;
        std::uint32_t claimed_key;   // 0: the real length
        std::uint32_t claimed_text;  // 0: the real length
        const char* error;           // null: loads
    };
    // The caps are inclusive: the first row sits exactly on both and loads, while one byte more in
    // either field fails. The messages give the refused length, so 4097 and 524289 put the caps at
    // 4096 and 524288. The last two rows claim nearly 4 GiB with one real byte behind the claim.
    const Case cases[] = {
        {kContentMaxKeyBytes, kContentMaxTextBytes, 0, 0, nullptr},
        {kContentMaxKeyBytes + 1, 1, 0, 0, "content_index.bin key 长度越界 (4097)"},
        {1, kContentMaxTextBytes + 1, 0, 0, "content_index.bin text 长度越界 (524289)"},
        {1, 1, 0xFFFFFFFF, 0, "content_index.bin key 长度越界 (4294967295)"},
        {1, 1, 0, 0xFFFFFFF0, "content_index.bin text 长度越界 (4294967280)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key_bytes) + "/" + std::to_string(c.text_bytes));
        const std::string key(c.key_bytes, 'k');
        const std::string text(c.text_bytes, 't');
        std::string payload;
        put_u32(payload, 1);
        // Only the stored length is replaced; the real bytes still follow it.
        put_u32(payload, c.claimed_key != 0 ? c.claimed_key : static_cast<std::uint32_t>(key.size()));
        payload += key;
        put_u32(payload, 9);
        put_u32(payload, c.claimed_text != 0 ? c.claimed_text : static_cast<std::uint32_t>(text.size()));
        payload += text;
        const auto read = read_bytes(cache_file(kContentCacheMagic, payload));
        if (c.error == nullptr) {
            ASSERT_TRUE(read.has_value()) << read.error();
            EXPECT_EQ(read->at(key).text.size(), text.size());
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), c.error);
        }
    }
}

// Goes through three loads on one SearchState: no file, a good file, then a broken one. The slot
// changes only on the good one.
TEST(ContentCacheFileTest, LoadingFillsTheSlotAndAFailedLoadLeavesItAsItWas) {
    testing::TempDir dir;
    SearchState state;
    state.set_data_dir(dir.path());
    load_content_cache(state);  // no file
    EXPECT_EQ(state.content_cache_size(), 0u);

    ASSERT_TRUE(save_content_cache(content_index_path(dir.path()), sample_cache()).has_value());
    load_content_cache(state);
    EXPECT_EQ(*state.content_cache(), sample_cache());

    // What follows the first four bytes is not gzip, so this load fails. The good file has been
    // overwritten by now, which means the sample found afterwards can only be the cache already in
    // the slot.
    testing::write_text(content_index_path(dir.path()), "1SCCnot gzip at all");
    load_content_cache(state);
    EXPECT_EQ(*state.content_cache(), sample_cache());
}

// Two saves once shared one ".tmp" file and deleted the target first: one could rename the
// other's half-written file into place.
TEST(ContentCacheFileTest, ConcurrentSavesLeaveOneWholeFile) {
    testing::TempDir dir;
    // The test does not create "sub" itself, so the saves also have to cope with a parent folder
    // that is not there yet.
    const std::filesystem::path path = content_index_path(dir.path() / "sub");
    // The two caches differ greatly in size, about 900,000 bytes of text against 5, so a mixture
    // of both or a cut file would equal neither.
    ContentCache big;
    for (int i = 0; i < 300; ++i) {
        big.emplace("c:\\big\\" + std::to_string(i) + ".txt",
                    ContentEntry{.stamp = 1, .text = std::string(3000, static_cast<char>('a' + i % 26))});
    }
    const ContentCache small = {{"c:\\small.txt", {.stamp = 2, .text = "small"}}};
    kx::testing::StartGate gate(2);
    std::atomic<int> failures = 0;
    // Both threads pass the gate before their first save so that the ten rounds overlap. The
    // lambda captures locals by reference, which is sound because both threads are joined before
    // those locals go away.
    const auto saver = [&](const ContentCache& cache) {
        gate.arrive_and_wait();
        for (int round = 0; round < 10; ++round) {
            failures += save_content_cache(path, cache).has_value() ? 0 : 1;
        }
    };
    // std::thread copies its arguments by default; std::cref hands over a reference to the cache
    // instead.
    std::thread a(saver, std::cref(big));
    std::thread b(saver, std::cref(small));
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    const auto read = load_content_cache_file(path);
    ASSERT_TRUE(read.has_value()) << read.error();
    // Which save lands last is up to the scheduler, so either cache is right as long as it is
    // whole.
    EXPECT_TRUE(*read == big || *read == small);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    // Also shows that no temporary file is left beside the target after twenty saves.
    EXPECT_EQ(names, std::vector<std::string>{"content_index.bin"});
}

// --- candidates and the warm-up ---

// Counts and answers the extractor's calls: "text of <path>", or nothing for names with "blank".
class FakeExtractor {
public:
    std::optional<std::string> operator()(const std::filesystem::path& path) {
        const std::string text = path.string();
        std::lock_guard lock(mutex_);
        // Recorded before the "blank" check, so files that yield nothing count as opened too. The
        // check is case-sensitive, which the reuse test relies on.
        calls_.push_back(text);
        if (text.find("blank") != std::string::npos) {
            return std::nullopt;
        }
        return "text of " + text;
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Holds a state with the fakes the warm-up runs against. The functions from env() capture this
// rig's address, so the rig must stay in place for as long as they are in use.
struct WarmupRig {
    SearchState state;
    FakeExtractor extractor;
    std::vector<std::chrono::milliseconds> sleeps;
    // Runs inside the fake sleep, on the warming thread, which lets a test inspect or change the
    // state at the exact points where the warm-up pauses. No real time passes.
    std::function<void(std::chrono::milliseconds)> on_sleep;
    std::set<std::string> penalised_drives;

    ContentWarmupEnv env() {
        return {.extract = [this](const std::filesystem::path& p) { return extractor(p); },
                .seek_penalty = [this](std::string_view d) { return penalised_drives.contains(std::string(d)); },
                .sleep =
                    [this](std::chrono::milliseconds ms) {
                        sleeps.push_back(ms);
                        if (on_sleep) {
                            on_sleep(ms);
                        }
                    }};
    }
    void warm() {
        // The rig calls the warm-up directly and not through start_content_warmup, so it raises
        // the flag itself; tests can then see that the warm-up clears it.
        state.warmup_running = true;
        warm_content_cache(state, env());
    }
};

std::vector<std::string> paths_of(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const SearchHit& hit : hits) {
        out.push_back(hit.path);
    }
    return out;
}

// Each class is given more files than its limit: 1,452 office files for 1,400 places, 520 plain
// for 500 and 360 code for 350. The time ranges of the classes are set apart, so the merged order
// is easy to predict.
TEST(ContentCandidatesTest, DocumentsNewestFirstWithTheClassLimitsOrTheQueryExtensions) {
    TreeBuilder t;
    for (int i = 0; i < 1450; ++i) {
        t.file("C:\\office\\d" + std::to_string(i) + ".docx", kBaseTime + static_cast<std::uint32_t>(i));
    }
    for (int i = 0; i < 520; ++i) {
        t.file("C:\\plain\\t" + std::to_string(i) + ".txt", kBaseTime + 2000 + static_cast<std::uint32_t>(i));
    }
    for (int i = 0; i < 360; ++i) {
        t.file("C:\\code\\s" + std::to_string(i) + ".cpp", kBaseTime + 3000 + static_cast<std::uint32_t>(i));
    }
    // The newest file of all, yet it must not appear, since its extension belongs to none of the
    // document classes.
    t.file("C:\\media\\song.mp3", kBaseTime + 9000);
    t.file("C:\\pdf\\new.pdf", kBaseTime + 8000);
    t.file("C:\\pdf\\old.pdf", kBaseTime + 10);
    SearchState state;
    EXPECT_TRUE(find_content_candidates(state, {}).empty());  // no index yet
    state.publish_index(std::move(t).finish(), "ready");

    const std::vector<SearchHit> all = find_content_candidates(state, {});
    EXPECT_EQ(all.size(), 1400u + 500u + 350u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                               [](const SearchHit& a, const SearchHit& b) { return a.mtime > b.mtime; }));
    EXPECT_EQ(all.front().path, "C:\\pdf\\new.pdf");  // newest of the office class
    // The second place goes to another class, at +3359 after the PDF's +8000, which shows that the
    // classes are merged by time and not listed one after another.
    EXPECT_EQ(all[1].path, "C:\\code\\s359.cpp");
    const auto count_in = [&](std::string_view folder) {
        return std::count_if(all.begin(), all.end(), [&](const SearchHit& h) { return h.path.starts_with(folder); });
    };
    EXPECT_EQ(count_in("C:\\code\\"), 350);
    EXPECT_EQ(count_in("C:\\plain\\"), 500);
    EXPECT_EQ(count_in("C:\\media\\"), 0);

    // old.pdf, at +10, is too old for the 1,400 newest office files, but it is found once the
    // query names its extension.
    const std::vector<std::string> pdf = {".pdf"};
    EXPECT_EQ(paths_of(find_content_candidates(state, pdf)),
              (std::vector<std::string>{"C:\\pdf\\new.pdf", "C:\\pdf\\old.pdf"}));
}

TEST(ContentWarmupTest, ExtractsEachCandidateOnceAndReusesTextsWhoseStampStillMatches) {
    TreeBuilder t;
    t.file("C:\\d\\fresh.docx", kBaseTime + 1);
    // The capital B matters: the fake extractor looks for "blank" and would return text for this
    // file. The empty text expected below can therefore only come from the cached entry.
    t.file("C:\\d\\Blank.pdf", kBaseTime + 2);       // cached empty, unchanged: never opened
    t.file("C:\\d\\Changed.txt", kBaseTime + 3);     // cached with an older stamp: opened again
    t.file("C:\\d\\kept.md", kBaseTime + 4);         // cached with its text: copied
    t.file("C:\\d\\blank_new.docx", kBaseTime + 5);  // the extractor gives nothing: cached empty
    WarmupRig rig;
    rig.state.publish_index(std::move(t).finish(), "ready");
    // Keys are lower-case paths while the extractor gets the path as indexed. The cached "kept
    // text" differs from what the fake would return, so copying and extracting again cannot be
    // confused.
    rig.state.publish_content_cache(std::make_shared<const ContentCache>(ContentCache{
        {"c:\\d\\blank.pdf", {.stamp = kBaseTime + 2, .text = ""}},
        {"c:\\d\\changed.txt", {.stamp = kBaseTime, .text = "stale"}},
        {"c:\\d\\kept.md", {.stamp = kBaseTime + 4, .text = "kept text"}},
        {"c:\\gone\\old.docx", {.stamp = 1, .text = "no longer a candidate"}},
    }));
    rig.warm();

    std::vector<std::string> calls = rig.extractor.calls();
    // Sorted so that the test does not depend on the order of extraction. The comparison is by
    // byte, which puts "Changed" before "blank_new".
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"C:\\d\\Changed.txt", "C:\\d\\blank_new.docx", "C:\\d\\fresh.docx"}));
    // The entry for the vanished old.docx is gone: the new cache holds the current candidates, not
    // the old cache with additions.
    const ContentCache expected = {
        {"c:\\d\\fresh.docx", {.stamp = kBaseTime + 1, .text = "text of C:\\d\\fresh.docx"}},
        {"c:\\d\\blank.pdf", {.stamp = kBaseTime + 2, .text = ""}},
        {"c:\\d\\changed.txt", {.stamp = kBaseTime + 3, .text = "text of C:\\d\\Changed.txt"}},
        {"c:\\d\\kept.md", {.stamp = kBaseTime + 4, .text = "kept text"}},
        {"c:\\d\\blank_new.docx", {.stamp = kBaseTime + 5, .text = ""}},
    };
    EXPECT_EQ(*rig.state.content_cache(), expected);
    EXPECT_FALSE(rig.state.warmup_running.load());
}

TEST(ContentWarmupTest, YieldsToRunningSearchesAndPublishesEveryFifthChunk) {
    TreeBuilder t;
    for (int i = 0; i < 200; ++i) {  // 7 chunks: 6 of 32 and one of 8
        t.file("C:\\docs\\f" + std::to_string(i) + ".docx", kBaseTime + static_cast<std::uint32_t>(i));
    }
    WarmupRig rig;
    rig.state.publish_index(std::move(t).finish(), "ready");
    // Set before the warm-up starts, so it has to wait before its first chunk.
    rig.state.active_content_searches = 1;
    int search_waits = 0;
    std::vector<std::size_t> published_after_chunk;
    rig.on_sleep = [&](std::chrono::milliseconds ms) {
        // The two pauses are told apart by length: 80 ms while a search runs, 25 ms after a chunk.
        if (ms == std::chrono::milliseconds(80)) {
            EXPECT_TRUE(rig.extractor.calls().empty()) << "extracted while a search ran";
            // The third wait ends the pretended search. Nothing else in this test lowers the
            // counter.
            if (++search_waits == 3) {
                rig.state.active_content_searches = 0;
            }
            return;
        }
        EXPECT_EQ(ms, std::chrono::milliseconds(25));
        published_after_chunk.push_back(rig.state.content_cache_size());
    };
    rig.warm();
    EXPECT_EQ(search_waits, 3);
    // Sizes seen at the pause after each chunk. The fifth chunk publishes 5 * 32 = 160 entries
    // before its pause; after the sixth and seventh, 192 and 200 are done but 160 are still
    // visible. The full 200 appear only when the warm-up ends.
    EXPECT_EQ(published_after_chunk, (std::vector<std::size_t>{0, 0, 0, 0, 160, 160, 160}));
    EXPECT_EQ(rig.state.content_cache_size(), 200u);
    EXPECT_EQ(rig.extractor.calls().size(), 200u);
}

TEST(ContentWarmupTest, LeavesOutRotatingDisksAndStaysWithinItsCap) {
    TreeBuilder t;
    for (int i = 0; i < 1400; ++i) {
        t.file("C:\\o\\" + std::to_string(i) + ".docx", kBaseTime + static_cast<std::uint32_t>(i));
    }
    for (int i = 0; i < 500; ++i) {
        t.file("C:\\p\\" + std::to_string(i) + ".txt", kBaseTime + static_cast<std::uint32_t>(i));
    }
    for (int i = 0; i < 350; ++i) {
        t.file("C:\\s\\" + std::to_string(i) + ".py", kBaseTime + static_cast<std::uint32_t>(i));
    }
    for (int i = 0; i < 20; ++i) {
        t.file("D:\\spinning\\" + std::to_string(i) + ".docx", kBaseTime + 5000 + static_cast<std::uint32_t>(i));
    }
    testing::TempDir dir;
    WarmupRig rig;
    // The drive is given as letter and colon, the form in which the warm-up asks about it.
    rig.penalised_drives = {"D:"};
    rig.state.set_data_dir(dir.path());
    rig.state.publish_index(std::move(t).finish(), "ready");
    rig.warm();

    const std::shared_ptr<const ContentCache> cache = rig.state.content_cache();
    EXPECT_LE(cache->size(), kContentWarmupMaxEntries);
    // The D: files are the newest, so they took 20 of the office class's 1,400 places.
    EXPECT_EQ(cache->size(), 1380u + 500u + 350u);
    for (const std::string& call : rig.extractor.calls()) {
        EXPECT_FALSE(call.starts_with("D:")) << call;
    }
    // The cache was empty at the start, so each entry must have cost exactly one extraction.
    EXPECT_EQ(rig.extractor.calls().size(), cache->size());
    const auto saved = load_content_cache_file(content_index_path(dir.path()));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(*saved, *cache);
}

TEST(ContentWarmupTest, WithoutAnIndexItSavesAndPublishesAnEmptyCache) {
    testing::TempDir dir;
    WarmupRig rig;
    rig.state.set_data_dir(dir.path());
    // A filled cache is published first, so the size of 0 below proves a replacement and not just
    // an untouched slot.
    rig.state.publish_content_cache(std::make_shared<const ContentCache>(sample_cache()));
    rig.warm();
    EXPECT_EQ(rig.state.content_cache_size(), 0u);
    const auto saved = load_content_cache_file(content_index_path(dir.path()));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_TRUE(saved->empty());
}

TEST(ContentWarmupTest, StartsOnlyOneAtATimeAndAFailedStartClearsTheFlag) {
    SearchState state;
    // This launcher drops the body and reports failure. The flag must be lowered again, or no
    // later warm-up could start.
    EXPECT_FALSE(start_content_warmup(state, {}, [](std::function<void()>) { return false; }));
    EXPECT_FALSE(state.warmup_running.load());

    std::function<void()> held;
    EXPECT_TRUE(start_content_warmup(state, {}, [&](std::function<void()> body) {
        // Keeping the body instead of running it freezes the warm-up between start and finish, so
        // the second start meets a raised flag and must return without calling its launcher.
        held = std::move(body);
        return true;
    }));
    EXPECT_TRUE(state.warmup_running.load());
    int second_starts = 0;
    EXPECT_FALSE(start_content_warmup(state, {}, [&](std::function<void()>) {
        ++second_starts;
        return true;
    }));
    EXPECT_EQ(second_starts, 0);
    held();  // the warm-up's body: no index, no data folder
    EXPECT_FALSE(state.warmup_running.load());
}

TEST(ContentWarmupTest, TheIndexBuildEndsWithItsFollowUpStep) {
    SearchState state;
    state.scan_running = true;
    // Starts as true, so the final check fails if the follow-up step never runs. The step has to
    // see the scan flag already lowered.
    bool scan_flag_at_end = true;
    int calls = 0;
    build_full_index({.settings = {.index_drives = false},
                      .data_dir = {},
                      .system = nullptr,
                      .env = [](std::string_view) { return std::optional<std::string>(); },
                      .after_build =
                          [&](SearchState& s) {
                              ++calls;
                              scan_flag_at_end = s.scan_running.load();
                              EXPECT_EQ(&s, &state);
                          }},
                     state);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(scan_flag_at_end);
}

}  // namespace
}  // namespace kx::search
