#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <future>

#include "agent_fixture.hpp"
#include "app/command_table.hpp"

namespace acp = vistrel::acp;
using namespace acp_test;

namespace {

class Sessions : public AgentWorld {};

Json engine(const char* id, const char* label, bool installed, bool launchable) {
    return {{"id", id}, {"label", label}, {"installed", installed}, {"launchable", launchable}};
}

}  // namespace

TEST_F(Sessions, EnginesReportWhatIsOnTheSearchPath) {
    EXPECT_EQ(acp::engines(), Json::array({engine("claude-code", "Claude Code", false, false),
                                           engine("codex", "Codex", false, false),
                                           engine("cursor", "Cursor", false, false)}));

    install("codex", "#!/bin/sh\n");
    EXPECT_EQ(acp::engines()[1], engine("codex", "Codex", true, false));
    // What the command contract tells the web interface of this answer.
    EXPECT_TRUE(vistrel::cmd::shape::matches<vistrel::cmd::AcpEngines::Result>(acp::engines()));
    auto refused = acp::start(app(), "codex", work.string());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "npx isn't installed on this computer.");

    // Per-user folders count too.
    fs::create_directories(home / ".local/bin");
    write_file(home / ".local/bin/npx", "#!/bin/sh\n", fs::perms::owner_all);
    install("cursor-agent", "#!/bin/sh\n");
    EXPECT_EQ(acp::engines(),
              Json::array({engine("claude-code", "Claude Code", false, true),
                           engine("codex", "Codex", true, true), engine("cursor", "Cursor", true, true)}));
}

TEST_F(Sessions, StartChecksInOrder) {
    install_fake_npx();
    write_file(work / "file.txt", "x");
    write_file(bin / "cursor-agent", "no interpreter line, so it cannot be executed\n", fs::perms::owner_all);
    struct Case {
        const char* engine;
        std::string cwd;
        const char* error;
    };
    const Case cases[] = {
        {"Codex", (root / "missing").string(), "Unknown engine"},
        {"claude-code", (root / "missing").string(), "That folder doesn't exist."},
        {"claude-code", (work / "file.txt").string(), "Choose a folder, not a file."},
        {"cursor", work.string(), "Couldn't start Cursor: Exec format error (os error 8)"},
    };
    for (const auto& c : cases) {
        auto r = acp::start(app(), c.engine, c.cwd);
        ASSERT_FALSE(r.has_value()) << c.engine;
        EXPECT_EQ(r.error(), c.error);
    }

    // A home folder whose name holds ":" cannot be part of a PATH value.
    const fs::path odd_home = root / "a:b";
    fs::create_directories(odd_home);
    ::setenv("HOME", odd_home.c_str(), 1);
    auto r = acp::start(app(), "claude-code", work.string());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "path segment contains separator `:`");
}

TEST_F(Sessions, StartsThePinnedAdapterInTheResolvedFolderWithTheJoinedPath) {
    fs::create_symlink(work, root / "link-to-work");
    const std::string h1 = start_scripted("printf '{\"hello\":1}\\n'", root / "link-to-work");
    const Json exit1 = wait_exit(h1);
    EXPECT_EQ(read_file(root / "npx.args"), "-y\n@agentclientprotocol/claude-agent-acp@0.89.1\n");
    EXPECT_EQ(read_file(root / "npx.cwd"), fs::canonical(work).string() + "\n");
    const std::string home_s = home.string();
    EXPECT_EQ(read_file(root / "npx.path"),
              bin.string() + ":" + home_s + "/.local/bin:" + home_s + "/bin:" + home_s + "/Library/pnpm:" +
                  home_s + "/.npm-global/bin:" + home_s + "/.cargo/bin:" + home_s + "/go/bin");
    EXPECT_EQ(h1.size(), 24u);
    EXPECT_EQ(h1.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(messages(h1), std::vector<Json>{Json({{"hello", 1}})});
    EXPECT_EQ(exit1, Json({{"handle", h1}, {"code", 0}, {"stderr_tail", ""}}));

    install("cursor-agent", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$VISTREL_TEST_DIR/cursor.args\"\n");
    auto h2 = acp::start(app(), "cursor", work.string());
    ASSERT_TRUE(h2.has_value()) << h2.error();
    EXPECT_NE(*h2, h1);
    wait_exit(*h2);
    EXPECT_EQ(read_file(root / "cursor.args"), "acp\n");
}

TEST_F(Sessions, RelaysJsonLinesAndDropsTheRest) {
    const std::string h = start_scripted(
        "printf 'plain text\\n\\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"session/update\",\"params\":{\"u\":\"\\\\u00e9\"}}\\n"
        "42\\n"
        "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"session/request_permission\",\"params\":{}}\\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"fs/read_text_file\",\"params\":{\"path\":\"/x\"}}\\n"
        "  [1, 2] \\r\\n"
        "{\"a\":1,\"a\":2}\\n"
        "{\"broken\":\\n"
        "{\"last\":true}'; exit 3");
    const Json exit = wait_exit(h);
    const std::vector<Json> want = {
        Json::parse(R"({"jsonrpc":"2.0","method":"session/update","params":{"u":"é"}})"),
        Json(42),
        Json::parse(R"({"jsonrpc":"2.0","id":7,"method":"session/request_permission","params":{}})"),
        Json::parse(R"({"jsonrpc":"2.0","method":"fs/read_text_file","params":{"path":"/x"}})"),
        Json::array({1, 2}),
        *vistrel::parse_json(R"({"a":1,"a":2})"),
        Json({{"last", true}}),
    };
    EXPECT_EQ(messages(h), want);
    EXPECT_EQ(exit["code"], 3);
    EXPECT_EQ(exits(h).size(), 1u);
    auto late = acp::send(h, Json::object());
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error(), "This session has ended.");
}

