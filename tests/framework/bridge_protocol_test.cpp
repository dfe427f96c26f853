#include "framework/core/bridge_protocol.hpp"

#include <gtest/gtest.h>

namespace vistrel::fw {
namespace {

constexpr std::string_view page_origin = "vistrel://localhost";
constexpr std::string_view bridge_token = "0123456789abcdef0123456789abcdef";

IpcRequest request(std::string uri, Headers headers, std::string body = "", std::string method = "POST") {
    IpcRequest r;
    r.uri = std::move(uri);
    r.method = std::move(method);
    r.headers = std::move(headers);
    r.body.assign(body.begin(), body.end());
    return r;
}

Headers good_headers(std::string type = "application/json") {
    return {{"Origin", std::string(page_origin)},
            {"X-Vistrel-Token", std::string(bridge_token)},
            {"Content-Type", type}};
}

std::string body_text(const IpcResponse& r) { return {r.body.begin(), r.body.end()}; }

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
    auto broken =
        read_ipc_request(request("ipc://localhost/x", good_headers(), "{\"a\":"), page_origin, bridge_token);
    EXPECT_EQ(body_text(broken.error()),
              "\"invalid args for command x: EOF while parsing a value at line 1 column 5\"");
}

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
    EXPECT_EQ(std::get<Json>(empty->payload), Json::object());

    Headers raw_headers = good_headers("application/octet-stream");
    raw_headers.emplace_back("X-File-Name", "report.pdf");
    auto raw =
        read_ipc_request(request("ipc://localhost/save_download", raw_headers, std::string("\0\1\2", 3)),
                         page_origin, bridge_token);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(std::get<RawBody>(raw->payload), (RawBody{0, 1, 2}));
    bool saw_name = false;
    for (auto& [k, v] : raw->headers) {
        EXPECT_NE(k, "x-vistrel-token") << "the token must not reach commands";
        if (k == "x-file-name") saw_name = v == "report.pdf";
    }
    EXPECT_TRUE(saw_name);
}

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
    for (const auto* r : {&v, &b, &e}) {
        Headers h = r->headers;
        EXPECT_NE(std::find(h.begin(), h.end(),
                            std::pair<std::string, std::string>("Access-Control-Allow-Origin",
                                                                std::string(page_origin))),
                  h.end());
    }
    EXPECT_EQ(b.headers[0].second, "application/octet-stream");
    EXPECT_EQ(e.headers[0].second, "application/json");
}

TEST(BridgeScript, HoldsTheTokenAndDefinesTheGlobal) {
    std::string token = random_token();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_NE(token, random_token());
    std::string script = bridge_script(token);
    EXPECT_NE(script.find("\"" + token + "\""), std::string::npos);
    EXPECT_NE(script.find("__VISTREL__"), std::string::npos);
    EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);
}

TEST(ConstantTimeEqual, ComparesWholeStrings) {
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    EXPECT_FALSE(constant_time_equal("abc", "ab"));
    EXPECT_FALSE(constant_time_equal("", "a"));
}

}  // namespace
}  // namespace vistrel::fw
