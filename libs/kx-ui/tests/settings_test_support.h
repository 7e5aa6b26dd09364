#pragma once

// Test support for the settings pages: the drawn texts, and which of them still hold Han characters.
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/text.h"
#include "kx/ui/recording_canvas.h"

namespace kx::ui::settings::testing {

// The first text call drawing exactly `text`; null when none does.
inline const DrawCall* text_call(const RecordingCanvas& canvas, std::string_view text) {
    for (const DrawCall& call : canvas.calls()) {
        if (call.op == DrawOp::Text && call.text == text) {
            return &call;
        }
    }
    return nullptr;
}

// A code point of the CJK ideograph blocks (basic, extension A, compatibility, the
// supplementary planes' extensions).
inline bool is_han(char32_t cp) {
    return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0x20000 && cp <= 0x3134F);
}

inline bool holds_han(std::string_view text) {
    const std::u16string wide = core::utf8_to_utf16(text);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = wide[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size()) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        }
        if (is_han(cp)) {
            return true;
        }
    }
    return false;
}

// The drawn texts that hold Han characters, in drawing order, minus those in `kept_chinese`
// (texts a page keeps in Chinese in the English UI, such as "简体中文 (zh-CN)").
inline std::vector<std::string> han_texts(const RecordingCanvas& canvas,
                                          const std::vector<std::string_view>& kept_chinese = {}) {
    std::vector<std::string> found;
    for (const DrawCall& call : canvas.calls()) {
        if (call.op != DrawOp::Text || !holds_han(call.text)) {
            continue;
        }
        bool kept = false;
        for (std::string_view k : kept_chinese) {
            kept = kept || call.text == k;
        }
        if (!kept) {
            found.push_back(call.text);
        }
    }
    return found;
}

// The next scripted answer of a fake dialog or menu, none when the script ran out.
template <typename T>
std::optional<T> next_answer(std::deque<std::optional<T>>& answers) {
    if (answers.empty()) {
        return std::nullopt;
    }
    std::optional<T> answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

}  // namespace kx::ui::settings::testing