TEST_F(Sessions, ExitCodesAndSignals) {
    struct Case {
        const char* script;
        Json code;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 255", 255},
        {"kill -TERM $$", nullptr},
        {"kill -KILL $$", nullptr},
        {"exec 1>&-; sleep 0.2; exit 4", 4},  // closes its output first and exits later
    };
    for (const auto& c : cases) {
        const std::string h = start_scripted(c.script);
        EXPECT_EQ(wait_exit(h)["code"], c.code) << c.script;
    }
}

TEST_F(Sessions, StderrTailKeepsTheLastTwentyLinesCutToFourHundredCharacters) {
    const std::string h = start_scripted(
        "i=1; while [ $i -le 24 ]; do echo \"err $i\" >&2; i=$((i+1)); done; head -c 1000 /dev/zero | tr '\\0' 'x' >&2; echo >&2");
    const Json exit = wait_exit(h);
    std::string want;
    for (int i = 6; i <= 24; ++i) want += "err " + std::to_string(i) + "\n";
    want += std::string(400, 'x');
    EXPECT_EQ(exit["stderr_tail"], want);
}

TEST_F(Sessions, AStderrFloodDoesNotStallTheAgent) {
    const std::string h = start_scripted(
        "head -c 5000000 /dev/zero | tr '\\0' 'e' >&2 || exit 9; printf '{\"done\":1}\\n'; exit 0");
    const Json exit = wait_exit(h);
    EXPECT_EQ(exit["code"], 0);
    EXPECT_EQ(messages(h), std::vector<Json>{Json({{"done", 1}})});
    EXPECT_EQ(exit["stderr_tail"], std::string(400, 'e'));
}

TEST_F(Sessions, OutputAfterALineThatIsNotUtf8IsDrainedNotRelayed) {
    // If the reader closed its end, the writer would die of a broken pipe (exit 9 or a signal).
    const std::string h = start_scripted(
        "printf '{\"before\":1}\\n\\377\\376\\n{\"after\":1}\\n'; head -c 3000000 /dev/zero | tr '\\0' 'x' || exit 9; echo; printf 'bad \\377\\n' >&2; head -c 3000000 /dev/zero >&2 || exit 9; exit 5");
    const Json exit = wait_exit(h);
    EXPECT_EQ(messages(h), std::vector<Json>{Json({{"before", 1}})});
    EXPECT_EQ(exit["code"], 5);
    EXPECT_EQ(exit["stderr_tail"], "");
}

