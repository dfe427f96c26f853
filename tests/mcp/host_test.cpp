// The desktop side of a call: ready wait, the "mcp://call" event, the page's answer and every
// way a call can fail, over real sockets.
#include "mcp/host.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "framework/core/events.hpp"
#include "mcp/replies.hpp"
#include "support.hpp"
#include "support/descriptors.hpp"
#include "support/fake_app.hpp"
#include "support/wait_limit.hpp"

using namespace vistrel;
using namespace vistrel::mcp;
using namespace vistrel::mcp::test;
using namespace std::chrono_literals;

namespace {

const std::string whoami_call = R"({"client":{"name":"A","version":null},"tool":"whoami","arguments":{}})"
                                "\n";

// A page that records every event and answers through `on_call` when set.
class Page : public vistrel::testing::FakeApp {
  public:
    std::function<void(const Json& payload)> on_call;
    bool fail_emit = false;
    // Off: the events are not kept (a flood of large calls would keep them all).
    bool record = true;
    // Off: the page reloads, or its AI tools have not started: what is sent reaches nobody.
    std::atomic<bool> listening{true};
    // What was sent while nobody listened.
    std::atomic<int> lost{0};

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

    bool listened(std::string_view event) const override { return event == call_event && listening; }
    void emit(std::string_view event, const Json& payload) override {
        if (fail_emit) throw std::runtime_error("no webview");
        if (!listening) {
            ++lost;
            return;
        }
        if (record) FakeApp::emit(event, payload);
        if (on_call && event == call_event) on_call(payload);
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
    EXPECT_EQ(call(host, page, whoami_call), R"({"text":"hi","isError":false,"imagePng":"iVBOR"})"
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
        EXPECT_EQ(call(host, page, whoami_call), c.reply + "\n");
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
         line_of(error_reply_json(unreadable_request_text))},
        {"empty line", "\n", line_of(error_reply_json(unreadable_request_text))},
        {"closed before a byte", "", line_of(error_reply_json(unreadable_request_text))},
        {"over 4 MiB: closed without a reply", std::string(max_socket_line_bytes + 10, ' '), ""},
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
        EXPECT_EQ(call(host, page, whoami_call), R"({"text":"ok","isError":false,"imagePng":null})"
                                                 "\n");
        later.join();
        EXPECT_EQ(page.events().at(0).payload["id"], 1);
    }
    // Never ready: the "still starting" answer once the limit has passed, nothing emitted.
    {
        CallHost host({.ready_limit = 200ms, .ready_step = 20ms, .answer_limit = 2000ms});
        Page page;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(call(host, page, whoami_call), line_of(error_reply_json(still_starting_text)));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
        EXPECT_TRUE(page.events().empty());
        host.set_ready();
        answer_with(host, page, "ok", false, std::nullopt);
        call(host, page, whoami_call);
        EXPECT_EQ(page.events().at(0).payload["id"], 1) << "a call that gave up took no id";
    }
}

TEST(McpHost, WaitsForAPageThatListens) {
    // Ready before, but the page reloads (or its AI tools have not started yet): the call goes to
    // the page that listens next, and only then takes its id.
    {
        CallHost host({.ready_limit = 2000ms, .ready_step = 20ms, .answer_limit = 2000ms});
        host.set_ready();
        Page page;
        page.listening = false;
        answer_with(host, page, "ok", false, std::nullopt);
        std::thread later([&] {
            std::this_thread::sleep_for(150ms);
            page.listening = true;
        });
        EXPECT_EQ(call(host, page, whoami_call), R"({"text":"ok","isError":false,"imagePng":null})"
                                                 "\n");
        later.join();
        ASSERT_EQ(page.events().size(), 1u);
        EXPECT_EQ(page.events()[0].payload["id"], 1);
        EXPECT_EQ(page.lost, 0);
    }
    // Nobody listens within the limit: the "still starting" answer, nothing sent.
    {
        CallHost host({.ready_limit = 200ms, .ready_step = 20ms, .answer_limit = 2000ms});
        host.set_ready();
        Page page;
        page.listening = false;
        EXPECT_EQ(call(host, page, whoami_call), line_of(error_reply_json(still_starting_text)));
        EXPECT_EQ(page.lost, 0);
        EXPECT_EQ(host.pending_count(), 0u);
    }
}

TEST(McpHost, EndsTheCallsOfAPageThatReloadsBeforeAnswering) {
    // The page listens through the real hub; it reloads after it got the call and before it
    // answered. The call ends at once with the reload error and is not sent again, however long
    // the answer limit; a call made after the reload waits for the new page's listener.
    struct HubPage : Page {
        fw::EventHub hub;
        bool listened(std::string_view event) const override { return hub.listened(event); }
        std::uint64_t listeners_gone(std::string_view event) const override {
            return hub.listeners_gone(event);
        }
    };
    CallHost host({.ready_limit = 600'000ms, .ready_step = 20ms, .answer_limit = 600'000ms});
    host.set_ready();
    HubPage page;
    page.hub.listen("main", call_event, 7);
    page.hub.listen("main", "other://event", 8);
    std::promise<void> delivered;
    page.on_call = [&](const Json&) { delivered.set_value(); };
    auto reply = std::async(std::launch::async, [&] { return call(host, page, whoami_call); });
    ASSERT_EQ(delivered.get_future().wait_for(vistrel::testing::wait_limit), std::future_status::ready);
    page.hub.forget_webview("other");  // another window going away changes nothing
    page.hub.forget_webview("main");   // the reload
    ASSERT_EQ(reply.wait_for(vistrel::testing::wait_limit), std::future_status::ready);
    EXPECT_EQ(reply.get(), R"({"text":"The Merovant Vistrel window reloaded before it answered. Try again.",)"
                           R"("isError":true})"
                           "\n");
    EXPECT_EQ(page.events().size(), 1u);
    EXPECT_EQ(host.pending_count(), 0u);
    // The old page's late answer changes nothing.
    host.deliver_result(1, "late", false, std::nullopt);
    EXPECT_EQ(host.pending_count(), 0u);

    // The next call waits for the new page, and its answer is the page's.
    answer_with(host, page, "ok", false, std::nullopt);
    auto next = std::async(std::launch::async, [&] { return call(host, page, whoami_call); });
    page.hub.listen("main", call_event, 9);
    ASSERT_EQ(next.wait_for(vistrel::testing::wait_limit), std::future_status::ready);
    EXPECT_EQ(next.get(), R"({"text":"ok","isError":false,"imagePng":null})"
                          "\n");
    EXPECT_EQ(page.events().size(), 2u);
}

TEST(McpHost, GivesUpOnAPageThatDoesNotAnswer) {
    CallHost host({.ready_limit = 1000ms, .ready_step = 20ms, .answer_limit = 200ms});
    host.set_ready();
    Page page;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call(host, page, whoami_call), line_of(error_reply_json(answer_timeout_text)));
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
    EXPECT_EQ(call(host, page, whoami_call), line_of(error_reply_json(could_not_take_text)));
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
    EXPECT_EQ(call(host, page, whoami_call), R"({"text":"first","isError":false,"imagePng":null})"
                                             "\n");
}

