#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx::json {

enum class JsonStyle {
    Pretty,   // two-space indent, one member or element per line, `"key": value`
    Compact,  // no white space at all
};

// Appends JSON text to a caller-owned buffer; it cannot fail. The caller pairs every
// `begin_*` with its `end_*` and gives every member value a `key` first.
class JsonWriter {
public:
    JsonWriter(std::string& out, JsonStyle style) : out_(out), style_(style) {}
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void null_value();
    void bool_value(bool value);
    void int_value(int64_t value);
    void uint_value(uint64_t value);
    // A non-finite value has no JSON form and is written as 0.0; record fields substitute
    // their own default before it gets here.
    void f64_value(double value);
    // Invalid UTF-8 is written as U+FFFD, so the text always reads back.
    void string_value(std::string_view value);

private:
    void before_value();
    void new_line();

    std::string& out_;
    JsonStyle style_;
    std::vector<int> counts_;  // members or elements written so far, per open container
    bool after_key_ = false;
};

// The shortest digits that read back to `value`; fixed notation (with ".0" for whole
// numbers) for decimal exponents -5 to 15, otherwise "1e-6" / "1.5e16". Finite values only.
void append_f64(std::string& out, double value);

// Appends `value` as a quoted JSON string.
void append_quoted(std::string& out, std::string_view value);

}  // namespace kx::json