TEST_F(Sessions, SendWritesOneCompactLineAndStopEndsTheSession) {
    const std::string h = start_scripted("exec tee \"$VISTREL_TEST_DIR/stdin.log\"");
    const Json message = Json::parse(
        R"({"jsonrpc":"2.0","id":1,"method":"session/prompt","params":{"text":"two\nlines é","n":[1, 2]}})");
    ASSERT_TRUE(acp::send(h, message).has_value());
    ASSERT_TRUE(acp::send(h, Json("just a string")).has_value());
    ASSERT_TRUE(
        eventually([&] { return messages(h).size() == 2 && read_file(root / "stdin.log").size() >= 90; }));
    EXPECT_EQ(
        read_file(root / "stdin.log"),
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"session/prompt\",\"params\":{\"text\":\"two\\nlines \xC3\xA9\",\"n\":[1,2]}}\n\"just a string\"\n");
    EXPECT_EQ(messages(h), (std::vector<Json>{message, Json("just a string")}));

    acp::stop(h);
    const Json exit = wait_exit(h);
    EXPECT_TRUE(exit["code"].is_null());
    auto late = acp::send(h, Json::object());
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error(), "This session has ended.");
    acp::stop(h);  // stopping again, or an unknown handle, is fine
    acp::stop("000000000000000000000000");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(exits(h).size(), 1u);
}

TEST_F(Sessions, SendToAnAgentThatClosedItsInputGivesTheWriteError) {
    const std::string h = start_scripted("exec 0<&-; printf '{\"closed\":1}\\n'; exec sleep 30");
    ASSERT_TRUE(eventually([&] { return messages(h).size() == 1; }));
    auto r = acp::send(h, Json::object());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Broken pipe (os error 32)");
    acp::stop(h);
    EXPECT_TRUE(wait_exit(h)["code"].is_null());
}

TEST_F(Sessions, FileRequestsAreAnsweredToTheAgentAndReportedToThePage) {
    write_file(work / "notes.txt", "a\nb\nc\n");
    const std::string folder = fs::canonical(work).string();
    const std::vector<Json> requests = {
        {{"jsonrpc", "2.0"},
         {"id", "r1"},
         {"method", "fs/read_text_file"},
         {"params", {{"sessionId", "s"}, {"path", folder + "/notes.txt"}, {"line", 2}, {"limit", 1}}}},
        {{"jsonrpc", "2.0"},
         {"id", 2},
         {"method", "fs/write_text_file"},
         {"params", {{"path", folder + "/out/new.txt"}, {"content", "hi"}}}},
        {{"jsonrpc", "2.0"},
         {"id", nullptr},
         {"method", "fs/read_text_file"},
         {"params", {{"path", "notes.txt"}}}},
        {{"jsonrpc", "2.0"},
         {"id", 4},
         {"method", "fs/delete"},
         {"params", {{"path", folder + "/notes.txt"}}}},
    };
    std::string lines;
    for (const auto& r : requests) lines += vistrel::to_json(r) + "\n";
    write_file(root / "requests", lines);
    // The agent sends each request and logs the reply it gets before sending the next.
    const std::string h = start_scripted(
        "exec 4<\"$VISTREL_TEST_DIR/requests\"; while IFS= read -r req <&4; do printf '%s\\n' \"$req\"; IFS= read -r reply; printf '%s\\n' \"$reply\" >> \"$VISTREL_TEST_DIR/replies\"; done");
    wait_exit(h);
    EXPECT_EQ(
        read_file(root / "replies"),
        "{\"jsonrpc\":\"2.0\",\"id\":\"r1\",\"result\":{\"content\":\"b\"}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":null}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32602,\"message\":\"path must be absolute, without ..\"}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":4,\"error\":{\"code\":-32602,\"message\":\"Not supported\"}}\n");
    EXPECT_EQ(read_file(work / "out/new.txt"), "hi");
    std::vector<Json> want;
    for (std::size_t i = 0; i < requests.size(); ++i)
        want.push_back({{"jsonrpc", "2.0"},
                        {"method", "_vistrel/fs"},
                        {"params", {{"request", requests[i]}, {"ok", i < 2}}}});
    const auto got = messages(h);
    EXPECT_EQ(got, want);
    // Member order is part of the report.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(vistrel::to_json(got[0]).substr(0, 60), vistrel::to_json(want[0]).substr(0, 60));
}

