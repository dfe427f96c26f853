// The stdio loop over real pipes, and tool calls forwarded to a stand-in desktop instance.
#include "mcp/relay.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>

#include "mcp/replies.hpp"
#include "support.hpp"

using namespace vistrel;
using namespace vistrel::mcp;
using namespace vistrel::mcp::test;
using namespace std::chrono_literals;

namespace {

const std::string ping1 = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string pong1 = R"({"jsonrpc":"2.0","id":1,"result":{}})";
const std::string pong2 = R"({"jsonrpc":"2.0","id":2,"result":{}})";
const std::string too_large =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Message too large"}})";

std::string call_line(int id, std::string_view tool = "whoami") {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
           std::string(tool) + R"("}})";
}

std::string result_line(int id, std::string_view text, bool is_error) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"result":{"content":[{"type":"text","text":)" + to_json(Json(std::string(text))) +
           R"(}],"isError":)" + (is_error ? "true" : "false") + "}}";
}

RelayConfig config_for(const std::string& path) {
    RelayConfig config;
    config.connect = [path] { return connect_unix_socket(path); };
    config.program = [] {
        return std::expected<std::string, std::string>(std::unexpected("not in this test"));
    };
    return config;
}

}  // namespace

TEST(McpRelay, ReadsLinesWithinTheLimit) {
    const std::string ping2 = R"({"id":2,"method":"ping"})";
    constexpr std::size_t limit = 4 * 1024 * 1024;  // a line's most bytes
    // A string of exactly the limit is parsed (it is not an object, hence "Invalid request").
    const std::string fits = "\"" + std::string(limit - 2, 'a') + "\"";
    const std::string over = std::string(limit + 1, 'a') + "tail";
    // 4,194,304 ASCII bytes then a two-byte character: the cut falls inside it.
    const std::string cut_in_char = "\"" + std::string(limit - 1, 'a') + "\u00e9\u00e9\"";
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"crlf and a last line without a line feed", ping1 + "\r\n\n   \n" + ping2, {pong1, pong2}},
        {"line of exactly the limit",
         fits + "\n" + ping2 + "\n",
         {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})", pong2}},
        {"over-long line, then the next line", over + "\n" + ping2 + "\n", {too_large, pong2}},
        {"over-long line cut inside a character", cut_in_char + "\n" + ping2 + "\n", {too_large, pong2}},
        {"over-long line at the end of input", over, {too_large}},
        {"invalid UTF-8 ends the mode", ping1 + "\n\xff\xfe\n" + ping2 + "\n", {pong1}},
        {"an over-long line with invalid UTF-8 inside ends it too", "\xff" + over + "\n" + ping2 + "\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(run_relay_on(c.input), c.expected) << c.name;
}

