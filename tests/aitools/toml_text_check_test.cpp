// Codex's file goes through a text check before the TOML reader sees it: the texts below made
// the reader fail an assertion or reach unreachable code, and must come back as parse errors.
#include "aitools/toml_text_check.hpp"

#include <gtest/gtest.h>

#include "aitools/messages.hpp"
#include "aitools/plan.hpp"
#include "aitools/tools.hpp"

namespace vistrel::aitools {
namespace {

constexpr std::string_view E = "/opt/mv/vistrel";

TEST(TomlTextCheck, TextsThatTripTheReaderAreParseErrors) {
    struct Case {
        std::string text;
        std::string error;  // after "Couldn't read it as TOML: "
    };
    const Case cases[] = {
        {"[\x03# ", "control character U+0003 at line 1 column 2"},
        {"model = \"o3\"\n\xC3\xA9 = 1\n",
         "a character that is not ASCII outside a string or comment at line 2 column 1"},
        {"\xC3\xA9", "a character that is not ASCII outside a string or comment at line 1 column 1"},
        {"[\xC3\xA9]\n", "a table header must start with a key at line 1 column 2"},
        {"x = 1\n[[ =]]\n", "a table header must start with a key at line 2 column 4"},
        {"[#", "a table header must start with a key at line 1 column 2"},
        {"a\xC3\x83 = 1", "a character that is not ASCII outside a string or comment at line 1 column 2"},
        {"x = [1, \xEF\xBB\xBA]",
         "a character that is not ASCII outside a string or comment at line 1 column 9"},
        {"s = \"\\\xC3\xA9\"", "an escape that is not ASCII at line 1 column 7"},
        {"t = {\"\\\xC3\xA9\" = 1}", "an escape that is not ASCII at line 1 column 8"},
        {"s = \"\"\"a\\\n  \xC3\xB6\"\"\"\n",
         "a character the TOML reader cannot take after a line-ending backslash at line 2 column 3"},
        {"s = \"\"\"a\\ \xEF\xB7\xB7\"\"\"",
         "a backslash followed by blanks that do not end the line at line 1 column 9"},
        {"s = \"\"\"\\\n \xEF\xBB\xBF\xCF\x87\"\"\"",
         "a character the TOML reader cannot take after a line-ending backslash at line 2 column 3"},
        {"a = 1\rb = 2\n", "control character U+000D at line 1 column 6"},
        {"a = \"\x7F\"", "control character U+007F at line 1 column 6"},
        {"a = \"\xFF\"", "invalid UTF-8 at line 1 column 6"},
        {"x=  -x\"\xEF\xB5\xBF\"",
         "a character that is not ASCII outside a string or comment at line 1 column 8"},
        {"x = -Z=\"\"\"\"\xEF\xBA\xAF",
         "a character that is not ASCII outside a string or comment at line 1 column 12"},
        {"x = 1.\"\xC3\xA9\"",
         "a character that is not ASCII outside a string or comment at line 1 column 8"},
        {"\"\"\"\\ \xEF\xBB\xAF",
         "a backslash followed by blanks that do not end the line at line 1 column 4"},
        // The reader's wide blanks run on to the character it cannot take: U+2000 and U+200B, the
        // ends of one of their ranges.
        {"s = \"\"\"\\\n\xE2\x80\x80\xC3\xB6\"\"\"",
         "a character the TOML reader cannot take after a line-ending backslash at line 2 column 2"},
        {"s = \"\"\"\\\n\xE2\x80\x8B\xC3\xB6\"\"\"",
         "a character the TOML reader cannot take after a line-ending backslash at line 2 column 2"},
        {"x = [}]", "a closing bracket that does not match at line 1 column 6"},
        // A comment inside an array ends its line, not the array.
        {"x = [ # note\n  1, }]", "a closing bracket that does not match at line 2 column 6"},
        {"x = [1, {a = [2}]", "a closing bracket that does not match at line 1 column 16"},
    };
    for (const auto& c : cases) {
        auto checked = check_toml_text(c.text);
        ASSERT_FALSE(checked) << c.text;
        EXPECT_EQ(checked.error(), c.error) << c.text;
        // The whole way a file takes: the status and the plan give the same error.
        auto entry = read_server_entry(AiTool::Codex, c.text);
        ASSERT_FALSE(entry) << c.text;
        EXPECT_EQ(entry.error(), std::string(msg::toml_unreadable) + c.error);
        auto plan = plan_config_edit(AiTool::Codex, c.text, E, true);
        ASSERT_FALSE(plan) << c.text;
        EXPECT_EQ(plan.error(), std::string(msg::toml_unreadable) + c.error);
    }
}

// The reader's gap is exact at both ends of each of its ranges: a character just inside one after
// a line-ending backslash is refused, the one just outside passes (a wide blank, as U+00A0,
// U+3000 and U+FEFF are, is skipped as before).
TEST(TomlTextCheck, TheReadersGapAfterALineEndingBackslashHasExactEnds) {
    struct Case {
        const char* character;
        bool refused;
    };
    const Case cases[] = {
        {"\xC2\xA0", false},      // U+00A0
        {"\xC2\xA1", true},       // U+00A1
        {"\xD2\x99", true},       // U+0499
        {"\xD2\x9A", false},      // U+049A
        {"\xE2\xB1\x9D", false},  // U+2C5D
        {"\xE2\xB1\x9E", true},   // U+2C5E
        {"\xE2\xBF\xBF", true},   // U+2FFF
        {"\xE3\x80\x80", false},  // U+3000
        {"\xE3\x80\x81", true},   // U+3001
        {"\xE3\x81\x97", true},   // U+3057
        {"\xE3\x81\x98", false},  // U+3058
        {"\xEF\xAC\xA5", false},  // U+FB25
        {"\xEF\xAC\xA6", true},   // U+FB26
        {"\xEF\xBB\xBE", true},   // U+FEFE
        {"\xEF\xBB\xBF", false},  // U+FEFF
    };
    for (const auto& c : cases) {
        const std::string text = std::string("s = \"\"\"\\\n") + c.character + "\"\"\"\n";
        auto checked = check_toml_text(text);
        EXPECT_EQ(!checked, c.refused) << text;
        if (!checked) {
            EXPECT_EQ(
                checked.error(),
                "a character the TOML reader cannot take after a line-ending backslash at line 2 column 1")
                << text;
        }
    }
}

TEST(TomlTextCheck, ValidTomlPasses) {
    const std::string texts[] = {
        "",
        "\xEF\xBB\xBF# with a byte-order mark\nmodel = \"o3\"\n",
        "# caf\xC3\xA9 \xE2\x80\x94 comments and strings may hold any character\n"
        "name = \"Jos\xC3\xA9\"\nlit = 'd\xC3\xA9j\xC3\xA0'\n\"k\xC3\xA9y\" = 1\n",
        "x = [\n  [ +1, 2 ],\n  [ {a = 1} ],\n  [ \"[=\" ],\n]\n[t]\ny = 2\n",
        "s = \"\"\"\n[= not a header\n\"\"\"\nt = '''\n[# nor this'''\n",
        "s = \"\"\"two quotes before the end\"\"\"\"\"\n[ok]\n",
        "s = \"\"\"a \\\n   b \\\n\n   c\"\"\"\n",
        // Two quotes may open the content: the character after them is still inside.
        "s = \"\"\"\"\"\xC3\xA9\"\"\"\n",
        "s = \"\"\"a \\\n   \xE2\x9C\x93 beyond the reader's gap\"\"\"\n",
        // The reader's skip ends at a character that is no blank (U+2713, U+200C), before the ones
        // it cannot take.
        "s = \"\"\"a \\\n   \xE2\x9C\x93\xC3\xB6\"\"\"\n",
        "s = \"\"\"a \\\n\xE2\x80\x8C\xC3\xB6\"\"\"\n",
        "[ a . \"b c\" . 'd' ]\n[[arr]]\n[[ arr ]]\n",
        "dt = 1979-05-27T07:32:00Z\nf = -1.5e3\nh = 0xDEAD\n",
        "a = 1\r\nb = \"\\u00e9\"\r\n",
        "[mcp_servers.merovant]\ncommand = \"/opt/M\xC3\xBCller/vistrel\"\nargs = [\"mcp\"]\n",
    };
    for (const auto& text : texts) {
        auto checked = check_toml_text(text);
        EXPECT_TRUE(checked) << text << ": " << checked.error();
    }
}

// Long runs of printable text are checked several bytes at a time: a character that is not
// allowed is found at every place in such a run, and the characters at the edges of the
// printable range pass.
TEST(TomlTextCheck, EveryByteOfALongRunIsChecked) {
    struct Case {
        char byte;
        std::string name;  // empty: allowed
    };
    const Case cases[] = {
        {'\x00', "control character U+0000"},
        {'\x01', "control character U+0001"},
        {'\x08', "control character U+0008"},
        {'\x1F', "control character U+001F"},
        {'\x7F', "control character U+007F"},
        {'\r', "control character U+000D"},
        {'\x80', "invalid UTF-8"},
        {'\xFF', "invalid UTF-8"},
        {' ', ""},
        {'~', ""},
        {'!', ""},
        {'\t', ""},
    };
    for (const auto& c : cases) {
        for (std::size_t at = 0; at < 24; ++at) {
            // In a comment, where the reader takes any character the check lets through.
            std::string text = "# " + std::string(30, 'x') + "\n";
            text[2 + at] = c.byte;
            auto checked = check_toml_text(text);
            if (c.name.empty()) {
                EXPECT_TRUE(checked) << int(c.byte) << " at " << at;
                continue;
            }
            ASSERT_FALSE(checked) << int(c.byte) << " at " << at;
            EXPECT_EQ(checked.error(), c.name + " at line 1 column " + std::to_string(3 + at))
                << int(c.byte) << " at " << at;
        }
    }
}

}  // namespace
}  // namespace vistrel::aitools
