// The desktop side of a call: ready wait, the "mcp://call" event, the page's answer and every
// way a call can fail, over real sockets.
#include "mcp/host.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mcp/replies.hpp"
#include "support.hpp"
#include "support/fake_app.hpp"

using namespace vistrel;
using namespace vistrel::mcp;
using namespace vistrel::mcp::test;
using namespace std::chrono_literals;

namespace {

const std::string kWhoami = R"({"client":{"name":"A","version":null},"tool":"whoami","arguments":{}})"
                            "\n";

// A page that records every event and answers through `on_call` when set.
class Page : public vistrel::testing::FakeApp {
  public:
    std::function<void(const Json& payload)> on_call;
    bool fail_emit = false;

    // The page's answers come from threads of their own; they end before the page (and the
    // host declared before it) goes away.
    void answer_later(std::function<void()> fn) {
        std::lock_guard lock(m_threads_mutex);
        m_threads.emplace_back(std::move(fn));
    }
    // Waits for the answers given so far. A process forked after this inherits no thread that
    // nobody joins (ThreadSanitizer counts those as leaked when the child exits).
    void join_answers() {
        std::lock_guard lock(m_threads_mutex);
        for (auto& t : m_threads) t.join();
        m_threads.clear();
    }
    ~Page() override { join_answers(); }

    void emit(std::string_view event, const Json& payload) override {
        if (fail_emit) throw std::runtime_error("no webview");
        FakeApp::emit(event, payload);
        if (on_call && event == kCallEvent) on_call(payload);
    }

  private:
    std::mutex m_threads_mutex;
    std::vector<std::thread> m_threads;
};

// Sends one request line to `host` over a socket pair and returns the reply line.
std::string call(CallHost& host, Page& page, const std::string& request,
                 std::optional<pid_t> pid = std::nullopt, std::optional<std::string> program = std::nullopt) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    os::Fd ours(sv[0]);
    std::thread server([&, fd = sv[1]] { host.serve(page, program, pid, os::Fd(fd)); });
    write_all(ours.get(), request);
    std::string reply = read_all(ours.get());
    server.join();
    return reply;
}

std::string line_of(const Json& value) { return to_json(value) + "\n"; }

// Answers each call from another thread, as the page's command would arrive on the main thread.
void answer_with(CallHost& host, Page& page, std::string text, bool is_error,
                 std::optional<std::string> image) {
    page.on_call = [&host, &page, text, is_error, image](const Json& payload) {
        page.answer_later([&host, id = payload["id"].get<std::uint64_t>(), text, is_error, image] {
            host.deliver_result(id, text, is_error, image);
        });
    };
}

}  // namespace

TEST(McpHost, EmitsTheCallAndWritesBackThePagesAnswer) {
    CallHost host;
    host.set_ready();
    Page page;
    answer_with(host, page, "hi", false, "iVBOR");
    LogCapture logs;
    EXPECT_EQ(call(host, page, kWhoami), R"({"text":"hi","isError":false,"imagePng":"iVBOR"})"
                                         "\n");
    ASSERT_EQ(page.events().size(), 1u);
    EXPECT_EQ(page.events()[0].name, "mcp://call");
    EXPECT_EQ(
        to_json(page.events()[0].payload),
        R"({"id":1,"client":{"name":"A","version":null},"program":null,"tool":"whoami","arguments":{}})");
    EXPECT_EQ(logs.take(),
              std::vector<std::string>{"DEBUG merovant_vistrel_lib::mcp::host mcp: whoami from pid None"});

    // The next call takes the next id and carries the program and the arguments as sent.
    call(host, page,
         R"({"client":["B","2.0"],"tool":"search","arguments":{"query":"q"}})"
         "\n",
         42, "/usr/bin/ai");
    EXPECT_EQ(to_json(page.events()[1].payload),
              R"({"id":2,"client":{"name":"B","version":"2.0"},"program":"/usr/bin/ai","tool":"search",)"
              R"("arguments":{"query":"q"}})");
    EXPECT_EQ(logs.take(), std::vector<std::string>{
                               "DEBUG merovant_vistrel_lib::mcp::host mcp: search from pid Some(42)"});
    EXPECT_EQ(host.pending_count(), 0u);
}

