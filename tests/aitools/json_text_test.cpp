/*
 * Tests the text-level JSON helpers, which work on byte offsets into the raw text rather than on a
 * parsed tree. scan_json_object lists an object's members with key and value offsets, and
 * skip_json_value finds where a value ends. The indentation helpers read and extend a line's
 * leading white space, splice_text replaces a range, and pretty_json_with_unit prints a parsed
 * value with a chosen indent unit. Because results are offsets, a caller can splice one value and
 * keep every other byte.
 */
#include "aitools/json_text.hpp"

#include <gtest/gtest.h>

namespace vistrel::aitools {
namespace {

TEST(ScanJsonObject, MembersAndPositions) {
    std::string text = R"({ "a\"b" : [1, {"x": [2]}], "c":12.5e3,"d" : "s\"q" })";
    // Scanning starts at the opening brace at offset 0. value_end is one past the value, so
    // substr(value_start, value_end - value_start) gives the value's exact text, escapes included.
    auto o = scan_json_object(text, 0);
    ASSERT_TRUE(o);
    ASSERT_EQ(o->members.size(), 3u);
    EXPECT_EQ(o->members[0].key, "a\"b");
    // key_start points at the key's opening quote: "{ " fills offsets 0 and 1.
    EXPECT_EQ(o->members[0].key_start, 2u);
    EXPECT_EQ(text.substr(o->members[0].value_start, o->members[0].value_end - o->members[0].value_start),
              "[1, {\"x\": [2]}]");
    EXPECT_EQ(text.substr(o->members[1].value_start, o->members[1].value_end - o->members[1].value_start),
              "12.5e3");
    EXPECT_EQ(text.substr(o->members[2].value_start, o->members[2].value_end - o->members[2].value_start),
              "\"s\\\"q\"");
    // close is the offset of the closing brace itself, not one past it.
    EXPECT_EQ(o->close, text.size() - 1);
}

TEST(ScanJsonObject, EmptyAndMalformed) {
    for (std::string_view empty : {"{}", "{ }", "{\n\t}"}) {
        auto o = scan_json_object(empty, 0);
        ASSERT_TRUE(o) << empty;
        EXPECT_TRUE(o->members.empty());
        EXPECT_EQ(o->close, empty.size() - 1);
    }
    // Trailing commas, missing commas or colons, missing values, bare keys and unterminated text
    // all make the scan fail.
    for (std::string_view bad : {R"({"a": 1,})", R"({"a": 1 "b": 2})", R"({"a" 1})", R"({"a": })",
                                 R"({a: 1})", R"({"a": [1,)", R"({"a": "x)", "{"}) {
        EXPECT_FALSE(scan_json_object(bad, 0)) << bad;
    }
}

TEST(SkipJsonValue, Ends) {
    // The result is one past the value: the quoted string spans offsets 0 to 5, so 6.
    EXPECT_EQ(skip_json_value(R"("a\"b", 1)", 0), 6u);
    EXPECT_EQ(skip_json_value(R"([{"a": [1]}, {}] x)", 0), 16u);
    EXPECT_EQ(skip_json_value("12.5e3,", 0), 6u);
    EXPECT_EQ(skip_json_value("true}", 0), 4u);
    EXPECT_FALSE(skip_json_value("", 0));
    EXPECT_FALSE(skip_json_value(",", 0));
}

TEST(Indentation, LineIndentBeforeAndSeparators) {
    std::string text = "{\"a\": 1,\n    \"b\": 2,\n\"c\": 3, \"d\": 4\n\t \"e\": 5}";
    // An indent is returned only when nothing but white space precedes pos on its line. Offset 1
    // follows "{", and "d" follows "3, ", so both give nullopt.
    EXPECT_EQ(line_indent_before(text, 1), std::nullopt);
    EXPECT_EQ(line_indent_before(text, text.find("\"b\"")), "    ");
    EXPECT_EQ(line_indent_before(text, text.find("\"c\"")), "");
    EXPECT_EQ(line_indent_before(text, text.find("\"d\"")), std::nullopt);
    EXPECT_EQ(line_indent_before(text, text.find("\"e\"")), "\t ");
    EXPECT_EQ(indent_plus_unit(std::string("  "), "\t"), "  \t");
    EXPECT_EQ(indent_plus_unit(std::nullopt, "\t"), std::nullopt);
    // With no known indent, members share a line joined by a space. With an indent, each member
    // starts a new line at that indent.
    EXPECT_EQ(member_separator(std::nullopt), " ");
    EXPECT_EQ(member_separator(std::string("  ")), "\n  ");
    EXPECT_EQ(splice_text("abcdef", 2, 4, "XYZ"), "abXYZef");
}

TEST(PrettyJson, UnitAndEscapes) {
    Json v = parse_json(R"({"o": {}, "a": [], "n": [1, {"k": "q\"\\\n\u0001é"}], "b": true})").value();
    EXPECT_EQ(
        pretty_json_with_unit(v, "  "),
        "{\n  \"o\": {},\n  \"a\": [],\n  \"n\": [\n    1,\n    {\n      \"k\": \"q\\\"\\\\\\n\\u0001é\"\n"
        "    }\n  ],\n  \"b\": true\n}");
    EXPECT_EQ(pretty_json_with_unit(parse_json(R"({"a": {"b": 1}})").value(), "\t"),
              "{\n\t\"a\": {\n\t\t\"b\": 1\n\t}\n}");
    EXPECT_EQ(pretty_json_with_unit(Json::object(), "  "), "{}");
}

}  // namespace
}  // namespace vistrel::aitools
