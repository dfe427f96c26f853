#include "lima/runner.hpp"

#include <signal.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

#include "app/command_table.hpp"
#include "common/process.hpp"
#include "fake_tools.hpp"
#include "lima/cancel.hpp"
#include "lima/lifecycle.hpp"
#include "lima/vm_info.hpp"
#include "lima/vm_shell.hpp"
#include "support/processes.hpp"
#include "support/wait_limit.hpp"

using namespace std::chrono_literals;
using vistrel::Json;
using vistrel::testing::FakeToolsTest;

namespace lima = vistrel::lima;
using vistrel::testing::process_alive;

// A msg field is unescaped and runs to the line's last quote, as the second case shows. Without a
// closed msg field, the trimmed line is used. Long lines are cut to 300.
TEST(LimaLogMessage, TakesTheMsgFieldOrTheTrimmedLine) {
    struct Case {
        std::string line;
        std::string message;
    };
    std::string long_line(500, 'x');
    std::string wide;
    // 400 two-byte characters, 800 bytes in all.
    for (int i = 0; i < 400; ++i) wide += "\xC3\xA9";  // é
    const Case cases[] = {
        {"time=\"2024\" level=info msg=\"Starting \\\"the\\\" VM\"", "Starting \"the\" VM"},
        {"level=info msg=\"one\" fields=\"two\"", "one\" fields=\"two"},
        {"  msg=\"unclosed   ", "msg=\"unclosed"},
        {"level=info msg=\"\"", ""},
        {long_line, std::string(300, 'x')},
        {wide,
         [&] {
             // 300 characters, that is 600 bytes: the cut counts characters, not bytes, and never
             // splits one.
             std::string s;
             for (int i = 0; i < 300; ++i) s += "\xC3\xA9";
             return s;
         }()},
        {"   \t ", ""},
        {"plain line\r", "plain line"},
    };
    for (const auto& c : cases) EXPECT_EQ(lima::lima_log_message(c.line), c.message) << c.line;
}

// Collects every emitted event in order, so a test can check the names and payloads the job sent.
class LimaRunner : public FakeToolsTest {
  protected:
    std::vector<std::pair<std::string, Json>> events;
    vistrel::fw::EmitFn emit = [this](std::string_view name, const Json& payload) {
        events.emplace_back(std::string(name), payload);
    };
};

// Ten messages give ten events. The failure text keeps only the last eight, step 3 to step 10,
// joined by line breaks.
TEST_F(LimaRunner, StreamedRunReportsProgressAndTheLastEightMessagesOnFailure) {
    std::string err;
    for (int i = 1; i <= 10; ++i) err += "level=info msg=\"step " + std::to_string(i) + "\"\n";
    // Blank and whitespace-only lines yield neither an event nor a line of the error.
    err += "\n   \n";
    scenario("start", ".err", err);
    scenario("start", ".exit", "1");
    auto r = lima::lima_start_job(emit);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "step 3\nstep 4\nstep 5\nstep 6\nstep 7\nstep 8\nstep 9\nstep 10");
    ASSERT_EQ(events.size(), 10u);
    EXPECT_EQ(events[0].first, "lima://progress");
    EXPECT_EQ(vistrel::to_json(events[0].second), R"({"op":"start","line":"step 1"})");

    auto c = calls_of("limactl");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].args, (std::vector<std::string>{"start", "merovant-agents", "--tty=false"}));
    // Unlike the local engine's listing, runner calls get a LIMA_HOME under the private HOME.
    EXPECT_EQ(c[0].lima_home, (home / ".merovant/lima").string());
    // The PATH handed to the tool begins with the test's bin folder followed by a colon.
    EXPECT_EQ(c[0].path.substr(0, bin.string().size() + 1), bin.string() + ":");
}