TEST_F(Sessions, StopReachesAnAdapterStartedAsAGrandchild) {
    for (const bool at_exit : {false, true}) {
        ::setenv("VISTREL_TEST_GRANDCHILD", "1", 1);
        fs::remove(root / "agent.pid");
        const std::string h = start_scripted(
            "echo $$ > \"$VISTREL_TEST_DIR/agent.pid.tmp\"; mv \"$VISTREL_TEST_DIR/agent.pid.tmp\" \"$VISTREL_TEST_DIR/agent.pid\"; printf '{\"ready\":1}\\n'; exec sleep 1000");
        ASSERT_TRUE(eventually([&] { return messages(h).size() == 1 && fs::exists(root / "agent.pid"); }));
        const pid_t adapter = static_cast<pid_t>(std::stol(read_file(root / "agent.pid")));
        ASSERT_TRUE(process_alive(adapter));
        if (at_exit)
            acp::stop_all_agents();
        else
            acp::stop(h);
        const Json exit = wait_exit(h);
        EXPECT_TRUE(exit["code"].is_null()) << exit.dump();
        EXPECT_TRUE(eventually([&] { return !process_alive(adapter); }))
            << "adapter " << adapter << " survived";
        auto late = acp::send(h, Json::object());
        EXPECT_FALSE(late.has_value());
    }
}

TEST_F(Sessions, StopAllAgentsEmptiesTheTable) {
    const std::string a = start_scripted("exec cat");
    const std::string b = start_scripted("exec cat");
    acp::stop_all_agents();
    for (const auto& h : {a, b}) {
        const Json exit = wait_exit(h);
        EXPECT_TRUE(exit["code"].is_null()) << exit.dump();
        EXPECT_FALSE(acp::send(h, Json::object()).has_value());
    }
    auto locked = acp::lock_agent_sessions();
    EXPECT_TRUE(locked.sessions.empty());
}

// A stopped session's exit says code null however its agent went: on the signal, on its closed
// input (before the signal came), or on its own just before the stop, while its end was not yet
// reported (a grandchild still held its output).
TEST_F(Sessions, AStoppedAgentsExitHasNoCodeHoweverItEnded) {
    struct Case {
        const char* script;
        bool wait_for_its_end;
    };
    const Case cases[] = {
        {"exec cat", false},
        {"trap 'exit 3' TERM; cat; exit 4", false},
        {"sleep 1000 & exit 5", true},
    };
    for (const bool at_exit : {false, true}) {
        for (const auto& c : cases) {
            fs::remove(root / "agent.pid");
            const std::string h = start_scripted(
                std::string(
                    "echo $$ > \"$VISTREL_TEST_DIR/agent.pid.tmp\"; mv \"$VISTREL_TEST_DIR/agent.pid.tmp\" "
                    "\"$VISTREL_TEST_DIR/agent.pid\"; ") +
                c.script);
            ASSERT_TRUE(eventually([&] { return fs::exists(root / "agent.pid"); })) << c.script;
            const pid_t agent = static_cast<pid_t>(std::stol(read_file(root / "agent.pid")));
            if (c.wait_for_its_end) {
                ASSERT_TRUE(eventually([&] { return !process_alive(agent); })) << c.script;
                EXPECT_TRUE(exits(h).empty()) << c.script << ": its output is still open";
            }
            if (at_exit)
                acp::stop_all_agents();
            else
                acp::stop(h);
            EXPECT_TRUE(wait_exit(h)["code"].is_null()) << c.script << (at_exit ? " at exit" : "");
        }
    }
}

