// JSON-RPC handling of the stdio mode: every answer and error, byte for byte.
#include "mcp/protocol.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.hpp"

using namespace vistrel;
using namespace vistrel::mcp;

namespace {

// One output line per outcome; a forwarded call is shown as "forward {id} {tool} {arguments} {client}".
std::vector<std::string> run_line(std::string_view line, ClientSlot& client) {
    // outcomes_of_line may yield several outcomes for one line, in request order. Each answer
    // becomes its compact JSON and each forwarded call one text line, so whole sequences compare
    // as vectors; anything else adds no line.
    std::vector<std::string> out;
    for (auto& outcome : outcomes_of_line(line, client)) {
        if (auto* answer = std::get_if<Json>(&outcome)) {
            out.push_back(to_json(*answer));
        } else if (auto* call = std::get_if<ForwardedCall>(&outcome)) {
            // A missing version prints as "-", so it stays distinct from an empty one, which
            // leaves nothing after the slash.
            out.push_back("forward " + to_json(call->id) + " " + call->tool + " " + to_json(call->arguments) +
                          " " + call->client.name + "/" + call->client.version.value_or("-"));
        }
    }
    return out;
}

// One input line and every output line it must give, in order. An empty list means no answer at
// all.
struct LineCase {
    const char* name;
    std::string input;
    std::vector<std::string> expected;
};

// Builds a JSON-RPC error answer as exact text. The id is pasted as raw JSON, so callers pass
// "null", "7" or a quoted string. The message is inserted without escaping, so it must contain no
// quotes or backslashes.
std::string err(std::string_view id, int code, std::string_view message) {
    return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"error":{"code":)" + std::to_string(code) +
           R"(,"message":")" + std::string(message) + R"("}})";
}

}  // namespace

