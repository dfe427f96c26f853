#include "loopback/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/descriptors.hpp"

namespace vistrel::loopback {
namespace {

// A port that was free a moment ago.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// 127.0.0.1:`port`.
sockaddr_in loopback_address(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Everything `fd` receives until its peer ends (or the socket's own bound on a read).
std::string read_to_end(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// The browser's redirect as the tests' listeners expect it.
const std::string redirect = "GET /auth/callback?code=c&state=s HTTP/1.1\r\n\r\n";

// A browser's socket, made while descriptors are there, with one generous bound on its answer.
int browser_socket() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval bound{120, 0};
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    return fd;
}

// Holds a port as another program would.
struct PortHolder {
    int fd = -1;
    explicit PortHolder(int port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback_address(port);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        listen(fd, 1);
    }
    ~PortHolder() { close(fd); }
};

struct CurlResult {
    std::string status;
    std::string body;
};

CurlResult curl(const std::string& args) {
    std::string cmd = "curl -s --max-time 10 -o - -w '\\n%{http_code}' " + args;
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    auto nl = out.rfind('\n');
    return {out.substr(nl + 1), out.substr(0, nl)};
}

std::string raw_request(int port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback_address(port);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    send(fd, request.data(), request.size(), 0);
    std::string out = read_to_end(fd);
    close(fd);
    return out;
}

// A sign-in listening on a free port for five minutes, with a request limit far beyond any test's
// patience: no connection ends on its own, so only answers given side by side pass.
struct PatientListener {
    int port = free_port();
    std::string uri = "http://localhost:" + std::to_string(port) + "/auth/callback";
    std::expected<ListenResult, std::string> r = loopback_listen({uri}, 300, std::chrono::minutes(10));
};

TEST(Pkce, MakesFreshValuesWithAMatchingChallenge) {
    std::set<std::string> verifiers, states;
    for (int i = 0; i < 2; ++i) {
        auto p = pkce_pair();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->verifier.size(), 43u);
        EXPECT_EQ(p->challenge.size(), 43u);
        EXPECT_EQ(p->state.size(), 22u);
        for (const auto* s : {&p->verifier, &p->challenge, &p->state})
            EXPECT_EQ(
                s->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos);
        unsigned char d[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(p->verifier.data()), p->verifier.size(), d);
        EXPECT_EQ(p->challenge, base64url(d, sizeof d));
        verifiers.insert(p->verifier);
        states.insert(p->state);
    }
    EXPECT_EQ(verifiers.size(), 2u);
    EXPECT_EQ(states.size(), 2u);
}

TEST(Pkce, Base64UrlVectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(base64url(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()), out);
}

TEST(Loopback, MatchesOnlyAGetOfTheExactPath) {
    struct Case {
        const char* line;
        std::optional<std::string> query;
    };
    const Case cases[] = {
        {"GET /auth/callback?code=abc&state=xyz HTTP/1.1\r\n", "code=abc&state=xyz"},
        {"GET /auth/callback HTTP/1.1\r\n", ""},
        {"GET /auth/callback? HTTP/1.1\r\n", ""},
        {"GET    /auth/callback?a=1    HTTP/1.1\r\n", "a=1"},
        {"GET /auth/callback/ HTTP/1.1\r\n", std::nullopt},
        {"GET /Auth/Callback HTTP/1.1\r\n", std::nullopt},
        {"GET /auth%2Fcallback HTTP/1.1\r\n", std::nullopt},
        {"POST /auth/callback HTTP/1.1\r\n", std::nullopt},
        {"get /auth/callback HTTP/1.1\r\n", std::nullopt},
        {"GET\t/auth/callback HTTP/1.1\r\n", std::nullopt},
        {"GET /favicon.ico HTTP/1.1\r\n", std::nullopt},
        {"GET /auth/callback\xff HTTP/1.1\r\n", std::nullopt},
        {"GET ", std::nullopt},
        // Any white space ends the target, one byte long or more; other characters do not.
        {"GET /auth/callback?a=1\tHTTP/1.1\r\n", "a=1"},
        {"GET /auth/callback\xC2\x85x", ""},      // U+0085
        {"GET /auth/callback\xE2\x80\x80x", ""},  // U+2000
        // The ends of the ranges: U+0009 to U+000D and U+2000 to U+200A are white space.
        {"GET /auth/callback?a=1\rx", "a=1"},
        {"GET /auth/callback\xE2\x80\x8Ax", ""},                        // U+200A
        {"GET /auth/callback\x08 HTTP/1.1\r\n", std::nullopt},          // U+0008
        {"GET /auth/callback\x0E HTTP/1.1\r\n", std::nullopt},          // U+000E
        {"GET /auth/callback\xE2\x80\x8B HTTP/1.1\r\n", std::nullopt},  // U+200B
        {"GET /auth/callback\xC8\x89 HTTP/1.1\r\n", std::nullopt},      // U+0209, a letter
        {"GET /auth/callback\xE0\xA0\x80 HTTP/1.1\r\n", std::nullopt},  // U+0800, the first three-byte one
        {"GET /auth/callback?q=\xF0\x9F\x98\x82"
         "E HTTP/1.1\r\n",
         "q=\xF0\x9F\x98\x82"
         "E"},
    };
    for (const auto& c : cases) EXPECT_EQ(match_request(c.line, "/auth/callback"), c.query) << c.line;
}

TEST(Loopback, RefusesBadRedirectUrisAtOnce) {
    int port = free_port();
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "no redirect URI configured"},
        {{"http://localhost/auth/callback", "http://localhost:" + std::to_string(port)},
         "loopback redirect URIs need an explicit port"},
        {{"http://localhost:80/auth/callback"}, "loopback redirect URIs need an explicit port"},
        {{"not a url"}, "relative URL without a base"},
    };
    for (const auto& [uris, text] : cases) {
        auto r = loopback_listen(uris, 1);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), text);
    }
}