TEST(McpHost, TheImageGoesOnlyWithASuccessfulAnswer) {
    struct Case {
        bool is_error;
        std::optional<std::string> image;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {false, "AAA", R"({"text":"t","isError":false,"imagePng":"AAA"})"},
        {true, "AAA", R"({"text":"t","isError":true,"imagePng":null})"},
        {false, "", R"({"text":"t","isError":false,"imagePng":null})"},
        {false, std::nullopt, R"({"text":"t","isError":false,"imagePng":null})"},
    };
    for (const auto& c : cases) {
        CallHost host;
        host.set_ready();
        Page page;
        answer_with(host, page, "t", c.is_error, c.image);
        EXPECT_EQ(call(host, page, kWhoami), c.reply + "\n");
    }
}

TEST(McpHost, RequestsThatCannotBeServed) {
    struct Case {
        const char* name;
        std::string request;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"missing tool",
         R"({"client":{"name":"A"}})"
         "\n",
         line_of(error_reply_json(kUnreadableRequestText))},
        {"empty line", "\n", line_of(error_reply_json(kUnreadableRequestText))},
        {"closed before a byte", "", line_of(error_reply_json(kUnreadableRequestText))},
        {"over 4 MiB: closed without a reply", std::string(kMaxSocketLineBytes + 10, ' '), ""},
        {"not UTF-8: closed without a reply", "\xff\n", ""},
    };
    for (const auto& c : cases) {
        CallHost host;
        host.set_ready();
        Page page;
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        os::Fd ours(sv[0]);
        std::thread server([&, fd = sv[1]] { host.serve(page, std::nullopt, std::nullopt, os::Fd(fd)); });
        std::thread writer([&] {
            write_all(ours.get(), c.request);
            ::shutdown(ours.get(), SHUT_WR);
        });
        std::string reply = read_all(ours.get());
        writer.join();
        server.join();
        EXPECT_EQ(reply, c.reply) << c.name;
        EXPECT_TRUE(page.events().empty()) << c.name;
    }
}

TEST(McpHost, WaitsForThePageToBeReady) {
    // Ready in time: the call goes ahead at a check after mcp_ready and takes id 1 only then.
    {
        CallHost host({.ready_limit = 2000ms, .ready_step = 20ms, .answer_limit = 2000ms});
        Page page;
        answer_with(host, page, "ok", false, std::nullopt);
        std::thread later([&] {
            std::this_thread::sleep_for(150ms);
            EXPECT_TRUE(page.events().empty());
            host.set_ready();
        });
        EXPECT_EQ(call(host, page, kWhoami), R"({"text":"ok","isError":false,"imagePng":null})"
                                             "\n");
        later.join();
        EXPECT_EQ(page.events().at(0).payload["id"], 1);
    }
    // Never ready: the "still starting" answer once the limit has passed, nothing emitted.
    {
        CallHost host({.ready_limit = 200ms, .ready_step = 20ms, .answer_limit = 2000ms});
        Page page;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(call(host, page, kWhoami), line_of(error_reply_json(kStillStartingText)));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
        EXPECT_TRUE(page.events().empty());
        host.set_ready();
        answer_with(host, page, "ok", false, std::nullopt);
        call(host, page, kWhoami);
        EXPECT_EQ(page.events().at(0).payload["id"], 1) << "a call that gave up took no id";
    }
}

