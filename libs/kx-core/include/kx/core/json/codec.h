#pragma once

// Typed reading and writing on top of `JsonReader` / `JsonWriter`. A type is readable and
// writable when `JsonType<T>` exists: bool, the integer types (range-checked, integers only),
// double, std::string, std::vector, std::map<std::string, T> (a repeated key: the later value
// wins), std::optional (null = absent) and every record type that declares
//     static const kx::json::RecordSchema<R>& json_schema();
// A record is read from an object (keys in any order, unknown keys skipped, a repeated known key
// an error, missing keys filled) or from an array of its fields in declaration order, and
// written as an object in declaration order.

#include "kx/core/json/reader.h"
#include "kx/core/json/writer.h"

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kx::json {

template <class T>
struct JsonType;

// One row of a record's field table.
template <class R>
struct Field {
    std::string_view key;
    bool required = false;  // a missing key fails the read
    std::function<bool(JsonReader&, R&)> read;
    std::function<void(JsonWriter&, const R&)> write;
    std::function<bool(const R&)> written;  // empty: always written
    std::function<void(R&)> set_absent;     // empty: keeps the value of `R{}`
};

template <class R>
class RecordSchema {
public:
    RecordSchema(std::string_view name, std::vector<Field<R>> fields)
        : expected_("struct " + std::string(name)), fields_(std::move(fields)) {}

    // "struct <name>", the expected text of type errors.
    [[nodiscard]] const std::string& expected() const { return expected_; }
    [[nodiscard]] std::span<const Field<R>> fields() const { return fields_; }
    [[nodiscard]] size_t index_of(std::string_view key) const {
        for (size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].key == key) {
                return i;
            }
        }
        return kNone;
    }
    static constexpr size_t kNone = static_cast<size_t>(-1);

private:
    std::string expected_;
    std::vector<Field<R>> fields_;
};

template <class R>
concept JsonRecord = requires {
    { R::json_schema() } -> std::same_as<const RecordSchema<R>&>;
};

// Field options.
template <class V>
struct Absent {
    V value;
};
// The value a member takes when its key is missing, where it differs from the record's
// default-constructed value.
template <class V>
[[nodiscard]] Absent<std::decay_t<V>> absent(V&& value) {
    return {std::forward<V>(value)};
}
struct Required {};
inline constexpr Required required{};
template <class P>
struct WrittenWhen {
    P predicate;
};
// The key is written only when `predicate(member value)` holds.
template <class P>
[[nodiscard]] WrittenWhen<P> written_when(P predicate) {
    return {std::move(predicate)};
}

namespace detail {

template <class R, class T>
void apply_option(Field<R>& f, T R::*, Required) {
    f.required = true;
}

template <class R, class T, class V>
void apply_option(Field<R>& f, T R::*member, Absent<V> option) {
    f.set_absent = [member, value = std::move(option.value)](R& r) { r.*member = value; };
}

template <class R, class T, class P>
void apply_option(Field<R>& f, T R::*member, WrittenWhen<P> option) {
    f.written = [member, predicate = std::move(option.predicate)](const R& r) { return predicate(r.*member); };
}

}  // namespace detail

// Builds a field table row for `member` under `key`. A plain f64 member that is not finite
// is written as its Absent value (or, without one, its default) so the file always reads back.
template <class R, class T, class... Options>
[[nodiscard]] Field<R> field(std::string_view key, T R::*member, Options... options) {
    Field<R> f;
    f.key = key;
    f.read = [member](JsonReader& reader, R& r) { return JsonType<T>::read(reader, r.*member); };
    (detail::apply_option(f, member, std::move(options)), ...);
    if constexpr (std::is_same_v<T, double>) {
        R fallback_record{};
        if (f.set_absent) {
            f.set_absent(fallback_record);
        }
        const double fallback = fallback_record.*member;
        f.write = [member, fallback](JsonWriter& writer, const R& r) {
            const double value = r.*member;
            writer.f64_value(std::isfinite(value) ? value : fallback);
        };
    } else {
        f.write = [member](JsonWriter& writer, const R& r) { JsonType<T>::write(writer, r.*member); };
    }
    return f;
}