TEST(Loopback, MovesOnFromAPortInUse) {
    int taken = free_port();
    PortHolder holder(taken);
    auto all_taken = loopback_listen({"http://localhost:" + std::to_string(taken) + "/cb"}, 1);
    ASSERT_FALSE(all_taken);
    EXPECT_EQ(all_taken.error(),
              "port " + std::to_string(taken) + " is in use (Address already in use (os error 98))");

    int port = free_port();
    auto r = loopback_listen(
        {"http://localhost:" + std::to_string(taken) + "/cb", "http://localhost:" + std::to_string(port)}, 0);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->id, std::to_string(port));
    EXPECT_EQ(r->redirect_uri, "http://localhost:" + std::to_string(port) + "/");
    EXPECT_EQ(loopback_wait(r->id).error(), "sign-in timed out");
}

TEST(Loopback, AnswersTheBrowserAndHandsBackTheCallback) {
    int port = free_port();
    std::string uri = "http://localhost:" + std::to_string(port) + "/auth/callback";
    auto r = loopback_listen({uri}, 30);
    ASSERT_TRUE(r) << r.error();
    std::string base = "http://127.0.0.1:" + std::to_string(port);

    auto wrong_path = curl(base + "/favicon.ico");
    EXPECT_EQ(wrong_path.status, "404");
    EXPECT_EQ(wrong_path.body, "");
    EXPECT_EQ(curl("-X POST '" + base + "/auth/callback?code=x'").status, "404");
    EXPECT_EQ(raw_request(port, "GET /auth/callback/ HTTP/1.1\r\n\r\n"), not_found_response());
    EXPECT_EQ(not_found_response().size(), 64u);

    auto ok = raw_request(port, "GET /auth/callback?code=abc&state=xyz HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(ok, signed_in_response());
    EXPECT_NE(ok.find("Content-Length: 242\r\n"), std::string::npos);
    EXPECT_EQ(ok.size() - ok.find("\r\n\r\n") - 4, 242u);

    EXPECT_EQ(loopback_wait(r->id), uri + "?code=abc&state=xyz");
    EXPECT_EQ(loopback_wait(r->id).error(), "unknown or finished sign-in");
    // The port is free again once the outcome is out.
    auto again = loopback_listen({uri}, 0);
    ASSERT_TRUE(again) << again.error();
    loopback_wait(again->id);
}

// Local clients that connect and say nothing do not hold back the browser's redirect: it is
// answered while they are still connected, and they get their 404 when they end.
TEST(Loopback, SilentClientsDoNotHoldBackTheRedirect) {
    const PatientListener listening;
    const auto& [port, uri, r] = listening;
    ASSERT_TRUE(r) << r.error();
    std::vector<int> silent;
    for (int i = 0; i < 10; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback_address(port);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        silent.push_back(fd);
    }
    auto browser = std::async(std::launch::async, [&] { return raw_request(port, redirect); });
    ASSERT_EQ(browser.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the redirect waited behind the silent clients";
    EXPECT_EQ(browser.get(), signed_in_response());
    EXPECT_EQ(loopback_wait(r->id), uri + "?code=c&state=s");
    for (int fd : silent) {
        shutdown(fd, SHUT_WR);  // the end of their request: each gets its 404
        EXPECT_EQ(read_to_end(fd), not_found_response());
        close(fd);
    }
}

// Connections to 127.0.0.1:`port` that stay silent, held by a process of their own (forked
// before the test starts threads of its own) that ends with the test.
class SilentClients {
  public:
    SilentClients(int port, int count) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) std::abort();
        const pid_t test_process = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != test_process) _exit(5);
            std::vector<pollfd> connecting;
            for (int i = 0; i < count; ++i) {
                int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<std::uint16_t>(port));
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
                    _exit(3);
                connecting.push_back(pollfd{fd, POLLOUT, 0});
            }
            // Connected once each can be written to; then they say nothing until the end.
            while (!connecting.empty()) {
                if (poll(connecting.data(), connecting.size(), -1) < 0) _exit(4);
                std::erase_if(connecting, [](const pollfd& p) {
                    if ((p.revents & (POLLERR | POLLHUP)) != 0) _exit(6);
                    return p.revents != 0;
                });
            }
            char done = 1;
            if (write(ready[1], &done, 1) != 1) _exit(4);
            for (;;) pause();
        }
        if (m_pid < 0) std::abort();
        close(ready[1]);
        m_ready = ready[0];
    }
    ~SilentClients() {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        close(m_ready);
    }
    // Whether all of them got connected within `limit`.
    bool connected_within(std::chrono::milliseconds limit) {
        pollfd p{m_ready, POLLIN, 0};
        char done = 0;
        return poll(&p, 1, static_cast<int>(limit.count())) == 1 && read(m_ready, &done, 1) == 1 && done == 1;
    }

  private:
    pid_t m_pid = -1;
    int m_ready = -1;
};