// The local connector served by `serve_mcp_listener` on a thread of its own while the object
// lives.
class RunningListener {
  public:
    RunningListener(CallHost& host, Page& page, ListenerLimits limits = {}, ListenerStats* stats = nullptr)
        : m_path((m_dir.path() / "s.sock").string()) {
        auto listener = bind_mcp_socket(m_path);
        if (!listener) throw std::runtime_error(listener.error());
        m_listener = std::move(*listener);
        std::promise<pid_t> tid;
        m_tid = tid.get_future();
        m_thread = std::jthread(
            [this, &host, &page, limits, stats, tid = std::move(tid)](const std::stop_token& stop) mutable {
                tid.set_value(::gettid());
                serve_mcp_listener(page, m_listener.get(), host, limits, stop, stats);
            });
    }
    pid_t tid() { return m_tid.get(); }
    const std::string& path() const { return m_path; }
    pthread_t native_handle() { return m_thread.native_handle(); }

  private:
    TempDir m_dir;
    std::string m_path;
    os::Fd m_listener;
    std::shared_future<pid_t> m_tid;
    std::jthread m_thread;  // last: stopped before the listener closes
};

// Peers held by a process of their own (forked before any thread of the test starts) that ends
// with the test. The child runs `serve(questions, answers)`: it answers each byte on `questions`
// with a count written to `answers`, the first one unasked once its peers are connected.
template <class Count>
class PeerProcess {
  public:
    template <class Serve>
    explicit PeerProcess(Serve serve) {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::abort();
        const pid_t test_process = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            // Ends with the test's process, whatever ends that: this process shares the test's
            // output, and the test would not end for its runner while this one lived.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != test_process) ::_exit(5);
            serve(to_child[0], from_child[1]);
            ::_exit(0);
        }
        if (m_pid < 0) std::abort();
        ::close(to_child[0]);
        ::close(from_child[1]);
        m_to_child.reset(to_child[1]);
        m_from_child.reset(from_child[0]);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess() { leave(); }

    // The count the child answers now: first the one it gave unasked, then one per question.
    Count answer() {
        Count n = -1;
        if (::read(m_from_child.get(), &n, sizeof n) != sizeof n) return -1;
        return n;
    }
    Count ask() { return ::write(m_to_child.get(), "?", 1) == 1 ? answer() : -1; }
    // The peers all go away at once.
    void leave() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

  private:
    pid_t m_pid = -1;
    os::Fd m_to_child, m_from_child;
};

// Peers that connect and send nothing, or one request each, and never read.
class IdlePeers {
  public:
    IdlePeers(const std::string& path, int count, const std::string& request = {})
        : m_process([&](int questions, int answers) { serve(path, count, request, questions, answers); }) {
        if (m_process.answer() != 0) throw std::runtime_error("the idle peers could not connect");
    }
    // How many of the peers' connections the host has closed (they read as ended).
    int closed_by_host() { return m_process.ask(); }

  private:
    static void serve(const std::string& path, int count, const std::string& request, int questions,
                      int answers) {
        std::vector<pollfd> peers;
        for (int i = 0; i < count; ++i) {
            auto peer = connect_unix_socket(path);
            if (!peer || !os::write_all(peer->get(), request)) ::_exit(3);
            // Only the end of the connection counts: an answer waiting to be read is no event.
            peers.push_back(pollfd{peer->release(), 0, 0});
        }
        // Each byte from the test asks how many peers the host has closed so far.
        char ask;
        for (bool first = true; first || ::read(questions, &ask, 1) == 1; first = false) {
            int closed = 0;
            if (!first) {
                (void)::poll(peers.data(), peers.size(), 0);
                for (const pollfd& p : peers) closed += p.revents != 0 ? 1 : 0;
            }
            if (::write(answers, &closed, sizeof closed) != sizeof closed) ::_exit(4);
        }
    }

    PeerProcess<int> m_process;
};

// Peers that each send `line` (a long line without its end, or a whole call), and connect again
// whenever the host closes them.
class GreedyPeers {
  public:
    GreedyPeers(const std::string& path, int count, const std::string& line)
        : m_process([&](int questions, int answers) { serve(path, count, line, questions, answers); }) {
        if (m_process.answer() != 0) throw std::runtime_error("the greedy peers could not connect");
    }
    // How often the host has closed one of them (each time it connected again).
    long reconnections() { return m_process.ask(); }
    // They all go away at once.
    void leave() { m_process.leave(); }

  private:
    [[noreturn]] static void serve(const std::string& path, int count, const std::string& line, int questions,
                                   int answers) {
        const std::size_t line_bytes = line.size();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        struct Peer {
            int fd = -1;
            std::size_t sent = 0;
        };
        std::vector<Peer> peers(static_cast<std::size_t>(count));
        // A full backlog refuses a connection for now; the loop tries it again.
        auto open = [&](Peer& p) {
            p.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            p.sent = 0;
            if (::connect(p.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(p.fd);
                p.fd = -1;
            }
        };
        for (Peer& p : peers) open(p);
        long reconnections = 0;
        if (::write(answers, &reconnections, sizeof reconnections) != sizeof reconnections) ::_exit(4);
        constexpr std::size_t piece = 64 * 1024;
        std::vector<pollfd> fds;
        for (;;) {
            fds.assign(1, pollfd{questions, POLLIN, 0});
            for (const Peer& p : peers)
                fds.push_back(pollfd{p.fd, static_cast<short>(p.sent < line_bytes ? POLLOUT : 0), 0});
            (void)::poll(fds.data(), fds.size(), 10);
            for (std::size_t i = 0; i < peers.size(); ++i) {
                Peer& p = peers[i];
                const short got = fds[i + 1].revents;
                if (p.fd >= 0 && (got & (POLLHUP | POLLERR)) == 0) {
                    if ((got & POLLOUT) == 0) continue;
                    const ssize_t n = ::send(p.fd, line.data() + p.sent, std::min(piece, line_bytes - p.sent),
                                             MSG_NOSIGNAL);
                    if (n > 0) p.sent += static_cast<std::size_t>(n);
                    if (n > 0 || errno == EAGAIN) continue;
                }
                if (p.fd >= 0) {
                    ::close(p.fd);
                    ++reconnections;
                }
                open(p);
            }
            if ((fds[0].revents & POLLIN) == 0) continue;
            char ask;
            if (::read(questions, &ask, 1) != 1) ::_exit(0);
            if (::write(answers, &reconnections, sizeof reconnections) != sizeof reconnections) ::_exit(4);
        }
    }

    PeerProcess<long> m_process;
};

// One request on a connection of its own, and its reply line.
std::string call_through(const std::string& path) {
    auto caller = connect_unix_socket(path);
    if (!caller) return "cannot connect: " + caller.error();
    if (!write_json_line(caller->get(), *parse_json(whoami_call))) return "cannot send";
    auto reply = read_json_line(caller->get(), std::chrono::steady_clock::now() + 60s);
    return reply ? *reply : reply.error();
}

// The memory the process has in use (its resident set).
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The most memory the process has had in use (its resident set) since the last
// `reset_resident_peak()`.
std::size_t resident_peak_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;  // in kB
    return 0;
}
// Starts the peak over from what the process has in use now.
bool reset_resident_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

