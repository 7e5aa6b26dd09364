/*
 * Exercises the JSON reader and writer from raw syntax up to whole records. JsonReader is driven
 * directly for syntax errors and depth, while parse_json and write_json cover typed values. Sample
 * describes its members through a schema, and both directions use that one description. Many tests
 * feed written text back into the reader, since the central rule is that the writer produces only
 * text the reader accepts. Error texts are compared in full, position included.
 */
#include "kx/core/json/codec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using kx::json::JsonReader;
using kx::json::JsonStyle;
using kx::json::parse_json;
using kx::json::write_json;

// A record with one member of every kind the engine offers.
struct Sample {
    // Defaults differ from the schema's absent values on purpose: a new Sample has count 7, but
    // one read from text without "count" gets -1. Without that gap a test could not tell which of
    // the two was used.
    bool flag = false;
    int32_t count = 7;
    uint8_t level = 3;
    int64_t offset = 0;
    uint64_t size = 0;
    double ratio = 0.5;
    std::string name = "fresh";
    std::vector<int32_t> numbers;
    std::map<std::string, std::string> tags;
    std::optional<double> dock;
    double height = 0.0;
    double anchor = 0.0;

    static const kx::json::RecordSchema<Sample>& json_schema();
    // Memberwise comparison means a NaN member makes a record unequal even to itself, so tests
    // that compare records keep NaN out of them.
    bool operator==(const Sample&) const = default;
};

std::vector<kx::json::Field<Sample>> sample_fields() {
    using kx::json::absent;
    using kx::json::field;
    using kx::json::written_when;
    // The order of this list is both the order of written keys and the order of elements in the
    // array form. It matches the member order of Sample, which the array test needs for its brace
    // initialisation. A missing key takes its absent value if one is given and otherwise keeps the
    // member default, except for "anchor", where it is an error.
    return {
        field("flag", &Sample::flag),
        field("count", &Sample::count, absent(int32_t{-1})),
        field("level", &Sample::level),
        field("offset", &Sample::offset),
        field("size", &Sample::size),
        field("ratio", &Sample::ratio, absent(0.25)),
        field("name", &Sample::name, absent(std::string())),
        field("numbers", &Sample::numbers),
        field("tags", &Sample::tags),
        field("dock", &Sample::dock, written_when([](const std::optional<double>& v) { return v.has_value(); })),
        field("height", &Sample::height, written_when([](double h) { return h != 0.0; })),
        field("anchor", &Sample::anchor, kx::json::required),
    };
}

const kx::json::RecordSchema<Sample>& Sample::json_schema() {
    // Built once, on the first call, and returned by reference afterwards.
    static const kx::json::RecordSchema<Sample> schema("Sample", sample_fields());
    return schema;
}

// Success gives a fixed marker text, so tables can compare good and bad input in the same way.
template <class T>
std::string error_of(std::string_view text) {
    const auto result = parse_json<T>(text);
    return result ? std::string("<no error>") : result.error();
}

template <class T>
std::string to_text(const T& value, JsonStyle style = JsonStyle::Pretty) {
    std::string out;
    write_json(value, out, style);
    return out;
}

// Gives `levels` opening brackets and then as many closing ones: 2 becomes "[[]]".
std::string nested_arrays(int levels) {
    return std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']');
}

TEST(JsonTest, SyntaxErrorsNameTheProblemAndWhereTheReaderStopped) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Columns count bytes from 1 within a line. A bad byte is reported at its own place, as in "[1
    // 2]", which stops at the 2 in column 4. When the text runs out, the column is the number of
    // bytes read on the last line, so text that ends in a line break reports column 0 of the next
    // line.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"01", "trailing characters at line 1 column 2"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"+1", "expected value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xc3(\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"},
        {"[\n1,\n\"x\"\n", "EOF while parsing a list at line 4 column 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "text: " << c.text);
        JsonReader reader(c.text);
        // Skipping checks syntax without a target type. finish() runs only if that worked and
        // rejects leftovers: "01" is read as 0, then fails at the 1 in column 2.
        const bool read = reader.skip_value() && reader.finish();
        EXPECT_FALSE(read);
        EXPECT_EQ(reader.error(), c.error);
    }
}

