/*
 * Cuts a UTF-8 string into views of the runs between white-space characters, judging each
 * character whole, so multi-byte spaces also separate words and no word is empty.
 */
#pragma once
// Splitting tool output into white-space separated words (Unicode white space).
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"

namespace vistrel::broker {

// Byte count of the UTF-8 character this lead byte opens; a continuation or invalid byte counts as
// one, so the scan always advances.
inline std::size_t utf8_char_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 1;
}

inline std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0, word_start = std::string_view::npos;
    while (i < s.size()) {
        // Clamped so a truncated last character stays inside `s`; a character counts as space when
        // text::trim leaves nothing of it.
        std::size_t n = std::min(utf8_char_length(static_cast<unsigned char>(s[i])), s.size() - i);
        bool space = text::trim(s.substr(i, n)).empty();
        if (space) {
            if (word_start != std::string_view::npos) {
                words.push_back(s.substr(word_start, i - word_start));
                word_start = std::string_view::npos;
            }
        } else if (word_start == std::string_view::npos) {
            word_start = i;
        }
        i += n;
    }
    if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
    return words;
}

}  // namespace vistrel::broker
