#include "local_engine/local_engine.hpp"

#include <functional>

#include "fake_tools.hpp"
#include "lib/command_table.hpp"

using namespace std::chrono_literals;
using vistrel::testing::FakeToolsTest;
namespace le = vistrel::local_engine;

class LocalEngine : public FakeToolsTest {
  protected:
    void add_program(const std::string& name, const std::string& body) {
        auto p = bin / name;
        vistrel::testing::write_file(p, "#!/usr/bin/env bash\n" + body + "\n");
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    }
};

TEST_F(LocalEngine, ReportsToolsAndTheVm) {
    scenario("version", ".out", "\n  \nlimactl version 2.0.0  \n");
    scenario("list", ".out",
             "{\"name\":\"merovant-agents-x\"}\n{\"name\":\"merovant-agents\",\"cpus\":2.5,\"memory\":-1}\n");
    add_program("claude", "echo '" + std::string(100, 'v') + "'");
    add_program("codex", "exit 1");
    auto status = le::local_engine_status_job();
    EXPECT_EQ(status["os"], "linux");
    EXPECT_EQ(status["arch"], "x86_64");
    EXPECT_EQ(status["needs_vm"], false);
    EXPECT_EQ(status["lima"]["version"], "limactl version 2.0.0");
    EXPECT_EQ(vistrel::to_json(status["vm"]),
              R"({"name":"merovant-agents","status":"Unknown","arch":null,"cpus":null,"memory_bytes":null})");
    // What the command contract tells the web interface of this answer.
    EXPECT_TRUE(vistrel::cmd::shape::matches<vistrel::cmd::LocalEngineStatus::Result>(status)) << status;
    ASSERT_EQ(status["other_engines"].size(), 4u);
    EXPECT_EQ(status["other_engines"][0]["tool"]["version"], std::string(80, 'v'));
    EXPECT_EQ(status["other_engines"][1]["tool"]["path"], (bin / "codex").string());
    EXPECT_TRUE(status["other_engines"][1]["tool"]["version"].is_null());
    EXPECT_TRUE(status["other_engines"][2]["tool"].is_null());
    EXPECT_EQ(status["other_engines"][3]["label"], "goose");
    // The listing runs with our own environment: no LIMA_HOME of the program's.
    EXPECT_EQ(calls_of("limactl")[0].lima_home, "<unset>");
}

TEST_F(LocalEngine, WithoutTheVmToolBothAreNull) {
    remove_tool("limactl");
    auto status = le::local_engine_status_job();
    EXPECT_TRUE(status["lima"].is_null());
    EXPECT_TRUE(status["vm"].is_null());
    EXPECT_TRUE(vistrel::cmd::shape::matches<vistrel::cmd::LocalEngineStatus::Result>(status)) << status;
}

TEST_F(LocalEngine, AHangingVersionQueryIsCutOff) {
    add_program("slow", "echo 1.0; sleep 10");
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(le::tool_version((bin / "slow").string(), 200ms).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// The listing may take 5 seconds and each version query 3; a query that hangs is ended at its
// limit and reported as nothing. (The limits are checked from both sides: not before, and within
// a second after.)
TEST_F(LocalEngine, EachQueryEndsAtItsOwnLimit) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::chrono::milliseconds limit;
        std::function<void(const vistrel::Json&)> check;
    };
    const Case cases[] = {
        {"the VM listing",
         [&] {
             scenario("list", ".delay", "1000");
             scenario("version", ".out", "limactl version 2.0.0\n");
         },
         5s,
         [](const vistrel::Json& s) {
             EXPECT_TRUE(s["vm"].is_null());
             EXPECT_EQ(s["lima"]["version"], "limactl version 2.0.0");
         }},
        {"the VM tool's version",
         [&] {
             scenario("list", ".out", "{\"name\":\"merovant-agents\",\"status\":\"Running\"}\n");
             scenario("version", ".delay", "1000");
         },
         3s,
         [](const vistrel::Json& s) {
             EXPECT_EQ(s["vm"]["status"], "Running");
             EXPECT_TRUE(s["lima"]["version"].is_null());
         }},
        {"an agent's version",
         [&] {
             remove_tool("limactl");
             add_program("claude", "exec sleep 1000");
         },
         3s,
         [&](const vistrel::Json& s) {
             EXPECT_EQ(s["other_engines"][0]["tool"]["path"], (bin / "claude").string());
             EXPECT_TRUE(s["other_engines"][0]["tool"]["version"].is_null());
         }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(fake_dir / "scenario");
        c.arrange();
        const auto started = std::chrono::steady_clock::now();
        const auto status = le::local_engine_status_job();
        const auto took = std::chrono::steady_clock::now() - started;
        c.check(status);
        EXPECT_GE(took, c.limit) << c.name;
        EXPECT_LT(took, c.limit + 1s) << c.name;
    }
}
