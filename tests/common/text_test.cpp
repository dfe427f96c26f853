/*
 * Tests the UTF-8 text helpers: validation, lossy decoding that replaces bad bytes, trimming of
 * Unicode white space, counting and truncating by code point, and lowercase hex output, which the
 * tests also use to print raw inputs in failure messages.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

namespace tx = vistrel::text;

TEST(Text, Utf8ValidationAndLossyDecoding) {
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    };
    // R is the UTF-8 encoding of U+FFFD, the replacement character.
    const std::string R = "\xEF\xBF\xBD";
    // Each maximal ill-formed subpart becomes one R. The truncated "\xE2\x82" is a valid prefix
    // and gives one R, while a surrogate's bytes cannot start any valid prefix past the lead byte,
    // so it gives three. In "\xE2\x82\xE2\x82\xAC" the cut-short prefix becomes one R and the full
    // euro sign that follows is kept.
    const Case cases[] = {
        {"", true, ""},
        {"plain ascii", true, "plain ascii"},
        {"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         false, "a" + R + "b"},
        {"\xC0\xAF", false, R + R},                  // overlong
        {"\xED\xA0\x80", false, R + R + R},          // surrogate
        {"\xF4\x90\x80\x80", false, R + R + R + R},  // above U+10FFFF
        {"\xE2\x82", false, R},                      // truncated: one maximal subpart
        {"\xF0\x9F\x98"
         "x",
         false, R + "x"},
        {"\xE2\x82\xE2\x82\xAC", false, R + "\xE2\x82\xAC"},
        // Long ASCII runs around a sequence, at every offset within a word of eight bytes.
        {std::string(13, 'a') + "\xFF" + std::string(9, 'b'), false,
         std::string(13, 'a') + R + std::string(9, 'b')},
        {std::string(7, 'a') + "\xC3\xA9" + std::string(16, 'c'), true,
         std::string(7, 'a') + "\xC3\xA9" + std::string(16, 'c')},
        {std::string(15, 'a') + "\xE2\x82", false, std::string(15, 'a') + R},
        {std::string(64, 'z') + "\x80", false, std::string(64, 'z') + R},
    };
    for (const auto& c : cases) {
        // Inputs are shown as hex because raw invalid bytes would print unreadably.
        EXPECT_EQ(tx::is_valid_utf8(c.in), c.valid) << tx::to_hex(c.in);
        EXPECT_EQ(tx::utf8_lossy(c.in), c.lossy) << tx::to_hex(c.in);
    }
}

TEST(Text, TrimsUnicodeWhiteSpace) {
    struct Case {
        std::string in, both, start, end;
    };
    const std::string nbsp = "\xC2\xA0", ideo = "\xE3\x80\x80", nel = "\xC2\x85", zwsp = "\xE2\x80\x8B";
    // No-break space, ideographic space, NEL and U+2028 count as white space and are trimmed from
    // either end.
    const Case cases[] = {
        {"", "", "", ""},
        {" \t\r\n\v\f", "", "", ""},
        {"  a b  ", "a b", "a b  ", "  a b"},
        {nbsp + ideo + "x" + nel + "\xE2\x80\xA8", "x", "x" + nel + "\xE2\x80\xA8", nbsp + ideo + "x"},
        // U+200B is not White_Space
        {zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp},
        {" \xC3\xA9 ", "\xC3\xA9", "\xC3\xA9 ", " \xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tx::trim(c.in), c.both) << tx::to_hex(c.in);
        EXPECT_EQ(tx::trim_start(c.in), c.start) << tx::to_hex(c.in);
        EXPECT_EQ(tx::trim_end(c.in), c.end) << tx::to_hex(c.in);
    }
}

// Counting and truncating work by code point, so truncation never splits a multi-byte sequence. A
// limit at or above the count returns the whole string.
TEST(Text, CountsAndTruncatesCodePoints) {
    const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // 5 code points
    EXPECT_EQ(tx::count_chars(s), 5u);
    EXPECT_EQ(tx::truncate_chars(s, 0), "");
    EXPECT_EQ(tx::truncate_chars(s, 2), "a\xC3\xA9");
    // A limit of four ends just after the four-byte emoji, the fourth code point.
    EXPECT_EQ(tx::truncate_chars(s, 4), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(tx::truncate_chars(s, 5), s);
    EXPECT_EQ(tx::truncate_chars(s, 99), s);
}

TEST(Text, LowerCaseHex) {
    EXPECT_EQ(tx::to_hex(std::string("\x00\x01\xAB\xFF", 4)), "0001abff");
    EXPECT_EQ(tx::to_hex(""), "");
}
