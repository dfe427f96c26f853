#include "plugins/http.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "invoke_helper.hpp"
#include "support/local_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_limit.hpp"

using namespace std::chrono_literals;
using vistrel::Json;
using vistrel::fw::Answer;
using vistrel::testing::call_plugin;
using vistrel::testing::ConnectionCounter;
using vistrel::testing::FakeApp;
using vistrel::testing::LocalHttpServer;

namespace {

vistrel::fw::Scopes loopback_scope(int port) {
    vistrel::fw::Scopes s;
    s.allow.push_back(Json{{"url", "http://127.0.0.1:" + std::to_string(port) + "/*"}});
    return s;
}

// Set by a test to let "/held" answer.
std::atomic<bool> held_released{false};
// Set by a test to let "/slow" end its body.
std::atomic<bool> slow_released{false};
// Set by a test to end "/endless".
std::atomic<bool> endless_stop{false};

std::string routes(const LocalHttpServer::Request& r, const std::function<void(std::string_view)>& more) {
    if (r.path == "/held") {
        for (int i = 0; i < 12000 && !held_released; ++i) std::this_thread::sleep_for(5ms);
        return "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nheld";
    }
    if (r.path == "/hello") {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Extra: 1\r\nContent-Length: 5\r\n\r\nhello";
    }
    if (r.path == "/chunked") {
        more("HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
        std::this_thread::sleep_for(100ms);
        return "6\r\nsecond\r\n0\r\n\r\n";
    }
    if (r.path == "/redirect-in")
        return "HTTP/1.1 302 Found\r\nLocation: /hello\r\nContent-Length: 0\r\n\r\n";
    // "/hops/N": N redirects before "/hello".
    if (r.path.starts_with("/hops/")) {
        const int n = std::stoi(r.path.substr(6));
        const std::string next = n > 1 ? "/hops/" + std::to_string(n - 1) : "/hello";
        return "HTTP/1.1 302 Found\r\nLocation: " + next + "\r\nContent-Length: 0\r\n\r\n";
    }
    if (r.path == "/redirect-out")
        return "HTTP/1.1 302 Found\r\nLocation: https://elsewhere.example/x\r\nContent-Length: 0\r\n\r\n";
    if (r.path == "/set-cookie")
        return "HTTP/1.1 200 OK\r\nSet-Cookie: session=abc; Path=/; Max-Age=3600\r\nContent-Length: 0\r\n\r\n";
    if (r.path == "/echo") {
        std::string cookie;
        auto at = r.head.find("Cookie: ");
        if (at != std::string::npos) cookie = r.head.substr(at + 8, r.head.find("\r\n", at) - at - 8);
        std::string body = r.method + " " + cookie + " " + r.body;
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // A body that keeps coming, a piece every 10 ms, until the test has seen enough (at most a
    // minute's worth, far below what a transfer holds for its reader).
    if (r.path == "/endless") {
        more("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
        for (int i = 0; i < 6000 && !endless_stop; ++i) {
            std::this_thread::sleep_for(10ms);
            more("4\r\nmore\r\n");
        }
        return "0\r\n\r\n";
    }
    if (r.path == "/slow") {
        more("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
        for (int i = 0; i < 12000 && !slow_released; ++i) std::this_thread::sleep_for(5ms);
        return "";
    }
    return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
}

class HttpPluginTest : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    FakeApp app;
    LocalHttpServer server{routes};
    std::unique_ptr<vistrel::plugins::HttpPlugin> plugin;

    void SetUp() override {
        dir = vistrel::testing::make_temp_dir("vistrel-http");
        plugin = std::make_unique<vistrel::plugins::HttpPlugin>(dir / ".cookies");
        plugin->setup(app);
    }
    // The plugin first: its cookie jar is written out when it goes, or when the last request that
    // still holds the jar (one just cancelled, winding down) lets it go: until then a removal may
    // meet the jar's file as it is renamed into place, and is tried again.
    void TearDown() override {
        plugin.reset();
        std::error_code ec;
        const auto give_up = std::chrono::steady_clock::now() + vistrel::testing::wait_limit;
        while (std::filesystem::remove_all(dir, ec), ec && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(ec) << ec.message();
    }

    Json fetch_config(const std::string& path, std::string method = "GET", Json data = nullptr) {
        return Json{{"clientConfig",
                     {{"method", method},
                      {"url", server.url(path)},
                      {"headers", Json::array({Json::array({"X-Test", "1"})})},
                      {"data", data},
                      {"maxRedirections", nullptr},
                      {"connectTimeout", nullptr},
                      {"proxy", nullptr},
                      {"danger", {{"acceptInvalidCerts", true}}}}}};
    }

    // fetch + fetch_send; the head's answer.
    Answer send(const std::string& path, std::string method = "GET", Json data = nullptr) {
        auto rid = call_plugin(*plugin, app, "fetch", fetch_config(path, method, data),
                               loopback_scope(server.port()))
                       .wait();
        if (rid.kind != Answer::Kind::Value) return rid;
        return call_plugin(*plugin, app, "fetch_send", Json{{"rid", rid.value}}).wait();
    }

    std::string read_body(std::uint64_t rid) {
        std::string body;
        for (int i = 0; i < 100; ++i) {
            auto chunk = call_plugin(*plugin, app, "fetch_read_body", Json{{"rid", rid}}).wait();
            EXPECT_EQ(chunk.kind, Answer::Kind::Bytes);
            if (chunk.kind != Answer::Kind::Bytes || chunk.bytes.empty()) return body + "<error>";
            if (chunk.bytes.back() == 1) return body;
            body.append(chunk.bytes.begin(), chunk.bytes.end() - 1);
        }
        return body;
    }
};

}  // namespace

TEST_F(HttpPluginTest, StatusHeadersAndBody) {
    auto head = send("/hello");
    ASSERT_EQ(head.kind, Answer::Kind::Value) << head.value;
    EXPECT_EQ(head.value["status"], 200);
    EXPECT_EQ(head.value["statusText"], "OK");
    EXPECT_EQ(head.value["url"], server.url("/hello"));
    bool extra = false;
    for (auto& h : head.value["headers"]) extra |= h[0] == "X-Extra" && h[1] == "1";
    EXPECT_TRUE(extra);
    EXPECT_EQ(read_body(head.value["rid"]), "hello");
    EXPECT_NE(server.requests()[0].head.find("X-Test: 1"), std::string::npos);
}

// A request goes out once: sending it again while it runs is refused and reaches no server.
TEST_F(HttpPluginTest, ARequestIsSentOnce) {
    held_released = false;
    auto rid = call_plugin(*plugin, app, "fetch", fetch_config("/held", "GET", nullptr),
                           loopback_scope(server.port()))
                   .wait();
    ASSERT_EQ(rid.kind, Answer::Kind::Value) << rid.value;
    auto first = call_plugin(*plugin, app, "fetch_send", Json{{"rid", rid.value}});
    auto again = call_plugin(*plugin, app, "fetch_send", Json{{"rid", rid.value}}).wait();
    held_released = true;
    EXPECT_EQ(again.kind, Answer::Kind::Error);
    EXPECT_EQ(again.value, "request already sent");
    auto head = first.wait();
    ASSERT_EQ(head.kind, Answer::Kind::Value) << head.value;
    EXPECT_EQ(read_body(head.value["rid"]), "held");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpPluginTest, ChunkedBodyArrivesInPieces) {
    auto head = send("/chunked");
    ASSERT_EQ(head.kind, Answer::Kind::Value);
    EXPECT_EQ(head.value["status"], 201);
    EXPECT_EQ(read_body(head.value["rid"]), "firstsecond");
}

TEST_F(HttpPluginTest, RedirectsAreFollowedInsideTheScopeOnly) {
    auto head = send("/redirect-in");
    ASSERT_EQ(head.kind, Answer::Kind::Value);
    EXPECT_EQ(head.value["status"], 200);
    EXPECT_EQ(head.value["url"], server.url("/hello"));

    // The page's own limit: none followed, or a few.
    for (const auto& [limit, status] : {std::pair{0, 302}, std::pair{5, 200}}) {
        auto config = fetch_config("/redirect-in");
        config["clientConfig"]["maxRedirections"] = limit;
        auto rid = call_plugin(*plugin, app, "fetch", config, loopback_scope(server.port())).wait();
        ASSERT_EQ(rid.kind, Answer::Kind::Value) << rid.value;
        auto limited = call_plugin(*plugin, app, "fetch_send", Json{{"rid", rid.value}}).wait();
        ASSERT_EQ(limited.kind, Answer::Kind::Value) << limited.value;
        EXPECT_EQ(limited.value["status"], status) << limit;
    }

    auto out = send("/redirect-out");
    ASSERT_EQ(out.kind, Answer::Kind::Error);
    EXPECT_EQ(out.value, "url not allowed on the configured scope: https://elsewhere.example/x");
}

// Without a limit of the page's own, twenty redirects are followed: the answer past them is the
// next redirect itself.
TEST_F(HttpPluginTest, TwentyRedirectsFollowedWithoutALimitOfThePages) {
    auto twenty = send("/hops/20");
    ASSERT_EQ(twenty.kind, Answer::Kind::Value) << twenty.value;
    EXPECT_EQ(twenty.value["status"], 200);
    EXPECT_EQ(twenty.value["url"], server.url("/hello"));
    EXPECT_EQ(read_body(twenty.value["rid"]), "hello");
    auto more = send("/hops/21");
    ASSERT_EQ(more.kind, Answer::Kind::Value) << more.value;
    EXPECT_EQ(more.value["status"], 302);
    EXPECT_EQ(more.value["url"], server.url("/hops/1"));
    EXPECT_EQ(read_body(more.value["rid"]), "");
}

TEST_F(HttpPluginTest, UrlsOutsideTheScopeAreRefused) {
    auto config = fetch_config("/hello");
    config["clientConfig"]["url"] = "https://elsewhere.example/";
    auto r = call_plugin(*plugin, app, "fetch", config, loopback_scope(server.port())).wait();
    ASSERT_EQ(r.kind, Answer::Kind::Error);
    EXPECT_EQ(r.value, "url not allowed on the configured scope: https://elsewhere.example/");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpPluginTest, PostBodyAndCookiesKeptAcrossRuns) {
    auto set = send("/set-cookie");
    ASSERT_EQ(set.kind, Answer::Kind::Value);
    (void)read_body(set.value["rid"]);
    struct stat st {};
    ASSERT_EQ(::stat((dir / ".cookies").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The same run sends it with its next request.
    auto again = send("/echo");
    ASSERT_EQ(again.kind, Answer::Kind::Value);
    EXPECT_EQ(read_body(again.value["rid"]), "GET session=abc ");

    // A new plugin (the next run of the program) reads the cookie file again.
    plugin = std::make_unique<vistrel::plugins::HttpPlugin>(dir / ".cookies");
    plugin->setup(app);
    auto echo = send("/echo", "POST", Json::array({104, 105}));
    ASSERT_EQ(echo.kind, Answer::Kind::Value);
    EXPECT_EQ(read_body(echo.value["rid"]), "POST session=abc hi");
}

TEST_F(HttpPluginTest, CancellingABodyEndsTheRead) {
    // The server sends the rest of the body only once the test is over: the read can only end
    // through the cancel.
    slow_released = false;
    auto head = send("/slow");
    ASSERT_EQ(head.kind, Answer::Kind::Value);
    auto first = call_plugin(*plugin, app, "fetch_read_body", Json{{"rid", head.value["rid"]}}).wait();
    ASSERT_EQ(first.kind, Answer::Kind::Bytes);
    auto pending = call_plugin(*plugin, app, "fetch_read_body", Json{{"rid", head.value["rid"]}});
    auto cancel = call_plugin(*plugin, app, "fetch_cancel_body", Json{{"rid", head.value["rid"]}}).wait();
    EXPECT_EQ(cancel.kind, Answer::Kind::Value);
    auto r = pending.wait();
    slow_released = true;
    EXPECT_EQ(r.kind, Answer::Kind::Error);
    EXPECT_EQ(r.value, "Request cancelled");
}

// A cancelled body is a download the page no longer wants: the transfer ends, and the server
// finds the connection gone.
TEST_F(HttpPluginTest, CancellingABodyEndsTheDownload) {
    endless_stop = false;
    auto head = send("/endless");
    ASSERT_EQ(head.kind, Answer::Kind::Value) << head.value;
    auto first = call_plugin(*plugin, app, "fetch_read_body", Json{{"rid", head.value["rid"]}}).wait();
    ASSERT_EQ(first.kind, Answer::Kind::Bytes);
    auto cancel = call_plugin(*plugin, app, "fetch_cancel_body", Json{{"rid", head.value["rid"]}}).wait();
    EXPECT_EQ(cancel.kind, Answer::Kind::Value);
    for (int i = 0; i < 6000 && server.failed_sends() == 0; ++i) std::this_thread::sleep_for(10ms);
    endless_stop = true;
    EXPECT_GT(server.failed_sends(), 0);
}

// The page's connect limit holds: a server whose queue is full never completes the connection,
// and the request ends with the limit instead of waiting on.
TEST_F(HttpPluginTest, TheConnectLimitEndsAConnectionThatNeverCompletes) {
    auto full = vistrel::testing::listen_on_loopback(0);
    // One connection fills a queue of none; the ones after it are not answered.
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(full.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    auto config = fetch_config("/hello");
    const std::string url = "http://127.0.0.1:" + std::to_string(full.port) + "/";
    config["clientConfig"]["url"] = url;
    config["clientConfig"]["connectTimeout"] = 300;
    auto rid = call_plugin(*plugin, app, "fetch", config, loopback_scope(full.port)).wait();
    ASSERT_EQ(rid.kind, Answer::Kind::Value) << rid.value;
    auto head = call_plugin(*plugin, app, "fetch_send", Json{{"rid", rid.value}}).wait(60s);
    EXPECT_EQ(head.kind, Answer::Kind::Error);
    // The transfer library's own words for a connect that ran out of its time, which name the
    // port or not depending on where in the connect the limit found it.
    const std::string said = head.value.is_string() ? head.value.get<std::string>() : "";
    EXPECT_TRUE((said.starts_with("Failed to connect to 127.0.0.1 port ") &&
                 said.ends_with(": Timeout was reached")) ||
                said.starts_with("Connection timeout after "))
        << said;
    for (int fd : fillers) ::close(fd);
    ::close(full.fd);
}

TEST_F(HttpPluginTest, UnknownCommandIsNotHandled) {
    EXPECT_FALSE(call_plugin(*plugin, app, "fetch_everything", Json::object()).handled);
}

// An address that our URL parser and the HTTP library read differently must never reach the
// host the library would read: the scope admits only "localhost" on the default ports, and
// every form below names the counter's port on a loopback address behind it.
TEST_F(HttpPluginTest, AddressesReadTwoWaysNeverReachAnotherHost) {
    ConnectionCounter target;
    const std::string p = std::to_string(target.port());
    vistrel::fw::Scopes scope;
    scope.allow.push_back(Json{{"url", "http://localhost/*"}});
    scope.allow.push_back(Json{{"url", "https://localhost/*"}});
    const std::vector<std::string> forms = {
        "http://localhost\\@127.0.0.1:" + p + "/x",  // backslash
        "https://localhost\\@127.0.0.1:" + p + "/x",
        "http://localhost\\\\@127.0.0.1:" + p + "/x",
        "http://localhost;@127.0.0.1:" + p + "/x",  // ";@"
        "http://localhost\\;@127.0.0.1:" + p + "/x",
        "http://localhost'@127.0.0.1:" + p + "/x",  // "'@"
        "http://localhost\\'@127.0.0.1:" + p + "/x",
        "http://localhost\t@127.0.0.1:" + p + "/x",  // tab and newline
        "http://localhost\n@127.0.0.1:" + p + "/x",
        "http://local\thost\\@127.0.0.1:" + p + "/x",
        "http://127.0.0.%31:" + p + "/x",  // percent-encoded host
        "http://localhost%5C@127.0.0.1:" + p + "/x",
        "http://%6c%6f%63%61%6c%68%6f%73%74\\@127.0.0.1:" + p + "/x",
        "http://user:pass@localhost@127.0.0.1:" + p + "/x",  // userinfo
        "http://localhost:80@127.0.0.1:" + p + "/x",
        "http://localhost\\@[::1]:" + p + "/x",  // IPv6
        "http://[::1]:" + p + "\\@localhost/x",
        "http://[::ffff:127.0.0.1]:" + p + "/x",
        "http://localhost.\\@127.0.0.1:" + p + "/x",  // trailing dot
        "http://127.0.0.1.:" + p + "/x",
        "http://localhost#@127.0.0.1:" + p + "/x",
        "http://localhost?@127.0.0.1:" + p + "/x",
    };
    for (const auto& form : forms) {
        Json config = fetch_config("/x", "POST", Json::array({1, 2, 3}));
        config["clientConfig"]["url"] = form;
        config["clientConfig"]["connectTimeout"] = 2000;
        auto rid = call_plugin(*plugin, app, "fetch", config, scope).wait();
        if (rid.kind == Answer::Kind::Value) {
            auto head = call_plugin(*plugin, app, "fetch_send", Json{{"rid", rid.value}}).wait();
            if (head.kind == Answer::Kind::Value) (void)read_body(head.value["rid"]);
        }
        EXPECT_EQ(target.count(), 0) << form;
    }
}

// The page's request body as the raw body of "fetch", its configuration in a header.
TEST_F(HttpPluginTest, RawBodyWithItsConfigurationInAHeader) {
    Json config = fetch_config("/echo", "PUT")["clientConfig"];
    config.erase("data");
    std::string bytes(70000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    vistrel::fw::Invocation inv;
    inv.command = "plugin:http|fetch";
    inv.payload = vistrel::fw::RawBody(bytes.begin(), bytes.end());
    inv.headers = {{std::string(vistrel::plugins::HttpPlugin::config_header), vistrel::to_json(config)}};
    inv.app = &app;
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    inv.responder =
        std::make_shared<vistrel::fw::Responder>([promise](Answer a) { promise->set_value(std::move(a)); });
    ASSERT_TRUE(plugin->handle("fetch", inv, loopback_scope(server.port())));
    ASSERT_EQ(future.wait_for(vistrel::testing::wait_limit), std::future_status::ready);
    auto rid = future.get();
    ASSERT_EQ(rid.kind, Answer::Kind::Value) << rid.value;
    auto head = call_plugin(*plugin, app, "fetch_send", Json{{"rid", rid.value}}).wait();
    ASSERT_EQ(head.kind, Answer::Kind::Value) << head.value;
    EXPECT_EQ(read_body(head.value["rid"]), "PUT  " + bytes);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, bytes);
    EXPECT_EQ(server.requests()[0].head.find("Content-Type"), std::string::npos) << "no form type made up";
    EXPECT_NE(server.requests()[0].head.find("X-Test: 1"), std::string::npos);

    // Without its configuration the raw body is refused before anything is sent.
    inv.headers.clear();
    auto refused = std::make_shared<std::promise<Answer>>();
    auto refused_answer = refused->get_future();
    inv.responder =
        std::make_shared<vistrel::fw::Responder>([refused](Answer a) { refused->set_value(std::move(a)); });
    ASSERT_TRUE(plugin->handle("fetch", inv, loopback_scope(server.port())));
    auto r = refused_answer.get();
    EXPECT_EQ(r.kind, Answer::Kind::Error);
    EXPECT_EQ(server.requests().size(), 1u);
}