// An exit code of 3 with nothing on stderr gives the generic text. A delete that exits 0 succeeds
// even though its stderr carries messages.
TEST_F(LimaRunner, StreamedRunWithoutMessagesFailsWithTheGenericText) {
    scenario("stop", ".exit", "3");
    EXPECT_EQ(lima::lima_stop_job(emit).error(), "limactl stop failed");
    scenario("delete", ".err", "level=info msg=\"gone\"\n");
    EXPECT_TRUE(lima::lima_delete_job(emit).has_value());
    EXPECT_EQ(calls_of("limactl").back().args,
              (std::vector<std::string>{"delete", "--force", "merovant-agents"}));
}

// /bin/cat replays a file the test wrote, so the streamed bytes are exactly the case's output.
TEST_F(LimaRunner, StreamedOutputBecomesOneEventPerMessage) {
    // Lines longer than one read of the pipe, split line ends and a stream that stops mid-line.
    const std::string big(300 * 1024, 'x');
    struct Case {
        const char* name;
        std::string output;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"plain lines", "a\nb\n", {"a", "b"}},
        {"a message far longer than a read", "msg=\"" + big + "\"\nnext\n", {big, "next"}},
        {"a long line without its message field is cut", big + "\n", {std::string(300, 'x')}},
        {"CR LF and a last line without a line end", "one\r\ntwo\r\nlast", {"one", "two", "last"}},
        {"blank lines give nothing", "\n\n   \n\t\nz\n", {"z"}},
        {"nothing after a line that is not UTF-8", "ok\n\xff\n" + big + "\nafter\n", {"ok"}},
    };
    for (const auto& c : cases) {
        events.clear();
        vistrel::testing::write_file(root / "output", c.output);
        vistrel::process::SpawnOptions command;
        command.program = "/bin/cat";
        command.args = {(root / "output").string()};
        // The run succeeds even in the non-UTF-8 case; only the events after that line are
        // missing.
        ASSERT_TRUE(lima::run_streaming(emit, "start", command).has_value()) << c.name;
        std::vector<std::string> lines;
        for (const auto& [name, payload] : events) lines.push_back(payload["line"].get<std::string>());
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

// On success stdout comes back whole, including its line break.
TEST_F(LimaRunner, CapturedRunResults) {
    scenario("version", ".out", "limactl version 2.0.0\n");
    EXPECT_EQ(*lima::run_limactl_captured({"--version"}, vistrel::testing::wait_limit),
              "limactl version 2.0.0\n");

    scenario("list", ".exit", "1");
    EXPECT_EQ(lima::run_limactl_captured({"list", "--json"}, vistrel::testing::wait_limit).error(),
              "limactl failed");
    // On failure the error is the msg of the level=fatal line, unescaped, not the plain first
    // line.
    scenario("list", ".err", "first\nlevel=fatal msg=\"broken \\\"home\\\"\"\n");
    EXPECT_EQ(lima::run_limactl_captured({"list", "--json"}, vistrel::testing::wait_limit).error(),
              "broken \"home\"");
    scenario("list", ".err", "first\n\n");
    // A stderr of only "first" and a blank line gives an empty error rather than the generic text.
    EXPECT_EQ(lima::run_limactl_captured({"list", "--json"}, vistrel::testing::wait_limit).error(), "");

    // With a one-hour delay and a 200 ms limit, the run ends with the timeout text, well inside
    // the generous bound.
    scenario("list", ".delay", "3600");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(lima::run_limactl_captured({"list", "--json"}, 200ms).error(), "limactl took too long");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);  // one generous bound
}

