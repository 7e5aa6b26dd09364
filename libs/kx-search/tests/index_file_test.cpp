/*
 * Checks the search index file format from both sides: what the writer produces and what the
 * reader accepts or refuses. Indexes come from `sample_index` or are spelled out byte by byte,
 * pass through `to_bytes` or `file_with_body`, and are read back with `from_bytes`. On disk the
 * format is a four-byte magic followed by one gzip member, whose body holds the name chunks and
 * then, for each node chunk, the nodes, their times and their sizes. Tests that damage a body
 * compress it again, so that the error reaches the checks behind the gzip layer. The last tests
 * use real files through the save and load functions.
 */
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/text.h"
#include "kx/search/index_builder.h"
#include "kx/search/index_file.h"
#include "kx/search/search_index.h"
#include "kx/testing/numbered.h"
#include "kx/testing/temp_dir.h"

namespace kx::search {
namespace {

using kx::testing::numbered;

using Bytes = std::string;

// Writes the lowest byte first whatever the host's byte order: 262145, or 0x40001, becomes 01 00
// 04 00.
void append_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

// A stored node takes 9 bytes, 4 + 4 + 1, with no padding. Its time and size are not here; they
// follow in separate arrays after the nodes of a chunk.
void append_node(Bytes& out, std::uint32_t name_ref, std::uint32_t parent, std::uint8_t flags) {
    append_u32(out, name_ref);
    append_u32(out, parent);
    out += static_cast<char>(flags);
}

const Bytes kMagic("\x36\x55\x48\x53", 4);

// The magic and `body` as one gzip member, the way any gzip writer may produce it.
Bytes file_with_body(const Bytes& body, int level = 6) {
    z_stream z{};
    // Window bits of 31 mean the largest window, 15, plus 16 to ask zlib for a gzip header and
    // trailer instead of its own wrapper.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The whole stream has to fit, because a single `deflate` call with Z_FINISH must end it. The
    // bound is asked for after `deflateInit2`, so it takes the chosen settings into account.
    Bytes out(deflateBound(&z, static_cast<uLong>(body.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return kMagic + out;
}

// Undoes `file_with_body`: skips the magic and inflates the rest. The file must hold at least 4
// bytes, or the subtraction below would wrap.
Bytes body_of(const Bytes& file) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 31), Z_OK);
    Bytes body;
    char buffer[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + 4));
    z.avail_in = static_cast<uInt>(file.size() - 4);
    int result = Z_OK;
    // Z_OK means there is more to come. The end of the stream or an error leaves the loop, and the
    // check after it tells the two apart.
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        // The last round seldom fills the buffer, so only the bytes that `inflate` actually
        // produced are taken.
        body.append(buffer, sizeof buffer - z.avail_out);
    }
    EXPECT_EQ(result, Z_STREAM_END);
    inflateEnd(&z);
    return body;
}

Bytes to_bytes(const SearchIndex& index) {
    std::ostringstream out(std::ios::binary);
    EXPECT_TRUE(write_search_index(out, index).has_value());
    return out.str();
}

// The generation is not part of the file. The caller supplies it and the loaded index carries that
// number, whatever the saved index had.
std::expected<SearchIndex, std::string> from_bytes(const Bytes& bytes, std::uint64_t generation = 9) {
    std::istringstream in(bytes, std::ios::binary);
    return read_search_index(in, generation);
}

// Success is turned into a text of its own, so one table of expected strings can hold both files
// that load and files that are refused.
std::string load_error(const Bytes& bytes) {
    auto loaded = from_bytes(bytes);
    return loaded ? std::string("(loaded)") : loaded.error();
}

// Body of one name chunk holding "a" (name_ref 0), then `nodes` of 9 bytes each, no times or sizes.
Bytes one_name_body(std::uint32_t node_count, const Bytes& nodes) {
    Bytes body;
    append_u32(body, 1);
    append_u32(body, 3);
    // The literal is split because `a` is a hex digit and would otherwise be read as part of the
    // `\x00` escape. The explicit length of 3 keeps the zero byte, which is the extension length
    // of a name without an extension.
    body += Bytes(
        "\x01\x00"
        "a",
        3);
    append_u32(body, node_count);
    return body + nodes;
}

