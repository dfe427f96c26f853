/*
 * Tests how a URL-scheme handler entry is quoted, written and registered with the freedesktop
 * desktop tools. exec_argument is checked against a table of quoting cases. register_handler is
 * run against a temporary XDG data, config and home tree, and its result is read back from the
 * entry file, mimeinfo.cache and xdg-mime. A fixture puts recording wrappers for
 * update-desktop-database and xdg-mime first on PATH, so a test can see which tools ran after a
 * registration. Every test here changes process-wide environment variables.
 */
#include "deeplink/desktop_entry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/temp_dir.hpp"

namespace vistrel::deeplink {
namespace {

// Each case pairs a raw argument with its Exec= form. The argument is wrapped in double quotes,
// and a backslash goes before each double quote, dollar, backtick and backslash. The entry's
// string escaping then doubles that backslash, and a percent sign is doubled so it is not read as
// a field code. So a"b ends up as a, two backslashes, the quote, b, and a lone backslash ends up
// as four.
TEST(DesktopEntry, QuotesExecArgumentsByTheEntryRules) {
    struct Case {
        const char* arg;
        const char* exec;
    };
    const Case cases[] = {
        {"/usr/bin/merovant-vistrel", R"("/usr/bin/merovant-vistrel")"},
        {"/opt/My App/vistrel", R"("/opt/My App/vistrel")"},
        {"/opt/a\"b", R"("/opt/a\\"b")"},
        {"/opt/$HOME/`x`", R"("/opt/\\$HOME/\\`x\\`")"},
        {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
        {"/opt/100%", R"("/opt/100%%")"},
        {"--background", R"("--background")"},
    };
    // The streamed argument names the failing case in the test output.
    for (const auto& c : cases) EXPECT_EQ(exec_argument(c.arg), c.exec) << c.arg;
}

// Uses the real desktop tools, with HOME and both XDG variables pointed into a temporary tree, so
// the registration, the database and the default are all created there.
TEST(DesktopEntry, RegistersTheSchemeHandlerWithTheDesktopTools) {
    std::filesystem::path root = vistrel::testing::make_temp_dir("vistrel-entry");
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("HOME", root.c_str(), 1);
    // The executable contains a space, so the Exec line must quote it.
    HandlerEntry e{root / "data/applications", "merovant-vistrel-handler.desktop",
                   "Merovant Vistrel",         "/opt/My App/merovant-vistrel",
                   "merovant-vistrel",         root / "config/mimeapps.list"};
    auto r = register_handler(e);
    ASSERT_TRUE(r) << r.error();
    std::ifstream in(e.applications_dir / e.file_name);
    std::stringstream text;
    text << in.rdbuf();
    // The %u after the quoted program is the desktop-entry field code for one URL; it sits outside
    // the argument, so it is not doubled.
    EXPECT_NE(text.str().find("Exec=\"/opt/My App/merovant-vistrel\" %u\n"), std::string::npos);
    EXPECT_NE(text.str().find("MimeType=x-scheme-handler/merovant-vistrel;\n"), std::string::npos);
    // The desktop database now names the entry for the scheme, and xdg-mime answers with it.
    std::ifstream cache(e.applications_dir / "mimeinfo.cache");
    std::stringstream cache_text;
    cache_text << cache.rdbuf();
    EXPECT_NE(cache_text.str().find("x-scheme-handler/merovant-vistrel=merovant-vistrel-handler.desktop"),
              std::string::npos);
    // xdg-mime reads the default from the mimeapps.list under the XDG_CONFIG_HOME set above; fgets
    // keeps the answer's trailing newline, hence the expected text.
    FILE* p = popen("xdg-mime query default x-scheme-handler/merovant-vistrel", "r");
    char buf[256] = {};
    ASSERT_NE(p, nullptr);
    fgets(buf, sizeof buf, p);
    pclose(p);
    EXPECT_EQ(std::string(buf), "merovant-vistrel-handler.desktop\n");
    std::filesystem::remove_all(root);
}

// The desktop tools behind wrappers that note each run, first on PATH.
class RecordedDesktopTools : public ::testing::Test {
  protected:
    std::filesystem::path root;
    // Captured when the fixture is constructed, before SetUp prepends the wrapper folder, so
    // TearDown restores the original PATH.
    std::string saved_path = getenv("PATH") ? getenv("PATH") : "";

    void SetUp() override {
        root = vistrel::testing::make_temp_dir("vistrel-entry");
        std::filesystem::create_directories(root / "bin");
        // Each wrapper appends its own name to root/runs and then execs the real tool with the
        // same arguments, so the tools still do their work while every run is recorded.
        for (const char* tool : {"update-desktop-database", "xdg-mime"}) {
            auto real = find_on_path(tool);
            // The real tool is looked up while PATH is still unchanged; if it is missing, the
            // fatal failure in SetUp keeps the test body from running.
            ASSERT_FALSE(real.empty()) << tool;
            std::ofstream(root / "bin" / tool)
                << "#!/bin/sh\necho " << tool << " >> '" << (root / "runs").string() << "'\nexec '" << real
                << "' \"$@\"\n";
            // The file's mode becomes read, write and execute for the owner only, which is enough
            // for the shell to run it.
            std::filesystem::permissions(root / "bin" / tool, std::filesystem::perms::owner_all);
        }
        // The wrappers go first, so they shadow the real tools for any child process that searches
        // PATH.
        setenv("PATH", ((root / "bin").string() + ":" + saved_path).c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("HOME", root.c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        std::filesystem::remove_all(root);
    }
    // Returns the first executable match in PATH order, or an empty string if there is none.
    static std::string find_on_path(const char* tool) {
        std::string path = getenv("PATH") ? getenv("PATH") : "";
        std::stringstream folders(path);
        for (std::string folder; std::getline(folders, folder, ':');) {
            auto candidate = std::filesystem::path(folder) / tool;
            if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        }
        return "";
    }
    // The tools that ran since the last call.
    std::string runs() {
        // If nothing ran, the runs file does not exist and the result is empty. Removing the file
        // afterwards starts a fresh record for the next call.
        std::ifstream in(root / "runs");
        std::stringstream text;
        text << in.rdbuf();
        std::filesystem::remove(root / "runs");
        return text.str();
    }
    // Builds the same registration each time; only the executable can differ.
    HandlerEntry entry(const std::string& executable = "/opt/merovant-vistrel") {
        return {root / "data/applications", "merovant-vistrel-handler.desktop",
                "Merovant Vistrel",         executable,
                "merovant-vistrel",         root / "config/mimeapps.list"};
    }
};

// An up-to-date registration must run neither tool. Each single drift, in the program path, the
// entry file, the database or the default, must run update-desktop-database and then xdg-mime, in
// that order.
TEST_F(RecordedDesktopTools, ARegistrationThatIsCurrentRunsNoProgram) {
    const std::string both = "update-desktop-database\nxdg-mime\n";
    const auto apps = entry().applications_dir;
    const auto defaults = entry().mimeapps_list;
    struct Case {
        const char* name;
        std::function<void()> change;
        HandlerEntry wanted;
        std::string runs;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [] {}, entry(), ""},
        {"the program moved", [] {}, entry("/usr/bin/merovant-vistrel"), both},
        {"the entry was deleted", [&] { std::filesystem::remove(apps / entry().file_name); }, entry(), both},
        {"the desktop database lost the scheme",
         [&] {
             // Rewrites the cache with a valid header that maps only another scheme. The entry
             // file still exists, but the database no longer knows the scheme.
             std::ofstream(apps / "mimeinfo.cache") << "[MIME Cache]\nx-scheme-handler/other=a.desktop;\n";
         },
         entry(), both},
        {"another program is the default",
         [&] {
             // The scheme's default list names another entry first; ours is still listed, but
             // second, which must not count as the default.
             std::ofstream(defaults)
                 << "[Default Applications]\nx-scheme-handler/merovant-vistrel=other.desktop;"
                 << entry().file_name << ";\n";
         },
         entry(), both},
        {"the defaults are gone", [&] { std::filesystem::remove(defaults); }, entry(), both},
        {"the default in another section only",
         [&] {
             // A mapping only under Added Associations is not a default, so it must trigger a new
             // registration.
             std::ofstream(defaults) << "[Added Associations]\nx-scheme-handler/merovant-vistrel="
                                     << entry().file_name << ";\n";
         },
         entry(), both},
    };
    // All cases run in sequence on the same tree; the registration at the top of each pass repairs
    // whatever the previous case changed.
    for (const auto& c : cases) {
        // Registered as the desktop tools leave it, then one thing changed.
        ASSERT_TRUE(register_handler(entry()).has_value()) << c.name;
        // Discards the record left by the set-up registration, whether or not it ran any tools.
        runs();
        ASSERT_TRUE(handler_registered(entry())) << c.name;
        c.change();
        auto r = register_handler(c.wanted);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
        EXPECT_EQ(runs(), c.runs) << c.name;
        EXPECT_TRUE(handler_registered(c.wanted)) << c.name;
    }
}

// A program that is not found must fail, and the error must name it.
TEST(DesktopEntry, ReportsAMissingProgram) {
    auto r = run_program({"vistrel-no-such-program-here"});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("vistrel-no-such-program-here"), std::string::npos);
}

}  // namespace
}  // namespace vistrel::deeplink