// Every entry point that needs the tool reports the same text once it is absent.
TEST_F(LimaRunner, NothingRunsWithoutTheVmTool) {
    auto on_path = lima::find_limactl();
    ASSERT_TRUE(on_path.has_value());
    EXPECT_FALSE(on_path->app_managed);
    remove_tool("limactl");
    EXPECT_EQ(lima::lima_start_job(emit).error(), "Lima isn't installed yet.");
    EXPECT_EQ(lima::run_limactl_captured({"list"}, 1s).error(), "Lima isn't installed yet.");
    EXPECT_EQ(lima::run_in_vm("true", std::nullopt, 1s).error(), "Lima isn't installed yet.");
    EXPECT_FALSE(lima::find_limactl().has_value());

    // The copy kept in the application's data folder is used next.
    auto copy = data / "com.merovant.vistrel" / "lima-dist" / "bin" / "limactl";
    // A folder at the tool's path is created first and must not be taken as the tool.
    std::filesystem::create_directories(copy);
    EXPECT_FALSE(lima::find_limactl().has_value()) << "a folder of the tool's name is no tool";
    std::filesystem::remove(copy);
    // The fake is copied together with _record.sh into the copy's folder.
    std::filesystem::copy_file(std::filesystem::path(VISTREL_FAKES_DIR) / "limactl", copy);
    std::filesystem::copy_file(std::filesystem::path(VISTREL_FAKES_DIR) / "_record.sh",
                               copy.parent_path() / "_record.sh");
    auto found = lima::find_limactl();
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->app_managed);
    EXPECT_EQ(found->path, copy);
    // What the page is told of it.
    auto info = lima::lima_info_job();
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ((*info)["limactl"], copy.string());
    EXPECT_EQ((*info)["app_managed"], true);
}

// lima_home_folder makes the folder again on each call, so deleting it between calls is harmless.
TEST_F(LimaRunner, LimaHomeIsCreatedAgainAfterItWasDeleted) {
    auto first = lima::lima_home_folder();
    ASSERT_TRUE(first.has_value());
    std::filesystem::remove_all(*first);
    auto again = lima::lima_home_folder();
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(std::filesystem::is_directory(*again));
}

// Lines that are not JSON objects, or that name another VM, are skipped, and the first matching
// line wins: Stopped, not the later Running. The cpus value written as 4.0 comes out null.
TEST_F(LimaRunner, AgentsVmIsTakenFromItsListingLine) {
    scenario(
        "list", ".out",
        "{\"name\":\"other\",\"status\":\"Running\"}\n"
        "not json\n"
        "[1,2]\n"
        "{\"name\":\"merovant-agents\",\"status\":\"Stopped\",\"arch\":\"x86_64\",\"cpus\":4.0,\"memory\":4294967296,\"disk\":107374182400,\"vmType\":\"qemu\"}\n"
        "{\"name\":\"merovant-agents\",\"status\":\"Running\"}\n");
    // du reports 2048 KiB, so used_bytes is 2048 × 1024 = 2097152.
    scenario("du", ".out", "2048\t/some/folder\n");
    auto info = lima::agents_vm_info();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(
        vistrel::to_json(info->to_json()),
        R"({"status":"Stopped","arch":"x86_64","cpus":null,"memory_bytes":4294967296,"disk_bytes":107374182400,"used_bytes":2097152,"vm_type":"qemu"})");
    auto du = calls_of("du");
    ASSERT_EQ(du.size(), 1u);
    // du -sk is run on the VM's own folder under LIMA_HOME.
    EXPECT_EQ(du[0].args,
              (std::vector<std::string>{"-sk", (home / ".merovant/lima/merovant-agents").string()}));

    // Without du the info still succeeds; only used_bytes is left empty.
    remove_tool("du");
    info = lima::agents_vm_info();
    ASSERT_TRUE(info.has_value());
    EXPECT_FALSE(info->used_bytes.has_value());
}

// The first word is read as KiB and multiplied by 1024: "+7" gives 7168. Empty input, a negative
// number and a number too large for the type give nothing.
TEST(LimaDu, ParsesTheFirstWord) {
    EXPECT_EQ(lima::parse_du_output("2048\t/x\n"), 2097152u);
    EXPECT_EQ(lima::parse_du_output("+7 x"), 7168u);
    EXPECT_FALSE(lima::parse_du_output("").has_value());
    EXPECT_FALSE(lima::parse_du_output("-1 x").has_value());
    EXPECT_FALSE(lima::parse_du_output("99999999999999999999 x").has_value());
}