// Compares everything the file stores plus the entry count, but not the generation, which belongs
// to the load. The chunk counts are asserted first because the loops index both sides with the
// same number.
void expect_same_index(const SearchIndex& a, const SearchIndex& b) {
    ASSERT_EQ(a.name_chunks.size(), b.name_chunks.size());
    EXPECT_EQ(a.name_chunk_used, b.name_chunk_used);
    for (std::size_t k = 0; k < a.name_chunks.size(); ++k) {
        EXPECT_EQ(a.name_chunks[k], b.name_chunks[k]);
    }
    ASSERT_EQ(a.node_chunks.size(), b.node_chunks.size());
    for (std::size_t j = 0; j < a.node_chunks.size(); ++j) {
        ASSERT_EQ(a.node_chunks[j].size(), b.node_chunks[j].size());
        // Compares raw memory at 9 bytes a node, so it relies on the node type being packed just
        // as in the file.
        EXPECT_EQ(0, std::memcmp(a.node_chunks[j].data(), b.node_chunks[j].data(), a.node_chunks[j].size() * 9));
        EXPECT_EQ(a.mtime_chunks[j], b.mtime_chunks[j]);
        EXPECT_EQ(a.size_chunks[j], b.size_chunks[j]);
    }
    EXPECT_EQ(a.node_count, b.node_count);
    EXPECT_EQ(a.entry_count, b.entry_count);
}

// A small tree with long and short names, Han names, repeated names and two roots.
SearchIndex sample_index(int files) {
    IndexBuilder b({}, 0);
    const std::uint32_t c = b.add_entry("C:", kNoParent, EntryType::Folder, EntryRole::Root, 0, kNoSize);
    const std::uint32_t d = b.add_entry("D:", kNoParent, EntryType::Folder, EntryRole::Root, 0, kNoSize);
    std::uint32_t folder = c;
    for (int i = 0; i < files; ++i) {
        // Every 16 files a new folder starts, alternating between a numbered Han name and `src`.
        // File 0 opens 项目0 on D:, file 16 opens src on C:, file 48 opens src on D:. Later `src`
        // folders repeat those paths as separate nodes, which the folder search has to cope with.
        if (i % 16 == 0) {
            folder = b.add_entry(i % 32 == 0 ? numbered("项目", i) : "src", i % 3 ? c : d, EntryType::Folder,
                                 EntryRole::Child, 1600000000u + static_cast<std::uint32_t>(i), kNoSize);
        }
        // Every third file gets a long, unique name of at least 135 bytes: 130 letters, a digit
        // and ".log". The others repeat after 40, so files 1 and 41 are both file1.txt.
        const std::string name =
            i % 3 == 0 ? std::string(130 + i % 7, 'L') + std::to_string(i) + ".log" : numbered("file", i % 40) + ".txt";
        b.add_entry(name, folder, EntryType::File, EntryRole::Child, 1700000000u + static_cast<std::uint32_t>(i),
                    size_to_index_bits(static_cast<std::uint64_t>(i) * 1000));
    }
    return std::move(b).finish(3);
}

TEST(IndexFileTest, EmptyIndexIsMagicAndAFixedGzipMember) {
    const Bytes file = to_bytes(SearchIndex{});
    // The length is passed explicitly because the text contains zero bytes. The gzip time field is
    // zero, so the moment of writing does not change the file.
    const Bytes expected_start("\x36\x55\x48\x53\x1F\x8B\x08\x00\x00\x00\x00\x00\x04\xFF", 14);
    ASSERT_GE(file.size(), expected_start.size());
    EXPECT_EQ(file.substr(0, 14), expected_start);
    // The body of an empty index is just two zero counts of 4 bytes, one for name chunks and one
    // for nodes.
    EXPECT_EQ(body_of(file), Bytes(8, '\0'));
    // Both builds link the same zlib release, so they must agree byte for byte.
    const Bytes whole(
        "\x36\x55\x48\x53\x1F\x8B\x08\x00\x00\x00\x00\x00\x04\xFF"
        "\x63\x60\x80\x00\x00\x69\xDF\x22\x65\x08\x00\x00\x00",
        27);
    EXPECT_EQ(file, whole);

    auto loaded = from_bytes(file, 4);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->node_count, 0u);
    EXPECT_EQ(loaded->entry_count, 0u);
    EXPECT_EQ(loaded->generation, 4u);
    EXPECT_TRUE(loaded->name_chunks.empty());
}