// How many sockets the process holds.
std::size_t open_sockets() {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec))
        if (std::filesystem::read_symlink(entry.path(), ec).native().starts_with("socket:")) ++n;
    return n;
}

// A user other than this process's own: "nobody", or one beside it when we are "nobody".
uid_t other_user() { return ::geteuid() == 65534 ? 65533 : 65534; }

// Whether a child of this process can become `other_user()` (as root, or with that capability).
bool can_switch_user() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(::setgid(other_user()) == 0 && ::setuid(other_user()) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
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

    // Same user: accepted, with the program that started the peer (this test) named.
    {
        auto peer = connect_unix_socket(path);
        ASSERT_TRUE(peer);
        auto accepted = accept_mcp_peer(listener.get());
        ASSERT_TRUE(accepted);
        EXPECT_EQ(accepted->pid, ::getpid());
        ASSERT_TRUE(write_json_line(peer->get(), *parse_json(whoami_call)));
        host.serve(page, accepted->program, accepted->pid, std::move(accepted->socket));
        EXPECT_EQ(read_all(peer->get()), R"({"text":"served","isError":false,"imagePng":null})"
                                         "\n");
        ASSERT_EQ(page.events().size(), 1u);
        // The peer is this process, so its "program" is whatever started the test.
        const Json program = page.events()[0].payload["program"];  // events() is a copy
        EXPECT_TRUE(program.is_string() || program.is_null());
    }

    // Another user: closed without a word, one warning with its uid. Only a process that may
    // switch users can play one.
    page.join_answers();
    if (!can_switch_user()) GTEST_SKIP() << "this process cannot switch to another user";
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(other_user()) != 0 || ::setuid(other_user()) != 0) ::_exit(2);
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
    pollfd incoming{listener.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&incoming, 1, 60'000), 1) << "the other user's peer never connected";
    auto refused = accept_mcp_peer(listener.get());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AcceptFailure::Refused);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's peer must get nothing back";
    EXPECT_EQ(logs.take(),
              std::vector<std::string>{
                  "WARN merovant_vistrel_lib::mcp::ipc::unix mcp: refused a connection from uid " +
                  std::to_string(other_user())});
    EXPECT_EQ(page.events().size(), 1u);
}