TEST_F(Sessions, WriteToAnAgentThatIsGoneIsABrokenPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    acp::StdinCell cell{vistrel::os::Fd(fds[1])};
    auto r = acp::write_agent_message(cell, Json("x"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Broken pipe (os error 32)");

    // A closed cell (a stopped session) takes nothing more for an agent still reading.
    ASSERT_EQ(::pipe(fds), 0);
    vistrel::os::Fd agent_end(fds[0]);
    {
        acp::StdinCell stopped{vistrel::os::Fd(fds[1])};
        stopped.close();
        auto late = acp::write_agent_message(stopped, Json("late"));
        ASSERT_FALSE(late.has_value());
        EXPECT_EQ(late.error(), "Broken pipe (os error 32)");
    }
    auto reached = vistrel::os::read_all(agent_end.get());
    ASSERT_TRUE(reached.has_value());
    EXPECT_EQ(*reached, "");
}

TEST_F(Sessions, RunningListsTheAgentsUntilTheyEnd) {
    EXPECT_TRUE(acp::running().empty());
    const std::string a = start_scripted("exec cat");
    const std::string b = start_scripted("exec cat");
    auto both = std::vector<std::string>{a, b};
    std::ranges::sort(both);
    EXPECT_EQ(acp::running(), both);
    // What the command contract tells the web interface of this answer.
    Json listed = Json::array();
    for (const auto& h : acp::running()) listed.push_back(h);
    EXPECT_TRUE(vistrel::cmd::shape::matches<vistrel::cmd::AcpList::Result>(listed));

    acp::stop(a);
    EXPECT_EQ(acp::running(), std::vector<std::string>{b});
    acp::stop(b);
    // An agent that ends by itself leaves the list once its exit is reported.
    const std::string c = start_scripted("exit 0");
    wait_exit(c);
    EXPECT_TRUE(acp::running().empty());
}

namespace {

// A message whose line is `bytes` long with its "\n": a JSON string of "x".
Json message_of_line_size(std::size_t bytes) { return Json(std::string(bytes - 3, 'x')); }

}  // namespace

// A stop ends the agent's input at once, though the output reader still holds the cell: a
// process the agent left behind in a session of its own keeps reading that input (and holds the
// output, so the reader holds on too) until the input ends.
TEST_F(Sessions, AStopEndsTheInputOfWhatTheAgentLeftBehind) {
    for (const bool at_exit : {false, true}) {
        fs::remove(root / "helper.pid");
        fs::remove(root / "input.ended");
        // Without job control a background command's input would be /dev/null: the input is
        // handed over on another descriptor.
        const std::string h = start_scripted(
            "exec 3<&0; setsid /bin/sh -c 'echo $$ > \"$VISTREL_TEST_DIR/helper.pid.tmp\"; "
            "mv \"$VISTREL_TEST_DIR/helper.pid.tmp\" \"$VISTREL_TEST_DIR/helper.pid\"; cat > /dev/null; "
            ": > \"$VISTREL_TEST_DIR/input.ended\"' <&3 3<&- & "
            "exec 3<&-; printf '{\"ready\":1}\\n'; exec sleep 1000");
        ASSERT_TRUE(eventually([&] { return messages(h).size() == 1 && fs::exists(root / "helper.pid"); }));
        const pid_t helper = static_cast<pid_t>(std::stol(read_file(root / "helper.pid")));
        if (at_exit)
            acp::stop_all_agents();
        else
            acp::stop(h);
        EXPECT_TRUE(eventually([&] { return fs::exists(root / "input.ended"); }))
            << "the input stayed open after the stop" << (at_exit ? " at exit" : "");
        ::kill(-helper, SIGKILL);  // its own group: the helper and its cat
        EXPECT_TRUE(wait_exit(h)["code"].is_null());
    }
}

// Closing a cell ends the pipe though something still holds the cell, whether or not a line
// still waited for the agent (its writer thread then closes the pipe once it sees the close).
TEST_F(Sessions, AClosedCellEndsThePipeThoughItIsStillHeld) {
    for (const bool waiting : {false, true}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        vistrel::os::Fd agent_end(fds[0]);
        auto cell = std::make_shared<acp::StdinCell>(vistrel::os::Fd(fds[1]));
        // Far more than the pipe takes, so the rest waits in the queue for the writer thread.
        if (waiting) {
            ASSERT_TRUE(acp::write_agent_message(*cell, message_of_line_size(4u << 20)).has_value());
        }
        cell->close();
        const int limit_ms =
            static_cast<int>(std::chrono::milliseconds(vistrel::testing::wait_limit).count());
        std::size_t reached = 0;
        bool ended = false;
        for (;;) {
            pollfd p{agent_end.get(), POLLIN, 0};
            auto ready = vistrel::os::poll(std::span(&p, 1), limit_ms);
            if (!ready || *ready == 0) break;
            char buf[65536];
            auto n = vistrel::os::read(agent_end.get(), buf);
            if (!n) break;
            if (*n == 0) {
                ended = true;
                break;
            }
            reached += *n;
        }
        EXPECT_TRUE(ended) << (waiting ? "with a line waiting" : "with nothing waiting");
        EXPECT_LT(reached, 4u << 20) << "the rest of the line was sent after the close";
        EXPECT_EQ(reached == 0, !waiting);
    }
}

// The page's commands run on the window's thread: an agent that stopped reading must never hold
// it, and stopping that agent must still work at once.
TEST_F(Sessions, ASendToAnAgentThatNeverReadsDoesNotHoldTheCallerAndStopEndsIt) {
    const std::string h = start_scripted(
        "echo $$ > \"$VISTREL_TEST_DIR/agent.pid.tmp\"; mv \"$VISTREL_TEST_DIR/agent.pid.tmp\" \"$VISTREL_TEST_DIR/agent.pid\"; exec sleep 1000");
    ASSERT_TRUE(eventually([&] { return fs::exists(root / "agent.pid"); }));
    const pid_t agent = static_cast<pid_t>(std::stol(read_file(root / "agent.pid")));

    const Json prompt = message_of_line_size(3u << 20);
    auto sent = std::async(std::launch::async, [&] { return acp::send(h, prompt); });
    // Held, it would wait for good: one generous bound tells that from a busy machine.
    const bool answered = sent.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(answered) << "acp_send waited for an agent that does not read";
    if (!answered) ::kill(agent, SIGKILL);  // frees the stuck write, so the test can end
    auto r = sent.get();
    if (answered) {
        EXPECT_TRUE(r.has_value()) << r.error();
    }

    auto stopped = std::async(std::launch::async, [&] { acp::stop(h); });
    EXPECT_EQ(stopped.wait_for(60s), std::future_status::ready) << "acp_stop did not answer";
    stopped.get();
    EXPECT_TRUE(wait_exit(h)["code"].is_null());
    EXPECT_TRUE(eventually([&] { return !process_alive(agent); })) << "agent " << agent << " survived";
}

// What an agent does not read yet waits for it, up to a bound; past that a send fails at once
// with a text the person can act on, and what waited still reaches the agent whole and in order.
// What the agent has read gives its room back: the bound holds for every round, not in total.
TEST_F(Sessions, LinesWaitForASlowAgentUpToABoundAndArriveInOrder) {
    // 16 MiB may wait beyond the pipe (1 MiB at most): five 3 MiB lines fit, a sixth does not.
    std::vector<Json> lines;
    std::string round;  // what reaches the agent in one round
    for (int i = 0; i < 5; ++i) {
        lines.push_back(Json::array({i, std::string((3u << 20) - 16, 'a' + i)}));
        round += vistrel::to_json(lines.back()) + "\n";
    }
    round += "\"small\"\n";
    // The agent reads nothing until "go1", then exactly one round, then nothing until "go2".
    const std::string h = start_scripted(
        "while [ ! -e \"$VISTREL_TEST_DIR/go1\" ]; do sleep 0.02; done; head -c " +
        std::to_string(round.size()) +
        " > \"$VISTREL_TEST_DIR/round1\"; while [ ! -e \"$VISTREL_TEST_DIR/go2\" ]; do sleep 0.02; done; exec cat > \"$VISTREL_TEST_DIR/round2\"");
    for (const std::string r : {"1", "2"}) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            auto sent = acp::send(h, lines[i]);
            ASSERT_TRUE(sent.has_value()) << "round " << r << ", line " << i << ": " << sent.error();
        }
        auto full = acp::send(h, message_of_line_size(3u << 20));
        ASSERT_FALSE(full.has_value()) << "round " << r;
        EXPECT_EQ(
            full.error(),
            "The agent isn't taking messages right now. Wait a moment and send again, or stop the session.");
        ASSERT_TRUE(acp::send(h, Json("small")).has_value()) << "a line that fits is still taken";

        write_file(root / ("go" + r), "");
        ASSERT_TRUE(eventually([&] {
            std::error_code ec;
            return fs::file_size(root / ("round" + r), ec) >= round.size() && !ec;
        })) << "round "
            << r;
        const std::string got = read_file(root / ("round" + r));
        EXPECT_EQ(got.size(), round.size());
        EXPECT_TRUE(got == round) << "round " << r << ": the lines arrived cut, mixed or out of order";
    }
    acp::stop(h);
    wait_exit(h);
}