TEST(IndexFileTest, NodesRoundTripAcrossTwoNodeChunks) {
    IndexBuilder b({}, 0);
    const std::uint32_t root = b.add_entry("C:", kNoParent, EntryType::Folder, EntryRole::Root, 0, kNoSize);
    // Together with the root this makes 65,537 nodes, one more than a node chunk holds, so the
    // second chunk has a single node.
    for (std::uint32_t i = 1; i < 65537; ++i) {
        b.add_entry(numbered("n", i % 1000), root, EntryType::File, EntryRole::Child, i, size_to_index_bits(i));
    }
    const SearchIndex built = std::move(b).finish(1);
    ASSERT_EQ(built.node_chunks.size(), 2u);
    const Bytes file = to_bytes(built);
    const Bytes body = body_of(file);
    const std::size_t names = built.name_chunk_used[0];
    // The parts are the chunk count, the used length, the name bytes, the node count, and 17 bytes
    // a node: 9 for the node, 4 for the time and 4 for the size. The sum holds for one name chunk,
    // which is enough for the 1000 distinct names.
    EXPECT_EQ(body.size(), 4 + 4 + names + 4 + 65537u * 17);

    auto loaded = from_bytes(file, 77);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_EQ(loaded->node_chunks.size(), 2u);
    EXPECT_EQ(loaded->node_chunks[0].size(), 65536u);
    EXPECT_EQ(loaded->node_chunks[1].size(), 1u);
    // The body has no field for this number, so the loader has to work it out by leaving the root
    // out of the 65,537 nodes.
    EXPECT_EQ(loaded->entry_count, 65536u);
    EXPECT_EQ(loaded->generation, 77u);
    expect_same_index(built, *loaded);
    // The last node sits alone in the second chunk while its root is in the first, so its path
    // crosses chunks. Its name comes from 65536 % 1000 = 536.
    EXPECT_EQ(node_path(*loaded, 65536).full_path, "C:\\n536");
    EXPECT_EQ(loaded->mtime(65536), 65536u);
}

TEST(IndexFileTest, RoundTripKeepsSeveralNameChunks) {
    // One file in three has a long name, so 6000 files give 2000 names of at least 135 bytes. That
    // is 270,000 bytes, more than the 262,144 of one name chunk.
    const SearchIndex built = sample_index(6000);
    ASSERT_GE(built.name_chunks.size(), 2u);
    auto loaded = from_bytes(to_bytes(built));
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    expect_same_index(built, *loaded);
}

TEST(IndexFileTest, BadHeadersAndChunkLengths) {
    struct Case {
        const char* what;
        Bytes file;
        std::string error;
    };
    // A chunk may be exactly full, 262,144 bytes, and the next case is one byte longer. No node
    // refers to the filler, so its content does not stop the full chunk from loading.
    Bytes full_chunk;
    append_u32(full_chunk, 1);
    append_u32(full_chunk, 262144);
    full_chunk += Bytes(262144, 'z');
    append_u32(full_chunk, 0);
    Bytes too_long;
    append_u32(too_long, 1);
    append_u32(too_long, 262145);
    too_long += Bytes(262145, 'z');
    Bytes negative_length;
    append_u32(negative_length, 1);
    // With the top bit set this is negative as a signed 32-bit number and far too large as an
    // unsigned one, so it has to be refused under either reading.
    append_u32(negative_length, 0x80000000);
    // The message shows the magic as a little-endian number without leading zeros: 05 00 00 00
    // becomes 0x5. That file ends right after the magic, so the version error must come before any
    // attempt to read gzip data.
    const Case cases[] = {
        {"content cache magic", Bytes("\x32\x53\x43\x43", 4) + to_bytes(SearchIndex{}).substr(4),
         "search_index.bin 版本号不匹配 (0x43435332)"},
        {"small magic", Bytes("\x05\x00\x00\x00", 4), "search_index.bin 版本号不匹配 (0x5)"},
        {"full chunk", file_with_body(full_chunk), "(loaded)"},
        {"chunk too long", file_with_body(too_long), "name chunk 长度越界"},
        {"negative length", file_with_body(negative_length), "name chunk 长度越界"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load_error(c.file), c.error);
    }
}

