/*
 * Tests plan_config_edit for the TOML config of AiTool::Codex. Connecting writes the table in NEW,
 * replacing an older copy where it stood or placing it after the last table reached when walking
 * the parsed tables. Disconnecting removes the entry, its sub-tables and a servers table that
 * existed only implicitly. Comments, CR LF line ends and spacing elsewhere stay. Further tests
 * cover refusals, the TOML library reading each text only once as counted by toml_bytes_read, and
 * quoting of the executable path by toml_string.
 */
#include <gtest/gtest.h>

#include "aitools/messages.hpp"
#include "aitools/plan.hpp"
#include "aitools/toml_edit.hpp"

namespace vistrel::aitools {
namespace {

constexpr std::string_view E = "/opt/mv/vistrel";
// Exact text a connect writes, ending in a line feed. After other content it is preceded by a
// blank line.
const std::string NEW = "[mcp_servers.merovant]\ncommand = \"/opt/mv/vistrel\"\nargs = [\"mcp\"]\n";

struct Case {
    const char* name;
    bool connect;
    std::string current;
    std::string want;
};

// A servers table of twelve entries with ours, an old copy, seventh: a table of that many items
// is searched through its key index rather than item by item.
std::string many_servers(const std::string& ours) {
    std::string text;
    for (int i = 0; i < 12; ++i) {
        if (i == 6 && !ours.empty()) text += ours + "\n";
        text += "[mcp_servers.s" + std::to_string(i) + "]\ncommand = \"x\"\n\n";
    }
    return text;
}

TEST(PlanToml, RealWorldFiles) {
    // Differs from NEW only in the command path, so it counts as this app's entry and is replaced.
    const std::string old_copy = "[mcp_servers.merovant]\ncommand = \"/old/vistrel\"\nargs = [\"mcp\"]\n";
    const std::vector<Case> cases = {
        {"other copy among many servers replaced in place", true, many_servers(old_copy), many_servers(NEW)},
        {"disconnect from among many servers", false, many_servers(NEW), many_servers("")},
        {"blank file", true, "", NEW},
        {"white space only", true, "  \n", NEW},
        {"comments, root keys and a profile", true,
         "# Codex settings\nmodel = \"o3\"   # fast\napproval_policy = 'never'\n\n[profiles.fast]\nmodel = \"o4-mini\"\n",
         "# Codex settings\nmodel = \"o3\"   # fast\napproval_policy = 'never'\n\n[profiles.fast]\nmodel = \"o4-mini\"\n\n" +
             NEW},
        {"after the last server, before trailing comments", true,
         "[mcp_servers.other]\ncommand = \"npx\"\nargs = [\"-y\", \"x\"]\n# disabled:\n# [mcp_servers.old]\n\n[tui]\nx = 1\n",
         "[mcp_servers.other]\ncommand = \"npx\"\nargs = [\"-y\", \"x\"]\n\n" + NEW +
             "# disabled:\n# [mcp_servers.old]\n\n[tui]\nx = 1\n"},
        {"other copy replaced in place, CR LF and the comment above kept", true,
         "# servers\r\n[mcp_servers.merovant]\r\ncommand = 'C:/old/vistrel'\r\nargs = [ \"mcp\" ]  # x\r\n\r\n[other]\r\nk = 1\r\n",
         "# servers\r\n" + NEW + "\r\n[other]\r\nk = 1\r\n"},
        {"other copy as an inline table in the servers table", true,
         "[mcp_servers]\na = { command = \"x\" }\nmerovant = { command = \"/old/vistrel\", args = [\"mcp\"] }\nb = { command = \"y\" }\n\n[z]\nq = 1\n",
         "[mcp_servers]\na = { command = \"x\" }\nb = { command = \"y\" }\n\n" + NEW + "\n[z]\nq = 1\n"},
        {"dotted keys at the root, disconnect", false,
         "model = \"o3\"\nmcp_servers.merovant.command = \"/opt/mv/vistrel\"\nmcp_servers.merovant.args = [\"mcp\"]\n",
         "model = \"o3\"\n"},
        {"implicit servers table, disconnect removes both", false, "model = \"o3\"\n\n" + NEW,
         "model = \"o3\"\n"},
        {"disconnect keeps a comment right above the entry", false, "model = \"o3\"\n\n#ours\n" + NEW,
         "model = \"o3\"\n\n#ours\n"},
        {"own servers header stays, empty", false, "[mcp_servers]\n\n" + NEW, "[mcp_servers]\n"},
        {"sub-tables of the entry go with it", false,
         NEW + "\n[mcp_servers.merovant.env]\nA = \"1\"\n\n[mcp_servers.other]\ncommand = \"x\"\n",
         "\n[mcp_servers.other]\ncommand = \"x\"\n"},
        {"no final line feed", true, "model = \"o3\"", "model = \"o3\"\n\n" + NEW},
        {"only comments", true, "# just a comment\n", NEW + "# just a comment\n"},
        {"multi-line strings, arrays with comments, a date with a blank", true,
         "[mcp_servers.x]\ncommand = \"\"\"\nmulti [not.a.header]\n\"\"\"\nargs = [\n  \"a\", # c\n  'b',\n]\nwhen = 1979-05-27 07:32:00Z\n",
         "[mcp_servers.x]\ncommand = \"\"\"\nmulti [not.a.header]\n\"\"\"\nargs = [\n  \"a\", # c\n  'b',\n]\nwhen = 1979-05-27 07:32:00Z\n\n" +
             NEW},
        {"quoted key in the header", true,
         "[mcp_servers.\"merovant\"]\ncommand = \"/old/vistrel\"\nargs = [\"mcp\"]\n", NEW},
        {"after the last table of the walk, not of the text", true,
         "[a]\nx = 1\n\n[b]\ny = 2\n\n[a.c]\nz = 3\n",
         "[a]\nx = 1\n\n[b]\ny = 2\n\n" + NEW + "\n[a.c]\nz = 3\n"},
        {"servers defined again later in the text", true,
         "[mcp_servers.a]\ncommand = \"x\"\n\n[other]\nk = 1\n\n[mcp_servers.b]\ncommand = \"y\"\n",
         "[mcp_servers.a]\ncommand = \"x\"\n\n[other]\nk = 1\n\n[mcp_servers.b]\ncommand = \"y\"\n\n" + NEW},
        {"byte-order mark", true, "\xEF\xBB\xBFmodel = 1\n", "\xEF\xBB\xBFmodel = 1\n\n" + NEW},
        {"tabs and odd spacing elsewhere stay", true, "[ tools ]\n\tweb_search\t=\ttrue\n",
         "[ tools ]\n\tweb_search\t=\ttrue\n\n" + NEW},
        {"inline servers without the entry: nothing to disconnect", false,
         "mcp_servers = { a = { command = \"x\" } }\n", "mcp_servers = { a = { command = \"x\" } }\n"},
        {"empty servers table before another", true, "[mcp_servers]\n\n[other]\nx = 1\n",
         "[mcp_servers]\n\n" + NEW + "\n[other]\nx = 1\n"},
        {"servers header as the last line without line feed", true, "[mcp_servers]",
         "[mcp_servers]\n\n" + NEW},
        {"connected: nothing to do", true, "# keep\n" + NEW, "# keep\n" + NEW},
        {"empty inline tables with blanks inside", true, "[tui]\nenv = { }\nmore = {\t}\n",
         "[tui]\nenv = { }\nmore = {\t}\n\n" + NEW},
        // Escapes in quoted keys, with every kind of hex digit: the entry is found through them,
        // and a server named with them is kept as it was.
        {"keys written with escapes", true,
         "[mcp_servers.\"\\u0039\\u0041\\u0061\\u004F\\u006f\"]\ncommand = \"x\"\n\n"
         "[mcp_servers.\"m\\u0065rovant\"]\ncommand = \"/old/vistrel\"\nargs = [\"mcp\"]\n",
         "[mcp_servers.\"\\u0039\\u0041\\u0061\\u004F\\u006f\"]\ncommand = \"x\"\n\n" + NEW},
    };
    for (const auto& c : cases) {
        // Every case targets AiTool::Codex with the same executable path.
        auto got = plan_config_edit(AiTool::Codex, c.current, E, c.connect);
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

// A servers value that is an inline table, a number or an array of tables refuses with
// mcp_servers_not_table. An entry with a url and no command, or one written as an array of tables,
// refuses as foreign.
TEST(PlanToml, Refusals) {
    struct Refusal {
        bool connect;
        std::string text;
        std::string message;
    };
    const std::string not_table(msg::mcp_servers_not_table);
    const std::vector<Refusal> cases = {
        {true, "mcp_servers = { a = { command = \"x\" } }\n", not_table},
        {true, "mcp_servers = 3\n", not_table},
        {true, "[[mcp_servers]]\nname = \"x\"\n", not_table},
        // The entry sits in an inline table: reporting "nothing to do" would leave it connected.
        {false, "mcp_servers = { merovant = { command = \"/opt/mv/vistrel\", args = [\"mcp\"] } }\n",
         not_table},
        {true, "[mcp_servers.merovant]\nurl = \"https://x.invalid\"\n", std::string(msg::foreign_entry)},
        {false, "[[mcp_servers.merovant]]\ncommand = \"/opt/mv/vistrel\"\n", std::string(msg::foreign_entry)},
    };
    for (const auto& c : cases) {
        auto got = plan_config_edit(AiTool::Codex, c.text, E, c.connect);
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error(), c.message) << c.text;
    }
    // "x = " has no value, so the text fails to parse. The message starts with a fixed prefix
    // followed by the reader's error.
    auto broken = plan_config_edit(AiTool::Codex, "[a]\nx = \n", E, true);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("Couldn't read it as TOML: ")) << broken.error();
}

// The empty text also round-trips: removing NEW leaves nothing behind.
TEST(PlanToml, ConnectThenDisconnectRestoresTheText) {
    const std::vector<std::string> files = {
        "# Codex settings\nmodel = \"o3\"\n\n[profiles.fast]\nmodel = \"o4-mini\"\n",
        "[mcp_servers.other]\r\ncommand = \"npx\"\r\n",
        "[mcp_servers]\nx = { command = \"y\" }\n",
        "",
    };
    for (const auto& text : files) {
        auto on = plan_config_edit(AiTool::Codex, text, E, true);
        ASSERT_TRUE(on) << on.error();
        auto off = plan_config_edit(AiTool::Codex, *on, E, false);
        ASSERT_TRUE(off) << off.error();
        EXPECT_EQ(*off, text);
    }
}

// A busy config.toml holds a table per trusted project: the TOML library reads it once per
// edit, and the status shown afterwards (of the file before or after) not at all.
TEST(PlanToml, TheFileIsReadOnceAndItsStatusNotAgain) {
    // Three hundred project tables make the text large, so any second full read would show in the
    // counter.
    std::string text = "model = \"o3\"\n";
    for (int i = 0; i < 300; ++i)
        text += "\n[projects.\"/home/me/src/p" + std::to_string(i) + "\"]\ntrust_level = \"trusted\"\n";
    text += "\n[mcp_servers.merovant]\ncommand = \"/old/vistrel\"\nargs = [\"mcp\"]\n";
    for (bool connect : {true, false}) {
        // toml_bytes_read is a running total of bytes the TOML library has parsed, so the
        // difference between two readings measures one call.
        std::size_t before = toml_bytes_read();
        auto planned = plan_config_edit(AiTool::Codex, text, E, connect);
        ASSERT_TRUE(planned) << planned.error();
        // The file, and no more than the few lines the edit takes out.
        EXPECT_GE(toml_bytes_read() - before, text.size());
        EXPECT_LT(toml_bytes_read() - before, text.size() + 200) << connect;

        before = toml_bytes_read();
        auto after = read_server_entry(AiTool::Codex, *planned);
        auto original = read_server_entry(AiTool::Codex, text);
        // The counter doesn't move, so neither status read parses again.
        EXPECT_EQ(toml_bytes_read(), before) << connect;
        // Each result must parse successfully (outer check) and, for the original, hold an entry
        // (inner check).
        ASSERT_TRUE(after && original);
        ASSERT_TRUE(*original);
        EXPECT_EQ((*original)->command, "/old/vistrel");
        if (connect) {
            ASSERT_TRUE(*after);
            EXPECT_EQ((*after)->command, E);
            EXPECT_EQ((*after)->args, std::vector<std::string>{"mcp"});
        } else {
            EXPECT_FALSE(*after);
        }
    }
    // A text no edit has seen is read, once: the status shown again of it reads nothing more.
    const std::string changed = text + "# " + std::to_string(toml_bytes_read()) + "\n";
    std::size_t before = toml_bytes_read();
    ASSERT_TRUE(read_server_entry(AiTool::Codex, changed));
    // The first read parses exactly the new text's bytes, and the repeated read parses nothing.
    EXPECT_EQ(toml_bytes_read() - before, changed.size());
    before = toml_bytes_read();
    ASSERT_TRUE(read_server_entry(AiTool::Codex, changed));
    EXPECT_EQ(toml_bytes_read(), before);
}

TEST(PlanToml, ExecutablePathIsQuotedSafely) {
    EXPECT_EQ(toml_string("/a b/\"q\"\\x\t\x01"), "\"/a b/\\\"q\\\"\\\\x\\t\\u0001\"");
    auto got = plan_config_edit(AiTool::Codex, "", "/odd \"dir\"/vistrel", true);
    ASSERT_TRUE(got) << got.error();
    // Reading the planned text back shows the quoted path round-trips unchanged.
    auto entry = read_server_entry(AiTool::Codex, *got);
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ((*entry)->command, "/odd \"dir\"/vistrel");
    EXPECT_EQ((*entry)->args, std::vector<std::string>{"mcp"});
}

}  // namespace
}  // namespace vistrel::aitools
