/*
 * Checks, repairs, trims and measures UTF-8 text. The private sequence_length is the single
 * validator: is_valid_utf8, utf8_lossy, trim_start and trim_end all step through the text with it.
 * decode_at turns a sequence it accepted into a code point, so the trims can test that code point
 * against the white-space list. Counting and truncating look only at lead bytes (any byte not of
 * the form 10xxxxxx), so they expect valid input; to_hex works on raw bytes.
 */
#include "common/text.hpp"

#include <cstdint>
#include <cstring>

namespace vistrel::text {

namespace {

// Length of the well-formed sequence at `s[i]`, or 0 with `bad` set to the length of the
// maximal invalid subpart to replace (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    bad = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    // lo and hi bound only the second byte. Narrowing them for E0, ED, F0 and F4 rejects overlong
    // forms, surrogates and code points above U+10FFFF. For example, E0 80 80 fails at k = 1
    // because 0x80 < 0xA0, giving bad = 1.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // Lead bytes 80..C1 and F5..FF never start a sequence; bad stays 1, so each such byte is
        // replaced on its own.
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // Input that ends early makes the k bytes seen so far one invalid subpart. For example, a
        // trailing E2 82 gives bad = 2 and a single U+FFFD.
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        const unsigned char t = b(i + k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (t < l || t > h) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

// len must come from sequence_length on the same position; the default branch handles the
// four-byte case.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
    const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
    switch (len) {
        case 1:
            return b(i);
        case 2:
            return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
        case 3:
            return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
        default:
            return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
                   (b(i + 3) & 0x3F);
    }
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The start of the code point that ends at `end` (exclusive), for valid UTF-8.
std::size_t previous_start(std::string_view s, std::size_t end) {
    // Steps back over at most three continuation bytes. On invalid input it can stop on a byte
    // that does not start a sequence, which trim_end detects.
    std::size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
    return i;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos) {
    std::size_t bad = 0;
    return pos < bytes.size() ? sequence_length(bytes, pos, bad) : 0;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0, bad = 0;
    while (i < bytes.size()) {
        // Texts are mostly ASCII: eight such bytes at a time, then one sequence at a time.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            // Any byte with its high bit set drops to the per-sequence check.
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i == bytes.size()) break;
        std::size_t n = sequence_length(bytes, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0, bad = 0;
    while (i < bytes.size()) {
        std::size_t n = sequence_length(bytes, i, bad);
        if (n == 0) {
            // The three bytes of U+FFFD; then the whole maximal subpart is skipped. For example,
            // E2 82 41 becomes U+FFFD followed by "A".
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0, bad = 0;
    while (i < s.size()) {
        std::size_t n = sequence_length(s, i, bad);
        // Stops at the first invalid sequence, so leading white space after bad bytes is kept.
        if (n == 0 || !is_white_space(decode_at(s, i, n))) break;
        i += n;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = previous_start(s, end);
        std::size_t bad = 0;
        std::size_t n = sequence_length(s, start, bad);
        // The sequence found must end exactly at end. A stray continuation byte or a broken
        // sequence stops trimming there, rather than dropping part of a character.
        if (n != end - start || !is_white_space(decode_at(s, start, n))) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string_view truncate_chars(std::string_view s, std::size_t max_chars) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Counts lead bytes and cuts at the lead byte of code point max_chars + 1. For example,
        // "aé" (61 C3 A9) with max_chars 1 gives "a", and max_chars 0 gives "".
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == max_chars) return s.substr(0, i);
            ++count;
        }
    }
    return s;
}

std::size_t count_chars(std::string_view s) {
    std::size_t count = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

std::string to_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // High nibble first, so byte 0x0F becomes "0f".
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

}  // namespace vistrel::text