// Hostile files must fail quickly and without allocating for the counts they claim.
TEST(IndexFileTest, HostileFilesFailCleanly) {
    Bytes huge_chunk_count;
    append_u32(huge_chunk_count, 0x7FFFFFFF);
    Bytes negative_chunk_count;
    append_u32(negative_chunk_count, 0xFFFFFFFE);
    Bytes empty_chunks;
    // These zero lengths compress to very little. Setting aside a full chunk of 262,144 bytes for
    // each of the 100,000 would take about 26 GB.
    append_u32(empty_chunks, 100000);
    for (int i = 0; i < 100000; ++i) {
        append_u32(empty_chunks, 0);
    }
    Bytes ok_node;
    append_node(ok_node, 0, kNoParent, kNodeFolder | kNodeRoot);
    // Four bytes of time and four of size for one node. Cases with two or three nodes append 16 or
    // 24 zero bytes instead.
    Bytes ok_tail = Bytes(8, '\0');
    Bytes ref_outside;
    // This is 262,144, the first position after chunk 0, and the body has no second name chunk.
    append_node(ref_outside, 1u << 18, kNoParent, 0);
    Bytes ref_past_used;
    // Position 2 is the last of the 3 used bytes, so an entry starting there would run beyond
    // them.
    append_node(ref_past_used, 2, kNoParent, 0);
    Bytes self_parent;
    append_node(self_parent, 0, 0, 0);
    // Nodes 1 and 2 name each other as parent. Both numbers are in range, so a range check alone
    // does not catch them, and following the parents to build a path would not end.
    Bytes loop = ok_node;
    append_node(loop, 0, 2, 0);
    append_node(loop, 0, 1, 0);
    Bytes parent_outside = ok_node;
    append_node(parent_outside, 0, 5000, 0);
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"magic only", kMagic},
        {"three bytes", Bytes("\x36\x55\x48", 3)},
        {"not gzip", kMagic + "plain text, not a gzip stream"},
        {"huge chunk count", file_with_body(huge_chunk_count)},
        {"negative chunk count", file_with_body(negative_chunk_count)},
        {"many empty chunks", file_with_body(empty_chunks)},
        {"huge node count", file_with_body(one_name_body(0x7FFFFFFF, ok_node + ok_tail))},
        {"negative node count", file_with_body(one_name_body(0x80000001, ok_node + ok_tail))},
        {"name in no chunk", file_with_body(one_name_body(1, ref_outside + ok_tail))},
        {"name past the used bytes", file_with_body(one_name_body(1, ref_past_used + ok_tail))},
        {"own parent", file_with_body(one_name_body(1, self_parent + ok_tail))},
        {"parent loop", file_with_body(one_name_body(3, loop + Bytes(24, '\0')))},
        {"parent outside", file_with_body(one_name_body(2, parent_outside + Bytes(16, '\0')))},
        {"sizes missing", file_with_body(one_name_body(1, ok_node + Bytes(4, '\0')))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(from_bytes(c.file).has_value());
    }
    // The undamaged node loads in the same wrapping, which shows that the refusals above come from
    // the damage and not from how the test builds its files.
    EXPECT_EQ(load_error(file_with_body(one_name_body(1, ok_node + ok_tail))), "(loaded)");
}

// Returns the lowest id whose name matches byte for byte. If there is none, it records a failure
// and returns 0, so the caller goes on with the root but the test is already marked as failed.
std::uint32_t first_node_named(const SearchIndex& index, std::string_view name) {
    for (std::uint32_t id = 0; id < index.node_count; ++id) {
        if (read_name_entry(index, index.node(id).name_ref).name == name) {
            return id;
        }
    }
    ADD_FAILURE() << "no node named " << name;
    return 0;
}

