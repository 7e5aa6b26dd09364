#include "kx/core/json/reader.h"

#include "kx/core/json/writer.h"
#include "kx/core/text.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace kx::json {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";

bool is_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal exponent of the leading digit of a float token whose conversion ran out of range:
// positive means the value was too large, otherwise it was too small (and reads as zero).
int64_t leading_exponent(std::string_view token) {
    size_t i = token.starts_with('-') ? 1 : 0;
    const size_t int_begin = i;
    while (i < token.size() && is_digit(token[i])) {
        ++i;
    }
    const size_t int_end = i;
    int64_t lead = 0;
    bool found = false;
    for (size_t k = int_begin; k < int_end; ++k) {
        if (token[k] != '0') {
            lead = static_cast<int64_t>(int_end - k) - 1;
            found = true;
            break;
        }
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        for (int64_t j = 1; i < token.size() && is_digit(token[i]); ++i, ++j) {
            if (!found && token[i] != '0') {
                lead = -j;
                found = true;
            }
        }
    }
    int64_t exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        const bool negative = token[i] == '-';
        if (token[i] == '-' || token[i] == '+') {
            ++i;
        }
        for (; i < token.size(); ++i) {
            exponent = std::min<int64_t>(exponent * 10 + (token[i] - '0'), int64_t{1} << 40);
        }
        exponent = negative ? -exponent : exponent;
    }
    return lead + exponent;
}

}  // namespace

std::string describe_number(const JsonNumber& number) {
    switch (number.form) {
        case JsonNumber::Form::Unsigned:
            return "integer `" + std::to_string(number.u) + "`";
        case JsonNumber::Form::Signed:
            return "integer `" + std::to_string(number.i) + "`";
        case JsonNumber::Form::Float:
            break;
    }
    std::string text = "floating point `";
    append_f64(text, number.f);
    return text + "`";
}

bool JsonReader::fail(std::string_view description) {
    if (!error_.empty()) {
        return false;
    }
    const std::string_view consumed = text_.substr(0, std::min(pos_, text_.size()));
    const size_t line = 1 + static_cast<size_t>(std::count(consumed.begin(), consumed.end(), '\n'));
    const size_t last_break = consumed.rfind('\n');
    const size_t column = last_break == std::string_view::npos ? consumed.size() : consumed.size() - last_break - 1;
    error_.assign(description);
    error_ += " at line " + std::to_string(line) + " column " + std::to_string(column);
    return false;
}

void JsonReader::skip_whitespace() {
    while (pos_ < text_.size() && is_whitespace(text_[pos_])) {
        ++pos_;
    }
}

std::optional<JsonKind> JsonReader::peek() {
    if (!ok()) {
        return std::nullopt;
    }
    skip_whitespace();
    if (pos_ >= text_.size()) {
        fail(kEofValue);
        return std::nullopt;
    }
    const char c = text_[pos_];
    switch (c) {
        case 'n':
            return JsonKind::Null;
        case 't':
        case 'f':
            return JsonKind::Bool;
        case '"':
            return JsonKind::String;
        case '[':
            return JsonKind::Array;
        case '{':
            return JsonKind::Object;
        default:
            break;
    }
    if (c == '-' || is_digit(c)) {
        return JsonKind::Number;
    }
    ++pos_;
    fail("expected value");
    return std::nullopt;
}

bool JsonReader::parse_literal(std::string_view word) {
    for (const char expected : word) {
        if (pos_ >= text_.size()) {
            return fail(kEofValue);
        }
        if (text_[pos_++] != expected) {
            return fail("expected ident");
        }
    }
    return true;
}

bool JsonReader::parse_number(JsonNumber& out) {
    const size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) {
        ++pos_;
    }
    auto digits = [this]() {
        const size_t from = pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            ++pos_;
        }
        return pos_ - from;
    };
    auto bad = [this]() {
        if (pos_ >= text_.size()) {
            return fail(kEofValue);
        }
        ++pos_;
        return fail("invalid number");
    };
    if (pos_ < text_.size() && text_[pos_] == '0') {
        ++pos_;
    } else if (digits() == 0) {
        return bad();
    }
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        is_float = true;
        if (digits() == 0) {
            return bad();
        }
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        is_float = true;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
            ++pos_;
        }
        if (digits() == 0) {
            return bad();
        }
    }
    const std::string_view token = text_.substr(start, pos_ - start);
    if (!is_float && exact_integer(token, out)) {
        return true;
    }
    return convert_float(token, out);
}