// Even without the tool the job succeeds with nulls, and it still creates the LIMA_HOME folder
// that it reports.
TEST_F(LimaRunner, LimaInfoWithoutTheToolStillCreatesTheHome) {
    remove_tool("limactl");
    auto info = lima::lima_info_job();
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(vistrel::cmd::shape::matches<vistrel::cmd::LimaInfo::Result>(*info)) << *info;
    EXPECT_EQ(vistrel::to_json(*info),
              "{\"limactl\":null,\"version\":null,\"app_managed\":false,\"lima_home\":\"" +
                  (home / ".merovant/lima").string() + "\",\"vm\":null}");
    EXPECT_TRUE(std::filesystem::is_directory(home / ".merovant/lima"));
}

// The version is trimmed, a VM listed without a status is reported as Unknown, and a du of 1 gives
// 1024 bytes.
TEST_F(LimaRunner, LimaInfoReportsToolVersionAndVm) {
    scenario("version", ".out", "  limactl version 2.0.0 \n");
    scenario("list", ".out", "{\"name\":\"merovant-agents\"}\n");
    scenario("du", ".out", "1\tx\n");
    auto info = lima::lima_info_job();
    ASSERT_TRUE(info.has_value());
    // What the command contract tells the web interface of this answer.
    EXPECT_TRUE(vistrel::cmd::shape::matches<vistrel::cmd::LimaInfo::Result>(*info)) << *info;
    EXPECT_EQ((*info)["limactl"], (bin / "limactl").string());
    EXPECT_EQ((*info)["app_managed"], false);
    EXPECT_EQ((*info)["version"], "limactl version 2.0.0");
    EXPECT_EQ((*info)["vm"]["status"], "Unknown");
    EXPECT_EQ((*info)["vm"]["used_bytes"], 1024);
}

// The listing's output names a running VM, but its exit code of 1 makes the whole job fail with
// the stderr message instead of reporting any VM.
TEST_F(LimaRunner, LimaInfoFailsWhenTheListingFailsRatherThanReportNoVm) {
    scenario("version", ".out", "limactl version 2.0.0\n");
    scenario("list", ".out", "{\"name\":\"merovant-agents\",\"status\":\"Running\"}\n");
    scenario("list", ".exit", "1");
    scenario("list", ".err", "level=fatal msg=\"cannot read the instances\"\n");
    auto info = lima::lima_info_job();
    ASSERT_FALSE(info.has_value()) << *info;
    EXPECT_NE(info.error().find("cannot read the instances"), std::string::npos) << info.error();
}

// The log is the ha.stderr.log in the VM's folder; a log never created gives an empty text.
TEST_F(LimaRunner, LogsGiveTheLastMessages) {
    auto log = home / ".merovant/lima/merovant-agents/ha.stderr.log";
    EXPECT_EQ(*lima::lima_logs(std::nullopt), "");  // never created
    std::string text;
    for (int i = 1; i <= 3000; ++i) {
        text += "time=x level=info msg=\"line " + std::to_string(i) + "\"\n";
        // A blank line after every 100th message must not shift the counts below.
        if (i % 100 == 0) text += "\n";  // blank lines do not count
    }
    vistrel::testing::write_file(log, text);
    auto last = [&](std::optional<std::uint64_t> lines) {
        auto out = lima::lima_logs(lines);
        EXPECT_TRUE(out.has_value());
        std::vector<std::string> messages;
        std::stringstream ss(*out);
        for (std::string l; std::getline(ss, l);) messages.push_back(l);
        return messages;
    };
    auto d = last(std::nullopt);
    ASSERT_EQ(d.size(), 200u);
    EXPECT_EQ(d.front(), "line 2801");
    EXPECT_EQ(d.back(), "line 3000");
    EXPECT_EQ(last(5000).size(), 2000u);
    EXPECT_EQ(last(5000).front(), "line 1001");
    EXPECT_EQ(*lima::lima_logs(0), "");
    EXPECT_EQ(last(3), (std::vector<std::string>{"line 2998", "line 2999", "line 3000"}));
    EXPECT_EQ(last(1), (std::vector<std::string>{"line 3000"}));

    // A file one byte longer than the block read at a time: its first line is read whole.
    vistrel::testing::write_file(log, "msg=\"first\"\n" + std::string(65537 - 13, 'y') + "\n");
    // 12 bytes for the first line, 65524 y's and a line break make 65537 bytes.
    EXPECT_EQ(lima::lima_logs(10)->substr(0, 8), "first\nyy");

    // A short file without a final line break, and bytes cut inside a character.
    vistrel::testing::write_file(log, "msg=\"a\"\r\n\nmsg=\"b \xC3\"\nlast");
    EXPECT_EQ(*lima::lima_logs(10), "a\nb \xEF\xBF\xBD\nlast");
}