TEST(JsonTest, TypedValuesAcceptOnlyTheirOwnJsonForm) {
    struct Case {
        std::string_view text;
        std::string error;
    };
    // The written form decides, not the value: "30.0" and "1e2" are whole numbers but still
    // floating point, so an integer refuses them. Twenty nines exceed even the unsigned 64-bit
    // range and are therefore reported as the floating point value 1e20. Lists and maps are
    // refused at their opening bracket, before their content is read.
    const Case int32_cases[] = {
        {"2147483647", ""},
        {"-2147483648", ""},
        {"-0", ""},
        {"2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
        {"-2147483649", "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
        {"30.0", "invalid type: floating point `30.0`, expected i32 at line 1 column 4"},
        {"1e2", "invalid type: floating point `100.0`, expected i32 at line 1 column 3"},
        {"\"30\"", "invalid type: string \"30\", expected i32 at line 1 column 4"},
        {"null", "invalid type: null, expected i32 at line 1 column 4"},
        {"true", "invalid type: boolean `true`, expected i32 at line 1 column 4"},
        {"[]", "invalid type: sequence, expected i32 at line 1 column 1"},
        {"{}", "invalid type: map, expected i32 at line 1 column 1"},
        {"99999999999999999999", "invalid type: floating point `1e20`, expected i32 at line 1 column 20"},
    };
    for (const Case& c : int32_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of<int32_t>(c.text), c.error.empty() ? "<no error>" : c.error);
    }
    const Case other_cases[] = {
        {"255", ""},
        {"256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
        {"-1", "invalid value: integer `-1`, expected u8 at line 1 column 2"},
    };
    for (const Case& c : other_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of<uint8_t>(c.text), c.error.empty() ? "<no error>" : c.error);
    }
    EXPECT_EQ(parse_json<uint64_t>("18446744073709551615").value(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(parse_json<int64_t>("-9223372036854775808").value(), std::numeric_limits<int64_t>::min());
    // One above the int64 maximum still fits an unsigned 64-bit integer, so the error names an
    // integer out of range and shows its exact digits.
    EXPECT_EQ(error_of<int64_t>("9223372036854775808"),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
    EXPECT_EQ(error_of<bool>("0"), "invalid type: integer `0`, expected a boolean at line 1 column 1");
    EXPECT_EQ(error_of<std::string>("1.5"), "invalid type: floating point `1.5`, expected a string at line 1 column 3");
    EXPECT_EQ(error_of<std::vector<int32_t>>("{}"), "invalid type: map, expected a sequence at line 1 column 1");
    EXPECT_EQ((error_of<std::map<std::string, bool>>("[]")),
              "invalid type: sequence, expected a map at line 1 column 1");
    // A floating point target does accept the integer form, so the strictness runs one way only.
    EXPECT_EQ(parse_json<double>("300").value(), 300.0);
    EXPECT_EQ(parse_json<double>("-1e-400").value(), 0.0);
    // A magnitude too small for a double becomes zero instead of an error, unlike 1e400, which is
    // out of range. The sign needs its own check because -0.0 == 0.0 is true.
    EXPECT_TRUE(std::signbit(parse_json<double>("-1e-400").value()));
    EXPECT_FALSE(parse_json<std::optional<int32_t>>("null").value().has_value());
    EXPECT_EQ(parse_json<std::optional<int32_t>>("5").value(), 5);
}

TEST(JsonTest, StringsDecodeEscapesAndWriteBackEscapedOnlyWhereNeeded) {
    // The last two escapes are a surrogate pair forming one character: 0x10000 + 0x3D * 0x400 +
    // 0x200 = 0x1F600. The escaped slash decodes to a plain one and is written back without its
    // backslash.
    const std::string decoded = parse_json<std::string>(R"("a\"b\\c\/d\b\f\n\r\t\u0001\u4e2d\ud83d\ude00")").value();
    EXPECT_EQ(decoded, "a\"b\\c/d\b\f\n\r\t\x01中\U0001F600");
    EXPECT_EQ(to_text(decoded), R"("a\"b\\c/d\b\f\n\r\t\u0001中)"
                                "\U0001F600\"");
    // Control characters below 0x20 have to be escaped in JSON; 0x7F does not, so it passes
    // through unchanged.
    EXPECT_EQ(to_text(std::string("x\x7f\x1f")), "\"x\x7f\\u001f\"");
    // Invalid UTF-8 in memory must not produce a file the reader rejects.
    const std::string written =
        to_text(std::string("a\xff"
                            "b"));
    // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8. The literals are split before the b
    // because a hex escape would take it as one more digit.
    EXPECT_EQ(written,
              "\"a\xEF\xBF\xBD"
              "b\"");
    EXPECT_TRUE(parse_json<std::string>(written).has_value());
}

TEST(JsonTest, FloatsUseShortestDigitsWithFixedLayoutInTheMiddleRange) {
    struct Case {
        double value;
        std::string_view text;
    };
    // Values from 1e-5 up to but not including 1e16 use the fixed layout, and others except zero
    // use an exponent. Whole numbers in the fixed layout end in ".0", so 236.0 does not turn into
    // an integer in the text.
    const Case cases[] = {
        {236.0, "236.0"},
        {0.00001, "0.00001"},
        {0.000012345, "0.000012345"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {1e16, "1e16"},
        {9999999999999998.0, "9999999999999998.0"},
        {123456.789, "123456.789"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e100, "1e100"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(to_text(c.value), c.text);
    }
}

TEST(JsonTest, EveryFiniteDoubleReadsBackBitForBit) {
    // The fixed seed makes a failure repeatable. Random 64-bit patterns reach tiny, huge and
    // negative values that evenly spread numbers would hardly touch.
    std::mt19937_64 random(20261220);
    for (int i = 0; i < 20000; ++i) {
        const double value = std::bit_cast<double>(random());
        // Infinities and NaN have no JSON number form, so there is nothing to read back.
        if (!std::isfinite(value)) {
            continue;
        }
        const std::string text = to_text(value);
        const auto back = parse_json<double>(text);
        ASSERT_TRUE(back.has_value()) << text;
        // Comparing bits also catches a lost sign on zero, which == would let pass.
        ASSERT_EQ(std::bit_cast<uint64_t>(*back), std::bit_cast<uint64_t>(value)) << text;
    }
}

TEST(JsonTest, NestingStopsAtTheDepthLimitAlsoWhenSkipping) {
    // 127 nested levels are the most allowed, and the 128th opening bracket is where the reader
    // stops, hence column 128.
    const std::string levels_127 = nested_arrays(127);
    const std::string levels_128 = nested_arrays(128);
    JsonReader deep_ok(levels_127);
    EXPECT_TRUE(deep_ok.skip_value() && deep_ok.finish()) << deep_ok.error();
    JsonReader too_deep(levels_128);
    EXPECT_FALSE(too_deep.skip_value());
    EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 128");

    using Deep = std::vector<std::vector<std::vector<int32_t>>>;
    EXPECT_TRUE(parse_json<Deep>("[[[1]]]").has_value());
    // The record's own brace uses one level, so 126 arrays inside it reach the limit of 127
    // exactly. With 127 arrays the last one fails: 22 characters come before the first bracket,
    // and 22 + 127 = 149. The key is unknown, so this also shows that skipped content counts.
    const std::string ok_inside = "{\"anchor\":0,\"unknown\":" + nested_arrays(126) + "}";
    EXPECT_TRUE(parse_json<Sample>(ok_inside).has_value()) << error_of<Sample>(ok_inside);
    const std::string deep_inside = "{\"anchor\":0,\"unknown\":" + nested_arrays(127) + "}";
    EXPECT_EQ(error_of<Sample>(deep_inside), "recursion limit exceeded at line 1 column 149");
}

TEST(JsonTest, RecordReadsKnownKeysAndFillsTheRest) {
    // Covers the lenient side of reading: an unknown key is skipped with all it holds, a null
    // clears the optional, and the integer 2 is accepted for a double. A key repeated inside a map
    // keeps its last value, so "a" ends up as "3".
    const auto read = parse_json<Sample>(R"({"unknown": {"x": [1, null, "y"]}, "flag": true, "anchor": 2,
        "numbers": [1, 2], "tags": {"a": "1", "b": "2", "a": "3"}, "dock": null})");
    ASSERT_TRUE(read.has_value()) << read.error();
    // Members not set below, such as level with its 3, keep their defaults since the schema names
    // no absent value for them.
    Sample expected;
    expected.flag = true;
    expected.count = -1;
    expected.ratio = 0.25;
    expected.name = "";
    expected.numbers = {1, 2};
    expected.tags = {{"a", "3"}, {"b", "2"}};
    expected.anchor = 2.0;
    EXPECT_EQ(*read, expected);
}

TEST(JsonTest, RecordReadErrorsFailTheWholeValue) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // A null is not the same as a missing key: "count" has an absent value, yet null fails. A
    // repeated record field is an error, although repeated map keys are not. In the array form a
    // short list treats the rest as missing, so only "anchor" fails, while a thirteenth element is
    // refused at the comma after the twelfth.
    const Case cases[] = {
        {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
        {"\"x\"", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
        {R"({"anchor":1,"flag":true,"flag":false})", "duplicate field `flag` at line 1 column 31"},
        {R"({"flag":true})", "missing field `anchor` at line 1 column 13"},
        {R"({"anchor":1,"count":null})", "invalid type: null, expected i32 at line 1 column 24"},
        {R"({"anchor":1,"unknown":[1,]})", "trailing comma at line 1 column 26"},
        {R"({"anchor":1,"dock":"x"})", "invalid type: string \"x\", expected f64 at line 1 column 22"},
        {"[true]", "missing field `anchor` at line 1 column 6"},
        {"[false,1,2,3,4,5.0,\"n\",[],{},null,0.0,1.0,true]", "trailing characters at line 1 column 42"},
        {"[false,1.5]", "invalid type: floating point `1.5`, expected i32 at line 1 column 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of<Sample>(c.text), c.error);
    }
}

TEST(JsonTest, RecordArrayFormTakesFieldsInDeclarationOrder) {
    // Element positions replace the keys, so moving a field in the schema changes the meaning of
    // such text.
    const auto read = parse_json<Sample>("[true, 5, 200, -3, 9, 1.5, \"n\", [4], {\"k\": \"v\"}, 0.5, 12.0, 3]");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, (Sample{true, 5, 200, -3, 9, 1.5, "n", {4}, {{"k", "v"}}, 0.5, 12.0, 3.0}));
}

TEST(JsonTest, RecordWritesDeclarationOrderAndHonoursWriteRules) {
    Sample sample;
    sample.numbers = {1, 2};
    // NaN cannot be written as a JSON number, so the field's absent value 0.25 is written in its
    // place. "dock" and "height" are missing from the text because their write rules return false
    // for an empty optional and for 0.0.
    sample.ratio = std::nan("");
    EXPECT_EQ(to_text(sample), R"({
  "flag": false,
  "count": 7,
  "level": 3,
  "offset": 0,
  "size": 0,
  "ratio": 0.25,
  "name": "fresh",
  "numbers": [
    1,
    2
  ],
  "tags": {},
  "anchor": 0.0
})");
    sample.dock = 0.75;
    sample.height = 120.5;
    sample.ratio = 1.0;
    // std::map keeps its keys sorted, so "a" is written before "b" despite the order given here.
    sample.tags = {{"b", "2"}, {"a", "1"}};
    sample.numbers.clear();
    EXPECT_EQ(to_text(sample, JsonStyle::Compact),
              R"({"flag":false,"count":7,"level":3,"offset":0,"size":0,"ratio":1.0,"name":"fresh","numbers":[],)"
              R"("tags":{"a":"1","b":"2"},"dock":0.75,"height":120.5,"anchor":0.0})");
    // The ratio was set back to 1.0 above; with the NaN still in place this comparison could not
    // hold.
    EXPECT_EQ(parse_json<Sample>(to_text(sample)).value(), sample);
}

TEST(JsonTest, NonFiniteValuesAreNeverWrittenAsTextTheReaderRejects) {
    const double infinity = std::numeric_limits<double>::infinity();
    // An optional can express "no value" as null, but a plain number in a list cannot, so there
    // infinity becomes 0.0 and the element count is kept.
    EXPECT_EQ(to_text(std::optional<double>(infinity)), "null");
    EXPECT_EQ(to_text(std::vector<double>{infinity, 1.0}, JsonStyle::Compact), "[0.0,1.0]");
    Sample sample;
    sample.anchor = -infinity;  // no Absent value: its default is written
    // NaN != 0.0 is true, so the write rule of "height" lets the field through and the writer
    // itself has to deal with the value.
    sample.height = std::nan("");
    const std::string text = to_text(sample, JsonStyle::Compact);
    EXPECT_NE(text.find(R"("anchor":0.0)"), std::string::npos) << text;
    EXPECT_TRUE(parse_json<Sample>(text).has_value()) << text;
}

}  // namespace
