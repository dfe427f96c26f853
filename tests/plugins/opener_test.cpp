#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "invoke_helper.hpp"
#include "plugins/plugins.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using vistrel::Json;
using vistrel::fw::Answer;
using vistrel::testing::call_plugin;
using vistrel::testing::FakeApp;

namespace {

// The desktop's opener is the first xdg-open on PATH: each test puts a stand-in of its own there,
// which writes what it was given (the count of its arguments, then each on a line of its own).
class OpenerTest : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    std::string saved_path;
    FakeApp app;
    std::unique_ptr<vistrel::fw::Plugin> plugin = vistrel::plugins::make_opener_plugin();

    void SetUp() override {
        dir = vistrel::testing::make_temp_dir("vistrel-opener");
        std::filesystem::create_directory(dir / "bin");
        const char* path = std::getenv("PATH");
        saved_path = path ? path : "";
        ::setenv("PATH", (dir / "bin").c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", saved_path.c_str(), 1);
        std::filesystem::remove_all(dir);
    }

    // The stand-in: records its arguments, then runs `then` (shell text).
    void opener(const std::string& then) {
        const auto file = dir / "bin" / "xdg-open";
        std::ofstream(file) << "#!/bin/sh\n{ echo $#; for a in \"$@\"; do echo \"$a\"; done; } > '"
                            << (dir / "given").string() << "'\n"
                            << then << "\n";
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
    std::string given() {
        std::ifstream in(dir / "given");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static vistrel::fw::Scopes web_links() {
        vistrel::fw::Scopes s;
        s.allow.push_back(Json{{"url", "https://*"}});
        return s;
    }
    Answer open(const std::string& url) {
        return call_plugin(*plugin, app, "open_url", Json{{"url", url}}, web_links()).wait(60s);
    }
};

}  // namespace

// How the opener ended is the answer: a clean end is success, a failure gives the last line it
// wrote (what xdg-open says last is why it failed, however much it wrote before), or a plain text
// when it wrote nothing.
TEST_F(OpenerTest, TheOpenersEndIsTheAnswer) {
    const std::string link = "https://merovant.example/a b?c='d' ; e";
    struct Case {
        std::string then;
        Answer::Kind kind;
        Json value;
    };
    const Case cases[] = {
        {"exit 0", Answer::Kind::Value, nullptr},
        {"echo 'xdg-open: first' >&2; printf 'no method available\\r\\n\\n' >&2; exit 3", Answer::Kind::Error,
         "no method available"},
        {"echo 'only line' >&2; exit 1", Answer::Kind::Error, "only line"},
        {"exit 4", Answer::Kind::Error, "could not open " + link},
        {"echo 'said, yet fine' >&2; exit 0", Answer::Kind::Value, nullptr},
        // Its last line after more than a few pages of other lines.
        {"/usr/bin/yes 'a warning' | /usr/bin/head -c 100000 >&2; echo 'the reason' >&2; exit 2",
         Answer::Kind::Error, "the reason"},
        // A last line longer than that is told by its last 8 KiB.
        {"printf x >&2; /usr/bin/head -c 10000 /dev/zero | /usr/bin/tr '\\0' y >&2; printf z >&2; exit 2",
         Answer::Kind::Error, std::string(8191, 'y') + "z"},
    };
    for (const auto& c : cases) {
        opener(c.then);
        auto r = open(link);
        EXPECT_EQ(r.kind, c.kind) << c.then << ": " << r.value;
        EXPECT_EQ(r.value, c.value) << c.then;
        EXPECT_EQ(given(), "1\n" + link + "\n") << c.then;
    }
}

// An opener that fails after a moment, not at once, still reports its failure.
TEST_F(OpenerTest, AFailureAfterAMomentIsStillReported) {
    opener("/bin/sleep 0.3; echo 'gave up' >&2; exit 2");
    auto r = open("https://merovant.example/");
    EXPECT_EQ(r.kind, Answer::Kind::Error);
    EXPECT_EQ(r.value, "gave up");
}

// Some browsers stay in the foreground of their first start: the link counts as opened while the
// opener still runs.
TEST_F(OpenerTest, AnOpenerThatStaysCountsAsLaunched) {
    const auto release = dir / "release";
    const auto ended = dir / "ended";
    opener("while [ ! -e '" + release.string() + "' ]; do /bin/sleep 0.05; done; : > '" + ended.string() +
           "'; exit 1");
    auto r = open("https://merovant.example/stays");
    EXPECT_EQ(r.kind, Answer::Kind::Value) << r.value;
    EXPECT_EQ(r.value, nullptr);
    EXPECT_FALSE(std::filesystem::exists(ended));
    // Let it go, and see it gone before its folder is.
    std::ofstream(release) << "";
    for (int i = 0; i < 6000 && !std::filesystem::exists(ended); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(std::filesystem::exists(ended));
}

TEST_F(OpenerTest, WithoutAnOpenerOrOutsideTheScopeNothingRuns) {
    auto none = open("https://merovant.example/");
    EXPECT_EQ(none.kind, Answer::Kind::Error);
    EXPECT_EQ(none.value, "no program to open links with (xdg-open) was found");

    opener("exit 0");
    auto outside = open("file:///etc/passwd");
    EXPECT_EQ(outside.kind, Answer::Kind::Error);
    EXPECT_EQ(outside.value, "Not allowed to open url file:///etc/passwd");
    EXPECT_FALSE(std::filesystem::exists(dir / "given"));
}

// Revealing a file opens the folder that holds it.
TEST_F(OpenerTest, RevealingAFileOpensItsFolder) {
    opener("exit 0");
    std::filesystem::create_directory(dir / "docs");
    std::ofstream(dir / "docs" / "report.txt") << "x";
    auto r = call_plugin(*plugin, app, "reveal_item_in_dir",
                         Json{{"path", (dir / "docs" / "report.txt").string()}})
                 .wait(60s);
    EXPECT_EQ(r.kind, Answer::Kind::Value) << r.value;
    EXPECT_EQ(given(), "1\n" + (dir / "docs").string() + "\n");

    const std::string missing = (dir / "gone.txt").string();
    auto gone =
        call_plugin(*plugin, app, "reveal_item_in_dir", Json{{"paths", Json::array({missing})}}).wait(60s);
    EXPECT_EQ(gone.kind, Answer::Kind::Error);
    EXPECT_EQ(gone.value, "no such file: " + missing);
}