// Each value exactly at a bound passes; one step beyond it on any axis fails with the same
// message.
TEST(LimaCreateRanges, BoundsAreInclusive) {
    struct Case {
        std::uint32_t cpus, memory, disk;
        bool ok;
    };
    const Case cases[] = {{1, 2, 20, true},   {32, 64, 500, true}, {0, 8, 100, false}, {33, 8, 100, false},
                          {4, 1, 100, false}, {4, 65, 100, false}, {4, 8, 19, false},  {4, 8, 501, false}};
    for (const auto& c : cases) {
        auto r = lima::check_create_ranges(c.cpus, c.memory, c.disk);
        EXPECT_EQ(r.has_value(), c.ok) << c.cpus << " " << c.memory << " " << c.disk;
        if (!c.ok) {
            EXPECT_EQ(r.error(), "Choose 1–32 CPUs, 2–64 GB memory and 20–500 GB disk.");
        }
    }
}

// Creation first checks the listing, then creates with these exact arguments, then starts the VM.
TEST_F(LimaRunner, CreateRunsCreateThenStart) {
    auto r = lima::lima_create_job(emit, 4, 8, 100);
    ASSERT_TRUE(r.has_value()) << r.error();
    auto c = calls_of("limactl");
    ASSERT_EQ(c.size(), 3u);  // list, create, start
    EXPECT_EQ(c[0].args, (std::vector<std::string>{"list", "--json"}));
    EXPECT_EQ(c[1].args, (std::vector<std::string>{"create", "--name=merovant-agents", "--cpus=4",
                                                   "--memory=8", "--disk=100", "--mount-none", "--tty=false",
                                                   "template:ubuntu-25.10"}));
    EXPECT_EQ(c[2].args, (std::vector<std::string>{"start", "merovant-agents", "--tty=false"}));
}

// An existing VM stops the job after the listing alone. A failed create returns its fatal msg, and
// no start follows it.
TEST_F(LimaRunner, CreateStopsAtAnExistingVmOrAFailedCreate) {
    scenario("list", ".out", "{\"name\":\"merovant-agents\",\"status\":\"Running\"}\n");
    EXPECT_EQ(lima::lima_create_job(emit, 4, 8, 100).error(), "The agents VM already exists.");
    EXPECT_EQ(calls_of("limactl").size(), 1u);

    scenario("list", ".out", "");
    scenario("create", ".err", "level=fatal msg=\"no template\"\n");
    scenario("create", ".exit", "1");
    EXPECT_EQ(lima::lima_create_job(emit, 4, 8, 100).error(), "no template");
    EXPECT_EQ(calls_of("limactl").back().args[0], "create");
}