TEST(McpRelay, ForwardsACallAndWritesTheInstancesAnswer) {
    TempDir dir;
    const std::string path = (dir.path() / "s.sock").string();
    FakeInstance instance(path, [](const std::string&) -> std::optional<std::string> {
        return R"({"text":"hello","isError":false,"imagePng":"iVBOR"})"
               "\n";
    });
    std::string input =
        std::string(R"({"id":0,"method":"initialize","params":{"clientInfo":{"name":"A"}}})") + "\n" +
        R"({"id":"c1","method":"tools/call","params":{"name":"search","arguments":{"query":"x"}}})"
        "\n";
    auto lines = run_relay_on(input, config_for(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":"c1","result":{"content":[{"type":"text","text":"hello"},)"
                        R"({"type":"image","data":"iVBOR","mimeType":"image/png"}],"isError":false}})");
    ASSERT_EQ(instance.requests().size(), 1u);
    EXPECT_EQ(instance.requests()[0],
              R"({"client":{"name":"A","version":null},"tool":"search","arguments":{"query":"x"}})"
              "\n");
}

TEST(McpRelay, EndOfInputWaitsForCallsInFlight) {
    TempDir dir;
    const std::string path = (dir.path() / "s.sock").string();
    FakeInstance instance(path, [](const std::string&) -> std::optional<std::string> {
        std::this_thread::sleep_for(300ms);
        return std::string(R"({"text":"late","isError":false})") + "\n";
    });
    // The ping is answered at once; the call's answer follows when its thread ends.
    auto lines = run_relay_on("[" + call_line(5) + "," + ping1 + "]\n", config_for(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], pong1);
    EXPECT_EQ(lines[1], result_line(5, "late", false));
}

TEST(McpRelay, EveryFailureOnTheWayIsAToolResult) {
    struct Case {
        const char* name;
        std::optional<std::string> reply;  // nothing: the instance closes without answering
        std::string text;
        bool is_error;
    };
    const std::vector<Case> cases = {
        {"closed without answering", std::nullopt, std::string(no_answer_text), true},
        {"not JSON", "hello\n", std::string(no_answer_text), true},
        {"no text", "{\"isError\":false}\n", std::string(empty_answer_text), false},
        {"host's error form", "{\"text\":\"x\",\"isError\":true}\n", "x", true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = (dir.path() / "s.sock").string();
        FakeInstance instance(path, [&](const std::string&) { return c.reply; });
        EXPECT_EQ(run_relay_on(call_line(7) + "\n", config_for(path)),
                  std::vector<std::string>{result_line(7, c.text, c.is_error)})
            << c.name;
    }
}

// A call thread that fails in a way nobody foresaw (here the connection attempt throws) still
// answers its call, once.
TEST(McpRelay, ACallThatThrowsOnTheWayIsAnsweredOnce) {
    RelayConfig config;
    config.connect = []() -> std::expected<os::Fd, std::string> { throw std::runtime_error("unforeseen"); };
    EXPECT_EQ(run_relay_on(call_line(7) + "\n", config),
              std::vector<std::string>{result_line(7, "Lost the connection to Merovant Vistrel.", true)});
}

TEST(McpRelay, AProgramThatCannotStartIsReportedAndTriedAgain) {
    int attempts = 0;
    RelayConfig config;
    config.connect = [] { return std::expected<os::Fd, std::string>(std::unexpected("refused")); };
    config.program = [&] {
        ++attempts;
        return std::expected<std::string, std::string>("/nonexistent/merovant-vistrel");
    };
    auto lines = run_relay_on(call_line(1) + "\n" + call_line(2) + "\n", config);
    const std::string text =
        "Merovant Vistrel isn't running and couldn't be started (No such file or directory (os error 2)). "
        "Open it "
        "and try again.";
    ASSERT_EQ(lines.size(), 2u);
    std::sort(lines.begin(), lines.end());  // each call answers when its own thread ends
    EXPECT_EQ(lines[0], result_line(1, text, true));
    EXPECT_EQ(lines[1], result_line(2, text, true));
    EXPECT_EQ(attempts, 2);
}

TEST(McpRelay, StartsTheProgramOnceDetachedAndWaitsForIt) {
    TempDir dir;
    const std::string path = (dir.path() / "s.sock").string();
    const auto marker = dir.path() / "started";
    const auto script = dir.path() / "program.sh";
    {
        std::ofstream out(script);
        // Records its process id and group; the instance "comes up" when the marker exists.
        out << "#!/bin/sh\necho \"$$ $(cut -d' ' -f5 /proc/$$/stat)\" >> " << marker.string() << "\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    FakeInstance instance(path, [](const std::string&) -> std::optional<std::string> {
        return std::string(R"({"text":"up","isError":false})") + "\n";
    });
    int program_lookups = 0;
    RelayConfig config;
    config.connect = [&]() -> std::expected<os::Fd, std::string> {
        if (!std::filesystem::exists(marker)) return std::unexpected("refused");
        return connect_unix_socket(path);
    };
    config.program = [&] {
        ++program_lookups;
        return std::expected<std::string, std::string>(script.string());
    };
    config.retry_interval = 50ms;
    config.startup_limit = 5000ms;
    // Two calls in one batch find no instance at the same moment: one start, both answered.
    auto lines = run_relay_on("[" + call_line(1) + "," + call_line(2) + "]\n", config);
    ASSERT_EQ(lines.size(), 2u);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines[0], result_line(1, "up", false));
    EXPECT_EQ(lines[1], result_line(2, "up", false));
    EXPECT_EQ(program_lookups, 1);

    std::ifstream in(marker);
    pid_t pid = 0, group = 0;
    in >> pid >> group;
    EXPECT_GT(pid, 0);
    EXPECT_EQ(group, pid) << "the program leads a process group of its own";
    // Not our child: nothing of it is left for us to reap.
    auto reaped = os::waitpid(pid, nullptr, WNOHANG);
    ASSERT_FALSE(reaped.has_value());
    EXPECT_EQ(reaped.error().code, ECHILD);
}