// Many peers that connect and send nothing hold no thread and no serving place: a relay that
// sends its request is answered while every idle connection is still open, long before the
// 10 s request limit could have closed any of them to make room.
TEST(McpListener, IdlePeersDoNotDelayARealCall) {
    constexpr int idle_peers = 400;
    CallHost host;  // the program's own limits: 10 s for a request line, 64 calls at once
    ASSERT_EQ(host.request_limit(), 10'000ms);
    host.set_ready();
    Page page;
    answer_with(host, page, "served", false, std::nullopt);
    TempDir dir;
    const std::string path = (dir.path() / "s.sock").string();
    auto listener = bind_mcp_socket(path);
    ASSERT_TRUE(listener) << listener.error();
    IdlePeers idle(path, idle_peers);  // before the listener's thread: they wait in the backlog
    std::jthread serving([&](const std::stop_token& stop) {
        serve_mcp_listener(page, listener->get(), host, ListenerLimits{}, stop);
    });

    EXPECT_EQ(call_through(path), R"({"text":"served","isError":false,"imagePng":null})"
                                  "\n");
    EXPECT_EQ(idle.closed_by_host(), 0) << "the answer came only after idle connections were closed";
    serving.request_stop();
}

// A request line may come in pieces of any size, a single byte included.
TEST(McpListener, ALineThatComesAByteAtATimeIsServed) {
    CallHost host;
    host.set_ready();
    Page page;
    answer_with(host, page, "served", false, std::nullopt);
    RunningListener listener(host, page);
    auto caller = connect_unix_socket(listener.path());
    ASSERT_TRUE(caller) << caller.error();
    for (const char c : whoami_call) {  // its "\n" last: once that is in, the call is answered
        ASSERT_EQ(::send(caller->get(), &c, 1, MSG_NOSIGNAL), 1);
        // The listener reads each byte on its own before the next one goes.
        const auto until = std::chrono::steady_clock::now() + 60s;
        int unread = 1;
        while (::ioctl(caller->get(), SIOCOUTQ, &unread) == 0 && unread > 0 &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ASSERT_EQ(unread, 0) << "the listener did not read";
    }
    auto reply = read_json_line(caller->get(), std::chrono::steady_clock::now() + 60s);
    EXPECT_EQ(reply, R"({"text":"served","isError":false,"imagePng":null})"
                     "\n");
}

// Peers that send long lines and never end them, connecting again whenever they are closed,
// neither hold back a relay's call nor take the process's memory: what waiting connections hold
// stays within the budget (the greediest is closed past it), and is given back when they leave.
// No line ends on its time limit here (ten minutes), so a call gets in only through the room the
// budget makes, on a busy machine as on a quiet one.
TEST(McpListener, PeersWithLongUnfinishedLinesNeitherDelayARealCallNorHoldMemory) {
    constexpr int greedy_peers = 512;
    constexpr std::size_t line_bytes = 1024 * 1024;  // 512 MiB in all, sixteen times the budget
    constexpr std::size_t budget = 32 * 1024 * 1024;
    ASSERT_EQ(ListenerLimits{}.max_held_bytes, budget);
    CallHost host(
        {.request_limit = 600'000ms, .ready_limit = 60'000ms, .ready_step = 20ms, .answer_limit = 60'000ms});
    host.set_ready();
    Page page;
    answer_with(host, page, "served", false, std::nullopt);
    TempDir dir;
    const std::string path = (dir.path() / "s.sock").string();
    auto listener = bind_mcp_socket(path);
    ASSERT_TRUE(listener) << listener.error();
    GreedyPeers greedy(path, greedy_peers, std::string(line_bytes, 'x'));
    ListenerStats stats;
    [[maybe_unused]] const std::size_t resident_before = resident_bytes();
    std::jthread serving([&](const std::stop_token& stop) {
        serve_mcp_listener(page, listener->get(), host, ListenerLimits{}, stop, &stats);
    });

    // Once every peer has been closed once on average, the listener has been full for a while.
    const auto busy_by = std::chrono::steady_clock::now() + 120s;
    while (greedy.reconnections() < greedy_peers && std::chrono::steady_clock::now() < busy_by)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(greedy.reconnections(), greedy_peers) << "the greedy peers were never closed";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(call_through(path), R"({"text":"served","isError":false,"imagePng":null})"
                                      "\n")
            << "call " << i;
    // A line may pass the budget by what one read brings, and by its own growth up to 4 MiB.
    EXPECT_LE(stats.most_bytes_held.load(), budget + 4 * 1024 * 1024 + 64 * 1024);

    greedy.leave();
    const auto gone_by = std::chrono::steady_clock::now() + 60s;
    while (stats.bytes_held.load() != 0 && std::chrono::steady_clock::now() < gone_by)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(stats.bytes_held.load(), 0u) << "the lines of peers that left are still held";
    // And the process gives the memory back: it shrinks to near where it started (not checked
    // under sanitizers, whose allocators keep memory their own way).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const auto shrunk_by = std::chrono::steady_clock::now() + 60s;
    while (resident_bytes() > resident_before + 12 * 1024 * 1024 &&
           std::chrono::steady_clock::now() < shrunk_by)
        std::this_thread::sleep_for(10ms);
    EXPECT_LE(resident_bytes(), resident_before + 12 * 1024 * 1024)
        << "the process still holds " << resident_bytes() - resident_before << " bytes more than before";
#endif
    serving.request_stop();
}

// A listener whose socket is bound at once and served from `serve()` on, so that peer processes
// can be forked before any thread of the test starts; stopped when it goes.
class LaterListener {
  public:
    LaterListener() : m_path((m_dir.path() / "s.sock").string()) {
        auto listener = bind_mcp_socket(m_path);
        if (!listener) throw std::runtime_error(listener.error());
        m_listener = std::move(*listener);
    }
    // `stats` outlives this listener.
    void serve(CallHost& host, Page& page, ListenerLimits limits, ListenerStats& stats) {
        m_stats = &stats;
        m_thread = std::jthread([this, &host, &page, limits, &stats](const std::stop_token& stop) {
            serve_mcp_listener(page, m_listener.get(), host, limits, stop, &stats);
        });
    }
    // The calls still running use the page and the host declared before this listener: they
    // end first.
    ~LaterListener() {
        const auto over_by = std::chrono::steady_clock::now() + 60s;
        while (m_stats && m_stats->calls_running.load() != 0 && std::chrono::steady_clock::now() < over_by)
            std::this_thread::sleep_for(10ms);
    }
    const std::string& path() const { return m_path; }

  private:
    TempDir m_dir;
    std::string m_path;
    os::Fd m_listener;
    ListenerStats* m_stats = nullptr;
    std::jthread m_thread;  // last: stopped before the listener closes
};

// A call of one connection; `pad` makes its line long.
std::string call_line(const std::string& client, std::size_t pad = 0) {
    return R"({"client":{"name":")" + client + R"(","version":null},"tool":"whoami","arguments":{"pad":")" +
           std::string(pad, 'p') + "\"}}\n";
}

// Answers each call at once, on the thread that hands it to the page: `text_for` gives the text
// by the client's name.
void answer_at_once(CallHost& host, Page& page, std::function<std::string(const std::string&)> text_for) {
    page.on_call = [&host, text_for](const Json& payload) {
        host.deliver_result(payload["id"].get<std::uint64_t>(),
                            text_for(payload["client"]["name"].get<std::string>()), false, std::nullopt);
    };
}

// Peers that send a call and never read its answer, each answer larger than a socket's buffer
// takes, hold no thread: with 100 of them (more than the 64 calls at once) a relay's call is
// still answered while every one of them is still open, their answers unsent.
TEST(McpListener, PeersThatNeverReadTheirAnswerHoldNoCallThread) {
    constexpr int stuck_peers = 100;
    const std::string large(400 * 1024, 'a');
    // None of them is closed for being late here: only a thread that is free again can answer.
    CallHost host({.write_limit = 600'000ms});
    host.set_ready();
    Page page;
    answer_at_once(host, page, [&](const std::string& client) { return client == "A" ? "served" : large; });
    ListenerStats stats;
    LaterListener listener;
    IdlePeers stuck(listener.path(), stuck_peers, call_line("stuck"));
    listener.serve(host, page, {}, stats);

    // All of their calls reach the page: a listener whose threads wait on the first 64 never
    // takes the others.
    const auto events = page.wait_for_events(stuck_peers, 120s);
    ASSERT_EQ(events.size(), 100u) << "the calls of peers that do not read held the call threads";
    EXPECT_EQ(call_through(listener.path()), R"({"text":"served","isError":false,"imagePng":null})"
                                             "\n");
    EXPECT_EQ(stuck.closed_by_host(), 0);
    // A peer that reads its large answer gets all of it, and then the end of the connection.
    {
        auto reader = connect_unix_socket(listener.path());
        ASSERT_TRUE(reader) << reader.error();
        ASSERT_TRUE(os::write_all(reader->get(), call_line("reader")));
        std::string got;
        bool ended = false;
        const auto ended_by = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            pollfd p{reader->get(), POLLIN, 0};
            if (std::chrono::steady_clock::now() >= ended_by || ::poll(&p, 1, 100) < 0) break;
            if (p.revents == 0) continue;
            char buffer[64 * 1024];
            const ssize_t n = ::read(reader->get(), buffer, sizeof buffer);
            ended = n == 0;
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(got, line_of(tool_reply_json(large, false, std::nullopt)));
        EXPECT_TRUE(ended) << "the connection did not end after the answer";
    }
    // What their sockets did not take waits for them, within the bound (one answer may pass it).
    EXPECT_LE(stats.most_bytes_held.load(), 32 * 1024 * 1024 + 400 * 1024 + 64 * 1024);
}

// An answer the peer does not take is not kept for ever: the peer is closed once the write
// limit has passed, or at once when the answers left unread pass the bound (the greediest
// first), and what they held is let go.
TEST(McpListener, AnswersLeftUnreadAreDroppedPastTheWriteLimitOrTheBound) {
    struct Case {
        const char* name;
        std::chrono::milliseconds write_limit;
        std::size_t max_held_bytes;
        int closed_at_least, closed_at_most;
    };
    // Ten answers of 400 KiB, of which a socket takes at most a little more than half.
    const std::vector<Case> cases = {
        {"past the write limit", 300ms, 32 * 1024 * 1024, 10, 10},
        {"past the bound", 600'000ms, 1024 * 1024, 1, 9},
    };
    const std::string large(400 * 1024, 'a');
    for (const Case& c : cases) {
        CallHost host({.write_limit = c.write_limit});
        host.set_ready();
        Page page;
        answer_at_once(host, page, [&](const std::string&) { return large; });
        ListenerStats stats;
        LaterListener listener;
        IdlePeers stuck(listener.path(), 10, call_line("stuck"));
        listener.serve(host, page, {.max_held_bytes = c.max_held_bytes}, stats);
        ASSERT_EQ(page.wait_for_events(10, 120s).size(), 10u) << c.name;
        // Once the last call is over, every answer is either written, waiting, or dropped.
        const auto settled_by = std::chrono::steady_clock::now() + 120s;
        int closed = 0;
        while ((closed = stuck.closed_by_host()) < c.closed_at_least &&
               std::chrono::steady_clock::now() < settled_by)
            std::this_thread::sleep_for(10ms);
        EXPECT_GE(closed, c.closed_at_least) << c.name;
        EXPECT_LE(closed, c.closed_at_most) << c.name;
        EXPECT_LE(stats.most_bytes_held.load(), c.max_held_bytes + 400 * 1024 + 64 * 1024) << c.name;
        if (c.closed_at_least == 10) {
            while (stats.bytes_held.load() != 0 && std::chrono::steady_clock::now() < settled_by)
                std::this_thread::sleep_for(10ms);
            EXPECT_EQ(stats.bytes_held.load(), 0u) << c.name;
        }
    }
}

// Peers that send whole calls, 300 at once and again as soon as they are closed, neither hold
// back a relay's call nor take the process's memory: calls waiting for a thread or for the page
// count with unfinished lines against the one bound, the greediest give way past it, and the
// memory goes back to the system once they leave. First the page is not ready, so the calls pile
// up; then it answers them as fast as they come. Calls of nearly 4 MiB are mapped for
// themselves; calls of 300 KiB, and every call's smaller pieces, are kept in the C library's
// arenas, one per call thread, and go back nearly whole.
TEST(McpListener, AFloodOfLargeCallsStaysWithinTheBoundAndIsGivenBack) {
    struct Case {
        const char* name;
        std::size_t line_bytes;
        std::size_t kept;  // what may stay once they left
        // What the process may hold at its peak beyond the bound and one line: a little (2 MiB),
        // and for calls of 300 KiB, which run on all 64 call threads at once, what each call
        // thread's arena may keep below the trim threshold besides (64 x 128 KiB).
        std::size_t peak_slack;
    };
    const std::vector<Case> cases = {
        {"calls of 300 KiB", 300 * 1024, 8 * 1024 * 1024, (2 + 8) * 1024 * 1024},
        {"calls of nearly 4 MiB", 3900 * 1024, 16 * 1024 * 1024, 2 * 1024 * 1024},
    };
    constexpr int flood_peers = 300;
    constexpr std::size_t budget = 32 * 1024 * 1024;
    for (const Case& c : cases) {
        CallHost host({.ready_limit = 600'000ms});  // the program's other limits
        Page page;
        page.record = false;
        answer_at_once(host, page, [](const std::string&) { return "served"; });
        ListenerStats stats;
        LaterListener listener;
        // The first case's line, freed, raises the C library's thresholds before any listener
        // starts, as what the program frees before its first peer comes does.
        GreedyPeers flood(listener.path(), flood_peers, call_line("flood", c.line_bytes));
        ASSERT_TRUE(reset_resident_peak());
        [[maybe_unused]] const std::size_t resident_before = resident_bytes();
        listener.serve(host, page, {}, stats);
        std::size_t resident_most = resident_before;

        // Once every peer has been closed once on average, the listener has been full for a while.
        const auto flood_for = [&](long reconnections, const char* phase) {
            const auto busy_by = std::chrono::steady_clock::now() + 120s;
            while (flood.reconnections() < reconnections && std::chrono::steady_clock::now() < busy_by) {
                resident_most = std::max(resident_most, resident_bytes());
                std::this_thread::sleep_for(10ms);
            }
            EXPECT_GE(flood.reconnections(), reconnections) << c.name << ": " << phase;
        };
        flood_for(flood_peers, "the flood's calls were never refused while the page was not ready");
        host.set_ready();
        flood_for(flood.reconnections() + flood_peers, "the flood's calls were never answered");
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(call_through(listener.path()), R"({"text":"served","isError":false,"imagePng":null})"
                                                     "\n")
                << c.name;
            resident_most = std::max(resident_most, resident_bytes());
        }
        // A line may pass the bound by its own size.
        EXPECT_LE(stats.most_bytes_held.load(), budget + 4 * 1024 * 1024 + 64 * 1024) << c.name;

        flood.leave();
        const auto gone_by = std::chrono::steady_clock::now() + 60s;
        while (stats.bytes_held.load() != 0 && std::chrono::steady_clock::now() < gone_by)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(stats.bytes_held.load(), 0u) << c.name << ": the calls of peers that left are still held";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        const std::size_t resident_peak = resident_peak_bytes();
        std::printf("%s: resident %zu MiB before, %zu MiB at most seen, peak %+.1f MiB\n", c.name,
                    resident_before >> 20, resident_most >> 20,
                    (static_cast<double>(resident_peak) - static_cast<double>(resident_before)) / (1 << 20));
        // What the calls hold at once stays near the bound (the calls parse their line besides).
        EXPECT_LE(resident_most, resident_before + 3 * budget)
            << c.name << ": the process grew by " << (resident_most - resident_before) / (1024 * 1024)
            << " MiB";
        // At its peak, too: what the bound allows, one line coming in that tips it over, and
        // little besides (every copy a call makes of its line counts until the call is over).
        EXPECT_LE(resident_peak, resident_before + budget + 4 * 1024 * 1024 + c.peak_slack)
            << c.name << ": the process grew by "
            << (static_cast<double>(resident_peak) - static_cast<double>(resident_before)) / (1 << 20)
            << " MiB at its peak";
        // Given back, but for what the call threads keep for their next call until they end,
        // after a while without calls.
        const auto shrunk_by = std::chrono::steady_clock::now() + 120s;
        while (resident_bytes() > resident_before + c.kept && std::chrono::steady_clock::now() < shrunk_by)
            std::this_thread::sleep_for(10ms);
        const std::size_t resident_after = resident_bytes();
        std::printf("%s: resident %zu MiB settled\n", c.name, resident_after >> 20);
        EXPECT_LE(resident_after, resident_before + c.kept)
            << c.name << ": the process still holds " << (resident_after - resident_before) / (1024 * 1024)
            << " MiB more than before";
#endif
    }
}

// Past the bound of waiting connections, and when descriptors run out, the longest-waiting
// connection gives way to the new one, so a real call still gets in.
TEST(McpListener, TheOldestIdlePeerGivesWayToANewConnection) {
    struct Case {
        const char* name;
        std::size_t max_waiting;
        // Beyond what the process holds, for the listener's thread, which takes one for its
        // wake-ups as it starts; -1: plenty.
        int spare_descriptors;
        int idle_peers;
        int closed_at_least;
    };
    // Plenty of descriptors first: a call served in the first case also keeps
    // UndefinedBehaviorSanitizer from needing a descriptor of its own in the second (it checks
    // each polymorphic type once, through a pipe, and would report a false "invalid vptr").
    const std::vector<Case> cases = {
        {"more idle peers than the bound", 8, -1, 60, 60 - 8},
        {"more idle peers than descriptors", 1024, 6, 60, 60 - 6},
        // The accept after the caller's fails for want of a descriptor, which says nothing of
        // whether anyone else waits: nobody gives way for it, least of all the caller.
        {"the last descriptor taken by the caller", 1024, 2, 0, 0},
    };
    for (const Case& c : cases) {
        CallHost host(
            {.request_limit = 60'000ms, .ready_limit = 1000ms, .ready_step = 20ms, .answer_limit = 20'000ms});
        host.set_ready();
        Page page;
        answer_with(host, page, "still served", false, std::nullopt);
        TempDir dir;
        const std::string path = (dir.path() / "s.sock").string();
        auto listener = bind_mcp_socket(path);
        ASSERT_TRUE(listener) << listener.error();
        IdlePeers idle(path, c.idle_peers);
        // The caller's socket exists before descriptors run short; it connects later.
        os::Fd caller(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(caller);

        std::optional<vistrel::testing::DescriptorsTaken> taken;
        if (c.spare_descriptors >= 0) taken.emplace(c.spare_descriptors);
        std::jthread serving([&](const std::stop_token& stop) {
            serve_mcp_listener(page, listener->get(), host, ListenerLimits{.max_waiting = c.max_waiting},
                               stop);
        });
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        ASSERT_EQ(::connect(caller.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_TRUE(write_json_line(caller.get(), *parse_json(whoami_call)));
        auto reply = read_json_line(caller.get(), std::chrono::steady_clock::now() + 60s);
        taken.reset();

        ASSERT_TRUE(reply) << c.name << ": " << reply.error();
        EXPECT_EQ(*reply, R"({"text":"still served","isError":false,"imagePng":null})"
                          "\n")
            << c.name;
        // The 60 s request limit closed none of them: the ones closed gave way.
        EXPECT_GE(idle.closed_by_host(), c.closed_at_least) << c.name;
        serving.request_stop();
        serving.join();
        page.join_answers();
    }
}

// A relay's connection with its request sent, whose answer is read later.
os::Fd send_call(const std::string& path, const std::string& client = "A") {
    auto caller = connect_unix_socket(path);
    if (!caller) throw std::runtime_error(caller.error());
    const std::string request = R"({"client":{"name":")" + client + R"("},"tool":"whoami","arguments":{}})";
    if (!write_json_line(caller->get(), *parse_json(request))) throw std::runtime_error("cannot send");
    return std::move(*caller);
}

std::string answer_on(const os::Fd& caller) {
    auto reply = read_json_line(caller.get(), std::chrono::steady_clock::now() + 60s);
    return reply ? *reply : reply.error();
}

// A running call counts what it holds until it is over, also while it waits at the page (for a
// person to allow it, say): the page's copy of a large call is made from what the call read,
// and the page may take it only later. Five calls of 3 MiB at the page hold 30 MiB of the 32:
// a sixth large call is refused (answered so, or closed while its line comes in), a small call
// still goes through, and once the page has answered them the room is there again.
TEST(McpListener, CallsAtThePageCountUntilTheyAreOver) {
    constexpr int large_calls = 5;
    CallHost host;
    host.set_ready();
    Page page;
    page.record = false;
    std::mutex mutex;
    std::vector<std::uint64_t> waiting;
    page.on_call = [&](const Json& payload) {
        const auto id = payload["id"].get<std::uint64_t>();
        if (payload["client"]["name"] == "large") {
            std::lock_guard lock(mutex);
            waiting.push_back(id);
            return;
        }
        host.deliver_result(id, "served", false, std::nullopt);
    };
    ListenerStats stats;
    LaterListener listener;
    listener.serve(host, page, {}, stats);
    auto send_large = [&](const std::string& client) {
        auto caller = connect_unix_socket(listener.path());
        if (!caller) throw std::runtime_error(caller.error());
        (void)os::write_all(caller->get(), call_line(client, 3 * 1024 * 1024));
        return std::move(*caller);
    };
    std::vector<os::Fd> callers;
    for (int i = 0; i < large_calls; ++i) callers.push_back(send_large("large"));
    const auto at_page_by = std::chrono::steady_clock::now() + 120s;
    auto at_page = [&] {
        std::lock_guard lock(mutex);
        return waiting.size();
    };
    while (at_page() < large_calls && std::chrono::steady_clock::now() < at_page_by)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(at_page(), 5u);
    EXPECT_GE(stats.bytes_held.load(), 30u * 1024 * 1024) << "the calls at the page no longer count";

    os::Fd refused = send_large("refused");
    const std::string refusal = answer_on(refused);
    // Answered that it could not be taken, or closed (an error or nothing to read).
    EXPECT_TRUE(refusal == line_of(error_reply_json(could_not_take_text)) || !refusal.starts_with("{"))
        << refusal;
    EXPECT_EQ(call_through(listener.path()), R"({"text":"served","isError":false,"imagePng":null})"
                                             "\n");
    {
        std::lock_guard lock(mutex);
        for (auto id : waiting) host.deliver_result(id, "allowed", false, std::nullopt);
    }
    for (const os::Fd& caller : callers)
        EXPECT_EQ(answer_on(caller), R"({"text":"allowed","isError":false,"imagePng":null})"
                                     "\n");
    const auto over_by = std::chrono::steady_clock::now() + 60s;
    while (stats.bytes_held.load() != 0 && std::chrono::steady_clock::now() < over_by)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(stats.bytes_held.load(), 0u) << "the calls that are over still count";
    EXPECT_EQ(answer_on(send_large("after")), R"({"text":"served","isError":false,"imagePng":null})"
                                              "\n");
    EXPECT_LE(stats.most_bytes_held.load(), 32u * 1024 * 1024 + 4 * 1024 * 1024 + 64 * 1024);
}

// A call counts what reading its line makes of it, not only the line: a line of many short
// values (empty arrays, say) reads into many times its size, so one of 3 MiB, which would take
// over a hundred MiB once read, is refused at once; a line of 3 MiB that reads into its own
// size is served.
TEST(McpListener, ACallThatWouldReadIntoMoreThanTheBoundIsRefused) {
    struct Case {
        const char* name;
        std::string arguments;
        std::string answer;
    };
    std::string empties = "[";
    while (empties.size() < 3 * 1024 * 1024) empties += "[],";
    empties += "[]]";
    const std::vector<Case> cases = {
        {"three MiB of empty arrays", R"({"many":)" + empties + "}",
         R"({"text":"Merovant Vistrel couldn't take the request.","isError":true})"
         "\n"},
        {"a text of three MiB", R"({"pad":")" + std::string(3 * 1024 * 1024, 'p') + "\"}",
         R"({"text":"served","isError":false,"imagePng":null})"
         "\n"},
    };
    for (const Case& c : cases) {
        CallHost host;
        host.set_ready();
        Page page;
        page.record = false;
        answer_at_once(host, page, [](const std::string&) { return "served"; });
        ListenerStats stats;
        LaterListener listener;
        listener.serve(host, page, {}, stats);
        auto caller = connect_unix_socket(listener.path());
        ASSERT_TRUE(caller) << caller.error();
        ASSERT_TRUE(os::write_all(
            caller->get(),
            R"({"client":{"name":"A","version":null},"tool":"whoami","arguments":)" + c.arguments + "}\n"));
        EXPECT_EQ(answer_on(*caller), c.answer) << c.name;
    }
}

// Whole lines whose call waits for a thread count against the bound as well: past it, the calls
// that hold the most are answered at once that they could not be taken, while the ones kept
// wait for their turn.
TEST(McpListener, QueuedCallsPastTheBoundAreRefused) {
    CallHost host;
    host.set_ready();
    Page page;
    page.record = false;
    std::promise<std::uint64_t> first_id;
    page.on_call = [&](const Json& payload) {
        const auto id = payload["id"].get<std::uint64_t>();
        if (payload["client"]["name"] == "first")
            first_id.set_value(id);  // answered once the others are in
        else
            host.deliver_result(id, "served", false, std::nullopt);
    };
    ListenerStats stats;
    LaterListener listener;
    listener.serve(host, page, {.max_calls = 1, .max_held_bytes = 4 * 1024 * 1024}, stats);
    os::Fd first = send_call(listener.path(), "first");
    auto id = first_id.get_future();
    ASSERT_EQ(id.wait_for(120s), std::future_status::ready);
    // Eight calls of 1000 KiB each wait for the one thread, twice the bound: four at least are
    // refused while the first call holds the thread.
    // On a slow machine a line may still be coming in when the bound is reached: that peer is
    // closed instead, which refuses it as well.
    std::vector<pollfd> queued;
    std::size_t closed = 0;
    for (int i = 0; i < 8; ++i) {
        auto caller = connect_unix_socket(listener.path());
        ASSERT_TRUE(caller) << caller.error();
        if (!os::write_all(caller->get(), call_line("queued", 1000 * 1024))) {
            ++closed;
            continue;
        }
        queued.push_back(pollfd{caller->release(), POLLIN, 0});
    }
    const auto refused_by = std::chrono::steady_clock::now() + 60s;
    std::size_t answered = 0;
    while (answered + closed < 4 && std::chrono::steady_clock::now() < refused_by) {
        for (pollfd& p : queued) p.revents = 0;
        (void)::poll(queued.data(), queued.size(), 10);
        answered = static_cast<std::size_t>(
            std::count_if(queued.begin(), queued.end(), [](const pollfd& p) { return p.revents != 0; }));
    }
    std::vector<std::string> refused, served;
    for (const pollfd& p : queued)
        if (p.revents != 0) refused.push_back(answer_on(os::Fd(::dup(p.fd))));
    host.deliver_result(id.get(), "served", false, std::nullopt);
    EXPECT_EQ(answer_on(first), R"({"text":"served","isError":false,"imagePng":null})"
                                "\n");
    for (const pollfd& p : queued)
        if (p.revents == 0) served.push_back(answer_on(os::Fd(::dup(p.fd))));
    for (const pollfd& p : queued) ::close(p.fd);
    EXPECT_GE(refused.size() + closed, 4u);
    for (const auto& line : refused) {
        if (!line.empty()) {
            EXPECT_EQ(line, line_of(error_reply_json(could_not_take_text)));
        }
    }
    for (const auto& line : served)
        EXPECT_EQ(line, R"({"text":"served","isError":false,"imagePng":null})"
                        "\n");
    EXPECT_LE(stats.most_bytes_held.load(), 4u * 1024 * 1024 + 1024 * 1024 + 64 * 1024);
}

// More calls than may run at once wait their turn. One whose relay has gone meanwhile (the relay
// gave up and told the AI tool the call failed) never reaches the page; the one after it does.
TEST(McpListener, AQueuedCallWhoseRelayLeftIsDropped) {
    CallHost host(
        {.request_limit = 60'000ms, .ready_limit = 60'000ms, .ready_step = 20ms, .answer_limit = 60'000ms});
    Page page;
    answer_with(host, page, "served", false, std::nullopt);
    RunningListener listener(host, page, ListenerLimits{.max_calls = 1});
    // The first call takes the only place and waits there for the page to get ready.
    os::Fd first = send_call(listener.path());
    send_call(listener.path(), "gone");  // closed at once
    os::Fd last = send_call(listener.path());
    host.set_ready();
    EXPECT_EQ(answer_on(first), R"({"text":"served","isError":false,"imagePng":null})"
                                "\n");
    EXPECT_EQ(answer_on(last), R"({"text":"served","isError":false,"imagePng":null})"
                               "\n");
    const auto events = page.events();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& event : events) EXPECT_EQ(event.payload["client"]["name"], "A");
}

// The program's own bound: 64 calls are at the page at once. The page holds its answers until
// 64 calls wait on it, so a listener that lets fewer through never gets an answer; the 65th
// call is served once a place is free.
TEST(McpListener, SixtyFourCallsAreAtThePageAtOnce) {
    CallHost host;
    host.set_ready();
    Page page;
    std::mutex mutex;
    std::vector<std::uint64_t> held;
    const auto answer = [&host](std::uint64_t id) { host.deliver_result(id, "served", false, std::nullopt); };
    page.on_call = [&](const Json& payload) {
        std::lock_guard lock(mutex);
        held.push_back(payload["id"].get<std::uint64_t>());
        if (held.size() < 64) return;
        const auto release = held.size() == 64 ? held : std::vector<std::uint64_t>{held.back()};
        page.answer_later([answer, release] {
            for (auto id : release) answer(id);
        });
    };
    RunningListener listener(host, page);
    std::vector<os::Fd> callers;
    for (int i = 0; i < 65; ++i) callers.push_back(send_call(listener.path()));
    // One wait for them all: a listener that lets fewer through fails in a minute, not in 65.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (const os::Fd& caller : callers) {
        auto reply = read_json_line(caller.get(), deadline);
        EXPECT_EQ(reply.value_or(reply.error()), R"({"text":"served","isError":false,"imagePng":null})"
                                                 "\n");
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(held.size(), 65u);
}

// A call that comes in after another ended runs on that call's thread, which waited for it,
// instead of a new one: starting a thread for every call cost the listener most of its time.
TEST(McpCallRunner, TheNextCallRunsOnTheThreadOfTheLastOne) {
    CallRunner runner(64);
    std::promise<std::thread::id> first, second;
    ASSERT_TRUE(runner.run([&first] { first.set_value(std::this_thread::get_id()); }));
    const auto first_thread = first.get_future().get();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (runner.idle_threads() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(runner.idle_threads(), 1u);
    ASSERT_TRUE(runner.run([&second] { second.set_value(std::this_thread::get_id()); }));
    EXPECT_EQ(second.get_future().get(), first_thread);
}

// The time a call waited for its turn counts against the page's 300 s (here 300 ms): one that
// waited that long already is answered with the time-out at once, never handed to the page.
TEST(McpListener, TimeSpentQueuedCountsAgainstTheWaitForThePage) {
    CallHost host(
        {.request_limit = 60'000ms, .ready_limit = 60'000ms, .ready_step = 20ms, .answer_limit = 300ms});
    Page page;
    answer_with(host, page, "served", false, std::nullopt);
    RunningListener listener(host, page, ListenerLimits{.max_calls = 1});
    os::Fd first = send_call(listener.path());
    os::Fd queued = send_call(listener.path(), "queued");
    std::this_thread::sleep_for(3s);  // ten times the limit, so its line surely came in that long ago
    host.set_ready();
    answer_on(first);  // the page's answer or the time-out, as a busy machine allows
    EXPECT_EQ(answer_on(queued), line_of(error_reply_json(answer_timeout_text)));
    for (const auto& event : page.events())
        EXPECT_NE(event.payload["client"]["name"], "queued")
            << "the call that had waited out its time reached the page";
}

// Out of descriptors with no waiting connection to close: the listener waits between accepts
// instead of spinning, and serves the call once a descriptor is free again.
TEST(McpListener, OutOfDescriptorsTheListenerWaitsWithoutSpinning) {
    CallHost host(
        {.request_limit = 60'000ms, .ready_limit = 60'000ms, .ready_step = 20ms, .answer_limit = 60'000ms});
    host.set_ready();
    Page page;
    answer_with(host, page, "still served", false, std::nullopt);
    RunningListener listener(host, page);
    // The connections of earlier tests are closed by their calls' threads, which on a busy
    // machine may get to it only now. One closed after the limit is set below would leave a
    // descriptor free under it, and the listener would never run out. Once they are all closed,
    // the listener's own socket is the only one left.
    const auto quiet_by = std::chrono::steady_clock::now() + 60s;
    while (open_sockets() > 1 && std::chrono::steady_clock::now() < quiet_by)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(open_sockets(), 1u) << "sockets of earlier tests are still open";
    // One call served while descriptors are plenty, as a running program has served some. Under
    // UndefinedBehaviorSanitizer this also matters to the test itself: the runtime checks each
    // polymorphic type once, the first time it is used, by writing to a pipe of its own, and with
    // no descriptor left it could not open one and would report a false "invalid vptr".
    const std::size_t sockets_before = open_sockets();
    ASSERT_EQ(call_through(listener.path()), R"({"text":"still served","isError":false,"imagePng":null})"
                                             "\n");
    page.join_answers();
    // The host closes that call's socket after it answered; until it has, the descriptors taken
    // below would not be all for long, and the listener would find one.
    // (Sockets only: the listener's other descriptors may open on its thread meanwhile.)
    const auto closed_by = std::chrono::steady_clock::now() + vistrel::testing::wait_limit;
    while (open_sockets() > sockets_before && std::chrono::steady_clock::now() < closed_by)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(open_sockets(), sockets_before) << "the first call's socket was never closed";

    // What the test needs later is opened now: the caller's socket and the listener thread's
    // record of how often it went to sleep.
    os::Fd caller(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(caller);
    clockid_t listener_clock;
    ASSERT_EQ(::pthread_getcpuclockid(listener.native_handle(), &listener_clock), 0);
    os::Fd listener_status(::open(("/proc/self/task/" + std::to_string(listener.tid()) + "/status").c_str(),
                                  O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(listener_status);
    // How often the listener's thread went to sleep of its own accord (a thread that spins never does).
    auto sleeps = [&] {
        char buffer[4096];
        const ssize_t n = ::pread(listener_status.get(), buffer, sizeof buffer - 1, 0);
        const std::string status(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        const auto at = status.find("\nvoluntary_ctxt_switches:");
        return at == std::string::npos ? -1L : std::stol(status.substr(at + 26));
    };
    ASSERT_GE(sleeps(), 0);
    auto cpu_now = [&] {
        timespec ts{};
        ::clock_gettime(listener_clock, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    };

    std::optional<vistrel::testing::DescriptorsTaken> taken(std::in_place);
    const auto wall_start = std::chrono::steady_clock::now();
    const auto cpu_start = cpu_now();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", listener.path().c_str());
    ASSERT_EQ(::connect(caller.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_TRUE(write_json_line(caller.get(), *parse_json(whoami_call)));
    // Three more sleeps: the listener tried to accept, found no descriptor, and waited, more than once.
    const long asleep_before = sleeps();
    const auto give_up = std::chrono::steady_clock::now() + vistrel::testing::wait_limit;
    while (sleeps() < asleep_before + 3 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(10ms);
    const long asleep = sleeps() - asleep_before;
    const auto wall = std::chrono::steady_clock::now() - wall_start;
    const auto cpu = cpu_now() - cpu_start;
    taken.reset();

    auto reply = read_json_line(caller.get(), std::chrono::steady_clock::now() + 60s);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, R"({"text":"still served","isError":false,"imagePng":null})"
                      "\n");
    EXPECT_GE(asleep, 3) << "the listener never waited between accepts";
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
    ASSERT_TRUE(write_json_line(peer->get(), *parse_json(whoami_call)));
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