// Cancel ends the tool wherever the creation is (its slow step never finishes: the stand-in
// sleeps far longer than any test may take) and deletes what it left; the start never runs after
// a cancelled create.
TEST_F(LimaRunner, CancelledCreateEndsTheToolAndDeletesTheHalfMadeVm) {
    struct Case {
        std::string slow_step;
        std::vector<std::string> steps;  // the limactl calls after the listing
    };
    const Case cases[] = {
        {"create", {"create", "delete"}},
        {"start", {"create", "start", "delete"}},
    };
    for (const auto& c : cases) {
        // Calls and scenarios are cleared for each case, so the previous case's delay and recorded
        // steps do not carry over.
        std::filesystem::remove_all(fake_dir / "calls");
        std::filesystem::remove_all(fake_dir / "scenario");
        scenario(c.slow_step, ".delay", "3600");
        EXPECT_FALSE(lima::cancel_running()) << "nothing runs yet";
        auto job = std::async(std::launch::async, [&] { return lima::lima_create_job(emit, 2, 4, 20); });
        // A slow step counts as reached once the fake has recorded it, that is, once the tool is
        // running.
        while (std::ranges::none_of(calls_of("limactl"), [&](auto& call) {
            return !call.args.empty() && call.args[0] == c.slow_step;
        }))
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(lima::cancel_running());
        auto r = job.get();
        ASSERT_FALSE(r.has_value()) << c.slow_step;
        EXPECT_EQ(r.error(), "The operation was cancelled.");
        auto made = calls_of("limactl");
        std::vector<std::string> steps;
        // Index 0 is the listing, so the recorded steps start after it.
        for (std::size_t i = 1; i < made.size(); ++i) steps.push_back(made[i].args[0]);
        EXPECT_EQ(steps, c.steps) << c.slow_step;
        EXPECT_EQ(made.back().args, (std::vector<std::string>{"delete", "--force", "merovant-agents"}));
        // Once the job has returned, no cancellable operation stays open.
        EXPECT_FALSE(lima::cancel_running()) << "the operation has ended";
    }
}

TEST_F(LimaRunner, SetResourcesChecksStateAndDisk) {
    struct Case {
        std::string listing;
        std::optional<std::uint32_t> disk;
        std::string error;  // empty: runs edit
        std::string last_arg;
    };
    const std::string stopped100 =
        "{\"name\":\"merovant-agents\",\"status\":\"Stopped\",\"disk\":107374182400}\n";
    const std::string stopped100_5 =
        "{\"name\":\"merovant-agents\",\"status\":\"Stopped\",\"disk\":107911053312}\n";
    // The stopped100_5 listing has 107911053312 bytes, which is 100.5 GiB. A request of 100 passes
    // for it, so that half GiB does not count as shrinking. Without a disk value, no --disk
    // argument is passed; a listing without a disk accepts any size.
    const Case cases[] = {
        {"", 100, "The agents VM doesn't exist.", ""},
        {"{\"name\":\"merovant-agents\",\"status\":\"Running\"}\n", 100,
         "Stop the VM before changing its resources.", ""},
        {"{\"name\":\"merovant-agents\"}\n", 100, "Stop the VM before changing its resources.", ""},
        {stopped100, 99, "A VM disk can grow but not shrink.", ""},
        {stopped100, 100, "", "--disk=100"},
        {stopped100_5, 100, "", "--disk=100"},
        {stopped100, std::nullopt, "", "--tty=false"},
        {"{\"name\":\"merovant-agents\",\"status\":\"Stopped\"}\n", 1, "", "--disk=1"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(fake_dir / "calls");
        scenario("list", ".out", c.listing);
        auto r = lima::lima_set_resources_job(emit, 2, 4, c.disk);
        auto edits = calls_of("limactl");
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << c.listing;
            ASSERT_EQ(edits.size(), 2u);
            EXPECT_EQ(edits[1].args[0], "edit");
            EXPECT_EQ(edits[1].args[2], "--cpus=2");
            EXPECT_EQ(edits[1].args.back(), c.last_arg);
        } else {
            EXPECT_EQ(r.error(), c.error) << c.listing;
            // A failed check ends the job after the listing, before any edit.
            EXPECT_EQ(edits.size(), 1u);  // only the listing
        }
    }
}

TEST(LimaInstall, IsNotOfferedHere) {
    EXPECT_EQ(lima::lima_install_job().error(),
              "Installing Lima from the app is only supported on macOS for now.");
}