// A line without an id is a notification and gets no answer, even for unknown methods. The jsonrpc
// member is optional, CR, LF and white space around the line are trimmed, and numeric ids,
// fractions included, are echoed as given. When method is missing or not a string, the answer is
// Invalid request and echoes even an id like true. With a string method, an id that is null, a
// bool or an object gets Invalid id with id null.
TEST(McpProtocol, AnswersEachLineAsTheProtocolSays) {
    // Batches are answered element by element in order, one line each, with notifications silent
    // and an empty batch refused. For tools/call the name is looked up case-sensitively before the
    // arguments are checked. Null or absent arguments are forwarded as {}, and a repeated key
    // keeps its first place with its last value. Without an initialize, calls carry Unknown MCP
    // client and no version.
    const std::vector<LineCase> cases = {
        {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {R"({"jsonrpc":"2.0","id":1,"result":{}})"}},
        {"ping without jsonrpc member",
         R"({"id":"a","method":"ping"})",
         {R"({"jsonrpc":"2.0","id":"a","result":{}})"}},
        {"crlf line", "{\"id\":2,\"method\":\"ping\"}\r\n", {R"({"jsonrpc":"2.0","id":2,"result":{}})"}},
        {"float id echoed", R"({"id":1.5,"method":"ping"})", {R"({"jsonrpc":"2.0","id":1.5,"result":{}})"}},
        {"blank line", " \t \r\n", {}},
        {"notification", R"({"method":"ping"})", {}},
        {"notification initialized", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {}},
        {"nothing at all", R"({"params":1})", {}},
        {"null id", R"({"id":null,"method":"ping"})", {err("null", -32600, "Invalid id")}},
        {"bool id", R"({"id":false,"method":"ping"})", {err("null", -32600, "Invalid id")}},
        {"object id", R"({"id":{},"method":"ping"})", {err("null", -32600, "Invalid id")}},
        {"no method, id true", R"({"id":true})", {err("true", -32600, "Invalid request")}},
        {"method not a string", R"({"id":7,"method":3})", {err("7", -32600, "Invalid request")}},
        {"not an object", "42", {err("null", -32600, "Invalid request")}},
        {"unknown method",
         R"({"id":3,"method":"resources/list"})",
         {err("3", -32601, "Method not found: resources/list")}},
        {"notification name sent with id",
         R"({"id":4,"method":"notifications/initialized"})",
         {err("4", -32601, "Method not found: notifications/initialized")}},
        {"method case matters", R"({"id":5,"method":"PING"})", {err("5", -32601, "Method not found: PING")}},
        {"parse error", R"({"id":1,"method":)", {err("null", -32700, "Parse error")}},
        {"two values", R"({} {})", {err("null", -32700, "Parse error")}},
        {"nesting past 128",
         std::string(129, '[') + std::string(129, ']'),
         {err("null", -32700, "Parse error")}},
        {"empty batch", " [ ] ", {err("null", -32600, "Empty batch")}},
        {"batch keeps order, one line each",
         R"([{"id":1,"method":"ping"},{"id":2,"method":"ping"}])",
         {R"({"jsonrpc":"2.0","id":1,"result":{}})", R"({"jsonrpc":"2.0","id":2,"result":{}})"}},
        {"batch with a bad element",
         R"([1,{"id":2,"method":"ping"}])",
         {err("null", -32600, "Invalid request"), R"({"jsonrpc":"2.0","id":2,"result":{}})"}},
        {"batch of notifications", R"([{"method":"ping"},{"method":"x"}])", {}},
        {"unknown tool keeps the case",
         R"({"id":6,"method":"tools/call","params":{"name":"WHOAMI"}})",
         {err("6", -32602, "Unknown tool: WHOAMI")}},
        {"missing tool name",
         R"({"id":6,"method":"tools/call","params":{}})",
         {err("6", -32602, "Unknown tool: ")}},
        {"unknown tool before bad arguments",
         R"({"id":6,"method":"tools/call","params":{"name":"nope","arguments":[]}})",
         {err("6", -32602, "Unknown tool: nope")}},
        {"arguments must be an object",
         R"({"id":8,"method":"tools/call","params":{"name":"whoami","arguments":[]}})",
         {err("8", -32602, "arguments must be an object")}},
        {"arguments a string",
         R"({"id":8,"method":"tools/call","params":{"name":"whoami","arguments":"x"}})",
         {err("8", -32602, "arguments must be an object")}},
        {"null arguments forwarded as {}",
         R"({"id":9,"method":"tools/call","params":{"name":"whoami","arguments":null}})",
         {"forward 9 whoami {} Unknown MCP client/-"}},
        {"absent arguments",
         R"({"id":"s","method":"tools/call","params":{"name":"get_run"}})",
         {R"(forward "s" get_run {} Unknown MCP client/-)"}},
        {"arguments kept as given",
         R"({"id":10,"method":"tools/call","params":{"name":"search","arguments":{"query":"q","limit":3}}})",
         {R"(forward 10 search {"query":"q","limit":3} Unknown MCP client/-)"}},
        {"repeated keys: the last value wins in the first place",
         R"({"id":11,"method":"tools/call","params":{"name":"search","arguments":{"a":1,"b":2,"a":3}}})",
         {R"(forward 11 search {"a":3,"b":2} Unknown MCP client/-)"}},
        {"batch: tool call then ping",
         R"([{"id":12,"method":"tools/call","params":{"name":"whoami"}},{"id":13,"method":"ping"}])",
         {"forward 12 whoami {} Unknown MCP client/-", R"({"jsonrpc":"2.0","id":13,"result":{}})"}},
    };
    for (const auto& c : cases) {
        // A fresh ClientSlot per case keeps one case's initialize from reaching another.
        ClientSlot client;
        EXPECT_EQ(run_line(c.input, client), c.expected) << c.name;
    }
}

TEST(McpProtocol, InitializeAnswersVersionCapabilitiesServerAndInstructions) {
    ClientSlot client;
    // The answer is pinned byte for byte: member order, capabilities, server identity, and the
    // instructions escaped as a JSON string.
    auto out = run_line(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
        client);
    ASSERT_EQ(out.size(), 1u);
    std::string expected =
        R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":)"
        R"({"listChanged":false}},"serverInfo":{"name":"merovant-vistrel","title":"Merovant Vistrel",)"
        R"("version":"0.1.69"},"instructions":)" +
        to_json(Json(std::string(server_instructions))) + "}}";
    EXPECT_EQ(out[0], expected);
    // The length pins the instructions text, so any edit to it must be mirrored here. The find
    // checks one phrase that holds a non-ASCII arrow.
    EXPECT_EQ(server_instructions.size(), 853u);
    EXPECT_NE(server_instructions.find("Settings \u2192 Computer use"), std::string_view::npos);
}