// An agent's line without a line break is never held whole: past the bound it is dropped, and
// the lines after it still arrive.
TEST_F(Sessions, AnOverLongLineFromTheAgentIsDropped) {
    // 16 MiB is the longest line kept: the first string fills it exactly, the second is a byte over.
    const std::string h = start_scripted(
        "printf '\"'; head -c 16777214 /dev/zero | tr '\\0' x; printf '\"\\n\"'; head -c 16777215 /dev/zero | tr '\\0' y; printf '\"\\n{\"after\":1}\\n'");
    wait_exit(h);
    const auto got = messages(h);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(got[0].is_string());
    EXPECT_EQ(got[0].get_ref<const std::string&>().size(), 16777214u);
    EXPECT_EQ(got[1], Json({{"after", 1}}));
}

// Once the agent's exit was collected its process id, and so its group id, may be someone else's.
TEST(TerminateAgentChild, SendsNothingToACollectedChild) {
    namespace process = vistrel::process;
    process::SpawnOptions options;
    options.program = "/bin/sh";
    // The leader leaves a member in its group behind, standing for a process that got the id.
    options.args = {"-c", "/bin/sleep 1000 >/dev/null 2>&1 & echo $!"};
    options.new_process_group = true;
    auto spawned = process::spawn(options);
    ASSERT_TRUE(spawned.has_value()) << spawned.error();
    process::Child child = std::move(*spawned);
    const pid_t group = child.pid();
    auto out = vistrel::os::read_all(child.stdout_fd());
    ASSERT_TRUE(out.has_value());
    const pid_t member = static_cast<pid_t>(std::stol(*out));
    child.wait();
    ASSERT_TRUE(child.reaped());
    ASSERT_TRUE(process_alive(member));

    // Stopped, a member keeps any signal but SIGKILL pending where it can be seen at once.
    ::kill(member, SIGSTOP);
    auto state_of = [&](std::string_view field) {
        const std::string status = read_file("/proc/" + std::to_string(member) + "/status");
        auto at = status.find(std::string(field) + ":\t");
        return at == std::string::npos
                   ? std::string()
                   : status.substr(at + field.size() + 2, status.find('\n', at) - at - field.size() - 2);
    };
    ASSERT_TRUE(eventually([&] { return state_of("State").starts_with("T"); }));

    acp::terminate_agent_child(child);
    EXPECT_TRUE(process_alive(member)) << "a signal reached the group of a collected child";
    EXPECT_EQ(state_of("ShdPnd"), "0000000000000000");
    EXPECT_EQ(state_of("SigPnd"), "0000000000000000");
    ::kill(-group, SIGKILL);
}