// An integer literal that fits 64 bits keeps its exact value.
bool JsonReader::exact_integer(std::string_view token, JsonNumber& out) {
    const bool negative = token.starts_with('-');
    const std::string_view magnitude = token.substr(negative ? 1 : 0);
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), value);
    if (ec != std::errc{} || end != magnitude.data() + magnitude.size() || (negative && value > (uint64_t{1} << 63))) {
        return false;
    }
    out.form = negative ? JsonNumber::Form::Signed : JsonNumber::Form::Unsigned;
    out.u = value;
    out.i = negative ? static_cast<int64_t>(0 - value) : 0;
    out.f = negative ? -static_cast<double>(value) : static_cast<double>(value);
    return true;
}

bool JsonReader::convert_float(std::string_view token, JsonNumber& out) {
    out = JsonNumber{.form = JsonNumber::Form::Float};
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out.f);
    if (ec == std::errc::result_out_of_range) {
        if (leading_exponent(token) > 0) {
            return fail("number out of range");
        }
        out.f = token.starts_with('-') ? -0.0 : 0.0;
        return true;
    }
    if (ec != std::errc{} || end != token.data() + token.size()) {
        return fail("invalid number");
    }
    return true;
}

bool JsonReader::parse_hex4(uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
        if (pos_ >= text_.size()) {
            return fail(kEofString);
        }
        const int digit = core::hex_digit_value(text_[pos_++]);
        if (digit < 0) {
            return fail("invalid escape");
        }
        out = out * 16 + static_cast<uint32_t>(digit);
    }
    return true;
}

// Validates the multi-byte UTF-8 sequence at the current position and steps over it.
bool JsonReader::check_utf8_sequence() {
    const auto lead = static_cast<unsigned char>(text_[pos_]);
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        ++pos_;
        return fail("invalid unicode code point");
    }
    ++pos_;
    for (size_t k = 1; k < length; ++k) {
        if (pos_ >= text_.size()) {
            return fail(kEofString);
        }
        const auto c = static_cast<unsigned char>(text_[pos_++]);
        if (c < low || c > high) {
            return fail("invalid unicode code point");
        }
        low = 0x80;
        high = 0xBF;
    }
    return true;
}

bool JsonReader::parse_string(std::string& out) {
    out.clear();
    ++pos_;  // the opening quotation mark
    size_t run = pos_;
    while (true) {
        if (pos_ >= text_.size()) {
            return fail(kEofString);
        }
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            out.append(text_.substr(run, pos_ - run));
            ++pos_;
            return true;
        }
        if (c < 0x20) {
            ++pos_;
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c >= 0x80) {
            if (!check_utf8_sequence()) {
                return false;
            }
            continue;
        }
        if (c != '\\') {
            ++pos_;
            continue;
        }
        out.append(text_.substr(run, pos_ - run));
        ++pos_;
        if (!parse_escape(out)) {
            return false;
        }
        run = pos_;
    }
}

// The part of an escape sequence after the backslash.
bool JsonReader::parse_escape(std::string& out) {
    if (pos_ >= text_.size()) {
        return fail(kEofString);
    }
    const char e = text_[pos_++];
    switch (e) {
        case '"':
        case '\\':
        case '/':
            out += e;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return fail("invalid escape");
    }
    uint32_t cp = 0;
    if (!parse_hex4(cp)) {
        return false;
    }
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
        return fail("invalid unicode code point");
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (text_.substr(pos_, 2) != "\\u") {
            return fail("lone leading surrogate in hex escape");
        }
        pos_ += 2;
        uint32_t low = 0;
        if (!parse_hex4(low)) {
            return false;
        }
        if (low < 0xDC00 || low > 0xDFFF) {
            return fail("lone leading surrogate in hex escape");
        }
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    core::append_utf8(out, static_cast<char32_t>(cp));
    return true;
}

bool JsonReader::expect_kind(JsonKind wanted, std::string_view expected) {
    const std::optional<JsonKind> kind = peek();
    if (!kind) {
        return false;
    }
    if (*kind != wanted) {
        return fail_type(expected);
    }
    return true;
}

bool JsonReader::read_null(std::string_view expected) {
    return expect_kind(JsonKind::Null, expected) && parse_literal("null");
}

bool JsonReader::read_bool(bool& out, std::string_view expected) {
    if (!expect_kind(JsonKind::Bool, expected)) {
        return false;
    }
    out = text_[pos_] == 't';
    return parse_literal(out ? "true" : "false");
}

bool JsonReader::read_number(JsonNumber& out, std::string_view expected) {
    return expect_kind(JsonKind::Number, expected) && parse_number(out);
}