// Only 2025-06-18, 2025-03-26 and 2024-11-05 are echoed. Any other string, a number, null or an
// absent protocolVersion is answered with 2025-06-18.
TEST(McpProtocol, ProtocolVersionIsEchoedOnlyWhenSupported) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("2025-06-18")", "2025-06-18"},
        {R"("2025-03-26")", "2025-03-26"},
        {R"("2024-11-05")", "2024-11-05"},
        {R"("2025-11-25")", "2025-06-18"},
        {R"("2099-01-01")", "2025-06-18"},
        {"20250618", "2025-06-18"},
        {"null", "2025-06-18"},
    };
    for (const auto& [given, answered] : cases) {
        ClientSlot client;
        auto out = outcomes_of_line(
            R"({"id":1,"method":"initialize","params":{"protocolVersion":)" + given + "}}", client);
        ASSERT_EQ(out.size(), 1u);
        // std::get throws if the outcome is a forwarded call rather than an answer, which fails
        // the case.
        EXPECT_EQ(std::get<Json>(out[0])["result"]["protocolVersion"], answered) << given;
    }
    ClientSlot client;
    auto out = outcomes_of_line(R"({"id":1,"method":"initialize"})", client);
    EXPECT_EQ(std::get<Json>(out[0])["result"]["protocolVersion"], "2025-06-18");
}

// The client name is trimmed, the ideographic space U+3000 included. It falls back to Unknown MCP
// client when nothing is left or it is not a string, and is cut to 80 characters, not bytes: 100
// letters become 80, while 80 two-byte characters (160 bytes) stay whole. The version is not
// trimmed, is cut to 40 characters, and keeps an empty string as a value.
TEST(McpProtocol, InitializeSetsTheClientThatLaterCallsCarry) {
    const std::string hundred(100, 'n');
    const std::string eighty_wide = [] {
        std::string s;
        for (int i = 0; i < 80; ++i) s += "\u00e9";
        return s;
    }();
    struct Case {
        const char* name;
        std::string params;
        std::string expected;  // name/version
    };
    const std::vector<Case> cases = {
        {"name and version", R"({"clientInfo":{"name":"  Tool ","version":" 1.0 "}})", "Tool/ 1.0 "},
        {"white space only name", R"({"clientInfo":{"name":" \t\u3000"}})", "Unknown MCP client/-"},
        {"name cut to 80", R"({"clientInfo":{"name":")" + hundred + R"("}})", std::string(80, 'n') + "/-"},
        {"80 wide characters stay", R"({"clientInfo":{"name":")" + eighty_wide + R"("}})",
         eighty_wide + "/-"},
        {"version cut to 40", R"({"clientInfo":{"name":"T","version":")" + hundred + R"("}})",
         "T/" + std::string(40, 'n')},
        {"empty version kept", R"({"clientInfo":{"name":"T","version":""}})", "T/"},
        {"name not a string", R"({"clientInfo":{"name":5,"version":"2"}})", "Unknown MCP client/2"},
        {"no clientInfo", R"({})", "Unknown MCP client/-"},
        {"params not an object", R"([])", "Unknown MCP client/-"},
    };
    for (const auto& c : cases) {
        // Each case starts from an earlier client, so the results show that initialize replaces it
        // even when clientInfo or params are missing or malformed.
        ClientSlot client = ClientInfo{"Earlier", "9"};
        run_line(R"({"id":1,"method":"initialize","params":)" + c.params + "}", client);
        auto out = run_line(R"({"id":2,"method":"tools/call","params":{"name":"whoami"}})", client);
        ASSERT_EQ(out.size(), 1u) << c.name;
        auto version = c.expected.empty() ? "" : c.expected;
        EXPECT_EQ(out[0], "forward 2 whoami {} " + c.expected) << c.name;
    }
}

TEST(McpProtocol, InitializeNotificationLeavesTheClientAlone) {
    ClientSlot client;
    // Without an id the initialize is a notification: no answer, and the slot stays empty.
    EXPECT_TRUE(run_line(R"({"method":"initialize","params":{"clientInfo":{"name":"X"}}})", client).empty());
    EXPECT_FALSE(client.has_value());
    // Within a batch an initialize affects the calls after it, not those before.
    auto out = run_line(R"([{"id":1,"method":"tools/call","params":{"name":"whoami"}},)"
                        R"({"id":2,"method":"initialize","params":{"clientInfo":{"name":"B"}}},)"
                        R"({"id":3,"method":"tools/call","params":{"name":"whoami"}}])",
                        client);
    // The middle line is the initialize answer. Only calls after it carry B.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "forward 1 whoami {} Unknown MCP client/-");
    EXPECT_EQ(out[2], "forward 3 whoami {} B/-");
}

