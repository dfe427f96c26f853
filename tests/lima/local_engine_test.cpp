#include "local_engine/local_engine.hpp"

#include <signal.h>

#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "app/command_table.hpp"
#include "fake_tools.hpp"
#include "support/processes.hpp"

using namespace std::chrono_literals;
using vistrel::testing::FakeToolsTest;
namespace le = vistrel::local_engine;
using vistrel::testing::process_alive;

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
    add_program("slow", "echo 1.0; sleep 1000");
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(le::tool_version((bin / "slow").string(), 200ms).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);  // one generous bound
}

namespace {

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The listing may take 5 seconds and each version query 3; a query that hangs is ended at its
// limit and reported as nothing. The job takes at least the limit, and the hanging program
// is ended at its own limit, not the other's.
TEST_F(LocalEngine, EachQueryEndsAtItsOwnLimit) {
    // The hanging program notes when it started and its process id, then waits for good.
    const std::string hang = "echo \"$EPOCHREALTIME $$\" > \"$FAKE_DIR/hang\"; exec sleep 1000";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::chrono::milliseconds limit;
        std::function<void(const vistrel::Json&)> check;
    };
    const Case cases[] = {
        {"the VM listing",
         [&] {
             add_program("limactl",
                         "case \"$1\" in list) " + hang + " ;; *) echo 'limactl version 2.0.0' ;; esac");
         },
         5s,
         [](const vistrel::Json& s) {
             EXPECT_TRUE(s["vm"].is_null());
             EXPECT_EQ(s["lima"]["version"], "limactl version 2.0.0");
         }},
        {"the VM tool's version",
         [&] {
             add_program(
                 "limactl",
                 "case \"$1\" in list) echo '{\"name\":\"merovant-agents\",\"status\":\"Running\"}' ;; *) " +
                     hang + " ;; esac");
         },
         3s,
         [](const vistrel::Json& s) {
             EXPECT_EQ(s["vm"]["status"], "Running");
             EXPECT_TRUE(s["lima"]["version"].is_null());
         }},
        {"an agent's version",
         [&] {
             remove_tool("limactl");
             add_program("claude", hang);
         },
         3s,
         [&](const vistrel::Json& s) {
             EXPECT_EQ(s["other_engines"][0]["tool"]["path"], (bin / "claude").string());
             EXPECT_TRUE(s["other_engines"][0]["tool"]["version"].is_null());
         }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(fake_dir / "hang");
        c.arrange();
        const auto started = std::chrono::steady_clock::now();
        auto job = std::async(std::launch::async, [] { return le::local_engine_status_job(); });
        std::string noted;
        while ((noted = vistrel::testing::read_file(fake_dir / "hang")).find('\n') == std::string::npos &&
               job.wait_for(5ms) != std::future_status::ready) {
        }
        ASSERT_NE(noted.find('\n'), std::string::npos) << c.name << ": the program never hung";
        std::istringstream fields(noted);
        double hung_at = 0;
        pid_t pid = 0;
        fields >> hung_at >> pid;
        while (process_alive(pid)) std::this_thread::sleep_for(5ms);
        const double lived = wall_seconds() - hung_at;
        const auto status = job.get();
        const auto took = std::chrono::steady_clock::now() - started;
        c.check(status);
        EXPECT_GE(took, c.limit) << c.name;
        // Within 1.5 s of its limit: less than the 2 s between the two limits, and room for a
        // busy machine to take its time over the kill.
        EXPECT_LT(lived, std::chrono::duration<double>(c.limit).count() + 1.5) << c.name;
    }
}
