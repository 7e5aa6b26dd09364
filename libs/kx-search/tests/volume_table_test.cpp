#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/search/index_builder.h"
#include "kx/search/volume_table.h"

namespace kx::search {
namespace {

constexpr std::uint64_t kTicks1970 = 116444736000000000ull;
constexpr std::uint64_t kTicks2023 = kTicks1970 + 1700000000ull * 10000000;

// One synthetic USN_RECORD_V2; the overrides make damaged records.
struct Rec {
    std::u16string_view name = u"a.txt";
    std::uint64_t record = 100;
    std::uint64_t parent = 5;
    std::uint32_t attributes = 0x20;
    std::uint16_t major = 2;
    std::uint64_t time = kTicks2023;
    std::optional<std::uint32_t> length;
    std::optional<std::uint16_t> name_offset;
    std::optional<std::uint16_t> name_length;
};

template <typename T>
void put(std::vector<std::uint8_t>& out, std::size_t at, T value) {
    std::memcpy(out.data() + at, &value, sizeof(T));
}

std::vector<std::uint8_t> encode(const Rec& r) {
    const std::size_t name_bytes = r.name.size() * 2;
    const std::size_t natural = (60 + name_bytes + 7) / 8 * 8;
    std::vector<std::uint8_t> out(std::max<std::size_t>(natural, r.length.value_or(0)), 0);
    put<std::uint32_t>(out, 0, r.length.value_or(static_cast<std::uint32_t>(natural)));
    put<std::uint16_t>(out, 4, r.major);
    put<std::uint16_t>(out, 6, 0);
    // The high 16 bits hold the sequence number, which the parser drops.
    put<std::uint64_t>(out, 8, r.record | (0x0003ull << 48));
    put<std::uint64_t>(out, 16, r.parent | (0x0007ull << 48));
    put<std::uint64_t>(out, 32, r.time);
    put<std::uint32_t>(out, 52, r.attributes);
    put<std::uint16_t>(out, 56, r.name_length.value_or(static_cast<std::uint16_t>(name_bytes)));
    put<std::uint16_t>(out, 58, r.name_offset.value_or(60));
    std::memcpy(out.data() + 60, r.name.data(), name_bytes);
    return out;
}

std::vector<std::uint8_t> answer(std::uint64_t next_start, const std::vector<Rec>& records) {
    std::vector<std::uint8_t> out(8);
    put<std::uint64_t>(out, 0, next_start);
    for (const Rec& r : records) {
        const std::vector<std::uint8_t> bytes = encode(r);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

std::vector<std::string> names_under(const VolumeTable& table, std::uint64_t parent) {
    std::vector<std::string> names;
    if (auto it = table.children.find(parent); it != table.children.end()) {
        for (const VolumeRecord& r : it->second) {
            names.push_back(r.name);
        }
    }
    return names;
}

TEST(VolumeTableTest, RecordsAreFiledUnderTheirParentWithTheirFacts) {
    VolumeTable table;
    const std::vector<std::uint8_t> bytes =
        answer(777, {{.name = u"Users", .record = 40, .attributes = 0x10 | 0x4},
                     {.name = u"报告.docx", .record = 41, .parent = 40, .attributes = 0x20 | 0x1, .time = 0}});
    EXPECT_EQ(parse_usn_answer(bytes, table), 777u);
    ASSERT_EQ(table.kept, 2u);
    ASSERT_EQ(table.children.size(), 2u);
    const VolumeRecord& users = table.children.at(5).at(0);
    EXPECT_EQ(users.name, "Users");
    EXPECT_EQ(users.record, 40u);
    EXPECT_TRUE(users.folder);
    EXPECT_TRUE(users.system);
    EXPECT_EQ(users.time, 1700000000u);
    const VolumeRecord& report = table.children.at(40).at(0);
    EXPECT_EQ(report.name, "报告.docx");
    EXPECT_FALSE(report.folder);
    EXPECT_FALSE(report.system);
    EXPECT_EQ(report.time, 0u);
}

// Each case puts one odd record between two good ones ("first" and "last").
TEST(VolumeTableTest, OddRecordsAreSkippedOrEndTheAnswer) {
    struct Case {
        const char* what;
        Rec odd;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> skipped = {"first", "last"};
    const std::vector<std::string> ended = {"first"};
    const Case cases[] = {
        {"major version 3", {.name = u"odd", .major = 3}, skipped},
        {"name offset below 60", {.name = u"odd", .name_offset = 58}, skipped},
        {"name length 0", {.name = u"odd", .name_length = 0}, skipped},
        {"name past the record", {.name = u"odd", .name_length = 200}, skipped},
        {"dot", {.name = u"."}, skipped},
        {"dot dot", {.name = u".."}, skipped},
        {"cloud file, recall on data access", {.name = u"odd", .attributes = 0x20 | 0x400000}, skipped},
        {"cloud file, recall on open", {.name = u"odd", .attributes = 0x20 | 0x40000}, skipped},
        {"offline file", {.name = u"odd", .attributes = 0x20 | 0x1000}, skipped},
        {"cloud folder", {.name = u"odd", .attributes = 0x10 | 0x400000}, {"first", "odd", "last"}},
        {"record length below 60", {.name = u"odd", .length = 59}, ended},
        {"record length 0", {.name = u"odd", .length = 0}, ended},
        {"record past the answer", {.name = u"odd", .length = 100000}, ended},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VolumeTable table;
        std::vector<std::uint8_t> bytes = answer(9, {{.name = u"first"}, c.odd, {.name = u"last"}});
        if (c.odd.length == 100000u) {
            bytes.resize(bytes.size() - 100000 + 200);  // the answer ends inside the odd record
        }
        EXPECT_EQ(parse_usn_answer(bytes, table), 9u);
        EXPECT_EQ(names_under(table, 5), c.expected);
        EXPECT_EQ(table.kept, c.expected.size());
    }
}

TEST(VolumeTableTest, UnpairedSurrogatesBecomeReplacementCharacters) {
    VolumeTable table;
    const std::u16string name = {u'a', char16_t(0xD800), u'b'};
    EXPECT_TRUE(parse_usn_answer(answer(1, {{.name = name}}), table));
    EXPECT_EQ(names_under(table, 5), std::vector<std::string>{"a\xEF\xBF\xBD"
                                                              "b"});
}

TEST(VolumeTableTest, ShortAnswersCarryNoRecords) {
    VolumeTable table;
    EXPECT_EQ(parse_usn_answer({}, table), std::nullopt);
    std::vector<std::uint8_t> eight = answer(42, {});
    EXPECT_EQ(parse_usn_answer(eight, table), std::nullopt);
    // A tail shorter than a record header is ignored.
    std::vector<std::uint8_t> tail = answer(42, {{}});
    tail.resize(8 + 59);
    EXPECT_EQ(parse_usn_answer(tail, table), 42u);
    EXPECT_EQ(table.kept, 0u);
}

// A fake FSCTL_ENUM_USN_DATA: each call returns the answer stored for its start number.
struct FakeVolume {
    std::vector<std::pair<std::uint64_t, std::optional<std::vector<std::uint8_t>>>> answers;
    std::vector<std::uint64_t> starts;

    UsnEnumCall call() {
        return [this](std::uint64_t start) -> std::optional<std::span<const std::uint8_t>> {
            starts.push_back(start);
            for (auto& [at, bytes] : answers) {
                if (at == start) {
                    if (!bytes) {
                        return std::nullopt;
                    }
                    return std::span<const std::uint8_t>(*bytes);
                }
            }
            return std::nullopt;
        };
    }
};

TEST(VolumeTableTest, EnumerationFollowsStartNumbersUntilItEnds) {
    struct Case {
        const char* what;
        std::optional<std::vector<std::uint8_t>> third;
        std::vector<std::uint64_t> starts;
    };
    const Case cases[] = {
        {"failing call", std::nullopt, {0, 300, 600}},
        {"answer of 8 bytes", answer(900, {}), {0, 300, 600}},
        {"same start number again", answer(600, {{.name = u"c"}}), {0, 300, 600}},
        {"next answer", answer(900, {{.name = u"c"}}), {0, 300, 600, 900}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeVolume volume;
        volume.answers = {{0, answer(300, {{.name = u"a"}})}, {300, answer(600, {{.name = u"b"}})}, {600, c.third}};
        VolumeTable table;
        read_volume_table(volume.call(), table);
        EXPECT_EQ(volume.starts, c.starts);
        const std::size_t from_third = (c.third && c.third->size() > 8) ? 1 : 0;
        EXPECT_EQ(table.kept, 2 + from_third);
    }
}

}  // namespace
}  // namespace kx::search
