/*
 * Tests plan_config_edit for JSON config files. Given a tool, the file's current text, the
 * executable path and a connect flag, it returns the new text or an error message. Most cases
 * expect a splice: only the "merovant" entry and any member needed to hold it change, while other
 * bytes, indentation, line ends and number spellings stay. When two keys share a name, the file is
 * instead rewritten from its parsed model, and that rewrite is refused if numbers would be
 * respelled. The last test covers render_entry_value and detect_indent_unit, which lay out the
 * inserted entry.
 */
#include <gtest/gtest.h>

#include "aitools/messages.hpp"
#include "aitools/plan.hpp"

namespace vistrel::aitools {
namespace {

// Executable path written into every expected entry.
constexpr std::string_view E = "/opt/mv/vistrel";
// The cursor entry written pretty with two spaces, its closing brace at `base`.
std::string cursor_entry(const std::string& base, const std::string& unit = "  ") {
    return "{\n" + base + unit + "\"command\": \"" + std::string(E) + "\",\n" + base + unit +
           "\"args\": [\n" + base + unit + unit + "\"mcp\"\n" + base + unit + "]\n" + base + "}";
}
// One-line form, used when the surrounding servers object is written on one line.
const std::string compact_cursor = R"({"command":"/opt/mv/vistrel","args":["mcp"]})";
// Same shape as this app's entry but a different command path, so it is replaced or removed rather
// than refused.
const std::string old_copy = R"({"command": "/old/place/vistrel", "args": ["mcp"]})";

struct Case {
    const char* name;
    AiTool tool;
    bool connect;
    std::string current;
    std::string want;
};

// Empty current text plans like a new file and ends with a line feed. Otherwise a final line feed
// is kept only if the input had one. The indent unit comes from the first indented line, even when
// deeper nesting uses another width. Removing the last entry removes the servers member too. An
// entry whose command and args match is left alone, even with reordered members or an extra "env".
// A root array with nothing to remove comes back unchanged.
TEST(PlanJson, RealWorldFiles) {
    const std::vector<Case> cases = {
        {"missing file", AiTool::Cursor, true, "",
         "{\n  \"mcpServers\": {\n    \"merovant\": " + cursor_entry("    ") + "\n  }\n}\n"},
        {"empty object, no line feed", AiTool::Cursor, true, "{}",
         "{\n  \"mcpServers\": {\n    \"merovant\": " + cursor_entry("    ") + "\n  }\n}"},
        {"empty object with line feed", AiTool::Cursor, true, "{}\n",
         "{\n  \"mcpServers\": {\n    \"merovant\": " + cursor_entry("    ") + "\n  }\n}\n"},
        {"other copy: only the value changes, indented after the first member", AiTool::Cursor, true,
         "{\n    \"mcpServers\": {\n        \"other\": {\"command\": \"x\"},\n        \"merovant\": " +
             old_copy + "\n    },\n    \"z\": 1\n}",
         "{\n    \"mcpServers\": {\n        \"other\": {\"command\": \"x\"},\n        \"merovant\": " +
             cursor_entry("        ", "    ") + "\n    },\n    \"z\": 1\n}"},
        {"tabs", AiTool::Cursor, true, "{\n\t\"mcpServers\": {\n\t\t\"a\": {}\n\t}\n}\n",
         "{\n\t\"mcpServers\": {\n\t\t\"a\": {},\n\t\t\"merovant\": " + cursor_entry("\t\t", "\t") +
             "\n\t}\n}\n"},
        {"unit from the second line even when nesting says otherwise", AiTool::Cursor, true,
         "{\n    \"x\": {\n      \"y\": 1\n    }\n}",
         "{\n    \"x\": {\n      \"y\": 1\n    },\n    \"mcpServers\": {\n        \"merovant\": " +
             cursor_entry("        ", "    ") + "\n    }\n}"},
        {"one line with other entries", AiTool::Cursor, true,
         R"({"mcpServers": {"a": {"command": "x"}}, "k": 1})",
         R"({"mcpServers": {"a": {"command": "x"}, "merovant": )" + compact_cursor + R"(}, "k": 1})"},
        {"empty servers on its own lines", AiTool::Cursor, true,
         "{\n  \"mcpServers\": {\n  },\n  \"k\": 1\n}\n",
         "{\n  \"mcpServers\": {\n    \"merovant\": " + cursor_entry("    ") + "\n  },\n  \"k\": 1\n}\n"},
        {"empty servers on one line", AiTool::Cursor, true, R"({"mcpServers": {}})",
         R"({"mcpServers": { "merovant": )" + compact_cursor + " }}"},
        {"no servers member", AiTool::Cursor, true, "{\n  \"numStartups\": 5\n}\n",
         "{\n  \"numStartups\": 5,\n  \"mcpServers\": {\n    \"merovant\": " + cursor_entry("    ") +
             "\n  }\n}\n"},
        {"CR LF kept, inserted lines use LF", AiTool::Cursor, true,
         "{\r\n  \"mcpServers\": {\r\n    \"a\": 1\r\n  }\r\n}\r\n",
         "{\r\n  \"mcpServers\": {\r\n    \"a\": 1,\n    \"merovant\": " + cursor_entry("    ") +
             "\r\n  }\r\n}\r\n"},
        {"mixed indentation: the first indented line decides", AiTool::Cursor, true,
         "{\n \t\"a\": [\n      1\n    ],\n \t\"mcpServers\": {\n \t\t\"b\": 2\n \t}\n}\n",
         "{\n \t\"a\": [\n      1\n    ],\n \t\"mcpServers\": {\n \t\t\"b\": 2,\n \t\t\"merovant\": " +
             cursor_entry(" \t\t", " \t") + "\n \t}\n}\n"},
        {"disconnect the only entry removes the servers member", AiTool::Cursor, false,
         "{\n  \"a\": 1,\n  \"mcpServers\": {\n    \"merovant\": " + old_copy + "\n  }\n}\n",
         "{\n  \"a\": 1\n}\n"},
        {"disconnect when servers is the root's only member", AiTool::Cursor, false,
         "{\r\n  \"mcpServers\": {\"merovant\": " + old_copy + "}\r\n}\r\n", "{}\n"},
        {"disconnect the first of several", AiTool::Cursor, false,
         R"({"mcpServers": {"merovant": )" + old_copy + R"(,   "b": 2}})", R"({"mcpServers": {"b": 2}})"},
        {"disconnect a later entry", AiTool::Cursor, false,
         "{\"mcpServers\": {\n  \"a\": 1,\n  \"merovant\": " + old_copy + "\n}}",
         "{\"mcpServers\": {\n  \"a\": 1\n}}"},
        {"servers key twice: the whole file from the model", AiTool::Cursor, true,
         R"({"mcpServers": {"a": 1}, "mcpServers": {"merovant": )" + old_copy + "}}",
         "{\n  \"mcpServers\": {\n    \"merovant\": " + cursor_entry("    ") + "\n  }\n}"},
        {"connected entry: nothing changes", AiTool::Cursor, true,
         "{ \"mcpServers\" :{\"merovant\":{\"args\":[\"mcp\"],\"command\":\"/opt/mv/vistrel\", \"env\": {}}}}  ",
         "{ \"mcpServers\" :{\"merovant\":{\"args\":[\"mcp\"],\"command\":\"/opt/mv/vistrel\", \"env\": {}}}}  "},
        {"absent entry: nothing to disconnect", AiTool::VsCode, false, "{ \"servers\" : { } }",
         "{ \"servers\" : { } }"},
        {"root array: nothing to disconnect", AiTool::Cursor, false, "[1]", "[1]"},
        {"claude code entry", AiTool::ClaudeCode, true, R"({"mcpServers": {"a": 1}})",
         R"({"mcpServers": {"a": 1, "merovant": {"type":"stdio","command":"/opt/mv/vistrel","args":["mcp"],"env":{}}}})"},
        {"vs code entry", AiTool::VsCode, true, "{\n  \"servers\": {}\n}\n",
         "{\n  \"servers\": {\n    \"merovant\": {\n      \"type\": \"stdio\",\n      \"command\": \"/opt/mv/vistrel\",\n"
         "      \"args\": [\n        \"mcp\"\n      ]\n    }\n  }\n}\n"},
        {"numbers and unicode outside the entry keep their text", AiTool::Cursor, true,
         "{\"n\": 1.50E+3, \"s\": \"\\u00e9\\/\", \"mcpServers\": {\"a\": 1}}",
         "{\"n\": 1.50E+3, \"s\": \"\\u00e9\\/\", \"mcpServers\": {\"a\": 1, \"merovant\": " +
             compact_cursor + "}}"},
        {"minified, with arrays", AiTool::Cursor, true,
         R"({"list":[1,2,[3,4],[]],"mcpServers":{"a":{"args":["x","y"]}}})",
         R"({"list":[1,2,[3,4],[]],"mcpServers":{"a":{"args":["x","y"]}, "merovant": )" + compact_cursor +
             "}}"},
    };
    for (const auto& c : cases) {
        // Every case uses the same executable path E. ASSERT_TRUE stops at the first planning
        // error and prints the case name with it.
        auto got = plan_config_edit(c.tool, c.current, E, c.connect);
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

// Every refusal returns an error instead of text. An entry named merovant without this app's
// command shape is refused both when connecting and when disconnecting. A root that isn't an
// object is refused when connecting. The servers message quotes the key the tool uses, which
// differs between tools.
TEST(PlanJson, Refusals) {
    struct Refusal {
        AiTool tool;
        bool connect;
        std::string text;
        std::string message;
    };
    // The entry has a url and no command, so it is not this app's.
    const std::string foreign = R"({"mcpServers": {"merovant": {"url": "https://x.invalid"}}})";
    const std::vector<Refusal> cases = {
        {AiTool::Cursor, true, foreign, std::string(msg::foreign_entry)},
        {AiTool::Cursor, false, foreign, std::string(msg::foreign_entry)},
        {AiTool::Cursor, true, "[1, 2]", std::string(msg::not_json_object)},
        {AiTool::Cursor, true, "\"text\"", std::string(msg::not_json_object)},
        {AiTool::Cursor, true, R"({"mcpServers": []})",
         "\u201cmcpServers\u201d isn't an object; the file was left as is."},
        {AiTool::VsCode, true, R"({"servers": 3})",
         "\u201cservers\u201d isn't an object; the file was left as is."},
    };
    for (const auto& c : cases) {
        auto got = plan_config_edit(c.tool, c.text, E, c.connect);
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error(), c.message) << c.text;
    }
    // Only the message's ending is fixed here, because the part before it comes from the reader
    // that rejected the comment.
    auto comments = plan_config_edit(AiTool::ClaudeDesktop, "{\n  // x\n}", E, true);
    ASSERT_FALSE(comments);
    EXPECT_TRUE(comments.error().ends_with("); it may contain comments")) << comments.error();
    // Pins the exact wording of foreign_entry, which the preview test also expects.
    EXPECT_EQ(
        msg::foreign_entry,
        "There's already an \u201cmerovant\u201d entry that isn't this app's. Rename or remove it in that file first; it was left as is.");
}

// When the entry cannot be spliced in (here the servers key is given twice) the file is written
// whole from its model, which must not respell the person's numbers: the numbers that survive
// such a rewrite are kept, the others refuse the edit.
TEST(PlanJson, WholeFileRewriteKeepsNumberTextsOrRefuses) {
    struct NumberCase {
        std::string number;
        bool kept;
    };
    // Integers beyond 64-bit range, trailing zeros, exponent forms and -0 refuse. Plain integers,
    // 0.5 and the largest unsigned 64-bit value keep their text through the rewrite.
    const std::vector<NumberCase> cases = {
        {"123456789012345678901234567890", false},
        {"1.50", false},
        {"1E2", false},
        {"-0", false},
        {"42", true},
        {"-7", true},
        {"0.5", true},
        {"18446744073709551615", true},
    };
    for (const auto& c : cases) {
        // The repeated servers key forces the whole-file path. The later value {"a": 1} is the one
        // that appears in the expected output.
        const std::string text = "{\"n\": " + c.number + R"(, "mcpServers": {}, "mcpServers": {"a": 1}})";
        auto got = plan_config_edit(AiTool::Cursor, text, E, true);
        if (!c.kept) {
            ASSERT_FALSE(got) << c.number << ": " << *got;
            EXPECT_EQ(got.error(),
                      "Couldn't change this JSON file without rewriting numbers in its other settings; the "
                      "file was left as is. Remove the keys it gives twice, or make the change by hand.")
                << c.number;
            continue;
        }
        ASSERT_TRUE(got) << c.number << ": " << got.error();
        // The rewrite uses a two-space unit and adds no final line feed, because the input had
        // none.
        EXPECT_EQ(*got, "{\n  \"n\": " + c.number +
                            ",\n  \"mcpServers\": {\n    \"a\": 1,\n    \"merovant\": " +
                            cursor_entry("    ") + "\n  }\n}")
            << c.number;
    }
}

// Connecting and then disconnecting must give back the original text byte for byte, for
// multi-line, tab-indented and one-line files.
TEST(PlanJson, ConnectThenDisconnectRestoresTheText) {
    const std::vector<std::string> files = {
        "{\n  \"numStartups\": 5,\n  \"mcpServers\": {\n    \"a\": {\"command\": \"x\"}\n  }\n}\n",
        "{\n\t\"mcpServers\": {\n\t\t\"a\": {}\n\t}\n}",
        "{\"x\": 1, \"mcpServers\": {\"a\": 1}}",
    };
    for (const auto& text : files) {
        auto on = plan_config_edit(AiTool::Cursor, text, E, true);
        ASSERT_TRUE(on);
        auto off = plan_config_edit(AiTool::Cursor, *on, E, false);
        ASSERT_TRUE(off);
        EXPECT_EQ(*off, text);
    }
}

TEST(RenderEntryValue, BaseOrCompact) {
    // With no base indent the entry comes out in the one-line form. With a base indent, even an
    // empty one, it is pretty-printed with the given unit.
    EXPECT_EQ(render_entry_value(AiTool::Cursor, E, "  ", std::nullopt), compact_cursor);
    EXPECT_EQ(render_entry_value(AiTool::Cursor, E, "  ", std::string()), cursor_entry(""));
    EXPECT_EQ(render_entry_value(AiTool::Cursor, E, "\t", std::string("\t")), cursor_entry("\t", "\t"));
    // With no indented line the unit falls back to two spaces.
    EXPECT_EQ(detect_indent_unit("{}"), "  ");
    // Blank lines and lines holding only white space are skipped, so the tab before "a" decides.
    EXPECT_EQ(detect_indent_unit("{\n\n   \n\t\"a\": 1}"), "\t");
    // A white-space-only line ending in CR LF is skipped too, leaving the two-space default.
    EXPECT_EQ(detect_indent_unit("{\r\n  \r\n}"), "  ");
}

}  // namespace
}  // namespace vistrel::aitools