// How many connections to 127.0.0.1:`port` this process holds: the listener's side of them.
int connections_held(int port) {
    std::set<std::string> ours;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec) ours.insert(target.string());
    }
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // the heading
    int held = 0;
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const auto colon = local.find(':');
        if (colon == std::string::npos || state != "01") continue;  // 01: established
        if (std::stoi(local.substr(colon + 1), nullptr, 16) == port &&
            ours.contains("socket:[" + inode + "]"))
            ++held;
    }
    return held;
}

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Out of descriptors with no silent connection to close, the listener waits a moment before it
// tries again rather than trying without a pause, and takes the redirect once there is room.
TEST(Loopback, OutOfDescriptorsWithNobodyToCloseTheListenerWaits) {
    const PatientListener listening;
    const auto& [port, uri, r] = listening;
    ASSERT_TRUE(r) << r.error();
    int browser = browser_socket();
    ASSERT_GE(browser, 0);
    sockaddr_in a = loopback_address(port);
    double spent = 0;
    {
        vistrel::testing::DescriptorsTaken taken;
        // The connection waits in the listener's queue: every accept fails for want of a
        // descriptor. For a second of that, the process (the listener's thread, as this one
        // sleeps) spends a small part of a second's processor time.
        ASSERT_EQ(connect(browser, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const double before = process_cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        spent = process_cpu_seconds() - before;
    }
    // Trying again without a pause spends the whole second; the pauses spend a few hundredths, a
    // little more under a sanitizer and beside other work.
    EXPECT_LT(spent, 0.25) << "the listener tried again without a pause";
    ASSERT_EQ(send(browser, redirect.data(), redirect.size(), 0), static_cast<ssize_t>(redirect.size()));
    const std::string answer = read_to_end(browser);
    close(browser);
    EXPECT_EQ(answer, signed_in_response());
    EXPECT_EQ(loopback_wait(r->id), uri + "?code=c&state=s");
}

// With one descriptor left, the listener takes the browser's connection into it and answers it.
// The accept after it fails for want of a descriptor, which says nothing of whether anyone else
// waits: nobody gives way for it, least of all the browser.
TEST(Loopback, TheLastFreeDescriptorTakesTheRedirect) {
    const PatientListener listening;
    const auto& [port, uri, r] = listening;
    ASSERT_TRUE(r) << r.error();
    int browser = browser_socket();
    ASSERT_GE(browser, 0);
    sockaddr_in a = loopback_address(port);
    std::string answer;
    {
        vistrel::testing::DescriptorsTaken taken(1);
        ASSERT_EQ(connect(browser, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(send(browser, redirect.data(), redirect.size(), 0), static_cast<ssize_t>(redirect.size()));
        answer = read_to_end(browser);
    }
    close(browser);
    ASSERT_EQ(answer, signed_in_response());
    EXPECT_EQ(loopback_wait(r->id), uri + "?code=c&state=s");
}

// Out of descriptors, the longest-waiting silent connection is closed with a 404 to make room,
// so the browser's redirect still gets in.
TEST(Loopback, OutOfDescriptorsASilentConnectionMakesRoomForTheRedirect) {
    const PatientListener listening;
    const auto& [port, uri, r] = listening;
    ASSERT_TRUE(r) << r.error();
    // The browser's socket is made while descriptors are there; one generous bound on its answer.
    int browser = browser_socket();
    ASSERT_GE(browser, 0);
    SilentClients silent(port, 20);
    ASSERT_TRUE(silent.connected_within(std::chrono::seconds(120)));
    for (int i = 0; i < 12000 && connections_held(port) < 20; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // At least ours: a test in another process may reach a port it was handed at the same time.
    ASSERT_GE(connections_held(port), 20) << "the listener did not take the silent clients";
    // From now on every descriptor below the limit is taken: the listener gets one only by
    // closing one of its own.
    auto taken = std::make_unique<vistrel::testing::DescriptorsTaken>();

    sockaddr_in a = loopback_address(port);
    std::string answer;
    if (connect(browser, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(browser, redirect.data(), redirect.size(), 0) == static_cast<ssize_t>(redirect.size()))
        answer = read_to_end(browser);
    taken.reset();
    close(browser);
    EXPECT_EQ(answer, signed_in_response()) << "the redirect was not let in";
    EXPECT_EQ(loopback_wait(r->id), uri + "?code=c&state=s");
}

// A local process holding a thousand silent connections does not keep the browser's redirect
// out: they wait side by side without a thread each, and the redirect is read beside them.
TEST(Loopback, AThousandSilentConnectionsDoNotKeepTheRedirectOut) {
    const PatientListener listening;
    const auto& [port, uri, r] = listening;
    ASSERT_TRUE(r) << r.error();
    SilentClients silent(port, 1000);
    ASSERT_TRUE(silent.connected_within(std::chrono::seconds(120)))
        << "the silent clients could not all connect";
    auto browser = std::async(std::launch::async, [&] { return raw_request(port, redirect); });
    ASSERT_EQ(browser.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the redirect waited behind the silent clients";
    EXPECT_EQ(browser.get(), signed_in_response());
    EXPECT_EQ(loopback_wait(r->id), uri + "?code=c&state=s");
}

// The request line is read up to its line feed but never past 8,192 bytes: a longer one is
// taken as cut there.
TEST(Loopback, TheRequestLineIsCutAt8192Bytes) {
    const std::string start = "GET /cb?q=", end = " HTTP/1.1\r\n";
    struct Case {
        std::size_t line_bytes;
        std::size_t query_bytes;  // in the callback
    };
    const Case cases[] = {
        {8192, 8192 - 8 - end.size()},  // "q=..." whole: the line feed is the 8,192nd byte
        {9000, 8192 - 8},               // cut inside the target, 8,192 bytes in
    };
    for (const auto& c : cases) {
        int port = free_port();
        std::string prefix = "http://localhost:" + std::to_string(port);
        auto r = loopback_listen({prefix + "/cb"}, 30);
        ASSERT_TRUE(r) << r.error();
        raw_request(port, start + std::string(c.line_bytes - start.size() - end.size(), 'a') + end);
        auto outcome = loopback_wait(r->id);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->size() - (prefix + "/cb?").size(), c.query_bytes) << c.line_bytes;
    }
}

TEST(Loopback, KeepsTheRequestQueryNotTheConfiguredOne) {
    struct Case {
        std::string request_target;
        std::string outcome_suffix;
    };
    const Case cases[] = {{"/cb?y=2", "/cb?y=2"}, {"/cb?", "/cb"}, {"/cb", "/cb"}};
    for (const auto& c : cases) {
        int port = free_port();
        std::string prefix = "http://localhost:" + std::to_string(port);
        auto r = loopback_listen({prefix + "/cb?x=1"}, 30);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(curl("'http://127.0.0.1:" + std::to_string(port) + c.request_target + "'").status, "200");
        EXPECT_EQ(loopback_wait(r->id), prefix + c.outcome_suffix);
    }
}

TEST(Loopback, WaitAfterTheListenerFinishedStillGetsItsOutcome) {
    int port = free_port();
    auto r = loopback_listen({"http://localhost:" + std::to_string(port) + "/"}, 0);
    ASSERT_TRUE(r);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(loopback_wait(r->id).error(), "sign-in timed out");
    EXPECT_EQ(loopback_wait("1").error(), "unknown or finished sign-in");
}

}  // namespace
}  // namespace vistrel::loopback
