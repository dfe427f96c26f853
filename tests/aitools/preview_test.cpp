/*
 * Tests preview_ai_tool_config, which reports what a connect or disconnect would do without
 * writing anything. The report holds a unified diff of the config file, whether anything changes,
 * the backup path, and, when the tool's program is on PATH, the command line to run. Each test
 * runs in the HomeTest fixture, writing files and setting PATH before it asks for a preview. The
 * tests also cover the JSON form of a preview, an unknown tool id, unreadable bytes, a foreign
 * entry and a refused executable path.
 */
#include "aitools/preview.hpp"

#include <gtest/gtest.h>

#include "aitools/messages.hpp"
#include "support.hpp"

namespace vistrel::aitools {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

constexpr std::string_view E = "/opt/mv/vistrel";
const std::string connected_cursor =
    R"({"mcpServers": {"merovant": {"command": "/opt/mv/vistrel", "args": ["mcp"]}}})";

class PreviewTest : public testing::HomeTest {
  protected:
    // Reloads the environment on every call, so files and PATH changes made earlier in the test
    // are picked up. value() assumes the load succeeds.
    ToolEnvironment environment() { return load_tool_environment().value(); }
};

TEST_F(PreviewTest, MissingFile) {
    auto on = preview_ai_tool_config(environment(), AiTool::Cursor, E, true);
    ASSERT_TRUE(on) << on.error();
    std::string path = (home / ".cursor/mcp.json").string();
    EXPECT_TRUE(on->changes);
    EXPECT_EQ(on->backup_path, std::nullopt);
    EXPECT_EQ(on->command, std::nullopt);
    // A missing file diffs from an empty range to ten added lines, and no line is removed.
    EXPECT_TRUE(on->diff.starts_with("--- " + path + "\n+++ " + path + "\n@@ -0,0 +1,10 @@\n+{\n"))
        << on->diff;
    EXPECT_EQ(on->diff.find("\n-"), std::string::npos);
    // The preview creates no directory.
    EXPECT_FALSE(fs::exists(home / ".cursor"));

    auto off = preview_ai_tool_config(environment(), AiTool::Cursor, E, false);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->changes);
    // Disconnecting with no file changes nothing and shows an empty diff.
    EXPECT_EQ(off->diff, "");
    EXPECT_EQ(off->backup_path, std::nullopt);
    EXPECT_EQ(off->command, std::nullopt);
}

TEST_F(PreviewTest, AlreadyConnectedShowsNoCommandEvenWithClaude) {
    write_file(bin / "claude", "#!/bin/sh\nexit 0\n", 0755);
    write_file(home / ".claude.json", connected_cursor);
    auto p = preview_ai_tool_config(environment(), AiTool::ClaudeCode, E, true);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->changes);
    EXPECT_EQ(p->diff, "");
    // A backup path is given for an existing file even when nothing would change.
    EXPECT_EQ(p->backup_path, (home / ".claude.json.bak").string());
    EXPECT_EQ(p->command, std::nullopt);
}

TEST_F(PreviewTest, ClaudeCommandLine) {
    fs::path spaced = home / "my tools";
    write_file(spaced / "claude", "#!/bin/sh\nexit 0\n", 0755);
    // PATH holds only the spaced directory, so the program's path has to be quoted in the command
    // line.
    env.set("PATH", spaced.string());
    auto on = preview_ai_tool_config(environment(), AiTool::ClaudeCode, E, true);
    ASSERT_TRUE(on);
    EXPECT_EQ(on->command, "\"" + (spaced / "claude").string() +
                               "\" mcp add --scope user merovant -- /opt/mv/vistrel mcp");
    EXPECT_FALSE(on->diff.empty());  // the file edit is shown beside the command line

    write_file(home / ".claude.json",
               R"({"mcpServers": {"merovant": {"command": "/a b/vistrel", "args": ["mcp"]}}})");
    auto off = preview_ai_tool_config(environment(), AiTool::ClaudeCode, "/a b/vistrel", false);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->command, "\"" + (spaced / "claude").string() + "\" mcp remove --scope user merovant");
    // Only arguments containing a space are quoted: "/bin/claude" stays bare and "/x y/v" is
    // quoted.
    EXPECT_EQ(claude_command_line("/bin/claude", "/x y/v", true),
              "/bin/claude mcp add --scope user merovant -- \"/x y/v\" mcp");

    // Without the program the preview is the file edit alone.
    env.set("PATH", bin.string());
    auto plain = preview_ai_tool_config(environment(), AiTool::ClaudeCode, E, true);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->command, std::nullopt);
    EXPECT_TRUE(plain->changes);
}

TEST_F(PreviewTest, LastLineWithoutLineFeed) {
    write_file(home / ".cursor/mcp.json", "{\n  \"a\": 1\n}");
    auto p = preview_ai_tool_config(environment(), AiTool::Cursor, E, true);
    ASSERT_TRUE(p);
    EXPECT_NE(p->diff.find("-  \"a\": 1\n+  \"a\": 1,\n"), std::string::npos) << p->diff;
    EXPECT_TRUE(p->diff.ends_with("\n }\n\\ No newline at end of file\n")) << p->diff;

    write_file(home / ".cursor/mcp.json", "{\"a\": 1}");
    auto one = preview_ai_tool_config(environment(), AiTool::Cursor, E, true);
    ASSERT_TRUE(one);
    EXPECT_NE(
        one->diff.find("@@ -1 +1 @@\n-{\"a\": 1}\n\\ No newline at end of file\n+{\"a\": 1, \"mcpServers\""),
        std::string::npos)
        << one->diff;
    EXPECT_TRUE(one->diff.ends_with("]} }}\n\\ No newline at end of file\n")) << one->diff;
    // to_json prints compactly, with the tool id first. Only the first 40 characters are compared,
    // since the home path varies between runs.
    EXPECT_EQ(to_json(to_json_value(*p)).substr(0, 40),
              R"({"id":"cursor","config_path":")" + home.string().substr(0, 10));
    Json j = to_json_value(*p);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // Keys come out in this fixed order.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "config_path", "diff", "changes", "backup_path", "command"}));
}

TEST_F(PreviewTest, Failures) {
    // Tool ids are matched as written, and the id this preview uses is "cursor", so "Cursor" is
    // unknown.
    auto unknown = run_ai_tool_preview("Cursor", true);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Unknown tool Cursor");

    // Text with an invalid UTF-8 sequence fails with the reader's own message.
    write_file(home / ".cursor/mcp.json", "{\"a\": \"\xc3\x28\"}");
    auto bad = preview_ai_tool_config(environment(), AiTool::Cursor, E, true);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");

    write_file(home / ".cursor/mcp.json", R"({"mcpServers": {"merovant": {"command": "npx"}}})");
    auto foreign = preview_ai_tool_config(environment(), AiTool::Cursor, E, true);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), msg::foreign_entry);

    // The file still holds the foreign entry, yet the refusal is not_lasting, so the executable
    // path is checked before the entry.
    auto moved = preview_ai_tool_config(environment(), AiTool::Cursor, "/Volumes/x/vistrel", true);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), msg::not_lasting);
}

}  // namespace
}  // namespace vistrel::aitools
