#include <gtest/gtest.h>

#include <string>

#include "common/http/client.hpp"
#include "support/local_http_server.hpp"

namespace http = vistrel::http;

namespace {

// Each case: the text, and what is sent (the parser's serialization), or nothing when refused.
TEST(CheckedUrl, SendsWhatWasCheckedAndRefusesWhatIsReadTwoWays) {
    struct Case {
        std::string text;
        std::optional<std::string> sent;
    };
    const Case cases[] = {
        {"https://app.merovant.com/x?y#z", "https://app.merovant.com/x?y#z"},
        {"HTTPS://APP.Merovant.COM:443/a/../b", "https://app.merovant.com/b"},
        // A backslash is a path separator for us: the host stays the one the check saw.
        {"https://app.merovant.com\\@127.0.0.1:9/x", "https://app.merovant.com/@127.0.0.1:9/x"},
        {"http://app.merovant.com\\;@127.0.0.1:9/x", "http://app.merovant.com/;@127.0.0.1:9/x"},
        {"http://app.merovant.com\\'@127.0.0.1:9/x", "http://app.merovant.com/'@127.0.0.1:9/x"},
        {"http://app.mero\tvant.com\n/x", "http://app.merovant.com/x"},
        {"http://127.0.0.%31:8080/", "http://127.0.0.1:8080/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://u:p@app.merovant.com@127.0.0.1/", "http://u:p%40app.merovant.com@127.0.0.1/"},
        {"http://[0:0::1]:81/", "http://[::1]:81/"},
        {"https://app.merovant.com./", "https://app.merovant.com./"},
        {"https://exa mple.com/", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& c : cases) {
        auto checked = http::checked_url(c.text);
        if (c.sent) {
            ASSERT_TRUE(checked.has_value()) << c.text << ": " << checked.error();
            EXPECT_EQ(checked->serialize(), *c.sent) << c.text;
            // What is sent reads back the same: a fixed point for both parsers.
            auto again = http::checked_url(checked->serialize());
            ASSERT_TRUE(again.has_value());
            EXPECT_EQ(again->serialize(), *c.sent);
        } else {
            EXPECT_FALSE(checked.has_value()) << c.text << " read as " << checked->serialize();
        }
    }
}

using vistrel::testing::LocalHttpServer;
using Request = LocalHttpServer::Request;
using SendMore = std::function<void(std::string_view)>;

std::string base_of(const LocalHttpServer& server) {
    return "http://127.0.0.1:" + std::to_string(server.port());
}

struct Collect : http::Receiver {
    std::string text;
    bool body(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
};

TEST(HttpClient, RedirectsAreCheckedHopByHopAndCredentialsStayWithTheirOrigin) {
    LocalHttpServer other([](const Request&, const SendMore&) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nthere");
    });
    LocalHttpServer first([&](const Request& r, const SendMore&) {
        const std::string& path = r.path;
        if (path == "/same")
            return std::string("HTTP/1.1 302 Found\r\nLocation: /here\r\nContent-Length: 0\r\n\r\n");
        if (path == "/away")
            return "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + base_of(other) +
                   "/x\r\nContent-Length: 0\r\n\r\n";
        if (path == "/refused")
            return std::string(
                "HTTP/1.1 302 Found\r\nLocation: http://blocked.invalid/\r\nContent-Length: 0\r\n\r\n");
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhere");
    });
    http::Settings settings;
    settings.schemes = {"http"};
    settings.allow = [](const vistrel::url::Url& u) -> std::expected<void, std::string> {
        if (u.hostname() == "blocked.invalid") return std::unexpected("not allowed: " + u.serialize());
        return {};
    };
    auto client = http::Client::create(settings);
    ASSERT_TRUE(client);
    http::Request request;
    request.headers = {{"Authorization", "Bearer secret"}, {"X-Keep", "1"}};

    Collect same;
    request.url = base_of(first) + "/same";
    auto head = client->send(request, same);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(same.text, "here");
    EXPECT_EQ(head->url, base_of(first) + "/here");
    EXPECT_NE(first.requests().back().head.find("Authorization: Bearer secret"), std::string::npos);

    Collect away;
    request.url = base_of(first) + "/away";
    head = client->send(request, away);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(away.text, "there");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].head.find("Authorization"), std::string::npos)
        << "the token stays with its origin";
    EXPECT_NE(other.requests()[0].head.find("X-Keep: 1"), std::string::npos);

    Collect refused;
    request.url = base_of(first) + "/refused";
    head = client->send(request, refused);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), "not allowed: http://blocked.invalid/");
}

TEST(HttpClient, TooManyRedirectsFailOrAreDelivered) {
    LocalHttpServer loop([](const Request&, const SendMore&) {
        return std::string("HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
    });
    for (auto limit : {http::RedirectLimit::Fail, http::RedirectLimit::Deliver}) {
        http::Settings settings;
        settings.schemes = {"http"};
        settings.max_redirects = 3;
        settings.redirect_limit = limit;
        auto client = http::Client::create(settings);
        ASSERT_TRUE(client);
        Collect sink;
        auto head = client->send(http::Request{.url = base_of(loop) + "/start"}, sink);
        if (limit == http::RedirectLimit::Fail) {
            ASSERT_FALSE(head);
            EXPECT_EQ(head.error(), "Maximum (3) redirects followed");
        } else {
            ASSERT_TRUE(head) << head.error();
            EXPECT_EQ(head->status, 302);
        }
    }
    EXPECT_EQ(loop.requests().size(), 8u);  // twice the first request and three redirects
}

TEST(HttpClient, SchemesOutsideTheSettingsAreNeverRequested) {
    LocalHttpServer server([](const Request&, const SendMore&) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    auto client = http::Client::create(http::Settings{});  // https only
    ASSERT_TRUE(client);
    Collect sink;
    auto head = client->send(http::Request{.url = base_of(server) + "/"}, sink);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), "Protocol \"http\" not supported or disabled in libcurl");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
