#pragma once

// Document texts for the content benchmarks, drawn from a seeded vocabulary.
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "synthetic_tree.h"

namespace kx::search::bench {

inline void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Words as documents hold them: a vocabulary of 4,000 Latin words of 2 to 9 letters and 3,000
// Chinese words of 1 to 3 common Han characters, each drawn with a skew towards the first ones.
struct Vocabulary {
    std::vector<std::string> latin;
    std::vector<std::string> chinese;
};

inline const Vocabulary& vocabulary() {
    static const Vocabulary words = [] {
        std::mt19937_64 rng(kDefaultSeed + 1);
        std::uniform_int_distribution<int> letter('a', 'z');
        std::uniform_int_distribution<int> latin_length(2, 9);
        std::uniform_int_distribution<int> han(0x4E00, 0x4E00 + 3500);
        std::uniform_int_distribution<int> han_length(1, 3);
        Vocabulary v;
        for (int i = 0; i < 4000; ++i) {
            std::string word;
            for (int n = latin_length(rng); n > 0; --n) {
                word.push_back(static_cast<char>(letter(rng)));
            }
            v.latin.push_back(std::move(word));
        }
        for (int i = 0; i < 3000; ++i) {
            std::string word;
            for (int n = han_length(rng); n > 0; --n) {
                append_utf8(word, static_cast<char32_t>(han(rng)));
            }
            v.chinese.push_back(std::move(word));
        }
        return v;
    }();
    return words;
}

inline std::size_t skewed_pick(std::mt19937_64& rng, std::size_t size) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double x = u(rng);
    return static_cast<std::size_t>(x * x * static_cast<double>(size - 1));
}

// `chars` characters: the first half Latin words and spaces, the second half Chinese words, a
// line feed after about every 60 characters.
inline std::string document_text(std::mt19937_64& rng, std::size_t chars) {
    const Vocabulary& words = vocabulary();
    std::string text;
    std::size_t count = 0;
    std::size_t line = 0;
    while (count < chars / 2) {
        const std::string& word = words.latin[skewed_pick(rng, words.latin.size())];
        text.append(word).push_back(line > 60 ? '\n' : ' ');
        line = line > 60 ? 0 : line + word.size() + 1;
        count += word.size() + 1;
    }
    while (count < chars) {
        const std::string& word = words.chinese[skewed_pick(rng, words.chinese.size())];
        text.append(word);
        const std::size_t n = word.size() / 3;
        count += n;
        line += n;
        if (line > 60) {
            text.push_back('\n');
            ++count;
            line = 0;
        }
    }
    return text;
}

}  // namespace kx::search::bench
