#include "common/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace pr = vistrel::process;
using namespace std::chrono_literals;

namespace {

pr::RunOptions shell(std::string script) {
    pr::RunOptions o;
    o.spawn.program = "/bin/sh";
    o.spawn.args = {"-c", std::move(script)};
    o.poll_interval = 10ms;
    o.time_limit = 20s;  // a hung test fails instead of stalling the suite
    return o;
}

// A zombie waiting for whoever adopted it counts as gone.
bool alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

}  // namespace

TEST(Process, StdinIsWrittenAndBothStreamsAreCapturedByLine) {
    auto o = shell("cat; printf 'e1\\ne2' >&2; exit 3");
    o.stdin_data = "a\r\nb\nlast";
    std::vector<std::pair<std::string, bool>> lines;
    o.on_line = [&](std::string_view l, bool err) { lines.emplace_back(std::string(l), err); };
    auto r = pr::run(o);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status.code, 3);
    EXPECT_FALSE(r->status.success());
    EXPECT_EQ(r->out, "a\r\nb\nlast");
    EXPECT_EQ(r->err, "e1\ne2");
    const std::vector<std::pair<std::string, bool>> want{
        {"a", false}, {"b", false}, {"e1", true}, {"last", false}, {"e2", true}};
    auto sorted = [](auto v) {
        std::stable_sort(v.begin(), v.end(), [](auto& x, auto& y) { return x.second < y.second; });
        return v;
    };
    EXPECT_EQ(sorted(lines), sorted(want));
}

TEST(Process, ChattyChildOnBothStreamsDoesNotStall) {
    // Several pipe buffers' worth on each stream while its stdin is still being fed.
    auto o = shell(
        "head -c 3000000 /dev/zero | tr '\\0' x; head -c 3000000 /dev/zero | tr '\\0' y >&2; cat >/dev/null");
    o.stdin_data = std::string(2'000'000, 'z');
    auto r = pr::run(o);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->status.success());
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->out.size(), 3'000'000u);
    EXPECT_EQ(r->err.size(), 3'000'000u);
}

TEST(Process, TimeLimitKills) {
    auto o = shell("echo started; exec sleep 600");
    o.time_limit = 300ms;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = pr::run(o);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->status.signal, SIGKILL);
    EXPECT_EQ(r->out, "started\n");
    // Ended at the limit, not when the child would have ended: one generous bound.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);
}

TEST(Process, EnvironmentChangesAndWorkingFolder) {
    ::setenv("VISTREL_PROC_KEEP", "kept", 1);
    ::setenv("VISTREL_PROC_DROP", "dropped", 1);
    auto dir = std::filesystem::temp_directory_path();
    auto o = shell("echo \"$VISTREL_PROC_KEEP|${VISTREL_PROC_DROP-unset}|$VISTREL_PROC_NEW\"; pwd -P");
    o.spawn.env = {{"VISTREL_PROC_DROP", std::nullopt}, {"VISTREL_PROC_NEW", "new value"}};
    o.spawn.cwd = dir.string();
    auto r = pr::run(o);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->out, "kept|unset|new value\n" + std::filesystem::canonical(dir).string() + "\n");

    auto cleared = shell("echo \"${VISTREL_PROC_KEEP-unset}|$ONLY\"");
    cleared.spawn.clear_env = true;
    cleared.spawn.env = {{"ONLY", "this"}};
    r = pr::run(cleared);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->out, "unset|this\n");
}

TEST(Process, SpawnErrorsAreOsTexts) {
    pr::SpawnOptions o;
    o.program = "/nonexistent/program";
    auto c = pr::spawn(o);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error(), "No such file or directory (os error 2)");

    o.program = "/bin/true";
    o.cwd = "/nonexistent/folder";
    c = pr::spawn(o);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error(), "No such file or directory (os error 2)");
}

TEST(Process, PipesAreNotInheritedByOtherChildren) {
    // A second child must not hold the first child's stdin open, or the first never sees EOF.
    pr::SpawnOptions cat;
    cat.program = "/bin/cat";
    cat.stdin_mode = pr::Stdio::Pipe;
    auto first = pr::spawn(cat);
    ASSERT_TRUE(first.has_value());
    pr::SpawnOptions sleeper;
    sleeper.program = "/bin/sleep";
    sleeper.args = {"5"};
    auto second = pr::spawn(sleeper);
    ASSERT_TRUE(second.has_value());
    first->close_stdin();
    EXPECT_TRUE(first->wait().success());
    second->kill(SIGKILL);
    EXPECT_EQ(second->wait().signal, SIGKILL);
    EXPECT_FALSE(second->try_wait() == std::nullopt);
}

