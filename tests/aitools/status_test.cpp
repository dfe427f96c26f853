/*
 * Tests how this program finds, reads and judges the MCP server entry that each AI tool's
 * configuration holds for it. Pure functions are tested from tables of inputs. Those functions are
 * the tool ids, the lasting-path check, `classify_link` and `read_server_entry`. The `StatusTest`
 * cases run under the `HomeTest` fixture, which gives each test its own `HOME` and a search path
 * holding only its `bin` folder, and restores the environment at the end. In those cases
 * `load_tool_environment` is read first. Its result then goes to `ai_tool_config_path` and
 * `ai_tool_status`, against files written into that home. `read_config_text` is tested apart for
 * what may stand at a file's place.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "aitools/messages.hpp"
#include "aitools/tools.hpp"
#include "support.hpp"

namespace vistrel::aitools {
namespace {

using testing::HomeTest;
using testing::write_file;
namespace fs = std::filesystem;

// Stands as this program's own executable in every status check: only an entry whose command
// equals it exactly can be `Connected`.
constexpr std::string_view exe = "/opt/merovant/bin/merovant-vistrel";

// Later tests index statuses by position, so `got[0]` is Claude Code and `got[4]` VS Code; that
// rests on the order checked here.
TEST(ToolIds, MatchExactlyAndInOrder) {
    std::vector<std::string> ids;
    for (AiTool t : all_tools) ids.emplace_back(tool_id(t));
    EXPECT_EQ(ids, (std::vector<std::string>{"claude-code", "claude-desktop", "cursor", "codex", "vscode"}));
    for (AiTool t : all_tools) EXPECT_EQ(parse_ai_tool_id(tool_id(t)).value(), t);
    // Parsing is exact: case, surrounding blanks and a prefix such as "claude" of "claude-code"
    // are all refused. The error quotes the input as given.
    for (std::string_view bad : {"Cursor", " cursor", "cursor ", "", "claude"}) {
        auto r = parse_ai_tool_id(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "Unknown tool " + std::string(bad));
    }
}

// Paths under "AppTranslocation" or "/Volumes" are refused with `msg::not_lasting`. The comparison
// is case sensitive, so "/volumes/x" passes.
TEST(LastingPath, RefusesTranslocatedAndVolumes) {
    EXPECT_TRUE(check_lasting_exe_path("/usr/bin/merovant-vistrel"));
    EXPECT_TRUE(check_lasting_exe_path("/volumes/x"));  // case matters
    for (std::string_view bad : {"/private/var/folders/AppTranslocation/x/a", "/Volumes/Disk/app"}) {
        auto r = check_lasting_exe_path(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), msg::not_lasting);
    }
}

TEST(ClassifyLink, Table) {
    struct Case {
        std::optional<ServerEntry> entry;
        LinkState want;
    };
    // Builds an entry with a command that may be absent, its argument list and whether a "url" key
    // was present.
    auto entry = [](std::optional<std::string> command, std::vector<std::string> args, bool url = false) {
        return std::optional<ServerEntry>(ServerEntry{std::move(command), std::move(args), url});
    };
    // `Connected` needs the exact path, the arguments exactly {"mcp"} and no url. Any other
    // argument list, or a url, makes it `Foreign`. A different command with the same final name
    // "merovant-vistrel" is `OtherCopy`, even a bare name, a trailing "/" or a "./" step. A
    // command such as "/opt/merovant/bin/.." has no final name and is `Foreign`.
    const std::vector<Case> cases = {
        {std::nullopt, LinkState::Absent},
        {entry(std::nullopt, {"mcp"}), LinkState::Foreign},
        {entry(std::string(exe), {"mcp"}), LinkState::Connected},
        {entry(std::string(exe), {"mcp", "--x"}), LinkState::Foreign},
        {entry(std::string(exe), {}), LinkState::Foreign},
        {entry(std::string(exe), {"serve"}), LinkState::Foreign},
        {entry(std::string(exe), {"mcp"}, true), LinkState::Foreign},
        {entry("/usr/local/bin/merovant-vistrel", {"mcp"}), LinkState::OtherCopy},
        {entry("merovant-vistrel", {"mcp"}), LinkState::OtherCopy},
        {entry("/opt/merovant/bin/merovant-vistrel/", {"mcp"}), LinkState::OtherCopy},  // trailing "/"
        {entry("/opt/merovant/bin/./merovant-vistrel", {"mcp"}), LinkState::OtherCopy},
        {entry("/usr/bin/npx", {"mcp"}), LinkState::Foreign},
        {entry("/opt/merovant/bin/..", {"mcp"}), LinkState::Foreign},
    };
    // The row index goes into the failure message so a failing row can be found in the table.
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(classify_link(cases[i].entry, exe), cases[i].want) << "case " << i;
    // Two paths without a final name count as equal names.
    EXPECT_EQ(classify_link(entry("/", {"mcp"}), "/x/.."), LinkState::OtherCopy);
}

// `has_entry` says whether a "merovant" entry should be found at all. The other fields are only
// compared when it is.
TEST(ReadServerEntry, Table) {
    struct Case {
        AiTool tool;
        std::string text;
        bool has_entry;
        std::optional<std::string> command;
        std::vector<std::string> args;
        bool url = false;
    };
    // Empty or blank text, including U+00A0 and U+3000, gives no entry and no error. So does a
    // root or server list that is not an object. An entry that is not an object still counts, with
    // nothing in it. Non-string commands and arguments are dropped. A "url" key counts even when
    // it is null. VS Code reads "servers", not "mcpServers". For Codex, the entry is found whether
    // written as a table, inline or dotted. An array of tables at `mcp_servers` is ignored, but
    // one at `merovant` gives an empty entry.
    const std::vector<Case> cases = {
        {AiTool::Cursor, "", false, {}, {}},
        {AiTool::Cursor, " \n\t\u00a0\u3000", false, {}, {}},
        {AiTool::Cursor, "[1,2]", false, {}, {}},
        {AiTool::Cursor, R"({"mcpServers": []})", false, {}, {}},
        {AiTool::Cursor, R"({"mcpServers": {"other": {}}})", false, {}, {}},
        {AiTool::Cursor, R"({"mcpServers": {"merovant": "x"}})", true, {}, {}},
        {AiTool::Cursor,
         R"({"mcpServers": {"merovant": {"command": 3, "args": ["mcp", 1, "b"]}}})",
         true,
         {},
         {"mcp", "b"}},
        {AiTool::Cursor,
         R"({"mcpServers": {"merovant": {"command": "c", "url": null}}})",
         true,
         "c",
         {},
         true},
        {AiTool::VsCode, R"({"mcpServers": {"merovant": {"command": "c"}}})", false, {}, {}},
        {AiTool::VsCode, R"({"servers": {"merovant": {"command": "c", "args": "mcp"}}})", true, "c", {}},
        // A key given twice: the last value counts.
        {AiTool::ClaudeCode,
         R"({"mcpServers": {}, "mcpServers": {"merovant": {"command": "d"}}})",
         true,
         "d",
         {}},
        {AiTool::Codex, "[mcp_servers.merovant]\ncommand = \"c\"\nargs = [\"mcp\", 2]\n", true, "c", {"mcp"}},
        {AiTool::Codex,
         "mcp_servers = { merovant = { command = \"c\", args = [\"mcp\"] } }\n",
         true,
         "c",
         {"mcp"}},
        {AiTool::Codex,
         "mcp_servers.merovant.command = \"c\"\nmcp_servers.merovant.url = 1\n",
         true,
         "c",
         {},
         true},
        {AiTool::Codex, "[mcp_servers]\nmerovant = 3\n", true, {}, {}},
        {AiTool::Codex, "[[mcp_servers]]\nmerovant = {command = \"c\"}\n", false, {}, {}},
        {AiTool::Codex, "[[mcp_servers.merovant]]\ncommand = \"c\"\n", true, {}, {}},
        {AiTool::Codex, "model = \"o3\"\n", false, {}, {}},
    };
    // A parse error in any row fails it outright, since every row here is text that must read.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        auto r = read_server_entry(c.tool, c.text);
        ASSERT_TRUE(r) << "case " << i << ": " << r.error();
        ASSERT_EQ(r->has_value(), c.has_entry) << "case " << i;
        if (!c.has_entry) continue;
        EXPECT_EQ((*r)->command, c.command) << "case " << i;
        EXPECT_EQ((*r)->args, c.args) << "case " << i;
        EXPECT_EQ((*r)->has_url, c.url) << "case " << i;
    }
}

// A JSON error names the reader and the line and column of the fault, and ends with a hint about
// comments. A TOML error has its own prefix and also gives a position.
TEST(ReadServerEntry, ParseErrorsNameTheReaderAndPosition) {
    auto json = read_server_entry(AiTool::Cursor, "{\n  // comment\n  \"a\": 1\n}");
    ASSERT_FALSE(json);
    EXPECT_TRUE(json.error().starts_with("Couldn't read it as JSON (")) << json.error();
    EXPECT_TRUE(json.error().ends_with(" at line 2 column 3); it may contain comments")) << json.error();
    auto comma = read_server_entry(AiTool::Cursor, "{\"a\": 1,}");
    ASSERT_FALSE(comma);
    EXPECT_NE(comma.error().find(" at line 1 column "), std::string::npos);
    // Two hundred nested arrays are well-formed JSON but must still be refused, so nesting depth
    // is limited.
    auto deep = read_server_entry(AiTool::Cursor, std::string(200, '[') + std::string(200, ']'));
    ASSERT_FALSE(deep);
    auto toml = read_server_entry(AiTool::Codex, "[mcp_servers\n");
    ASSERT_FALSE(toml);
    EXPECT_TRUE(toml.error().starts_with("Couldn't read it as TOML: ")) << toml.error();
    EXPECT_NE(toml.error().find(" at line 1 column "), std::string::npos) << toml.error();
}

// Each test gets a fresh temporary home, with its own `bin` as the only search path folder.
class StatusTest : public HomeTest {};

// With the tool variables cleared, the configuration folder is "~/.config" and no claude program
// is found.
TEST_F(StatusTest, EnvironmentAndPaths) {
    auto e = load_tool_environment();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->home, home);
    EXPECT_EQ(e->config_dir, home / ".config");
    EXPECT_FALSE(e->claude_cli);
    EXPECT_EQ(ai_tool_config_path(AiTool::ClaudeCode, *e), home / ".claude.json");
    EXPECT_EQ(ai_tool_config_path(AiTool::ClaudeDesktop, *e),
              home / ".config/Claude/claude_desktop_config.json");
    EXPECT_EQ(ai_tool_config_path(AiTool::Cursor, *e), home / ".cursor/mcp.json");
    EXPECT_EQ(ai_tool_config_path(AiTool::Codex, *e), home / ".codex/config.toml");
    EXPECT_EQ(ai_tool_config_path(AiTool::VsCode, *e), home / ".config/Code/User/mcp.json");

    // A relative `XDG_CONFIG_HOME` is ignored; an absolute one moves VS Code's file.
    // `CLAUDE_CONFIG_DIR` replaces the home folder for ".claude.json`, and `CODEX_HOME` replaces
    // "~/.codex".
    env.set("XDG_CONFIG_HOME", "relative/conf");  // ignored
    EXPECT_EQ(load_tool_environment()->config_dir, home / ".config");
    env.set("XDG_CONFIG_HOME", "/elsewhere/conf");
    env.set("CLAUDE_CONFIG_DIR", "/claude/dir");
    env.set("CODEX_HOME", "/codex/home");
    e = load_tool_environment();
    EXPECT_EQ(ai_tool_config_path(AiTool::ClaudeCode, *e), "/claude/dir/.claude.json");
    EXPECT_EQ(ai_tool_config_path(AiTool::Codex, *e), "/codex/home/config.toml");
    EXPECT_EQ(ai_tool_config_path(AiTool::VsCode, *e), "/elsewhere/conf/Code/User/mcp.json");
    env.set("CLAUDE_CONFIG_DIR", "");  // set but empty: a relative path
    EXPECT_EQ(ai_tool_config_path(AiTool::ClaudeCode, *load_tool_environment()), ".claude.json");
}

// One file per tool, each in a different state. For Claude Code, `found` is the file itself. For
// Claude Desktop and Codex it is their configuration folder, even when the entry is absent.
TEST_F(StatusTest, EachLinkStateFromRealFiles) {
    write_file(home / ".claude.json",
               R"({"numStartups": 3, "mcpServers": {"merovant": {"type": "stdio", "command": ")" +
                   std::string(exe) + R"(", "args": ["mcp"], "env": {}}}})");
    write_file(home / ".config/Claude/claude_desktop_config.json",
               R"({"mcpServers": {"merovant": {"command": "/other/merovant-vistrel", "args": ["mcp"]}}})");
    write_file(home / ".cursor/mcp.json",
               R"({"mcpServers": {"merovant": {"url": "https://example.invalid"}}})");
    write_file(home / ".codex/config.toml", "# nothing here\n");
    write_file(home / ".config/Code/User/mcp.json", "{\n  // comments\n}\n");

    auto e = load_tool_environment();
    ASSERT_TRUE(e);
    std::vector<ToolStatus> got;
    for (AiTool t : all_tools) got.push_back(ai_tool_status(*e, t, exe));

    EXPECT_EQ(got[0].link, LinkState::Connected);
    EXPECT_EQ(got[0].command, std::string(exe));
    EXPECT_EQ(got[0].found, (home / ".claude.json").string());
    EXPECT_EQ(got[1].link, LinkState::OtherCopy);
    EXPECT_EQ(got[1].command, "/other/merovant-vistrel");
    EXPECT_EQ(got[1].found, (home / ".config/Claude").string());
    EXPECT_EQ(got[2].link, LinkState::Foreign);
    EXPECT_EQ(got[2].command, std::nullopt);
    EXPECT_EQ(got[3].link, LinkState::Absent);
    EXPECT_EQ(got[3].found, (home / ".codex").string());
    // Comments make VS Code's JSON unreadable here, so the state is `Unreadable` with the reader's
    // message, not `Absent`.
    EXPECT_EQ(got[4].link, LinkState::Unreadable);
    EXPECT_EQ(got[4].command, std::nullopt);
    ASSERT_TRUE(got[4].problem);
    EXPECT_TRUE(got[4].problem->starts_with("Couldn't read it as JSON (")) << *got[4].problem;

    // Keys come out in a fixed order. The link state is written in snake case, and a missing
    // problem is null.
    Json j = to_json_value(got[1]);
    EXPECT_EQ(to_json(j), R"({"id":"claude-desktop","name":"Claude Desktop","found":")" +
                              (home / ".config/Claude").string() + R"(","config_path":")" +
                              (home / ".config/Claude/claude_desktop_config.json").string() +
                              R"(","link":"other_copy","command":"/other/merovant-vistrel","problem":null})");
}

// An empty home: each tool is `Absent`, with nothing found and no problem.
TEST_F(StatusTest, NothingInstalledAndUnreadableFiles) {
    auto e = load_tool_environment();
    for (AiTool t : all_tools) {
        ToolStatus s = ai_tool_status(*e, t, exe);
        EXPECT_EQ(s.link, LinkState::Absent);
        EXPECT_EQ(s.found, std::nullopt) << tool_id(t);
        EXPECT_EQ(s.problem, std::nullopt);
    }
    // ".claude" in the home folder shows Claude Code, whatever CLAUDE_CONFIG_DIR says.
    fs::create_directories(home / ".claude");
    env.set("CLAUDE_CONFIG_DIR", (home / "cc").string());
    e = load_tool_environment();
    EXPECT_EQ(ai_tool_status(*e, AiTool::ClaudeCode, exe).found, (home / ".claude").string());

    // A byte that is not UTF-8 is reported with the reader's own message.
    write_file(home / ".cursor/mcp.json", "{\"a\": \"\xff\"}");
    ToolStatus bad = ai_tool_status(*e, AiTool::Cursor, exe);
    EXPECT_EQ(bad.link, LinkState::Unreadable);
    EXPECT_EQ(bad.problem, "stream did not contain valid UTF-8");

    // A folder at the file's path reports the operating system's error text.
    fs::create_directories(home / ".codex/config.toml");  // a folder in the file's place
    ToolStatus dir = ai_tool_status(*e, AiTool::Codex, exe);
    EXPECT_EQ(dir.link, LinkState::Unreadable);
    EXPECT_EQ(dir.problem, "Is a directory (os error 21)");

    // A dangling link reads as a missing file.
    fs::create_directories(home / ".config/Code/User");
    fs::create_symlink(home / "nowhere.json", home / ".config/Code/User/mcp.json");
    EXPECT_EQ(ai_tool_status(*e, AiTool::VsCode, exe).link, LinkState::Absent);
}

// The script is made executable (0755) so the search finds it. `found` then names the program
// rather than any file.
TEST_F(StatusTest, ClaudeProgramOnTheSearchPathIsFound) {
    write_file(bin / "claude", "#!/bin/sh\nexit 0\n", 0755);
    auto e = load_tool_environment();
    ASSERT_TRUE(e->claude_cli);
    EXPECT_EQ(*e->claude_cli, bin / "claude");
    EXPECT_EQ(ai_tool_status(*e, AiTool::ClaudeCode, exe).found, (bin / "claude").string());
}

// Exactly one status per tool, in the order of `all_tools`.
TEST_F(StatusTest, CollectGivesFiveInOrder) {
    auto all = collect_ai_tool_statuses();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ((*all)[i].tool, all_tools[i]);
    env.set("HOME", "");
    // An empty HOME falls back to the password database, so a home folder is still found.
    EXPECT_TRUE(collect_ai_tool_statuses());
}

// What stands in a configuration file's place is read only when it is a regular file of a
// sensible size: a FIFO would block the read forever, a device would never end.
TEST_F(StatusTest, OnlyARegularFileOfSensibleSizeIsRead) {
    // One path for each kind of thing that can stand where a configuration file is expected.
    fs::path fifo = home / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::path zero = home / "zero";
    fs::create_symlink("/dev/zero", zero);
    fs::path huge = home / "huge.json";
    write_file(huge, "");
    fs::resize_file(huge, max_config_bytes + 1);  // sparse: no disk space used
    fs::path limit = home / "limit.json";
    write_file(limit, "");
    // Exactly `max_config_bytes` must be read whole and one byte more refused, so the limit
    // includes its own size.
    fs::resize_file(limit, max_config_bytes);
    fs::path folder = home / "folder";
    fs::create_directories(folder);

    struct Case {
        fs::path path;
        std::optional<std::string> error;  // nothing: read whole
    };
    const Case cases[] = {
        {fifo, std::string(msg::not_regular_file)},
        {zero, std::string(msg::not_regular_file)},
        {huge, std::string(msg::file_too_large)},
        {folder, "Is a directory (os error 21)"},
        {limit, std::nullopt},
    };
    for (const auto& c : cases) {
        // The read runs on its own thread with a 60-second wait, so a read that blocks fails the
        // test instead of hanging it.
        auto pending = std::async(std::launch::async, [&] { return read_config_text(c.path); });
        if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << c.path << " held the read";
            // Waiting for the read to end before closing keeps the writer open until the blocked
            // read has returned.
            int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets a blocked read end
            pending.wait();
            ::close(unblock);
            continue;
        }
        auto read = pending.get();
        if (c.error) {
            ASSERT_FALSE(read) << c.path;
            EXPECT_EQ(read.error(), *c.error) << c.path;
        } else {
            ASSERT_TRUE(read) << c.path << ": " << read.error();
            EXPECT_EQ((*read)->size(), max_config_bytes);
        }
    }
    // The status shows the reason, as for any unreadable file.
    fs::create_directories(home / ".cursor");
    fs::create_symlink("/dev/zero", home / ".cursor/mcp.json");
    // `value()` throws if the environment cannot be loaded, which fails the test.
    ToolStatus status = ai_tool_status(load_tool_environment().value(), AiTool::Cursor, exe);
    EXPECT_EQ(status.link, LinkState::Unreadable);
    EXPECT_EQ(status.problem, msg::not_regular_file);
}

// The text is the path of the running test binary, whose name ends in "aitools_tests".
TEST(CurrentExe, IsThisTestProgram) {
    auto e = current_exe_text();
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->ends_with("aitools_tests")) << *e;
}

}  // namespace
}  // namespace vistrel::aitools
