#include "kx/core/json/writer.h"

#include "kx/core/text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kx::json {

void JsonWriter::new_line() {
    if (style_ != JsonStyle::Pretty) {
        return;
    }
    out_ += '\n';
    out_.append(2 * counts_.size(), ' ');
}

void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (counts_.empty()) {
        return;
    }
    if (counts_.back()++ > 0) {
        out_ += ',';
    }
    new_line();
}

void JsonWriter::key(std::string_view name) {
    if (!counts_.empty() && counts_.back()++ > 0) {
        out_ += ',';
    }
    new_line();
    append_quoted(out_, name);
    out_ += style_ == JsonStyle::Pretty ? ": " : ":";
    after_key_ = true;
}

void JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    counts_.push_back(0);
}

void JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    counts_.push_back(0);
}

void JsonWriter::end_object() {
    const int count = counts_.back();
    counts_.pop_back();
    if (count > 0) {
        new_line();
    }
    out_ += '}';
}

void JsonWriter::end_array() {
    const int count = counts_.back();
    counts_.pop_back();
    if (count > 0) {
        new_line();
    }
    out_ += ']';
}

void JsonWriter::null_value() {
    before_value();
    out_ += "null";
}

void JsonWriter::bool_value(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void JsonWriter::int_value(int64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void JsonWriter::uint_value(uint64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void JsonWriter::f64_value(double value) {
    before_value();
    append_f64(out_, std::isfinite(value) ? value : 0.0);
}

void JsonWriter::string_value(std::string_view value) {
    before_value();
    append_quoted(out_, value);
}

void append_f64(std::string& out, double value) {
    if (value == 0.0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    const size_t e_pos = text.find('e');
    std::string_view mantissa = text.substr(0, e_pos);
    const int exponent = std::atoi(std::string(text.substr(e_pos + 1)).c_str());
    if (mantissa.starts_with('-')) {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') {
            digits += c;
        }
    }
    if (exponent < -5 || exponent > 15) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(exponent);
        return;
    }
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
        return;
    }
    const auto int_digits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= int_digits) {
        out += digits;
        out.append(int_digits - digits.size(), '0');
        out += ".0";
        return;
    }
    out.append(digits, 0, int_digits);
    out += '.';
    out.append(digits, int_digits);
}

void append_quoted(std::string& out, std::string_view value) {
    std::string repaired;
    if (!core::is_valid_utf8(value)) {
        repaired = core::sanitize_utf8(value);
        value = repaired;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : value) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += kHex[(c >> 4) & 0xF];
                    out += kHex[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace kx::json