// The loader took indexes the builder never makes, and the fast search then dropped such nodes
// silently for the week a cache is used.
TEST(IndexFileTest, InconsistentIndexesFailToLoad) {
    struct Case {
        const char* what;
        void (*damage)(SearchIndex&);
        const char* error;
    };
    // Each case breaks one rule between a node and its name entry. Adding 2 moves a reference past
    // the two leading bytes into the name itself, while 0x3FF00 is still inside the chunk's
    // 262,144 bytes but far beyond what 80 files use.
    const Case cases[] = {
        {"name reference inside an entry",
         [](SearchIndex& index) { index.node_chunks[0][first_node_named(index, "file7.txt")].name_ref += 2; },
         "的名称引用不是名称条目的开头"},
        {"name reference past the used bytes",
         [](SearchIndex& index) { index.node_chunks[0][first_node_named(index, "file7.txt")].name_ref = 0x3FF00; },
         "的名称引用不是名称条目的开头"},
        {"Han flag differs from the entry's",
         [](SearchIndex& index) { index.node_chunks[0][first_node_named(index, "项目0")].flags &= ~kNodeHan; },
         "的汉字标志与名称条目不符"},
        {"Han flag on a name without Han",
         [](SearchIndex& index) { index.node_chunks[0][first_node_named(index, "src")].flags |= kNodeHan; },
         "的汉字标志与名称条目不符"},
        {"file with a wrong extension length",
         [](SearchIndex& index) {
             const std::uint32_t ref = index.node(first_node_named(index, "file7.txt")).name_ref;
             // The second byte of a name entry holds the extension length with the dot counted.
             // The entry is changed here and the node is left alone, unlike in the other cases.
             index.name_chunks[name_ref_chunk(ref)][name_ref_offset(ref) + 1] = 3;  // ".txt" is 4
         },
         "的扩展名长度与名称不符"},
        {"folder with an extension",
         [](SearchIndex& index) { index.node_chunks[0][first_node_named(index, "file7.txt")].flags |= kNodeFolder; },
         "的扩展名长度与名称不符"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh index for each case keeps one kind of damage from hiding another. The writer
        // stores it as given, so the loader is the one that has to notice.
        SearchIndex index = sample_index(80);
        c.damage(index);
        const std::string error = load_error(to_bytes(index));
        // The node's number stands between the fixed start and the reason, so the two parts are
        // checked separately and the test does not depend on ids.
        EXPECT_TRUE(error.starts_with("search_index.bin 节点 ")) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // What the builder writes loads, Han names, long names and several name chunks included.
    for (const int files : {0, 80, 9000}) {
        SCOPED_TRACE(files);
        EXPECT_EQ(load_error(to_bytes(sample_index(files))), "(loaded)");
    }
}

TEST(IndexFileTest, TruncatedFilesFailAtEveryLength) {
    const Bytes file = to_bytes(sample_index(300));
    const std::size_t trailer = 8;  // CRC and length are not needed to read the body
    // Tries each length up to 64 and then takes growing steps, 11 bytes at length 640, to keep the
    // test short. Adding the trailer on the left avoids an unsigned subtraction that could wrap.
    for (std::size_t length = 0; length + trailer < file.size(); length += 1 + length / 64) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(from_bytes(file.substr(0, length)).has_value());
    }
    // Without exactly the 8 trailer bytes the file still loads, which marks the boundary: the
    // reader needs the whole body but not the checksum after it.
    EXPECT_TRUE(from_bytes(file.substr(0, file.size() - trailer)).has_value());
}

// A stream that inflates far beyond what index data ever does is refused before it fills memory.
TEST(IndexFileTest, InflationBombIsRefused) {
    const std::uint32_t nodes = 4000000;
    Bytes body = one_name_body(nodes, "");
    Bytes node;
    append_node(node, 0, kNoParent, kNodeRoot);
    body.reserve(body.size() + std::size_t{nodes} * 17);
    // The body follows the stored order, a chunk's nodes and then 8 bytes a node for times and
    // sizes. Four million nodes make 61 full chunks and one of 2,304, about 68 MB of highly
    // repetitive data.
    for (std::uint32_t first = 0; first < nodes; first += kNodesPerChunk) {
        const std::uint32_t n = std::min(kNodesPerChunk, nodes - first);
        for (std::uint32_t i = 0; i < n; ++i) {
            body += node;
        }
        body.append(std::size_t{n} * 8, '\0');
    }
    EXPECT_EQ(load_error(file_with_body(body, 9)), "search_index.bin 压缩比异常");
    // The same data with entropy in it is ordinary and loads.
    EXPECT_TRUE(from_bytes(to_bytes(sample_index(70000))).has_value());
}

// Copies the bytes because `at` may be unaligned. The caller must make sure that four bytes
// remain.
std::uint32_t get_u32_at(const Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Reads every node of a loaded index: each path ends with the node's own name, and the folders
// found by name are those asked for, each once. Returns the folders found.
std::vector<std::string> check_loaded(const SearchIndex& index) {
    EXPECT_EQ(index.name_chunks.size(), index.name_chunk_used.size());
    std::uint64_t nodes = 0;
    for (std::size_t j = 0; j < index.node_chunks.size(); ++j) {
        EXPECT_EQ(index.mtime_chunks[j].size(), index.node_chunks[j].size());
        EXPECT_EQ(index.size_chunks[j].size(), index.node_chunks[j].size());
        nodes += index.node_chunks[j].size();
    }
    EXPECT_EQ(nodes, index.node_count);
    // The loop below looks nodes up by id, so it must not run when the count disagrees with the
    // chunks.
    if (nodes != index.node_count) {
        return {};
    }
    for (std::uint64_t id = 0; id < index.node_count; ++id) {
        const std::string_view name = read_name_entry(index, index.node(static_cast<std::uint32_t>(id)).name_ref).name;
        const NodePath path = node_path(index, static_cast<std::uint32_t>(id));
        EXPECT_TRUE(path.full_path.ends_with(name)) << id;
        EXPECT_TRUE(path.full_path.starts_with(path.folder_path)) << id;
    }
    // `src` and `SRC` ask for the same folders in different case, so a search that handled the
    // names separately would return those paths twice. The callback accepts each path it is given.
    const std::vector<std::string> names = {"src", "SRC", "项目0"};
    std::vector<std::string> found = find_folders_by_name(index, names, [](const std::string&) { return true; });
    std::set<std::string> lowered;
    for (const std::string& path : found) {
        // If a path has no backslash, `rfind` returns npos and adding 1 wraps to 0, so the whole
        // path is taken as the leaf.
        const std::string leaf = core::ascii_lower(path.substr(path.rfind('\\') + 1));
        EXPECT_TRUE(leaf == "src" || leaf == "项目0") << path;
        EXPECT_TRUE(lowered.insert(core::ascii_lower(path)).second) << path;  // each path once
    }
    EXPECT_LE(found.size(), index.node_count);
    return found;
}

TEST(IndexFileTest, LoadedIndexGivesItsPathsAndFolders) {
    const auto loaded = from_bytes(to_bytes(sample_index(400)));
    ASSERT_TRUE(loaded.has_value());
    // The 400 files create 12 `src` folder nodes but just two different paths. The result is
    // compared in order, and here that is the order in which the folders were first added.
    EXPECT_EQ(check_loaded(*loaded), (std::vector<std::string>{"D:\\项目0", "C:\\src", "D:\\src"}));
}

// Mutates real files, both as stored bytes and as bodies re-compressed (which reaches the checks
// behind the gzip layer), and reads every result that loads. Run under ASan and UBSan.
// KX_FUZZ_ROUNDS sets a longer campaign by hand.
TEST(IndexFileTest, MutatedFilesNeverCrash) {
    const Bytes file = to_bytes(sample_index(400));
    const Bytes body = body_of(file);
    // A fixed seed repeats the same mutations in each run, so a failing round can be reproduced.
    std::mt19937 rng(20261220);
    // The variable can raise the number of rounds but not lower it: unset, non-numeric or smaller
    // values leave it at 4000.
    const int kRounds = std::max(4000, std::atoi(core::get_env("KX_FUZZ_ROUNDS").value_or("0").c_str()));
    int loaded = 0;
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        // One round in four edits the stored file, where damage mostly meets the magic and gzip
        // checks. The other three edit the body.
        const bool in_body = round % 4 != 0;
        Bytes data = in_body ? body : file;
        const int edits = 1 + static_cast<int>(rng() % 4);
        // A cut at position 0 can leave the data empty, and taking a remainder by its size would
        // then divide by zero.
        for (int e = 0; e < edits && !data.empty(); ++e) {
            const std::size_t at = rng() % data.size();
            switch (rng() % 6) {
                case 0:
                    data[at] = static_cast<char>(rng());
                    break;
                case 1:
                    data[at] = static_cast<char>(data[at] ^ (1 << (rng() % 8)));
                    break;
                case 2:
                    data.resize(at);
                    break;
                case 3:
                    data.insert(at, 1 + rng() % 8, static_cast<char>(rng()));
                    break;
                case 4:
                    data.erase(at, 1 + rng() % 16);
                    break;
                default:
                    if (at + 4 <= data.size()) {
                        // Overwrites four bytes with values around the limits: the extremes of
                        // signed and unsigned counts, the node chunk size, the name chunk size and
                        // one more than it, and the present value plus one.
                        const std::uint32_t values[] = {0,     0xFFFFFFFF, 0x7FFFFFFF, 0x80000000,
                                                        65536, 262144,     262145,     get_u32_at(data, at) + 1};
                        const std::uint32_t v = values[rng() % std::size(values)];
                        std::memcpy(data.data() + at, &v, 4);
                    }
                    break;
            }
        }
        // Compressing the edited body again gives it a valid checksum, so the edit reaches the
        // index checks. Level 1 keeps thousands of rounds quick.
        auto result = from_bytes(in_body ? file_with_body(data, 1) : data);
        if (result) {
            ++loaded;
            check_loaded(*result);
        } else {
            ++failed;
        }
    }
    std::printf("mutated inputs: %d (%d loaded, %d refused)\n", kRounds, loaded, failed);
    // If either count stayed at zero, the mutations would be too harsh or too mild to exercise
    // both outcomes.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(failed, 0);
}

TEST(IndexFileTest, SaveCreatesTheFolderAndReplacesTheOldFile) {
    testing::TempDir dir("kx-index");
    // Neither of the two nested folders exists yet, so the first save has to create them, Han
    // names included.
    const std::filesystem::path path = search_index_path(dir / "数据" / "深层");
    EXPECT_EQ(path.filename(), "search_index.bin");
    const SearchIndex first = sample_index(50);
    ASSERT_TRUE(save_search_index(path, first).has_value());
    // Ten times as many files as the first index, so a save that failed to replace the old content
    // would show up in the comparison after loading.
    const SearchIndex second = sample_index(500);
    auto saved = save_search_index(path, second);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

    auto loaded = load_search_index(path, 5);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    expect_same_index(second, *loaded);
    EXPECT_EQ(loaded->generation, 5u);
    auto bytes = core::read_file(path);
    ASSERT_TRUE(bytes.has_value());
    // The file on disk must match the in-memory writer byte for byte, with nothing left over from
    // the first save.
    EXPECT_EQ(*bytes, to_bytes(second));
}

TEST(IndexFileTest, SaveAndLoadFailuresAreReported) {
    testing::TempDir dir("kx-index");
    // A regular file where the save needs a parent folder, so creating that folder has to fail and
    // the error must reach the caller.
    testing::write_text(dir / "plain", "x");
    EXPECT_FALSE(load_search_index(dir / "missing.bin", 1).has_value());
    EXPECT_FALSE(save_search_index(dir / "plain" / "search_index.bin", SearchIndex{}).has_value());
    // A folder where the file should be: the write fails and the folder stays.
    std::filesystem::create_directories(dir / "search_index.bin");
    EXPECT_FALSE(save_search_index(dir / "search_index.bin", SearchIndex{}).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "search_index.bin"));
}

}  // namespace
}  // namespace kx::search
