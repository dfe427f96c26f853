/*
 * Tests the broker jobs that run the coding runner container inside the VM through limactl, using
 * FakeToolsTest's tools. Those tools record each call and answer from scenario files. Each job is
 * judged by the scripts it hands to `limactl shell`, the arguments and standard input each tool
 * saw, and the exact text of its result or error. Pure helpers that check the runner group, the
 * concurrency, registry references and tool output are tested alone with tables of cases. The API
 * key and the registry token only ever travel as standard input.
 */
#include "broker/broker.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <thread>

#include "app/command_table.hpp"
#include "fake_tools.hpp"
#include "lima/cancel.hpp"

using namespace std::chrono_literals;
using vistrel::Json;
using vistrel::testing::FakeToolsTest;
using vistrel::testing::read_file;

namespace broker = vistrel::broker;

namespace {
// A VM list line showing the VM running, for the status jobs.
const std::string running_vm = "{\"name\":\"merovant-agents\",\"status\":\"Running\"}\n";
const std::string sample_digest = "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// 32 hex digits in mixed case, which check_start accepts as they stand.
const std::string sample_group = "0123456789ABCDEF0123456789abcdef";
}  // namespace

class Broker : public FakeToolsTest {
  protected:
    // Name and payload of each event a job emits through emit, in order; only the pull jobs are
    // given emit.
    std::vector<std::pair<std::string, Json>> events;
    vistrel::fw::EmitFn emit = [this](std::string_view name, const Json& payload) {
        events.emplace_back(std::string(name), payload);
    };

    // Makes the image query answer with one repository digest and amd64, so jobs that need the
    // image find it.
    void with_image() {
        scenario("nerdctl.image-inspect", ".out",
                 "[\"merovant.azurecr.io/runner@" + sample_digest + "\"] amd64\n");
    }

    // The script arguments of every `limactl shell` run, in order.
    std::vector<std::string> scripts() const {
        std::vector<std::string> out;
        for (auto& c : calls_of("limactl")) {
            // Only shell runs count, and their script is always the last argument.
            if (!c.args.empty() && c.args[0] == "shell") out.push_back(c.args.back());
        }
        return out;
    }
};

TEST(BrokerCodingImage, DigestAndArchitectureFromTheOutput) {
    struct Case {
        std::string output;
        std::optional<std::string> digest;
        std::string arch;
    };
    std::string hex(64, 'a');
    // The architecture is the output's last whitespace-separated word, so output with no
    // whitespace, as in the third case, is its own architecture. Each case fixes the exact digest
    // the parser gives, even where that text is no full hash.
    const Case cases[] = {
        {"[\"r/x@sha256:" + hex + "\"] amd64\n", "sha256:" + hex, "amd64"},
        {"no digest here", std::nullopt, ""},
        {"[\"r@sha256:", "sha256:", "[\"r@sha256:"},
        {"[\"a@sha256:abc\",\"b@sha256:def\"] arm64", "sha256:abc\",\"b@", "arm64"},
        {"[\"a@sha256:" + hex + "\"]\n\n  x86_64  \n", "sha256:" + hex, "x86_64"},
    };
    for (const auto& c : cases) {
        auto image = broker::parse_coding_image(c.output);
        // Only output lacking "sha256:" gives no image; an empty text after it still counts.
        ASSERT_EQ(image.has_value(), c.digest.has_value()) << c.output;
        if (image) {
            EXPECT_EQ(image->digest, *c.digest);
            EXPECT_EQ(image->architecture, c.arch);
        }
    }
}