// On success only stdout is returned; the line written to stderr does not affect it.
TEST_F(LimaRunner, RunInVmResults) {
    auto out = lima::run_in_vm("echo out; echo err >&2", std::nullopt, vistrel::testing::wait_limit);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, "out\n");
    auto c = calls_of("limactl");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].args, (std::vector<std::string>{"shell", "--workdir", "/", "merovant-agents", "--", "bash",
                                                   "-c", "echo out; echo err >&2"}));

    // A failing command whose stderr has no msg field and otherwise only blanks gives the generic
    // text.
    EXPECT_EQ(lima::run_in_vm("echo; echo 'x level=warning y' >&2; echo '  ' >&2; exit 2", std::nullopt,
                              vistrel::testing::wait_limit)
                  .error(),
              "command failed in the VM");
    // The error is the msg of the level=error line, unescaped; the earlier plain line is not used.
    EXPECT_EQ(lima::run_in_vm("echo early >&2; echo 'level=error msg=\"the \\\"end\\\"\"' >&2; exit 1",
                              std::nullopt, vistrel::testing::wait_limit)
                  .error(),
              "the \"end\"");
    // A plain stderr line with its CR LF trimmed becomes the error.
    EXPECT_EQ(lima::run_in_vm("printf 'boom\\r\\n' >&2; exit 1", std::nullopt, vistrel::testing::wait_limit)
                  .error(),
              "boom");
    // The given stdin is passed to the command, and cat echoes it back.
    EXPECT_EQ(lima::run_in_vm("cat", std::string("fed"), vistrel::testing::wait_limit).value(), "fed");
    EXPECT_EQ(lima::run_in_vm("sleep 5", std::nullopt, 300ms).error(), "The VM took too long to answer.");
}

// The stand-in starts a child of its own and waits for it, as the tool's ssh (and the script in
// the VM) do; a run that reaches its limit leaves nothing of it running.
TEST_F(LimaRunner, ATimedOutRunEndsWhatTheToolStarted) {
    // The fake's background child writes its process id to a file, and the fake then waits for it.
    const std::string script = "sleep 1000 & echo $! > \"$FAKE_DIR/child.pid\"; wait";
    struct Case {
        const char* name;
        std::function<std::expected<std::string, std::string>()> run;
        const char* error;
    };
    const Case cases[] = {
        {"captured",
         [&] {
             return lima::run_limactl_captured(
                 {"shell", "--workdir", "/", "merovant-agents", "--", "bash", "-c", script}, 3s);
         },
         "limactl took too long"},
        {"run_in_vm", [&] { return lima::run_in_vm(script, std::nullopt, 3s); },
         "The VM took too long to answer."},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(fake_dir / "child.pid");
        auto r = c.run();
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.error);
        auto text = vistrel::testing::read_file(fake_dir / "child.pid");
        ASSERT_FALSE(text.empty()) << c.name << ": the stand-in never started its child";
        const pid_t child = static_cast<pid_t>(std::stol(text));
        // The child gets up to wait_limit to disappear after the run has returned.
        const auto end = std::chrono::steady_clock::now() + vistrel::testing::wait_limit;
        while (process_alive(child) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        EXPECT_FALSE(process_alive(child)) << c.name << ": child " << child << " survived";
        ::kill(child, SIGKILL);
    }
}

