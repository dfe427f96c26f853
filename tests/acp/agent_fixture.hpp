#pragma once
// A private world for agent tests: a temporary folder with a bin folder that is the whole PATH,
// an empty home and no fixed system folders, so only our fake launchers are found. The fake
// "npx" records its arguments, working folder and PATH, then runs the command in
// $VISTREL_TEST_AGENT (as a child of its own when VISTREL_TEST_GRANDCHILD is set, the way a
// package runner starts an adapter).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "acp/agents.hpp"
#include "acp/sessions.hpp"
#include "common/search_path.hpp"
#include "support/fake_app.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/test_hooks.hpp"
#include "support/wait_limit.hpp"

namespace acp_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vistrel::Json;

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Written beside and renamed into place: a script that an agent started a moment ago is still
// reading (each start installs the stand-ins again) keeps its own copy, never a half-written one.
inline void write_file(const fs::path& p, std::string_view text,
                       fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    const fs::path next = p.string() + ".next";
    std::ofstream(next, std::ios::binary) << text;
    fs::permissions(next, perms);
    fs::rename(next, p);
}

using vistrel::testing::process_alive;

template <typename F>
bool eventually(F&& condition, std::chrono::milliseconds limit = vistrel::testing::wait_limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

// Resolved before any test narrows PATH.
inline const std::string& node_program() {
    static const std::string node = [] {
        const char* path = std::getenv("PATH");
        auto found = vistrel::find_executable(
            vistrel::tool_search_path({path ? std::optional<std::string>(path) : std::nullopt,
                                       std::nullopt,
                                       std::nullopt,
                                       {"/usr/local/bin", "/usr/bin"}}),
            "node");
        return found.value_or("");
    }();
    return node;
}

class AgentWorld : public ::testing::Test {
  protected:
    // Reader threads may outlive a failed test, so the app they emit to lives to the end.
    static vistrel::testing::FakeApp& app() {
        static auto* a = new vistrel::testing::FakeApp();
        return *a;
    }

    void SetUp() override {
        (void)node_program();
        root = vistrel::testing::make_temp_dir("vistrel-acp");
        bin = root / "bin";
        home = root / "home";
        work = root / "work";
        for (const auto& d : {bin, home, work}) fs::create_directories(d);
        ::setenv("PATH", bin.c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("USERPROFILE");
        ::setenv("VISTREL_TEST_DIR", root.c_str(), 1);
        ::unsetenv("VISTREL_TEST_GRANDCHILD");
        hooks->tool_folders = std::vector<std::string>{};
    }

    void TearDown() override {
        vistrel::acp::stop_all_agents();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void install(const std::string& name, const std::string& script) {
        write_file(bin / name, script, fs::perms::owner_all);
    }

    void install_fake_npx() {
        install("npx",
                "#!/bin/sh\n"
                "printf '%s\\n' \"$@\" > \"$VISTREL_TEST_DIR/npx.args\"\n"
                "pwd -P > \"$VISTREL_TEST_DIR/npx.cwd\"\n"
                "printf '%s' \"$PATH\" > \"$VISTREL_TEST_DIR/npx.path\"\n"
                "PATH=\"$PATH:/usr/bin:/bin\"  # the agent's own helpers (head, tee, sleep)\n"
                "if [ -n \"$VISTREL_TEST_GRANDCHILD\" ]; then\n"
                "  /bin/sh -c \"$VISTREL_TEST_AGENT\" &\n"
                "  wait $!\n"
                "  exit $?\n"
                "fi\n"
                "exec /bin/sh -c \"$VISTREL_TEST_AGENT\"\n");
    }

    // Starts the "claude-code" engine running `agent_command` under the fake npx.
    std::string start_scripted(const std::string& agent_command, const fs::path& cwd = {}) {
        install_fake_npx();
        ::setenv("VISTREL_TEST_AGENT", agent_command.c_str(), 1);
        auto handle = vistrel::acp::start(app(), "claude-code", (cwd.empty() ? work : cwd).string());
        EXPECT_TRUE(handle.has_value()) << handle.error();
        return handle.value_or("");
    }

    std::vector<Json> messages(const std::string& handle) const {
        std::vector<Json> out;
        for (const auto& e : app().events())
            if (e.name == "acp://message" && e.payload["handle"] == handle)
                out.push_back(e.payload["message"]);
        return out;
    }

    std::vector<Json> exits(const std::string& handle) const {
        std::vector<Json> out;
        for (const auto& e : app().events())
            if (e.name == "acp://exit" && e.payload["handle"] == handle) out.push_back(e.payload);
        return out;
    }

    // The exit event's payload; fails the test when none comes.
    Json wait_exit(const std::string& handle) {
        bool came = eventually([&] { return !exits(handle).empty(); });
        EXPECT_TRUE(came) << "no acp://exit for " << handle;
        return came ? exits(handle).front() : Json();
    }

    fs::path root, bin, home, work;
    vistrel::testing::InstalledHooks hooks;
};

}  // namespace acp_test