TEST(McpHost, GivesUpOnAPageThatDoesNotAnswer) {
    CallHost host({.ready_limit = 1000ms, .ready_step = 20ms, .answer_limit = 200ms});
    host.set_ready();
    Page page;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call(host, page, kWhoami), line_of(error_reply_json(kAnswerTimeoutText)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_EQ(host.pending_count(), 0u);
    // A late answer, or one for an id never issued, changes nothing.
    host.deliver_result(1, "late", false, std::nullopt);
    host.deliver_result(99, "never", false, std::nullopt);
    EXPECT_EQ(host.pending_count(), 0u);
}

TEST(McpHost, AnEventThatCannotBeSentIsAnswered) {
    CallHost host;
    host.set_ready();
    Page page;
    page.fail_emit = true;
    EXPECT_EQ(call(host, page, kWhoami), line_of(error_reply_json(kCouldNotTakeText)));
    EXPECT_EQ(host.pending_count(), 0u);
}

TEST(McpHost, OnlyTheFirstAnswerOfACallCounts) {
    CallHost host;
    host.set_ready();
    Page page;
    page.on_call = [&](const Json& payload) {
        auto id = payload["id"].get<std::uint64_t>();
        page.answer_later([&host, id] {
            host.deliver_result(id, "first", false, std::nullopt);
            host.deliver_result(id, "second", false, std::nullopt);
        });
    };
    EXPECT_EQ(call(host, page, kWhoami), R"({"text":"first","isError":false,"imagePng":null})"
                                         "\n");
}

TEST(McpListener, ServesTheSameUserAndRefusesAnother) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);  // so that the other user can reach the socket in this test
    const std::string path = (dir.path() / "s.sock").string();
    os::Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener.get(), 16), 0);
    ::chmod(path.c_str(), 0777);

    CallHost host;
    host.set_ready();
    Page page;
    answer_with(host, page, "served", false, std::nullopt);
    LogCapture logs;

    // Same user: served, and the program that started the peer (this test) is named.
    {
        auto peer = connect_unix_socket(path);
        ASSERT_TRUE(peer);
        accept_mcp_connection(page, listener.get(), host);
        ASSERT_TRUE(write_json_line(peer->get(), *parse_json(kWhoami)));
        EXPECT_EQ(read_all(peer->get()), R"({"text":"served","isError":false,"imagePng":null})"
                                         "\n");
        ASSERT_EQ(page.events().size(), 1u);
        // The peer is this process, so its "program" is whatever started the test.
        const Json program = page.events()[0].payload["program"];  // events() is a copy
        EXPECT_TRUE(program.is_string() || program.is_null());
    }

    // Another user: closed without a word, one warning with its uid.
    page.join_answers();
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
        const char request[] = "{\"client\":{\"name\":\"A\"},\"tool\":\"whoami\"}\n";
        (void)!::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        char byte;
        // The host closes without reading, so the end comes as a reset or as the end of stream.
        ::_exit(::read(fd, &byte, 1) <= 0 ? 0 : 4);
    }
    ASSERT_GT(child, 0);
    logs.take();
    accept_mcp_connection(page, listener.get(), host);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's peer must get nothing back";
    EXPECT_EQ(logs.take(),
              std::vector<std::string>{
                  "WARN merovant_vistrel_lib::mcp::ipc::unix mcp: refused a connection from uid 65534"});
    EXPECT_EQ(page.events().size(), 1u);
}

