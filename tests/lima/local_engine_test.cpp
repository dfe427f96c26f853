#include "local_engine/local_engine.hpp"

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
