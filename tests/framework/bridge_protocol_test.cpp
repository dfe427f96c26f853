/*
 * Tests how page calls are admitted and answered. read_ipc_request checks the origin, token,
 * method, escaped command name and body, and reports a refusal as a status with a JSON-string
 * body. read_ipc_head and read_ipc_body split that check so a refusal never needs the body.
 * BodyCollector caps the bytes it gathers, json_larger_than bounds a value's written size, and
 * answer_response turns an Answer into a response. The token helpers make and compare the per-page
 * secret that the bridge script embeds. The helpers build admitted requests, so each case changes
 * one thing.
 */
#include "framework/core/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vistrel::fw {
namespace {

// Every call is checked against these two values. good_headers sends exactly them, so a case that
// alters one of them tests that check alone.
constexpr std::string_view page_origin = "vistrel://localhost";
// Thirty-two characters, the length random_token makes. The wrong-token case sends only its first
// sixteen, so a matching prefix alone is refused.
constexpr std::string_view bridge_token = "0123456789abcdef0123456789abcdef";

// Defaults to a POST with an empty body. The body's bytes are copied as they are, so a sized
// string keeps its zero bytes.
IpcRequest request(std::string uri, Headers headers, std::string body = "", std::string method = "POST") {
    IpcRequest r;
    r.uri = std::move(uri);
    r.method = std::move(method);
    r.headers = std::move(headers);
    r.body.assign(body.begin(), body.end());
    return r;
}

// The content type is a parameter, so the same admitted headers can pick JSON or raw-body
// decoding.
Headers good_headers(std::string type = "application/json") {
    return {{"Origin", std::string(page_origin)},
            {"X-Vistrel-Token", std::string(bridge_token)},
            {"Content-Type", type}};
}

std::string body_text(const IpcResponse& r) { return {r.body.begin(), r.body.end()}; }

// Origin and token failures give 403, a non-POST method gives 405, and an unreadable name or body
// gives 400.
TEST(ReadIpcRequest, RefusesWhatDoesNotComeFromOurPage) {
    struct Case {
        const char* what;
        IpcRequest req;
        int status;
    };
    const std::vector<Case> cases = {
        {"no origin", request("ipc://localhost/x", {{"X-Vistrel-Token", std::string(bridge_token)}}), 403},
        {"other origin",
         request("ipc://localhost/x",
                 {{"Origin", "https://evil.example"}, {"X-Vistrel-Token", std::string(bridge_token)}}),
         403},
        {"no token", request("ipc://localhost/x", {{"Origin", std::string(page_origin)}}), 403},
        {"wrong token",
         request("ipc://localhost/x",
                 {{"Origin", std::string(page_origin)}, {"X-Vistrel-Token", "0123456789abcdef"}}),
         403},
        {"GET", request("ipc://localhost/x", good_headers(), "", "GET"), 405},
        {"bad escape", request("ipc://localhost/a%G1", good_headers()), 400},
        {"cut escape", request("ipc://localhost/a%4", good_headers()), 400},
        {"no command", request("ipc://localhost/", good_headers()), 400},
        {"broken JSON", request("ipc://localhost/x", good_headers(), "{\"a\":"), 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = read_ipc_request(c.req, page_origin, bridge_token);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().status, c.status);
        // The page reads the refusal as a JSON string and can see it (our origin is allowed).
        EXPECT_TRUE(body_text(got.error()).starts_with("\""));
    }
    // The broken-JSON case is read again for its exact text, which names the command and the
    // parser's position.
    auto broken =
        read_ipc_request(request("ipc://localhost/x", good_headers(), "{\"a\":"), page_origin, bridge_token);
    EXPECT_EQ(body_text(broken.error()),
              "\"invalid args for command x: EOF while parsing a value at line 1 column 5\"");
}

// Escapes in the path are decoded: %3A gives ':' and %7C gives '|'.
TEST(ReadIpcRequest, DecodesCommandArgumentsAndHeaders) {
    auto json =
        read_ipc_request(request("ipc://localhost/plugin%3Ahttp%7Cfetch", good_headers(), "{\"k\":[1,2]}"),
                         page_origin, bridge_token);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(json->command, "plugin:http|fetch");
    EXPECT_EQ(std::get<Json>(json->payload), Json::parse(R"({"k":[1,2]})"));

    auto empty =
        read_ipc_request(request("ipc://localhost/mcp_ready", good_headers()), page_origin, bridge_token);
    ASSERT_TRUE(empty.has_value());
    // An empty body reads as an empty object, not as null.
    EXPECT_EQ(std::get<Json>(empty->payload), Json::object());

    // An octet-stream body stays raw bytes. The headers handed on come back with lowercased names.
    Headers raw_headers = good_headers("application/octet-stream");
    raw_headers.emplace_back("X-File-Name", "report.pdf");
    auto raw =
        read_ipc_request(request("ipc://localhost/save_download", raw_headers, std::string("\0\1\2", 3)),
                         page_origin, bridge_token);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(std::get<RawBody>(raw->payload), (RawBody{0, 1, 2}));
    bool saw_name = false;
    // Names are compared in lowercase because that is how they come back. The token header has to
    // be gone by this point.
    for (auto& [k, v] : raw->headers) {
        EXPECT_NE(k, "x-vistrel-token") << "the token must not reach commands";
        if (k == "x-file-name") saw_name = v == "report.pdf";
    }
    EXPECT_TRUE(saw_name);
}

// Hex digits are read in either case. A raw '?' ends the name while an escaped one stays in it. A
// cut or non-hex escape in either digit place, or an empty name as in "?x", is refused with the
// same message.
TEST(ReadIpcRequest, ReadsTheCommandNamesEscapesAndRefusesBrokenOnes) {
    struct Case {
        const char* address;
        const char* command;  // nullptr: refused as unreadable
    };
    const Case cases[] = {
        {"ipc://localhost/plugin%3Ahttp%7cfetch", "plugin:http|fetch"},
        {"ipc://localhost/a%41", "aA"},
        {"ipc://localhost/%09x", "\tx"},
        {"ipc://localhost/x%3F?y", "x?"},
        {"ipc://localhost/x%4", nullptr},
        {"ipc://localhost/x%", nullptr},
        {"ipc://localhost/x%G1", nullptr},
        {"ipc://localhost/x%1G", nullptr},
        {"ipc://localhost/?x", nullptr},
    };
    for (const auto& c : cases) {
        auto read = read_ipc_request(request(c.address, good_headers()), page_origin, bridge_token);
        if (c.command) {
            ASSERT_TRUE(read.has_value()) << c.address;
            EXPECT_EQ(read->command, c.command) << c.address;
        } else {
            ASSERT_FALSE(read.has_value()) << c.address;
            EXPECT_EQ(read.error().status, 400) << c.address;
            EXPECT_EQ(body_text(read.error()), "\"request refused: unreadable command name\"") << c.address;
        }
    }
}

TEST(ReadIpcHead, RefusesBeforeTheBodyAndLeavesItUnread) {
    // A refused request is answered from its head alone; an admitted one says how to decode.
    IpcRequest refused = request("ipc://localhost/x", {{"Origin", "https://evil.example"}}, "{\"a\":");
    auto no = read_ipc_head(refused, page_origin, bridge_token);
    ASSERT_FALSE(no.has_value());
    EXPECT_EQ(no.error().status, 403);

    // The content type matches regardless of letter case and of any parameters after ';', so this
    // one still selects JSON.
    IpcRequest json = request("ipc://localhost/x", good_headers("Application/JSON; charset=utf-8"), "[1]");
    auto head = read_ipc_head(json, page_origin, bridge_token);
    ASSERT_TRUE(head.has_value());
    EXPECT_TRUE(head->json_body);
    EXPECT_EQ(json.body.size(), 3u) << "the head leaves the body where it is";
    // The body is given on its own, after the head was admitted, and the origin is passed again
    // while the token is not.
    auto call = read_ipc_body(std::move(*head), {'[', '1', ']'}, page_origin);
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(std::get<Json>(call->payload), Json::parse("[1]"));

    IpcRequest raw = request("ipc://localhost/x", good_headers("application/octet-stream"));
    auto raw_head = read_ipc_head(raw, page_origin, bridge_token);
    ASSERT_TRUE(raw_head.has_value());
    EXPECT_FALSE(raw_head->json_body);
}

// 65 pieces of 1,048,576 bytes reach exactly 68,157,440. A single byte more sets too_large, drops
// what was gathered, and from then on even an empty add is refused.
TEST(BodyCollector, HoldsNoMoreThanTheLimit) {
    constexpr std::size_t limit = 68157440;  // 65 MiB
    const std::vector<std::uint8_t> piece(1 << 20, 7);
    BodyCollector at_limit;
    for (int i = 0; i < 65; ++i) ASSERT_TRUE(at_limit.add(piece.data(), piece.size()));
    EXPECT_EQ(at_limit.size(), limit);
    EXPECT_FALSE(at_limit.add(piece.data(), 1)) << "one byte more is refused";
    EXPECT_TRUE(at_limit.too_large());
    EXPECT_EQ(at_limit.size(), 0u) << "what was gathered is let go";
    EXPECT_FALSE(at_limit.add(piece.data(), 0)) << "and nothing more is taken";

    // Below the limit, take hands back the bytes in the order added.
    BodyCollector small;
    EXPECT_TRUE(small.add(piece.data(), 3));
    EXPECT_EQ(small.take(), (std::vector<std::uint8_t>{7, 7, 7}));

    // The 413 refusal is a JSON string like the other refusals.
    const auto refusal = body_too_large_response(page_origin);
    EXPECT_EQ(refusal.status, 413);
    EXPECT_EQ(body_text(refusal), "\"request refused: the call carries more than 65 MiB\"");
}

TEST(JsonLargerThan, TellsFromAsMuchAsItNeeds) {
    struct Case {
        const char* what;
        Json value;
        std::size_t limit;
        bool larger;
    };
    // Members, keys and values nested at any depth all count toward the written size. A null
    // counts as eight bytes here: it is within a limit of 8 and over a limit of 7 or 0.
    const std::vector<Case> cases = {
        {"short text", "abc", 100, false},
        // A text takes its bytes and two quotes: "abc" is written in five.
        {"text within its written size", "abc", 5, false},
        {"text a byte over", "abc", 4, true},
        {"empty text", "", 2, false},
        {"long text", std::string(200, 'a'), 100, true},
        {"many small members", Json(std::vector<int>(200, 1)), 100, true},
        {"few small members", Json(std::vector<int>(5, 1)), 100, false},
        {"a long key", Json{{std::string(200, 'k'), 1}}, 100, true},
        {"nested deep inside", Json{{"a", Json::array({Json{{"b", std::string(200, 'x')}}})}}, 100, true},
        // Bytes are written as numbers of up to three digits and a comma: four a byte, at most.
        {"bytes within four a byte", Json::binary({1, 2, 3}), 12, false},
        {"bytes a byte over", Json::binary({1, 2, 3}), 11, true},
        {"null", nullptr, 0, true},
        {"null within", nullptr, 8, false},
        {"null a byte over", nullptr, 7, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(json_larger_than(c.value, c.limit), c.larger);
    }
}

// A value is written as JSON with "é" left unescaped, bytes are sent raw, and an error becomes a
// 400 whose body is the JSON string.
TEST(AnswerResponse, CarriesTheAnswerKind) {
    Answer value;
    value.value = Json::parse(R"({"a":"é"})");
    Answer bytes;
    bytes.kind = Answer::Kind::Bytes;
    bytes.bytes = {9, 8};
    Answer error;
    error.kind = Answer::Kind::Error;
    error.value = "chat_not_connected";

    auto v = answer_response(value, page_origin);
    EXPECT_EQ(v.status, 200);
    EXPECT_EQ(body_text(v), R"({"a":"é"})");
    auto b = answer_response(bytes, page_origin);
    EXPECT_EQ(b.status, 200);
    EXPECT_EQ(b.body, (std::vector<std::uint8_t>{9, 8}));
    auto e = answer_response(error, page_origin);
    EXPECT_EQ(e.status, 400);
    EXPECT_EQ(body_text(e), "\"chat_not_connected\"");
    // Every kind carries Access-Control-Allow-Origin set to the page's origin.
    for (const auto* r : {&v, &b, &e}) {
        Headers h = r->headers;
        EXPECT_NE(std::find(h.begin(), h.end(),
                            std::pair<std::string, std::string>("Access-Control-Allow-Origin",
                                                                std::string(page_origin))),
                  h.end());
    }
    // The first header is the content type: raw bytes for Bytes and JSON for Error.
    EXPECT_EQ(b.headers[0].second, "application/octet-stream");
    EXPECT_EQ(e.headers[0].second, "application/json");
}

// The script holds the token as a quoted string, defines the global, and leaves no @TOKEN@
// placeholder behind.
TEST(BridgeScript, HoldsTheTokenAndDefinesTheGlobal) {
    std::string token = random_token();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_NE(token, random_token());
    std::string script = bridge_script(token);
    EXPECT_NE(script.find("\"" + token + "\""), std::string::npos);
    EXPECT_NE(script.find("__VISTREL__"), std::string::npos);
    EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);
}

// Every character of a token carries four random bits: over 1024 tokens, each of the 32 places
// shows all sixteen digits (that some digit misses some place has odds of about one in 2^86).
TEST(RandomToken, EveryPlaceTakesEveryDigit) {
    std::vector<std::set<char>> seen(32);
    // 64 × 16 = 1024 tokens. Each place collects the characters it showed.
    for (int i = 0; i < 64 * 16; ++i) {
        const std::string token = random_token();
        ASSERT_EQ(token.size(), 32u);
        for (std::size_t at = 0; at < 32; ++at) seen[at].insert(token[at]);
    }
    const std::set<char> digits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                   '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    for (std::size_t at = 0; at < 32; ++at) EXPECT_EQ(seen[at], digits) << "place " << at;
}

// Strings of different lengths never match, including an empty one against a one-letter one.
TEST(ConstantTimeEqual, ComparesWholeStrings) {
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    EXPECT_FALSE(constant_time_equal("abc", "ab"));
    EXPECT_FALSE(constant_time_equal("", "a"));
}

}  // namespace
}  // namespace vistrel::fw
