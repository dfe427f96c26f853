/*
 * Checks the platform HTTP layer against a local fake HTTPS server. read_platform_json turns a
 * status and body into a JSON value or a "context: HTTP status (code)" error, path_segment
 * percent-encodes a path segment, and PlatformClient sends requests with fixed headers, rejects
 * bad header values, follows redirects only to HTTPS and reports transport failures. The fixture
 * builds a client that trusts the fake server's CA file. Each test sets a handler, sends requests,
 * and then reads back what the server recorded.
 */
#include "plim/platform_http.hpp"

#include <gtest/gtest.h>

#include "fake_platform.hpp"

namespace vistrel::plim {
namespace {

using testing::FakePlatform;
using testing::RecordedRequest;
using testing::Reply;

// The statuses shown as 200, 201 and 204 succeed and 302 fails. A body that is not JSON reads as
// null. On failure a string "code" is appended; "error" is appended only when "code" is absent, so
// a non-string code appends nothing.
TEST(ReadPlatformJson, BodiesAndTheErrorConvention) {
    struct Case {
        std::string name;
        long status;
        std::string body;
        std::string expected;  // the value's JSON text, or the error
        bool ok;
    };
    const std::vector<Case> cases = {
        {"object", 200, R"({"a":1,"b":[true]})", R"({"a":1,"b":[true]})", true},
        {"trailing white space", 201, "[1] \n", "[1]", true},
        {"plain text", 200, "hello", "null", true},
        {"empty body", 204, "", "null", true},
        {"code first", 404, R"({"message":"x","code":"not_found"})", "ctx: HTTP 404 (not_found)", false},
        {"code not a string", 404, R"({"code":7,"error":"x"})", "ctx: HTTP 404", false},
        {"error when no code", 403, R"({"error":"NOT_EXPOSED_TO_END_USERS"})",
         "ctx: HTTP 403 (NOT_EXPOSED_TO_END_USERS)", false},
        {"empty message", 400, R"({"message":""})", "ctx: HTTP 400", false},
        {"html", 500, "<html>oops</html>", "ctx: HTTP 500", false},
        {"array", 502, R"(["code"])", "ctx: HTTP 502", false},
        {"redirect status", 302, "", "ctx: HTTP 302", false},
    };
    for (const auto& c : cases) {
        auto value = read_platform_json(HttpAnswer{c.status, c.body, std::nullopt}, "ctx");
        ASSERT_EQ(value.has_value(), c.ok) << c.name;
        EXPECT_EQ(value ? to_json(*value) : value.error(), c.expected) << c.name;
    }
    // A body_error turns even a 200 into a failure, and the error text is the context followed by
    // that error.
    auto unread =
        read_platform_json(HttpAnswer{200, "{", std::string("connection reset")}, "chat_open_failed");
    ASSERT_FALSE(unread.has_value());
    EXPECT_EQ(unread.error(), "chat_open_failed: connection reset");
}

// Dots are encoded too, so ".." passes as a plain name and not as a parent segment. Letters,
// digits, '-', '_' and '~' pass through, and every UTF-8 byte becomes an uppercase %XX.
TEST(PathSegment, EncodesEverythingButUnreservedCharacters) {
    EXPECT_EQ(path_segment("wf-1_a~Z9"), "wf-1_a~Z9");
    EXPECT_EQ(path_segment("../start?x=1#y"), "%2E%2E%2Fstart%3Fx%3D1%23y");
    EXPECT_EQ(path_segment("a b/\xc3\xa9"), "a%20b%2F%C3%A9");
}

// Members start in declaration order: the server first, then endpoints from its base URL and CA
// file, then the client, whose build result is dereferenced without a check.
class PlatformHttp : public ::testing::Test {
  protected:
    FakePlatform server;
    PlatformEndpoints endpoints{server.base(), FakePlatform::ca_file()};
    PlatformClient client = *PlatformClient::build(endpoints);
};

// The query value is form-encoded, with a space written as '+' and '&', '=', '/' and UTF-8 bytes
// percent-encoded. A GET carries no Authorization header. A POST without a body sends
// Content-Length 0 and no Content-Type.
TEST_F(PlatformHttp, RequestsCarryTheUserAgentAndTheirHeaders) {
    server.set_handler([](const RecordedRequest&) { return Reply::json(R"({"ok":true})"); });
    ASSERT_TRUE(client.send(
        HttpRequest(HttpRequest::Method::Get, server.base() + "/api/x").query("client_key", "a b&c=d/é")));
    ASSERT_TRUE(client.send(HttpRequest(HttpRequest::Method::Post, server.base() + "/api/start")
                                .bearer("tok-1")
                                .json_content_type()
                                .body(R"({"k":1})")));
    ASSERT_TRUE(
        client.send(HttpRequest(HttpRequest::Method::Post, server.base() + "/api/reveal").bearer("tok-1")));

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& r : seen) {
        // Every request carries the one fixed user agent exactly once, and accepts any type.
        EXPECT_EQ(r.header("user-agent"), "MerovantVistrel/0.1.69 (desktop)");
        EXPECT_EQ(r.header("accept"), "*/*");
        EXPECT_EQ(r.count("user-agent"), 1);
    }
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/api/x?client_key=a+b%26c%3Dd%2F%C3%A9");
    EXPECT_EQ(seen[0].header("authorization"), "");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].header("authorization"), "Bearer tok-1");
    EXPECT_EQ(seen[1].header("content-type"), "application/json");
    EXPECT_EQ(seen[1].body, R"({"k":1})");
    EXPECT_EQ(seen[2].method, "POST");
    EXPECT_EQ(seen[2].header("authorization"), "Bearer tok-1");
    EXPECT_EQ(seen[2].count("content-type"), 0);
    EXPECT_EQ(seen[2].header("content-length"), "0");
    EXPECT_EQ(seen[2].body, "");
}