// A stop ends every process the agent started, even one that ignores the terminate signal, and
// the agent itself even when it moved out of its process group.
TEST_F(Sessions, StopEndsAnAgentThatIgnoresTheTerminateSignal) {
    struct Case {
        const char* name;
        bool grandchild;
        std::string script;
    };
    const std::string record_pid =
        "echo $$ > \"$VISTREL_TEST_DIR/agent.pid.tmp\"; mv \"$VISTREL_TEST_DIR/agent.pid.tmp\" "
        "\"$VISTREL_TEST_DIR/agent.pid\"; ";
    const Case cases[] = {
        {"a grandchild ignoring SIGTERM", true,
         "trap '' TERM; " + record_pid + "printf '{\"ready\":1}\\n'; exec sleep 1000"},
        // The agent joins the test's own group, which no signal to the agent's group reaches.
        {"an agent that left its group and ignores SIGTERM", false,
         "exec perl -e '$SIG{TERM} = \"IGNORE\"; setpgrp(0, getpgrp(getppid())) or die; "
         "open(my $f, \">\", \"$ENV{VISTREL_TEST_DIR}/agent.pid.tmp\") or die; print $f $$; close $f; "
         "rename(\"$ENV{VISTREL_TEST_DIR}/agent.pid.tmp\", \"$ENV{VISTREL_TEST_DIR}/agent.pid\"); "
         "$| = 1; print qq({\"ready\":1}\\n); sleep 1000'"},
    };
    for (const bool at_exit : {false, true}) {
        for (const auto& c : cases) {
            if (c.grandchild)
                ::setenv("VISTREL_TEST_GRANDCHILD", "1", 1);
            else
                ::unsetenv("VISTREL_TEST_GRANDCHILD");
            fs::remove(root / "agent.pid");
            const std::string h = start_scripted(c.script);
            ASSERT_TRUE(eventually([&] { return messages(h).size() == 1 && fs::exists(root / "agent.pid"); }))
                << c.name;
            const pid_t agent = static_cast<pid_t>(std::stol(read_file(root / "agent.pid")));
            ASSERT_TRUE(process_alive(agent)) << c.name;
            auto stopped = std::async(std::launch::async, [&] {
                if (at_exit)
                    acp::stop_all_agents();
                else
                    acp::stop(h);
            });
            const bool answered = stopped.wait_for(60s) == std::future_status::ready;
            EXPECT_TRUE(answered) << c.name << ": the stop waits for an agent it never ended";
            if (!answered) ::kill(agent, SIGKILL);  // lets the stop end, so the test can
            stopped.get();
            EXPECT_TRUE(wait_exit(h)["code"].is_null()) << c.name;
            EXPECT_TRUE(eventually([&] { return !process_alive(agent); })) << c.name << " survived the stop";
            if (process_alive(agent)) ::kill(agent, SIGKILL);
        }
    }
}