template <>
struct JsonType<bool> {
    static std::string_view expected() { return "a boolean"; }
    static bool read(JsonReader& r, bool& out) { return r.read_bool(out, expected()); }
    static void write(JsonWriter& w, bool value) { w.bool_value(value); }
};

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) struct JsonType<T> {
    static std::string_view expected() {
        constexpr bool kSigned = std::is_signed_v<T>;
        switch (sizeof(T)) {
            case 1:
                return kSigned ? "i8" : "u8";
            case 2:
                return kSigned ? "i16" : "u16";
            case 4:
                return kSigned ? "i32" : "u32";
            default:
                return kSigned ? "i64" : "u64";
        }
    }
    static bool read(JsonReader& r, T& out) {
        JsonNumber number;
        if (!r.read_number(number, expected())) {
            return false;
        }
        using Limits = std::numeric_limits<T>;
        switch (number.form) {
            case JsonNumber::Form::Float:
                return r.fail_type(number, expected());
            case JsonNumber::Form::Unsigned:
                if (number.u > static_cast<uint64_t>(Limits::max())) {
                    return r.fail_invalid_integer(number, expected());
                }
                out = static_cast<T>(number.u);
                return true;
            case JsonNumber::Form::Signed:
                if (number.i != 0 && (!std::is_signed_v<T> || number.i < static_cast<int64_t>(Limits::min()))) {
                    return r.fail_invalid_integer(number, expected());
                }
                out = static_cast<T>(number.i);
                return true;
        }
        return false;
    }
    static void write(JsonWriter& w, T value) {
        if constexpr (std::is_signed_v<T>) {
            w.int_value(value);
        } else {
            w.uint_value(value);
        }
    }
};

template <>
struct JsonType<double> {
    static std::string_view expected() { return "f64"; }
    static bool read(JsonReader& r, double& out) {
        JsonNumber number;
        if (!r.read_number(number, expected())) {
            return false;
        }
        out = number.f;
        return true;
    }
    static void write(JsonWriter& w, double value) { w.f64_value(value); }
};

template <>
struct JsonType<std::string> {
    static std::string_view expected() { return "a string"; }
    static bool read(JsonReader& r, std::string& out) { return r.read_string(out, expected()); }
    static void write(JsonWriter& w, const std::string& value) { w.string_value(value); }
};

template <class T>
struct JsonType<std::vector<T>> {
    static std::string_view expected() { return "a sequence"; }
    static bool read(JsonReader& r, std::vector<T>& out) {
        out.clear();
        if (!r.begin_array(expected())) {
            return false;
        }
        for (bool first = true; r.next_element(first);) {
            T element{};
            if (!JsonType<T>::read(r, element)) {
                return false;
            }
            out.push_back(std::move(element));
        }
        return r.ok();
    }
    static void write(JsonWriter& w, const std::vector<T>& value) {
        w.begin_array();
        for (const T& element : value) {
            JsonType<T>::write(w, element);
        }
        w.end_array();
    }
};

template <class T>
struct JsonType<std::map<std::string, T>> {
    static std::string_view expected() { return "a map"; }
    static bool read(JsonReader& r, std::map<std::string, T>& out) {
        out.clear();
        if (!r.begin_object(expected())) {
            return false;
        }
        std::string key;
        for (bool first = true; r.next_member(first, key);) {
            T value{};
            if (!JsonType<T>::read(r, value)) {
                return false;
            }
            out.insert_or_assign(key, std::move(value));
        }
        return r.ok();
    }
    // Entries come in key order, so equal maps always give equal text.
    static void write(JsonWriter& w, const std::map<std::string, T>& value) {
        w.begin_object();
        for (const auto& [key, element] : value) {
            w.key(key);
            JsonType<T>::write(w, element);
        }
        w.end_object();
    }
};