TEST(McpProtocol, TooLargeIsJudgedAfterTrimming) {
    constexpr std::size_t limit = 4 * 1024 * 1024;  // a line's most bytes
    ClientSlot client;
    // limit + 1 bytes beginning with a quote and never closing it. With nothing to trim, the size
    // check answers Message too large as Invalid request before any parse.
    std::string big(limit + 1, 'a');
    big[0] = '"';
    EXPECT_EQ(run_line(big, client), std::vector<std::string>{err("null", -32600, "Message too large")});
    // The same bytes with white space around trim down to something that fits (and is cut).
    std::string padded(limit + 1, 'a');
    // The leading space is trimmed off, leaving exactly the limit. The line passes the size check
    // and then fails to parse on its unclosed string.
    padded[0] = ' ';
    padded[1] = '"';
    EXPECT_EQ(run_line(padded, client), std::vector<std::string>{err("null", -32700, "Parse error")});
}

// The catalogue must match the golden file byte for byte, with the file's trailing line feeds
// ignored. The cursor is ignored and the result holds only tools, so the whole list comes in one
// page. is_listed_tool matches names case-sensitively.
TEST(McpProtocol, ToolListMatchesTheGoldenCatalogue) {
    std::ifstream file(std::string(VISTREL_MCP_GOLDEN_DIR) + "/tool_catalogue.json", std::ios::binary);
    ASSERT_TRUE(file);
    std::stringstream golden;
    golden << file.rdbuf();
    std::string expected = golden.str();
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();

    ClientSlot client;
    auto out = outcomes_of_line(R"({"id":1,"method":"tools/list","params":{"cursor":"x"}})", client);
    ASSERT_EQ(out.size(), 1u);
    const Json& answer = std::get<Json>(out[0]);
    EXPECT_EQ(to_json(answer["result"]["tools"]), expected);
    EXPECT_EQ(answer["result"].size(), 1u);
    // The answer must also equal build_tool_list, tying the served list to the function that
    // builds it.
    EXPECT_EQ(answer["result"]["tools"], build_tool_list());
    EXPECT_TRUE(is_listed_tool(answer["result"]["tools"], "computer_scroll"));
    EXPECT_FALSE(is_listed_tool(answer["result"]["tools"], "Computer_scroll"));
}

// call_reply_from_json and tool_result turn a reply into a tool result, and a missing isError
// counts as an error. The image follows the text only when isError is false and imagePng is a
// non-empty string. A reply without text gets a fixed message saying the answer was empty and
// keeps its isError; a reply that is not an object gets that message with isError true.
TEST(McpProtocol, CallRepliesBecomeToolResults) {
    struct Case {
        const char* reply;
        std::string result;
    };
    const std::vector<Case> cases = {
        {R"({"text":"done"})", R"({"content":[{"type":"text","text":"done"}],"isError":true})"},
        {R"({"text":"","isError":false})", R"({"content":[{"type":"text","text":""}],"isError":false})"},
        {R"({"text":"t","isError":false,"imagePng":"AAA"})",
         R"({"content":[{"type":"text","text":"t"},{"type":"image","data":"AAA","mimeType":"image/png"}],"isError":false})"},
        {R"({"text":"t","isError":true,"imagePng":"AAA"})",
         R"({"content":[{"type":"text","text":"t"}],"isError":true})"},
        {R"({"text":"t","isError":false,"imagePng":""})",
         R"({"content":[{"type":"text","text":"t"}],"isError":false})"},
        {R"({"text":"t","isError":false,"imagePng":null})",
         R"({"content":[{"type":"text","text":"t"}],"isError":false})"},
        {R"({"isError":false})",
         R"({"content":[{"type":"text","text":"Merovant Vistrel sent an empty answer."}],"isError":false})"},
        {R"([1])",
         R"({"content":[{"type":"text","text":"Merovant Vistrel sent an empty answer."}],"isError":true})"},
        {R"("text")",
         R"({"content":[{"type":"text","text":"Merovant Vistrel sent an empty answer."}],"isError":true})"},
        {R"({"text":"x","isError":true})", R"({"content":[{"type":"text","text":"x"}],"isError":true})"},
    };
    for (const auto& c : cases) {
        // Each reply is parsed first, so the case tests only the conversion and not the JSON
        // reader.
        auto value = parse_json(c.reply);
        ASSERT_TRUE(value) << c.reply;
        EXPECT_EQ(to_json(tool_result(call_reply_from_json(*value))), c.result) << c.reply;
    }
}