// CR, LF, DEL and NUL in a bearer token make send fail before any bytes go out; a tab is allowed,
// so the server records only that last request.
TEST_F(PlatformHttp, TokenWithAControlCharacterIsNeverSent) {
    for (std::string token :
         {std::string("a\nb"), std::string("a\rb"), std::string("a\x7f"), std::string("a\0b", 3)}) {
        auto answer =
            client.send(HttpRequest(HttpRequest::Method::Post, server.base() + "/api/start").bearer(token));
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "invalid value for the request header Authorization");
    }
    EXPECT_TRUE(client.send(HttpRequest(HttpRequest::Method::Get, server.base() + "/t").bearer("tab\tok")));
    EXPECT_EQ(server.requests().size(), 1u);
}

// A redirect to HTTPS is followed, while one to plain HTTP on the same host and port fails without
// being requested. A redirect loop stops after ten redirects, which makes eleven requests in all.
TEST_F(PlatformHttp, RedirectsAreFollowedOnlyOverHttps) {
    const std::string https_target = server.base() + "/final";
    const std::string http_target = "http://" + server.host_port() + "/plain";
    server.set_handler([&](const RecordedRequest& r) {
        if (r.path() == "/to-https") return Reply{302, "", "", {{"Location", https_target}}};
        if (r.path() == "/to-http") return Reply{302, "", "", {{"Location", http_target}}};
        if (r.path() == "/loop") return Reply{302, "", "", {{"Location", "/loop"}}};
        return Reply::json(R"({"at":"final"})");
    });
    auto followed = client.send(HttpRequest(HttpRequest::Method::Get, server.base() + "/to-https"));
    ASSERT_TRUE(followed.has_value());
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, R"({"at":"final"})");

    EXPECT_FALSE(client.send(HttpRequest(HttpRequest::Method::Get, server.base() + "/to-http")).has_value());
    EXPECT_FALSE(client.send(HttpRequest(HttpRequest::Method::Get, server.base() + "/loop")).has_value());
    int loops = 0;
    for (const auto& r : server.requests()) loops += r.path() == "/loop";
    EXPECT_EQ(loops, 11);  // the first request and ten redirects
    for (const auto& r : server.requests()) EXPECT_NE(r.path(), "/plain");
}

// A dropped connection makes send itself fail with "request to <url> failed: ". A truncated body
// still gives an answer with a status but sets body_error, which read_platform_json then reports
// under its context.
TEST_F(PlatformHttp, FailuresBeforeAndAfterTheAnswer) {
    server.set_handler([](const RecordedRequest& r) {
        if (r.path() == "/drop") return Reply{.fault = Reply::Fault::Drop};
        return Reply{.status = 200, .body = R"({"partial":)", .fault = Reply::Fault::Truncate};
    });
    auto dropped = client.send(HttpRequest(HttpRequest::Method::Get, server.base() + "/drop"));
    ASSERT_FALSE(dropped.has_value());
    EXPECT_TRUE(dropped.error().starts_with("request to " + server.base() + "/drop failed: "))
        << dropped.error();

    auto truncated = client.send(HttpRequest(HttpRequest::Method::Get, server.base() + "/cut"));
    ASSERT_TRUE(truncated.has_value());
    ASSERT_TRUE(truncated->body_error.has_value());
    auto read = read_platform_json(*truncated, "chat_open_failed");
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().starts_with("chat_open_failed: reading the answer of ")) << read.error();
}

// With no CA file the TLS handshake fails, so the server records no request; the error comes from
// the transport and not from an HTTP status.
TEST(PlatformHttpTrust, AnUntrustedCertificateOrAClosedPortIsATransportError) {
    FakePlatform server([](const RecordedRequest&) { return Reply::json("{}"); });
    auto untrusted = PlatformClient::build(PlatformEndpoints{server.base(), ""});
    ASSERT_TRUE(untrusted.has_value());
    EXPECT_FALSE(untrusted->send(HttpRequest(HttpRequest::Method::Get, server.base() + "/")).has_value());
    EXPECT_TRUE(server.requests().empty());

    std::string closed_base;
    {
        FakePlatform gone;
        closed_base = gone.base();
    }
    auto client = PlatformClient::build(PlatformEndpoints{closed_base, FakePlatform::ca_file()});
    auto refused = client->send(HttpRequest(HttpRequest::Method::Get, closed_base + "/"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("request to ")) << refused.error();
}

}  // namespace
}  // namespace vistrel::plim