bool JsonReader::read_string(std::string& out, std::string_view expected) {
    return expect_kind(JsonKind::String, expected) && parse_string(out);
}

std::string JsonReader::describe_found() {
    const std::optional<JsonKind> kind = peek();
    if (!kind) {
        return {};
    }
    switch (*kind) {
        case JsonKind::Null:
            return parse_literal("null") ? "null" : "";
        case JsonKind::Bool: {
            const bool value = text_[pos_] == 't';
            return parse_literal(value ? "true" : "false") ? (value ? "boolean `true`" : "boolean `false`") : "";
        }
        case JsonKind::Number: {
            JsonNumber number;
            return parse_number(number) ? describe_number(number) : "";
        }
        case JsonKind::String: {
            std::string value;
            return parse_string(value) ? "string \"" + value + "\"" : "";
        }
        case JsonKind::Array:
            ++pos_;
            return "sequence";
        case JsonKind::Object:
            ++pos_;
            return "map";
    }
    return {};
}

bool JsonReader::fail_type(std::string_view expected) {
    const std::string found = describe_found();
    if (!ok()) {
        return false;
    }
    return fail("invalid type: " + found + ", expected " + std::string(expected));
}

bool JsonReader::fail_type(const JsonNumber& number, std::string_view expected) {
    return fail("invalid type: " + describe_number(number) + ", expected " + std::string(expected));
}

bool JsonReader::fail_invalid_integer(const JsonNumber& number, std::string_view expected) {
    return fail("invalid value: " + describe_number(number) + ", expected " + std::string(expected));
}

bool JsonReader::enter() {
    ++pos_;
    if (++depth_ > kMaxDepth) {
        return fail("recursion limit exceeded");
    }
    return true;
}

bool JsonReader::begin_object(std::string_view expected) {
    return expect_kind(JsonKind::Object, expected) && enter();
}

bool JsonReader::next_member(bool& first, std::string& key) {
    if (!next_item(first, '}', kEofObject, "expected `,` or `}`")) {
        return false;
    }
    if (text_[pos_] != '"') {
        ++pos_;
        return fail("key must be a string");
    }
    if (!parse_string(key)) {
        return false;
    }
    skip_whitespace();
    if (pos_ >= text_.size()) {
        return fail(kEofObject);
    }
    if (text_[pos_++] != ':') {
        return fail("expected `:`");
    }
    return true;
}

bool JsonReader::begin_array(std::string_view expected) {
    return expect_kind(JsonKind::Array, expected) && enter();
}

bool JsonReader::next_item(bool& first, char close, std::string_view eof, std::string_view bad_separator) {
    if (!ok()) {
        return false;
    }
    skip_whitespace();
    if (pos_ >= text_.size()) {
        return fail(eof);
    }
    const char c = text_[pos_];
    if (c == close) {
        ++pos_;
        --depth_;
        return false;
    }
    if (!first) {
        ++pos_;
        if (c != ',') {
            return fail(bad_separator);
        }
        skip_whitespace();
        if (pos_ >= text_.size()) {
            return fail(eof);
        }
        if (text_[pos_] == close) {
            ++pos_;
            return fail("trailing comma");
        }
    }
    first = false;
    return true;
}

bool JsonReader::next_element(bool& first) {
    return next_item(first, ']', kEofList, "expected `,` or `]`");
}

bool JsonReader::skip_value() {
    const std::optional<JsonKind> kind = peek();
    if (!kind) {
        return false;
    }
    switch (*kind) {
        case JsonKind::Null:
            return parse_literal("null");
        case JsonKind::Bool:
            return parse_literal(text_[pos_] == 't' ? "true" : "false");
        case JsonKind::Number: {
            JsonNumber number;
            return parse_number(number);
        }
        case JsonKind::String: {
            std::string value;
            return parse_string(value);
        }
        case JsonKind::Array: {
            if (!enter()) {
                return false;
            }
            bool first = true;
            while (next_element(first)) {
                if (!skip_value()) {
                    return false;
                }
            }
            return ok();
        }
        case JsonKind::Object: {
            if (!enter()) {
                return false;
            }
            bool first = true;
            std::string key;
            while (next_member(first, key)) {
                if (!skip_value()) {
                    return false;
                }
            }
            return ok();
        }
    }
    return false;
}

bool JsonReader::finish() {
    if (!ok()) {
        return false;
    }
    skip_whitespace();
    if (pos_ < text_.size()) {
        ++pos_;
        return fail("trailing characters");
    }
    return true;
}

}  // namespace kx::json