TEST(Process, GroupKillReachesGrandchildrenAfterTheLeaderExited) {
    pr::SpawnOptions o;
    o.program = "/bin/sh";
    // The launcher leaves a grandchild behind and exits, like a package runner would.
    o.args = {"-c", "sleep 30 & echo $!"};
    o.new_process_group = true;
    o.stdin_mode = pr::Stdio::Null;
    o.stderr_mode = pr::Stdio::Null;
    auto c = pr::spawn(o);
    ASSERT_TRUE(c.has_value());
    EXPECT_TRUE(c->wait().success());
    char buf[64] = {};
    ssize_t n = ::read(c->stdout_fd(), buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    const pid_t grandchild = static_cast<pid_t>(std::stol(buf));
    EXPECT_EQ(::getpgid(grandchild), c->pid());
    ASSERT_TRUE(alive(grandchild));
    c->kill_group(SIGKILL);
    // The grandchild was reparented away from us; wait for it to disappear.
    for (int i = 0; i < 200 && alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive(grandchild));
}

TEST(Process, RunEndsWithTheChildWhateverItsDescendantsHold) {
    // The child leaves a descendant holding its stdout and stderr, blocked until this test lets
    // it go; with `setsid` that descendant is out of the child's group too, so no kill reaches
    // it. The run still ends as the child ends (or at its limit), with what the child wrote.
    struct Case {
        const char* name;
        const char* after;  // what the child does once the descendant runs
        bool new_group;
        bool timed_out;
    };
    const Case cases[] = {
        {"exits", "exit 0", false, false},
        {"exits, own group", "exit 0", true, false},
        {"outlives its limit", "exec sleep 600", true, true},
        {"outlives its limit, no group", "exec sleep 600", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        ::fcntl(gate[1], F_SETFD, FD_CLOEXEC);  // only the read end reaches the child
        const std::string reader = std::to_string(gate[0]);
        auto o =
            shell("setsid sh -c 'read x <&" + reader + "; echo late; echo late >&2' & echo out; " + c.after);
        o.spawn.new_process_group = c.new_group;
        // Only the child's end may end the runs that are not to time out.
        o.time_limit = c.timed_out ? 2s : 600s;
        auto run = std::async(std::launch::async, [o] { return pr::run(o); });
        // One generous bound; a run that waits for the descendant would wait until released.
        const bool ended = run.wait_for(120s) == std::future_status::ready;
        ::close(gate[1]);  // lets the descendant go in any case
        ::close(gate[0]);
        EXPECT_TRUE(ended) << "the run waited for the child's descendant";
        auto r = run.get();
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->timed_out, c.timed_out);
        if (c.timed_out) {
            EXPECT_EQ(r->status.signal, SIGKILL);
            // A limit may pass before a slow shell wrote anything.
            EXPECT_TRUE(r->out.empty() || r->out == "out\n") << r->out;
        } else {
            EXPECT_TRUE(r->status.success());
            EXPECT_EQ(r->out, "out\n");
        }
        EXPECT_EQ(r->err, "");
    }
}

TEST(Process, LineSplitterAcrossChunkBoundaries) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"a\nb", "c\r", "\nd"}, {"a", "bc", "d"}},
        {{"", "\n", "\r\n", "x\r"}, {"", "", "x\r"}},  // a last line keeps its "\r"
        {{"one\r\ntwo\n"}, {"one", "two"}},
        {{"no end"}, {"no end"}},
        {{"\r", "\r\n"}, {"\r"}},
    };
    for (const auto& c : cases) {
        pr::LineSplitter splitter;
        std::vector<std::string> got;
        auto keep = [&](std::string_view line) { got.emplace_back(line); };
        for (const auto& chunk : c.chunks) splitter.feed(chunk, keep);
        splitter.finish(keep);
        EXPECT_EQ(got, c.lines) << c.chunks.size();
    }
}

// A long line's room goes once the line is over, or once it is dropped for its length: the
// splitter of a process that sent one long line and runs on keeps no more than a read's worth.
TEST(Process, LineSplitterLetsALongLinesRoomGo) {
    struct Case {
        const char* name;
        std::size_t bound;
        std::vector<std::string> chunks;
        std::size_t lines;
    };
    const std::string piece(64 * 1024, 'x');
    const std::vector<std::string> long_line(16, piece);  // 1 MiB, without its end
    auto with = [&](std::vector<std::string> chunks, std::vector<std::string> more) {
        chunks.insert(chunks.end(), more.begin(), more.end());
        return chunks;
    };
    const std::vector<Case> cases = {
        {"a line of 1 MiB", std::string::npos, with(long_line, {"\n"}), 1},
        {"a line of 1 MiB and a short one", std::string::npos, with(long_line, {"\nshort\n"}), 2},
        {"a line past the bound, still coming", 512 * 1024, long_line, 0},
        {"a line past the bound, ended", 512 * 1024, with(long_line, {"\nok\n"}), 1},
    };
    for (const Case& c : cases) {
        pr::LineSplitter splitter(c.bound);
        std::size_t lines = 0;
        for (const auto& chunk : c.chunks) splitter.feed(chunk, [&](std::string_view) { ++lines; });
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_LE(splitter.held(), 64u * 1024) << c.name;
    }
}

// With a bound, a longer line is dropped whole however it is cut into chunks, and no more than
// the bound is ever held.
TEST(Process, LineSplitterDropsLinesPastItsBound) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"1234\n12345\nok\n"}, {"1234", "ok"}},
        {{"12", "34\n12", "345", "6789", "\nok"}, {"1234", "ok"}},
        {{"123\r\n1234\r\n"}, {"123"}},  // the "\r" counts: it is part of the line until its end
        {{"12345"}, {}},                 // an over-long unterminated last line is dropped too
        {{"123456789", "\n", "x\n"}, {"x"}},
    };
    for (const auto& c : cases) {
        pr::LineSplitter splitter(4);
        std::vector<std::string> got;
        auto keep = [&](std::string_view line) { got.emplace_back(line); };
        for (const auto& chunk : c.chunks) {
            splitter.feed(chunk, keep);
            EXPECT_LE(splitter.pending_size(), 4u);
        }
        splitter.finish(keep);
        EXPECT_EQ(got, c.lines) << c.chunks.front();
    }
}