// A Cancel that lands after the tool was started but before its run took it on ends the tool
// there and then: it is not left running.
TEST(LimaCancel, ACancelBeforeTheToolAttachedEndsTheTool) {
    namespace process = vistrel::process;
    // The run is opened under a name before the tool exists, and no process is attached to it yet.
    lima::CancellableRun run(std::string("create-3"));
    process::SpawnOptions options;
    options.program = "/bin/sleep";
    options.args = {"1000"};
    options.new_process_group = true;
    auto spawned = process::spawn(options);
    ASSERT_TRUE(spawned.has_value()) << spawned.error();
    // The cancel succeeds because the run is open, even though it has no process yet.
    EXPECT_TRUE(lima::cancel_running("create-3"));
    // attach refuses the process because the run is already cancelled, and that process must then
    // be ended.
    EXPECT_FALSE(run.attach(spawned->pid()));
    std::optional<process::ExitStatus> status;
    // Polls for up to 6000 × 10 ms, which is 60 seconds.
    for (int i = 0; i < 6000 && !(status = spawned->try_wait()); ++i) std::this_thread::sleep_for(10ms);
    // Only kills the process if it is still running, so the test never leaves it behind.
    if (!status) spawned->kill(SIGKILL);
    ASSERT_TRUE(status.has_value()) << "the tool was left running";
    EXPECT_EQ(status->signal, SIGKILL);
}

// Each cancellable operation is reached by the name the page gave it, whatever else runs or ends
// meanwhile; without a name every one is cancelled.
TEST(LimaCancel, ReachesTheOperationByItsName) {
    {
        lima::CancellableRun create(std::string("create-1"));
        {
            // Cancelling the inner run by name leaves the outer one untouched.
            lima::CancellableRun pull(std::string("pull-1"));
            EXPECT_TRUE(lima::cancel_running("pull-1"));
            EXPECT_TRUE(pull.cancelled());
            EXPECT_FALSE(create.cancelled());
        }
        // The pull ended first; the creation can still be cancelled.
        EXPECT_TRUE(lima::cancel_running("create-1"));
        EXPECT_TRUE(create.cancelled());
    }
    // A Cancel that came before its operation opened is kept for it, once.
    EXPECT_FALSE(lima::cancel_running("create-2"));
    {
        lima::CancellableRun late(std::string("create-2"));
        EXPECT_TRUE(late.cancelled());
    }
    {
        // The stored cancel was used up by the previous run of this name.
        lima::CancellableRun again(std::string("create-2"));
        EXPECT_FALSE(again.cancelled());
    }
    {
        lima::CancellableRun named(std::string("a"));
        lima::CancellableRun unnamed;
        // A cancel without a name reaches every open run, named or unnamed.
        EXPECT_TRUE(lima::cancel_running());
        EXPECT_TRUE(named.cancelled());
        EXPECT_TRUE(unnamed.cancelled());
    }
    // With every run closed, a cancel without a name finds nothing.
    EXPECT_FALSE(lima::cancel_running());
}

// Cancels for operations not yet open are kept for the last 32 names; an older one is forgotten.
TEST(LimaCancel, KeepsTheLast32EarlyCancels) {
    // 33 early cancels, early-0 to early-32; with room for 32, early-0 is the one dropped.
    for (int i = 0; i <= 32; ++i) EXPECT_FALSE(lima::cancel_running("early-" + std::to_string(i)));
    const std::pair<const char*, bool> kept[] = {{"early-0", false}, {"early-1", true}, {"early-32", true}};
    for (const auto& [name, cancelled] : kept) {
        lima::CancellableRun run{std::string(name)};
        EXPECT_EQ(run.cancelled(), cancelled) << name;
    }
}

// A Cancel while the creation still looks for an existing VM ends it there: nothing is created,
// so nothing is deleted.
TEST_F(LimaRunner, CancelDuringTheFirstListingEndsTheCreation) {
    // The .hold file keeps the fake's listing waiting until the test removes it.
    scenario("list", ".hold", "");
    auto job =
        std::async(std::launch::async, [&] { return lima::lima_create_job(emit, 2, 4, 20, "create-7"); });
    while (calls_of("limactl").empty()) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(lima::cancel_running("create-7"));
    // Releasing the hold lets the listing finish, so the job can notice the cancel.
    std::filesystem::remove(fake_dir / "scenario/list.hold");
    auto r = job.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "The operation was cancelled.");
    auto made = calls_of("limactl");
    // Only the listing was run: no create and therefore no delete.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].args[0], "list");
}