// An agent that dies usually says why on its error output; what reaches that output after its
// exit was collected, up to a short bound, is still in the exit report, and a process that keeps
// the error output open for good does not hold the report back.
TEST_F(Sessions, TheExitReportCarriesErrorOutputWrittenAfterTheExit) {
    // The helper waits until the agent's exit was collected (its id then stops answering), then
    // writes its line and ends, closing the error output.
    const std::string late = start_scripted(
        "agent=$$; ( exec >/dev/null; while kill -0 $agent 2>/dev/null; do :; done; echo 'written after the exit' >&2 ) & "
        "echo 'last words' >&2; exit 6");
    EXPECT_EQ(wait_exit(late),
              Json({{"handle", late}, {"code", 6}, {"stderr_tail", "last words\nwritten after the exit"}}));

    const std::string held = start_scripted(
        "sleep 1000 >/dev/null & echo $! > \"$VISTREL_TEST_DIR/holder.pid\"; echo 'bye' >&2; exit 7");
    EXPECT_EQ(wait_exit(held), Json({{"handle", held}, {"code", 7}, {"stderr_tail", "bye"}}));
    const pid_t holder = static_cast<pid_t>(std::stol(read_file(root / "holder.pid")));
    EXPECT_TRUE(process_alive(holder)) << "the error output was still open when the report came";
    ::kill(holder, SIGKILL);
}

// While an agent does nothing, nothing here spins on it: the writer that feeds it the rest of a
// long line waits for its pipe to take more, and the reader of an agent that closed its output
// waits for its exit.
TEST_F(Sessions, WaitingOnAnIdleAgentTakesNoProcessorTime) {
    const std::string wait_for_go =
        ": > \"$VISTREL_TEST_DIR/ready\"; while [ ! -e \"$VISTREL_TEST_DIR/go\" ]; do sleep 0.02; done; ";
    struct Case {
        const char* name;
        std::string script;
        bool long_line;  // sent before the wait, read by the agent after it
        int code;
    };
    const Case cases[] = {
        {"an agent that does not read", wait_for_go + "head -c 3145728 > \"$VISTREL_TEST_DIR/got\"; exit 3",
         true, 3},
        {"an agent that closed its output", "exec 1>&-; " + wait_for_go + "exit 4", false, 4},
    };
    // Processor time of this whole process (every thread).
    auto cpu_now = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    for (const auto& c : cases) {
        fs::remove(root / "ready");
        fs::remove(root / "go");
        const std::string h = start_scripted(c.script);
        const Json line = message_of_line_size(3u << 20);
        if (c.long_line) {
            ASSERT_TRUE(acp::send(h, line).has_value()) << c.name;
        }
        ASSERT_TRUE(eventually([&] { return fs::exists(root / "ready"); })) << c.name;

        const auto cpu_start = cpu_now();
        const auto wall_start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1s);
        const auto wall = std::chrono::steady_clock::now() - wall_start;
        const auto cpu = cpu_now() - cpu_start;
        EXPECT_LT(cpu * 10, wall) << c.name << ": the process used "
                                  << std::chrono::duration<double>(cpu).count() << " s of processor time in "
                                  << std::chrono::duration<double>(wall).count() << " s";

        write_file(root / "go", "");
        EXPECT_EQ(wait_exit(h)["code"], c.code) << c.name;
        if (c.long_line) {
            EXPECT_TRUE(read_file(root / "got") == vistrel::to_json(line) + "\n")
                << c.name << ": the line arrived cut or changed";
        }
    }
}