TEST(McpRelay, GivesUpWhenTheStartedProgramNeverAnswers) {
    int connects = 0;
    RelayConfig config;
    config.connect = [&] {
        ++connects;
        return std::expected<os::Fd, std::string>(std::unexpected("refused"));
    };
    config.program = [] { return std::expected<std::string, std::string>("/bin/true"); };
    config.retry_interval = 100ms;
    config.startup_limit = 450ms;
    const auto start = std::chrono::steady_clock::now();
    auto lines = run_relay_on(call_line(3) + "\n", config);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(lines, std::vector<std::string>{result_line(3, std::string(not_ready_in_time_text), true)});
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 60s) << "it gives up rather than waiting on";
    // The first try, then one about every interval until the limit: never more than the limit
    // allows, and at least one retry (a busy machine may fit fewer than four in).
    EXPECT_GE(connects, 1 + 1);
    EXPECT_LE(connects, 1 + 5);
}

// A desktop instance that takes the call and then hangs: the relay stops waiting after its
// limit and answers the tool itself.
TEST(McpRelay, AnInstanceThatNeverAnswersIsGivenUpOn) {
    TempDir dir;
    const std::string path = (dir.path() / "s.sock").string();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    FakeInstance instance(path, [released](const std::string&) -> std::optional<std::string> {
        // Holds the connection open, answering nothing, until the test ends (or long after the
        // relay should have given up, so that a relay without a limit fails instead of hanging).
        released.wait_for(60s);
        return std::nullopt;
    });
    RelayConfig config = config_for(path);
    config.reply_limit = 300ms;
    auto lines = run_relay_on(call_line(4) + "\n", config);
    release.set_value();
    EXPECT_EQ(lines, std::vector<std::string>{result_line(4, std::string(no_answer_in_time_text), true)});
    EXPECT_EQ(instance.requests().size(), 1u) << "the call reached the instance";
}

// An instance that never reads the request (here a socket nobody accepts on) does not hold the
// call for ever either: a request larger than the socket takes is given up with the same limit.
TEST(McpRelay, AnInstanceThatNeverReadsTheRequestIsGivenUpOn) {
    TempDir dir;
    const std::string path = (dir.path() / "s.sock").string();
    auto listener = bind_mcp_socket(path);  // listens, and nobody accepts
    ASSERT_TRUE(listener) << listener.error();
    RelayConfig config = config_for(path);
    config.reply_limit = 300ms;
    const std::string call = R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"whoami",)"
                             R"("arguments":{"pad":")" +
                             std::string(3 * 1024 * 1024, 'p') + "\"}}}\n";
    auto lines = run_relay_on(call, config);
    EXPECT_EQ(lines, std::vector<std::string>{result_line(5, std::string(lost_connection_text), true)});
}

