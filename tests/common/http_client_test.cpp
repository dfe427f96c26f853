#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/http/client.hpp"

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

// A small HTTP/1.1 server: answers each request with the response its handler gives, and keeps
// every request's head.
class Server {
  public:
    using Handler = std::function<std::string(const std::string& head)>;
    explicit Server(Handler handler) : m_handler(std::move(handler)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 16);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~Server() {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::vector<std::string> heads() {
        std::lock_guard lock(m_mutex);
        return m_heads;
    }

  private:
    void serve() {
        for (;;) {
            int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            for (;;) {
                std::string data;
                char buf[4096];
                while (data.find("\r\n\r\n") == std::string::npos) {
                    ssize_t n = ::read(c, buf, sizeof buf);
                    if (n <= 0) break;
                    data.append(buf, static_cast<std::size_t>(n));
                }
                if (data.find("\r\n\r\n") == std::string::npos) break;
                std::string head = data.substr(0, data.find("\r\n\r\n"));
                {
                    std::lock_guard lock(m_mutex);
                    m_heads.push_back(head);
                }
                std::string response = m_handler(head);
                (void)::send(c, response.data(), response.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        }
    }
    Handler m_handler;
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_heads;
};

struct Collect : http::Receiver {
    std::string text;
    bool body(std::string_view bytes) override {
        text.append(bytes);
        return true;
    }
};

std::string path_of(const std::string& head) {
    auto sp = head.find(' ');
    return head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
}

TEST(HttpClient, RedirectsAreCheckedHopByHopAndCredentialsStayWithTheirOrigin) {
    Server other(
        [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nthere"); });
    Server first([&](const std::string& head) {
        const std::string path = path_of(head);
        if (path == "/same")
            return std::string("HTTP/1.1 302 Found\r\nLocation: /here\r\nContent-Length: 0\r\n\r\n");
        if (path == "/away")
            return "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + other.base() +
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
    request.url = first.base() + "/same";
    auto head = client->send(request, same);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(same.text, "here");
    EXPECT_EQ(head->url, first.base() + "/here");
    EXPECT_NE(first.heads().back().find("Authorization: Bearer secret"), std::string::npos);

    Collect away;
    request.url = first.base() + "/away";
    head = client->send(request, away);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(away.text, "there");
    ASSERT_EQ(other.heads().size(), 1u);
    EXPECT_EQ(other.heads()[0].find("Authorization"), std::string::npos) << "the token stays with its origin";
    EXPECT_NE(other.heads()[0].find("X-Keep: 1"), std::string::npos);

    Collect refused;
    request.url = first.base() + "/refused";
    head = client->send(request, refused);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), "not allowed: http://blocked.invalid/");
}

TEST(HttpClient, TooManyRedirectsFailOrAreDelivered) {
    Server loop([](const std::string&) {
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
        auto head = client->send(http::Request{.url = loop.base() + "/start"}, sink);
        if (limit == http::RedirectLimit::Fail) {
            ASSERT_FALSE(head);
            EXPECT_EQ(head.error(), "Maximum (3) redirects followed");
        } else {
            ASSERT_TRUE(head) << head.error();
            EXPECT_EQ(head->status, 302);
        }
    }
    EXPECT_EQ(loop.heads().size(), 8u);  // twice the first request and three redirects
}

TEST(HttpClient, SchemesOutsideTheSettingsAreNeverRequested) {
    Server server(
        [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
    auto client = http::Client::create(http::Settings{});  // https only
    ASSERT_TRUE(client);
    Collect sink;
    auto head = client->send(http::Request{.url = server.base() + "/"}, sink);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), "Protocol \"http\" not supported or disabled in libcurl");
    EXPECT_TRUE(server.heads().empty());
}

}  // namespace
