// A reader for the one JSON shape the translation data uses: a flat object of strings.
#include "kx/core/language.h"

#include <cstddef>
#include <cstdint>

namespace kx::language {
namespace {

class FlatObjectReader {
public:
    explicit FlatObjectReader(std::string_view text) : text_(text) {}

    [[nodiscard]] std::optional<TranslationTable> read() {
        TranslationTable table;
        skip_blanks();
        if (!take('{')) {
            return std::nullopt;
        }
        skip_blanks();
        if (!take('}')) {
            for (;;) {
                std::optional<std::string> key = read_string();
                skip_blanks();
                if (!key || !take(':')) {
                    return std::nullopt;
                }
                skip_blanks();
                std::optional<std::string> value = read_string();
                if (!value) {
                    return std::nullopt;
                }
                table.insert_or_assign(std::move(*key), std::move(*value));
                skip_blanks();
                if (take('}')) {
                    break;
                }
                if (!take(',')) {
                    return std::nullopt;
                }
                skip_blanks();
            }
        }
        skip_blanks();
        if (pos_ != text_.size()) {
            return std::nullopt;
        }
        return table;
    }

private:
    void skip_blanks() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    std::optional<std::uint32_t> read_hex4() {
        if (text_.size() - pos_ < 4) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        return value;
    }

    // After "\u": one code point, a surrogate pair joined; a lone surrogate is an error.
    std::optional<std::uint32_t> read_unicode_escape() {
        const std::optional<std::uint32_t> first = read_hex4();
        if (!first || (*first >= 0xDC00 && *first <= 0xDFFF)) {
            return std::nullopt;
        }
        if (*first < 0xD800 || *first > 0xDBFF) {
            return first;
        }
        if (!take('\\') || !take('u')) {
            return std::nullopt;
        }
        const std::optional<std::uint32_t> second = read_hex4();
        if (!second || *second < 0xDC00 || *second > 0xDFFF) {
            return std::nullopt;
        }
        return 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00);
    }

    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool read_escape(std::string& out) {
        if (pos_ >= text_.size()) {
            return false;
        }
        const char c = text_[pos_++];
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out += c;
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
            case 'u': {
                const std::optional<std::uint32_t> cp = read_unicode_escape();
                if (!cp) {
                    return false;
                }
                append_utf8(out, *cp);
                return true;
            }
            default:
                return false;
        }
    }

    std::optional<std::string> read_string() {
        if (!take('"')) {
            return std::nullopt;
        }
        std::string out;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') {
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return std::nullopt;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (!read_escape(out)) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<TranslationTable> parse_translation_table(std::string_view json) {
    return FlatObjectReader(json).read();
}

}  // namespace kx::language