TEST(BrokerStartChecks, GroupThenConcurrency) {
    struct Case {
        std::string group;
        std::uint32_t n;
        std::string error;
    };
    // The group is 32 hex digits, plain or in dashed UUID form, and the count 1 to 8. The "bad"
    // group with count 0 reports the group error, so the group is checked first.
    const Case cases[] = {
        {sample_group, 1, ""},
        {"01234567-89ab-cdef-0123-456789abcdef", 8, ""},
        {std::string(31, 'a'), 1, "Invalid runner group."},
        {std::string(31, 'a') + "g", 1, "Invalid runner group."},
        {"", 1, "Invalid runner group."},
        {sample_group + "; rm -rf /", 1, "Invalid runner group."},
        {"bad", 0, "Invalid runner group."},
        {sample_group, 0, "Choose 1–8 parallel sessions."},
        {sample_group, 9, "Choose 1–8 parallel sessions."},
    };
    for (const auto& c : cases) {
        auto r = broker::check_start(c.group, c.n);
        // A passing check becomes the empty string, so one column holds both outcomes.
        EXPECT_EQ(r.has_value() ? std::string() : r.error(), c.error) << c.group << " " << c.n;
    }
}

TEST_F(Broker, StartWritesTheTokenOnlyThroughStandardInput) {
    with_image();
    // The token has a leading space and a trailing newline; true turns on repository acquisition,
    // seen as =1 in the run script.
    auto r = broker::broker_start_job(" secret-token\n", sample_group, 3, true);
    ASSERT_TRUE(r.has_value()) << r.error();

    // The key must be readable by all but writable by none (0444), in a directory others may enter
    // but not list (0711).
    auto key = fake_dir / "shm/merovant-runner/api-key";
    EXPECT_EQ(read_file(key), "secret-token");
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    ASSERT_EQ(::stat(key.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0711u);

    auto s = scripts();
    ASSERT_EQ(s.size(), 5u);  // image inspect, key, volume, rm, run
    // The container receives the key as a read-only mount and a file path, never the token; the
    // concurrency of 3 becomes an environment value.
    EXPECT_EQ(
        s[4],
        "nerdctl run -d --name merovant-runner --user 1000:1000 -v merovant-runner-state:/runner -v /dev/shm/merovant-runner:/run/merovant-secret:ro -e ZUNVEK_API_KEY_FILE=/run/merovant-secret/api-key -e ZUNVEK_RUNNER_ENVIRONMENT_DIGEST=" +
            sample_digest +
            " -e ZUNVEK_RUNNER_MAX_CONCURRENCY=3 -e ZUNVEK_RUNNER_REPOSITORY_ACQUISITION_ENABLED=1 -e ZUNVEK_RUNNER_CODING_ARTIFACTS_ENABLED=false merovant/coding-runner:current runner serve --group " +
            sample_group + " >/dev/null");
    // The token may reach the VM only as standard input to the key script, never in an argument or
    // a path.
    for (auto& c : calls()) {
        for (auto& a : c.args) EXPECT_EQ(a.find("secret-token"), std::string::npos) << c.tool;
        EXPECT_EQ(c.path.find("secret-token"), std::string::npos);
    }
    auto run = calls_of("nerdctl");
    ASSERT_FALSE(run.empty());
    EXPECT_EQ(run.back().args[0], "run");
}

TEST_F(Broker, StartStopsBeforeTheVmWithoutAnImage) {
    // With no image the query finds no digest, so the job ends after that single script, before
    // the key is written.
    EXPECT_EQ(broker::broker_start_job("t", sample_group, 2, false).error(),
              "The coding image isn't in the VM yet.");
    EXPECT_EQ(scripts().size(), 1u);  // only the image query
}

TEST_F(Broker, StartRefusesADigestThatCouldChangeTheScript) {
    // A digest holding a semicolon would run as shell inside the run script, so the job refuses it
    // after the query alone.
    scenario("nerdctl.image-inspect", ".out", "[\"x@sha256:abc;touch /tmp/owned\"] amd64\n");
    auto r = broker::broker_start_job("t", sample_group, 2, false);
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(scripts().size(), 1u);
}

TEST_F(Broker, StartEndsAtTheFirstFailingScript) {
    with_image();
    // The volume script's status is that of its last command, the preparing `nerdctl run`.
    scenario("nerdctl.run---rm", ".err", "level=error msg=\"disk full\"\n");
    scenario("nerdctl.run---rm", ".exit", "1");
    // The error is the msg text of the tool's error line; the rm and run scripts never start,
    // leaving query, key and volume.
    EXPECT_EQ(broker::broker_start_job("t", sample_group, 2, false).error(), "disk full");
    EXPECT_EQ(scripts().size(), 3u);
}

TEST_F(Broker, StatusWithTheVmStoppedRunsNothingInIt) {
    // A stopped VM gives null or "missing" in every field without running any script, and the
    // result fits the command contract's shape.
    scenario("list", ".out", "{\"name\":\"merovant-agents\",\"status\":\"Stopped\"}\n");
    EXPECT_TRUE(
        vistrel::cmd::shape::matches<vistrel::cmd::BrokerStatus::Result>(broker::broker_status_job()));
    EXPECT_EQ(
        vistrel::to_json(broker::broker_status_job()),
        R"({"vm_running":false,"image_digest":null,"image_arch":null,"container":"missing","started_at":null,"instance_uuid":null,"group_uuid":null})");
    EXPECT_TRUE(scripts().empty());
}

TEST_F(Broker, StatusOfARunningRunner) {
    scenario("list", ".out", running_vm);
    with_image();
    // Inspect gives the state and start time. The ids come from the meta object of the exec
    // output, not its top-level number.
    scenario("nerdctl.inspect", ".out", "running 2026-12-14T07:00:00Z\n");
    scenario(
        "nerdctl.exec", ".out",
        R"({"runner_instance_uuid": 5, "meta": {"RunnerInstanceUUID": "inst", "runner_group_uuid": "grp"}})");
    EXPECT_EQ(
        vistrel::to_json(broker::broker_status_job()),
        "{\"vm_running\":true,\"image_digest\":\"" + sample_digest +
            "\",\"image_arch\":\"amd64\",\"container\":\"running\",\"started_at\":\"2026-12-14T07:00:00Z\",\"instance_uuid\":\"inst\",\"group_uuid\":\"grp\"}");
}

TEST_F(Broker, StatusOfAnExitedOrMissingContainer) {
    scenario("list", ".out", running_vm);
    scenario("nerdctl.inspect", ".out", "exited 2026-12-14T06:00:00Z\n");
    auto status = broker::broker_status_job();
    // What the command contract tells the web interface of this answer.
    EXPECT_TRUE(vistrel::cmd::shape::matches<vistrel::cmd::BrokerStatus::Result>(status)) << status;
    EXPECT_EQ(status["container"], "exited");
    EXPECT_EQ(status["started_at"], "2026-12-14T06:00:00Z");
    EXPECT_TRUE(status["instance_uuid"].is_null());
    // No image scenario here, so the digest is null though the container exists.
    EXPECT_TRUE(status["image_digest"].is_null());

    // An inspect that fails with no output means there is no container: "missing", with no start
    // time.
    scenario("nerdctl.inspect", ".exit", "1");
    scenario("nerdctl.inspect", ".out", "");
    status = broker::broker_status_job();
    EXPECT_EQ(status["container"], "missing");
    EXPECT_TRUE(status["started_at"].is_null());
}

TEST_F(Broker, LogsAskForTheCappedCountAndKeepCutCharacters) {
    // The output ends in a cut multi-byte character, which comes back as the replacement character
    // instead of failing the job.
    scenario("nerdctl.logs", ".out", "line \xC3\n");
    EXPECT_EQ(*broker::broker_logs_job(std::nullopt), "line \xEF\xBF\xBD\n");
    (void)broker::broker_logs_job(5000);
    (void)broker::broker_logs_job(0);
    auto logs = calls_of("nerdctl");
    ASSERT_EQ(logs.size(), 3u);
    // No count asks for 200 lines, 5000 is capped to 2000, and 0 stays 0.
    EXPECT_EQ(logs[0].args, (std::vector<std::string>{"logs", "--tail", "200", "merovant-runner"}));
    EXPECT_EQ(logs[1].args[2], "2000");
    EXPECT_EQ(logs[2].args[2], "0");
}

TEST_F(Broker, StopAlwaysSucceedsAndRemovesTheKey) {
    auto key = fake_dir / "shm/merovant-runner/api-key";
    vistrel::testing::write_file(key, "x");
    // Stop removes the key whatever the VM does, and without limactl it still returns without
    // failing.
    broker::broker_stop_job();
    EXPECT_FALSE(std::filesystem::exists(key));
    remove_tool("limactl");
    broker::broker_stop_job();  // nothing to run; no failure
}

TEST(BrokerPullChecks, RegistryAndReference) {
    struct Case {
        std::string registry, reference;
        bool ok;
    };
    // The reference's host must equal the registry and be followed by a slash, and the registry
    // must be an azurecr.io host. Uppercase letters, a space or shell characters such as ; $ ` in
    // either string fail.
    const Case cases[] = {
        {"merovant.azurecr.io", "merovant.azurecr.io/runner:1", true},
        {"merovant.example.com", "merovant.example.com/runner:1", false},
        {"merovant.azurecr.io", "other.azurecr.io/runner:1", false},
        {"merovant.azurecr.io", "merovant.azurecr.iox/runner", false},
        {"merovant.azurecr.io", "merovant.azurecr.io/run ner", false},
        {"merovant.azurecr.io", "MEROVANT.azurecr.io/runner", false},
        {"merovant.azurecr.io", "merovant.azurecr.io/r;touch${IFS}x", false},
        {"merovant.azurecr.io", "merovant.azurecr.io/r$(id)", false},
        {"me;rovant.azurecr.io", "me;rovant.azurecr.io/r", false},
        {"merovant.azurecr.io", "merovant.azurecr.io/r`id`", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(broker::check_pull(c.registry, c.reference).has_value(), c.ok) << c.reference;
}

TEST_F(Broker, PullLogsInPullsTagsAndLogsOut) {
    // The token comes padded with spaces and a newline; login receives it trimmed on standard
    // input.
    scenario("az", ".out", "  token-123 \n");
    scenario("nerdctl.pull", ".err", "level=info msg=\"downloading\"\n");
    with_image();
    auto digest = broker::broker_pull_acr_job(emit, "merovant.azurecr.io", "merovant.azurecr.io/runner:7");
    ASSERT_TRUE(digest.has_value()) << digest.error();
    EXPECT_EQ(*digest, sample_digest);

    auto az = calls_of("az");
    ASSERT_EQ(az.size(), 1u);
    // The registry name given to az is the first label of its host.
    EXPECT_EQ(az[0].args, (std::vector<std::string>{"acr", "login", "-n", "merovant", "--expose-token",
                                                    "--query", "accessToken", "-o", "tsv"}));
    auto n = calls_of("nerdctl");
    ASSERT_GE(n.size(), 4u);
    EXPECT_EQ(n[0].args,
              (std::vector<std::string>{"login", "merovant.azurecr.io", "-u",
                                        "00000000-0000-0000-0000-000000000000", "--password-stdin"}));
    EXPECT_EQ(n[0].stdin_data, "token-123");
    EXPECT_EQ(n[1].args, (std::vector<std::string>{"pull", "merovant.azurecr.io/runner:7"}));
    // The pulled image gets the local name every start runs, then the session logs out.
    EXPECT_EQ(n[2].args, (std::vector<std::string>{"tag", "merovant.azurecr.io/runner:7",
                                                   "merovant/coding-runner:current"}));
    EXPECT_EQ(n[3].args, (std::vector<std::string>{"logout", "merovant.azurecr.io"}));
    ASSERT_FALSE(events.empty());
    // The pull's error-stream lines reach listeners as pull events carrying only the msg text.
    EXPECT_EQ(vistrel::to_json(events[0].second), R"({"op":"pull","line":"downloading"})");
    for (auto& c : calls()) {
        for (auto& a : c.args) EXPECT_EQ(a.find("token-123"), std::string::npos);
    }
}

TEST_F(Broker, PullFailuresAndTheirTexts) {
    // The cases build on each other: each changes one scenario file and keeps the rest.
    remove_tool("az");
    EXPECT_EQ(broker::broker_pull_acr_job(emit, "merovant.azurecr.io", "merovant.azurecr.io/r:1").error(),
              "The Azure CLI (az) isn't installed; load the image from a file instead.");
    std::filesystem::copy_file(std::filesystem::path(VISTREL_FAKES_DIR) / "az", bin / "az");

    scenario("az", ".out", "   \n");
    EXPECT_EQ(broker::broker_pull_acr_job(emit, "merovant.azurecr.io", "merovant.azurecr.io/r:1").error(),
              "Couldn't get a registry token. Sign in with `az login` (an account with pull access).");

    scenario("az", ".out", "tok\n");
    scenario("nerdctl.login", ".err", "level=error msg=\"denied\"\n");
    scenario("nerdctl.login", ".exit", "1");
    // A failed login ends the job with its msg text, before any pull or logout.
    EXPECT_EQ(broker::broker_pull_acr_job(emit, "merovant.azurecr.io", "merovant.azurecr.io/r:1").error(),
              "denied");
    EXPECT_EQ(calls_of("nerdctl").size(), 1u);  // neither pull nor logout

    // With the login's exit file gone, login succeeds despite its error line; a failing pull then
    // gives a fixed text, and logout still runs.
    std::filesystem::remove(fake_dir / "scenario/nerdctl.login.exit");
    scenario("nerdctl.pull", ".exit", "1");
    EXPECT_EQ(broker::broker_pull_acr_job(emit, "merovant.azurecr.io", "merovant.azurecr.io/r:1").error(),
              "limactl pull failed");
    EXPECT_EQ(calls_of("nerdctl").back().args[0], "logout");
}

TEST_F(Broker, CancelledPullEndsTheDownloadAndRemovesWhatItFetched) {
    scenario("az", ".out", "tok\n");
    // The pull sleeps for an hour, so only cancellation can end it in time.
    scenario("nerdctl.pull", ".delay", "3600");
    auto job = std::async(std::launch::async, [&] {
        return broker::broker_pull_acr_job(emit, "merovant.azurecr.io", "merovant.azurecr.io/runner:8");
    });
    // One generous wait: a pull that never shows (its stand-in ended early) fails here by name
    // rather than holding the test until its runner's limit.
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    // Waits until the tool has recorded the pull, so the cancel meets a running download.
    while (std::ranges::none_of(calls_of("nerdctl"),
                                [](auto& call) { return !call.args.empty() && call.args[0] == "pull"; })) {
        // Cancelling and joining before failing matters: the async future's destructor would
        // otherwise block for the whole hour-long pull.
        if (std::chrono::steady_clock::now() > give_up) {
            (void)vistrel::lima::cancel_running();
            (void)job.get();
            FAIL() << "the pull never reached the container tool";
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(vistrel::lima::cancel_running());
    auto r = job.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "The operation was cancelled.");
    std::vector<std::vector<std::string>> nerdctl;
    for (auto& c : calls_of("nerdctl")) nerdctl.push_back(c.args);
    // After the cancel, the partly fetched image is removed with rmi and the session still logs
    // out.
    EXPECT_EQ(nerdctl, (std::vector<std::vector<std::string>>{
                           {"login", "merovant.azurecr.io", "-u", "00000000-0000-0000-0000-000000000000",
                            "--password-stdin"},
                           {"pull", "merovant.azurecr.io/runner:8"},
                           {"rmi", "merovant.azurecr.io/runner:8"},
                           {"logout", "merovant.azurecr.io"}}));
}

TEST(BrokerLoad, ChoosesTheTaggedReference) {
    EXPECT_EQ(*broker::choose_loaded_reference("Loaded image: a@sha256:1\nLoaded image: x/import:1\n"
                                               "Loaded image: host:5000/team/app:2\n"),
              "host:5000/team/app:2");
    // A lone reference is taken even though its only colon belongs to the port.
    EXPECT_EQ(*broker::choose_loaded_reference("Loaded image: host:5000/a\n"), "host:5000/a");
    // A line missing the space after the prefix's colon, or starting with a space, is not a loaded
    // line, so nothing is chosen.
    EXPECT_FALSE(broker::choose_loaded_reference("Loaded image:x\n Loaded image: y\n").has_value());
}

TEST_F(Broker, LoadFeedsTheArchiveAndTagsIt) {
    auto archive = root / "image.tar";
    vistrel::testing::write_file(archive, "ARCHIVE-BYTES");
    scenario("nerdctl.load", ".out", "unpacking\nLoaded image: merovant/coding-runner:9\n");
    with_image();
    auto digest = broker::broker_load_image_job(archive.string());
    ASSERT_TRUE(digest.has_value()) << digest.error();
    auto n = calls_of("nerdctl");
    ASSERT_GE(n.size(), 2u);
    EXPECT_EQ(n[0].args, (std::vector<std::string>{"load"}));
    // The archive's bytes go to the container tool on standard input, not as a path.
    EXPECT_EQ(n[0].stdin_data, "ARCHIVE-BYTES");
    EXPECT_EQ(n[1].args, (std::vector<std::string>{"tag", "merovant/coding-runner:9",
                                                   "merovant/coding-runner:current"}));

    EXPECT_EQ(broker::broker_load_image_job((root / "missing.tar").string()).error(),
              "Couldn't open that file.");

    // A reported reference holding shell text is refused rather than placed in the tag script.
    scenario("nerdctl.load", ".out", "Loaded image: x;rm -rf /:1\n");
    EXPECT_FALSE(broker::broker_load_image_job(archive.string()).has_value());

    scenario("nerdctl.load", ".out", "nothing\n");
    EXPECT_EQ(broker::broker_load_image_job(archive.string()).error(), "The archive had no image.");

    scenario("nerdctl.load", ".err", "bad archive\n\n");
    scenario("nerdctl.load", ".exit", "1");
    EXPECT_EQ(broker::broker_load_image_job(archive.string()).error(), "");
}

// The scripts that start and stop the runner in the VM, each compared text for text.
TEST_F(Broker, StartAndStopRunTheseScripts) {
    // One start with concurrency 8 and acquisition off, then one stop, must give six scripts in
    // order. The key write runs under umask 077, and the state volume is prepared as root. Any old
    // runner is removed before the run. The stop waits up to 60 seconds and then deletes the key.
    with_image();
    auto started = broker::broker_start_job("token", sample_group, 8, false);
    ASSERT_TRUE(started.has_value()) << started.error();
    broker::broker_stop_job();
    const std::vector<std::string> want = {
        "nerdctl image inspect merovant/coding-runner:current --format '{{json .RepoDigests}} {{.Architecture}}' 2>/dev/null",
        "umask 077; mkdir -p /dev/shm/merovant-runner; cat > /dev/shm/merovant-runner/api-key; chmod 711 /dev/shm/merovant-runner; chmod 444 /dev/shm/merovant-runner/api-key",
        "nerdctl volume inspect merovant-runner-state >/dev/null 2>&1 || nerdctl volume create merovant-runner-state >/dev/null; nerdctl run --rm -u 0 -v merovant-runner-state:/runner --entrypoint /bin/sh merovant/coding-runner:current -c 'mkdir -p /runner/state/config /runner/state/state /runner/worktrees /runner/repositories && chown -R 1000:1000 /runner' >/dev/null",
        "nerdctl rm -f merovant-runner >/dev/null 2>&1; true",
        "nerdctl run -d --name merovant-runner --user 1000:1000 -v merovant-runner-state:/runner -v /dev/shm/merovant-runner:/run/merovant-secret:ro -e ZUNVEK_API_KEY_FILE=/run/merovant-secret/api-key -e ZUNVEK_RUNNER_ENVIRONMENT_DIGEST=" +
            sample_digest +
            " -e ZUNVEK_RUNNER_MAX_CONCURRENCY=8 -e ZUNVEK_RUNNER_REPOSITORY_ACQUISITION_ENABLED=0 -e ZUNVEK_RUNNER_CODING_ARTIFACTS_ENABLED=false merovant/coding-runner:current runner serve --group " +
            sample_group + " >/dev/null",
        "nerdctl stop -t 60 merovant-runner >/dev/null 2>&1; rm -f /dev/shm/merovant-runner/api-key; true",
    };
    const auto got = scripts();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "script " << i;
}
