#include "deeplink/desktop_entry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vistrel::deeplink {
namespace {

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
    for (const auto& c : cases) EXPECT_EQ(exec_argument(c.arg), c.exec) << c.arg;
}

TEST(DesktopEntry, RegistersTheSchemeHandlerWithTheDesktopTools) {
    char tmpl[] = "/tmp/vistrel-entry-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::filesystem::path root = tmpl;
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("HOME", root.c_str(), 1);
    HandlerEntry e{root / "data/applications", "merovant-vistrel-handler.desktop", "Merovant Vistrel",
                   "/opt/My App/merovant-vistrel", "merovant-vistrel"};
    auto r = register_handler(e);
    ASSERT_TRUE(r) << r.error();
    std::ifstream in(e.applications_dir / e.file_name);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Exec=\"/opt/My App/merovant-vistrel\" %u\n"), std::string::npos);
    EXPECT_NE(text.str().find("MimeType=x-scheme-handler/merovant-vistrel;\n"), std::string::npos);
    // The desktop database now names the entry for the scheme, and xdg-mime answers with it.
    std::ifstream cache(e.applications_dir / "mimeinfo.cache");
    std::stringstream cache_text;
    cache_text << cache.rdbuf();
    EXPECT_NE(cache_text.str().find("x-scheme-handler/merovant-vistrel=merovant-vistrel-handler.desktop"),
              std::string::npos);
    FILE* p = popen("xdg-mime query default x-scheme-handler/merovant-vistrel", "r");
    char buf[256] = {};
    ASSERT_NE(p, nullptr);
    fgets(buf, sizeof buf, p);
    pclose(p);
    EXPECT_EQ(std::string(buf), "merovant-vistrel-handler.desktop\n");
    std::filesystem::remove_all(root);
}

TEST(DesktopEntry, ReportsAMissingProgram) {
    auto r = run_program({"vistrel-no-such-program-here"});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("vistrel-no-such-program-here"), std::string::npos);
}

}  // namespace
}  // namespace vistrel::deeplink