// Many peers that connect and send nothing, more than the process has descriptors for: the
// listener closes each after the request limit, backs off instead of spinning while no
// descriptor is left, and a real call still gets its answer.
TEST(McpListener, IdlePeersAndExhaustedDescriptorsDoNotStopRealCalls) {
    TempDir dir;
    const std::string path = (dir.path() / "s.sock").string();
    auto listener = bind_mcp_socket(path);
    ASSERT_TRUE(listener) << listener.error();
    CallHost host(
        {.request_limit = 300ms, .ready_limit = 1000ms, .ready_step = 20ms, .answer_limit = 20'000ms});
    host.set_ready();
    Page page;
    answer_with(host, page, "still served", false, std::nullopt);

    // One call served while descriptors are plenty, as a running program has served some. Under
    // UndefinedBehaviorSanitizer this also matters to the test itself: the runtime checks each
    // polymorphic type once, the first time it is used, by writing to a pipe of its own, and with
    // no descriptor left it could not open one and would report a false "invalid vptr".
    {
        auto first = connect_unix_socket(path);
        ASSERT_TRUE(first) << first.error();
        ASSERT_TRUE(write_json_line(first->get(), *parse_json(kWhoami)));
        ASSERT_EQ(accept_mcp_connection(page, listener->get(), host), AcceptOutcome::Served);
        auto reply = read_json_line(first->get(), std::chrono::steady_clock::now() + 60s);
        ASSERT_TRUE(reply) << reply.error();
        page.join_answers();
    }

    // The real caller's socket exists before descriptors run short; it connects later.
    os::Fd caller(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(caller);

    // Peers in a process of their own, which holds their descriptors.
    constexpr int kIdlePeers = 60;
    int ready_pipe[2];
    ASSERT_EQ(::pipe2(ready_pipe, O_CLOEXEC), 0);
    const pid_t test_process = ::getpid();
    pid_t peers = ::fork();
    if (peers == 0) {
        // Ends with the test's process, whatever ends that: the peers' process shares the test's
        // output, and the test would not end for its runner while this one lived.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != test_process) ::_exit(5);
        for (int i = 0; i < kIdlePeers; ++i) {
            auto peer = connect_unix_socket(path);
            if (!peer) ::_exit(3);
            (void)peer->release();  // held until the process ends
        }
        (void)!::write(ready_pipe[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(peers, 0);
    ::close(ready_pipe[1]);

    // Only a few descriptors left for the listener.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int open_now = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++open_now;
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(open_now + 6);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    std::jthread accepting([&](std::stop_token stop) {
        serve_mcp_listener(page, listener->get(), host, ListenerLimits{}, stop);
    });
    clockid_t listener_clock;
    ASSERT_EQ(::pthread_getcpuclockid(accepting.native_handle(), &listener_clock), 0);
    auto cpu_now = [&] {
        timespec ts{};
        ::clock_gettime(listener_clock, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    };
    char ready;
    ASSERT_EQ(::read(ready_pipe[0], &ready, 1), 1) << "the idle peers could not connect";
    ::close(ready_pipe[0]);
    const auto wall_start = std::chrono::steady_clock::now();
    const auto cpu_start = cpu_now();

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::connect(caller.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_TRUE(write_json_line(caller.get(), *parse_json(kWhoami)));
    auto reply = read_json_line(caller.get(), std::chrono::steady_clock::now() + 60s);
    const auto wall = std::chrono::steady_clock::now() - wall_start;
    const auto cpu = cpu_now() - cpu_start;

    ::setrlimit(RLIMIT_NOFILE, &saved);
    ::kill(peers, SIGKILL);
    ::waitpid(peers, nullptr, 0);
    accepting.request_stop();
    accepting.join();

    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, R"({"text":"still served","isError":false,"imagePng":null})"
                      "\n");
    // Waiting for descriptors is not busy: far less processor time than time passed.
    EXPECT_LT(cpu * 4, wall) << "the listener spun: " << std::chrono::duration<double>(cpu).count()
                             << " s of " << std::chrono::duration<double>(wall).count() << " s";
}

TEST(McpListener, OpenServesCallsThroughTheProcessHost) {
    TempDir dir;
    ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
    LogCapture logs;
    // The listener thread keeps the page (and the process's host) for the life of the process.
    static Page page;
    answer_with(call_host(), page, "through the socket", false, std::nullopt);
    call_host().set_ready();
    open_mcp_socket(page);
    const std::string path = *mcp_socket_path();
    EXPECT_EQ(logs.take(), std::vector<std::string>{
                               "INFO merovant_vistrel_lib::mcp::host mcp: local connector at " + path});

    auto peer = connect_mcp_socket();
    ASSERT_TRUE(peer) << peer.error();
    ASSERT_TRUE(write_json_line(peer->get(), *parse_json(kWhoami)));
    EXPECT_EQ(read_all(peer->get()), R"({"text":"through the socket","isError":false,"imagePng":null})"
                                     "\n");
    logs.take();

    // A second instance finds it served and leaves it alone.
    open_mcp_socket(page);
    EXPECT_EQ(logs.take(),
              std::vector<std::string>{"ERROR merovant_vistrel_lib::mcp::host mcp: local connector "
                                       "unavailable: another Merovant Vistrel is serving AI tools"});
}

TEST(McpListener, OpenLogsAPathThatIsTooLong) {
    TempDir dir;
    ScopedEnv xdg("XDG_DATA_HOME", dir.path().string() + "/" + std::string(100, 'd'));
    LogCapture logs;
    Page page;
    open_mcp_socket(page);
    EXPECT_EQ(logs.take(),
              std::vector<std::string>{"ERROR merovant_vistrel_lib::mcp::host mcp: local connector "
                                       "unavailable: socket path too long: " +
                                       *mcp_socket_path()});
}