template <class T>
struct JsonType<std::optional<T>> {
    static std::string_view expected() { return JsonType<T>::expected(); }
    static bool read(JsonReader& r, std::optional<T>& out) {
        const std::optional<JsonKind> kind = r.peek();
        if (!kind) {
            return false;
        }
        if (*kind == JsonKind::Null) {
            out.reset();
            return r.read_null(expected());
        }
        T value{};
        if (!JsonType<T>::read(r, value)) {
            return false;
        }
        out = std::move(value);
        return true;
    }
    // A non-finite f64 counts as absent.
    static void write(JsonWriter& w, const std::optional<T>& value) {
        if (!value) {
            w.null_value();
            return;
        }
        if constexpr (std::is_floating_point_v<T>) {
            if (!std::isfinite(*value)) {
                w.null_value();
                return;
            }
        }
        JsonType<T>::write(w, *value);
    }
};

namespace detail {

template <class R>
bool fill_missing(JsonReader& r, R& out, const RecordSchema<R>& schema, const std::vector<char>& seen) {
    const std::span<const Field<R>> fields = schema.fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (seen[i]) {
            continue;
        }
        if (fields[i].required) {
            return r.fail("missing field `" + std::string(fields[i].key) + "`");
        }
        if (fields[i].set_absent) {
            fields[i].set_absent(out);
        }
    }
    return true;
}

template <class R>
bool read_record_array(JsonReader& r, R& out, const RecordSchema<R>& schema) {
    if (!r.begin_array(schema.expected())) {
        return false;
    }
    const std::span<const Field<R>> fields = schema.fields();
    std::vector<char> seen(fields.size(), 0);
    size_t index = 0;
    for (bool first = true; r.next_element(first); ++index) {
        if (index >= fields.size()) {
            return r.fail("trailing characters");
        }
        seen[index] = 1;
        if (!fields[index].read(r, out)) {
            return false;
        }
    }
    return r.ok() && fill_missing(r, out, schema, seen);
}

template <class R>
bool read_record(JsonReader& r, R& out, const RecordSchema<R>& schema) {
    const std::optional<JsonKind> kind = r.peek();
    if (!kind) {
        return false;
    }
    out = R{};
    if (*kind == JsonKind::Array) {
        return read_record_array(r, out, schema);
    }
    if (!r.begin_object(schema.expected())) {
        return false;
    }
    const std::span<const Field<R>> fields = schema.fields();
    std::vector<char> seen(fields.size(), 0);
    std::string key;
    for (bool first = true; r.next_member(first, key);) {
        const size_t index = schema.index_of(key);
        if (index == RecordSchema<R>::kNone) {
            if (!r.skip_value()) {
                return false;
            }
            continue;
        }
        if (seen[index]) {
            return r.fail("duplicate field `" + key + "`");
        }
        seen[index] = 1;
        if (!fields[index].read(r, out)) {
            return false;
        }
    }
    return r.ok() && fill_missing(r, out, schema, seen);
}

}  // namespace detail

template <JsonRecord R>
struct JsonType<R> {
    static std::string_view expected() { return R::json_schema().expected(); }
    static bool read(JsonReader& r, R& out) { return detail::read_record(r, out, R::json_schema()); }
    static void write(JsonWriter& w, const R& value) {
        w.begin_object();
        for (const Field<R>& f : R::json_schema().fields()) {
            if (f.written && !f.written(value)) {
                continue;
            }
            w.key(f.key);
            f.write(w, value);
        }
        w.end_object();
    }
};

// Reads one whole text as a `T`: the value, then nothing but white space. On failure returns
// the message (with its position) and nothing of the partly read value.
template <class T>
[[nodiscard]] std::expected<T, std::string> parse_json(std::string_view text) {
    JsonReader reader(text);
    T value{};
    if (!JsonType<T>::read(reader, value) || !reader.finish()) {
        return std::unexpected(reader.error());
    }
    return value;
}

// Appends the JSON text of `value` to `out`; no line break after the last bracket.
template <class T>
void write_json(const T& value, std::string& out, JsonStyle style = JsonStyle::Pretty) {
    JsonWriter writer(out, style);
    JsonType<T>::write(writer, value);
}

}  // namespace kx::json