// Calls sent faster than they are answered hold no more than the relay's bound: past it, a call
// is answered at once that it could not be taken, while the ones taken wait at the instance.
// Once those are answered, what they held is free for the next.
TEST(McpRelay, CallsPastTheBoundAreNotTaken) {
    TempDir dir;
    const std::string path = (dir.path() / "s.sock").string();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    FakeInstance instance(path, [released](const std::string&) -> std::optional<std::string> {
        released.wait_for(60s);
        return R"({"text":"served","isError":false,"imagePng":null})"
               "\n";
    });
    RelayConfig config = config_for(path);
    config.max_held_bytes = 4 * 1024 * 1024;  // four of the calls below, not five
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    os::Fd input(in[1]), output(out[0]);
    config.in_fd = in[0];
    config.out_fd = out[1];
    std::thread relay([&] {
        run_relay(config);
        ::close(in[0]);
        ::close(out[1]);
    });
    std::promise<void> answered;
    std::thread writer([&, answered = answered.get_future()] {
        for (int id = 1; id <= 9; ++id) {
            if (id == 9) answered.wait();  // the ninth once the first four are answered
            write_all(input.get(),
                      R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                          R"(,"method":"tools/call","params":{"name":"whoami","arguments":{"pad":")" +
                          std::string(1000 * 1024, 'p') + "\"}}}\n");
        }
        input.reset();
    });
    // The four calls past the bound are answered while the four taken are held.
    std::vector<std::string> refused;
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    auto next_line = [&]() -> std::string {
        for (;;) {
            if (auto nl = pending.find('\n'); nl != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return line;
            }
            pollfd p{output.get(), POLLIN, 0};
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return "no line in time";
            char buffer[4096];
            const ssize_t n = ::read(output.get(), buffer, sizeof buffer);
            if (n <= 0) return "end of output";
            pending.append(buffer, static_cast<std::size_t>(n));
        }
    };
    for (int i = 0; i < 4; ++i) refused.push_back(next_line());
    const auto requests_held = instance.requests().size();
    release.set_value();
    std::vector<std::string> served;
    for (int i = 0; i < 4; ++i) served.push_back(next_line());
    answered.set_value();
    served.push_back(next_line());
    writer.join();
    relay.join();
    EXPECT_EQ(next_line(), "end of output");
    for (int id = 5; id <= 8; ++id)
        EXPECT_NE(std::find(refused.begin(), refused.end(), result_line(id, could_not_take_text, true)),
                  refused.end())
            << "call " << id << " was not refused";
    for (int id : {1, 2, 3, 4, 9})
        EXPECT_NE(std::find(served.begin(), served.end(), result_line(id, "served", false)), served.end())
            << "call " << id << " was not served";
    EXPECT_LE(requests_held, 4u);
    EXPECT_EQ(instance.requests().size(), 5u);
}

TEST(McpRelay, AClosedOutputDoesNotEndTheLoop) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    ::close(out[0]);  // the AI tool stopped reading
    ::signal(SIGPIPE, SIG_IGN);
    RelayConfig config;
    config.in_fd = in[0];
    config.out_fd = out[1];
    write_all(in[1], ping1 + "\n" + ping1 + "\n");
    ::close(in[1]);
    run_relay(config);  // returns at the end of input instead of dying on the broken pipe
    ::close(in[0]);
    ::close(out[1]);
    SUCCEED();
}

// The memory the process has in use (its resident set).
static std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A long line's room goes once the line is answered: a relay that read one long line and then
// waits hours for the AI tool's next holds no more than a short line's worth of it.
TEST(McpRelay, ALongLinesRoomGoesOnceItIsAnswered) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitizers' allocators hold freed memory in quarantine, so the resident set says nothing here.
    GTEST_SKIP() << "measured without sanitizers only";
#endif
    // Room this large is mapped for itself, and goes back to the system as soon as it is freed.
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    RelayConfig config;
    config.in_fd = in[0];
    config.out_fd = out[1];
    std::thread relay([&] { run_relay(config); });
    std::string output;
    auto next_line = [&] {
        for (;;) {
            if (auto nl = output.find('\n'); nl != std::string::npos) {
                std::string line = output.substr(0, nl);
                output.erase(0, nl + 1);
                return line;
            }
            char buffer[4096];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) return std::string("(output ended)");
            output.append(buffer, static_cast<std::size_t>(n));
        }
    };
    const std::string long_line = std::string(3 * 1024 * 1024, 'x') + "\n";
    const std::size_t before = resident_bytes();
    write_all(in[1], long_line);
    EXPECT_EQ(next_line(), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
    // Answered after the long line is over, and read into what it left.
    write_all(in[1], ping1 + "\n");
    EXPECT_EQ(next_line(), pong1);
    const std::size_t after = resident_bytes();
    EXPECT_LE(after, before + 1024 * 1024)
        << "the relay holds " << (after - before) / 1024 << " KiB more than before the long line";
    ::close(in[1]);
    relay.join();
    ::close(in[0]);
    ::close(out[1]);
    ::close(out[0]);
}
