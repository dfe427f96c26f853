/*
 * Checks built-in plugins through call_plugin against a FakeApp: the image size rule, process exit
 * codes, path helpers, and the OS plugin's hostname, kernel release and locale. wait() gives an
 * Answer whose kind is Value or Error and whose value holds the result or the error text. The
 * locale test sets process environment variables for each case and puts the old values back at the
 * end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "invoke_helper.hpp"
#include "plugins/plugins.hpp"

using vistrel::Json;
using vistrel::fw::Answer;
using vistrel::testing::call_plugin;
using vistrel::testing::FakeApp;

namespace {

// An image is width x height pixels of four bytes each; any other count is refused.
TEST(ImagePlugin, NewTakesFourBytesAPixel) {
    FakeApp app;
    auto plugin = vistrel::plugins::make_image_plugin();
    struct Case {
        std::uint64_t width, height, bytes;
        bool taken;
    };
    // 3 x 2 pixels need 24 bytes; 23 and 25 are one off, and 8 and 12 are other products of the
    // same numbers.
    const Case cases[] = {
        {3, 2, 24, true},  {2, 3, 24, true}, {1, 1, 4, true},   {3, 2, 23, false},
        {3, 2, 25, false}, {3, 2, 8, false}, {3, 2, 12, false},
    };
    for (const auto& c : cases) {
        // The rgba array holds the byte value 7 repeated, one entry for each byte.
        const Json args = {{"width", c.width}, {"height", c.height}, {"rgba", std::vector<int>(c.bytes, 7)}};
        auto made = call_plugin(*plugin, app, "new", args).wait();
        if (!c.taken) {
            EXPECT_EQ(made.kind, Answer::Kind::Error) << args.dump();
            EXPECT_EQ(made.value, "invalid image: rgba must hold width x height x 4 bytes") << args.dump();
            continue;
        }
        ASSERT_EQ(made.kind, Answer::Kind::Value) << args.dump() << ": " << made.value;
        // "new" answers with a resource id, which "size" takes back as rid.
        auto size = call_plugin(*plugin, app, "size", Json{{"rid", made.value}}).wait();
        EXPECT_EQ(size.value, Json({{"width", c.width}, {"height", c.height}})) << args.dump();
    }
}

// Leaving without a code is a success.
TEST(ProcessPlugin, ExitWithoutACodeIsASuccess) {
    auto plugin = vistrel::plugins::make_process_plugin();
    // An empty argument object gives code 0; an explicit code is passed through.
    const std::pair<Json, int> cases[] = {{Json::object(), 0}, {Json{{"code", 3}}, 3}};
    for (const auto& [args, code] : cases) {
        // A new app for each case, since the exit code is recorded on the app.
        FakeApp app;
        auto answer = call_plugin(*plugin, app, "exit", args).wait();
        EXPECT_EQ(answer.kind, Answer::Kind::Value) << args.dump();
        EXPECT_EQ(app.exit_code(), code) << args.dump();
    }
}

// Paths taken apart and put together as the page's path helpers do; a call without its path or
// paths is refused.
TEST(PathPlugin, PathsTakenApartAndJoined) {
    FakeApp app;
    auto plugin = vistrel::plugins::make_path_plugin();
    // "resolve" joins the paths onto the current directory.
    const std::string here = std::filesystem::current_path().string();
    struct Case {
        const char* op;
        Json args;
        Answer::Kind kind;
        Json value;
    };
    // Notes on the cases: an ext that does not match is left on the name, extname gives only the
    // last extension without its dot, a name without one is an error, and join folds ".." into the
    // result.
    const Case cases[] = {
        {"basename", {{"path", "/a/b/report.txt"}}, Answer::Kind::Value, "report.txt"},
        {"basename", {{"path", "/a/b/report.txt"}, {"ext", ".txt"}}, Answer::Kind::Value, "report"},
        {"basename", {{"path", "/a/b/report.txt"}, {"ext", ".md"}}, Answer::Kind::Value, "report.txt"},
        {"dirname", {{"path", "/a/b/report.txt"}}, Answer::Kind::Value, "/a/b"},
        {"extname", {{"path", "/a/b/report.tar.gz"}}, Answer::Kind::Value, "gz"},
        {"extname", {{"path", "/a/b/README"}}, Answer::Kind::Error, "the path has no extension"},
        {"is_absolute", {{"path", "/a/b"}}, Answer::Kind::Value, true},
        {"is_absolute", {{"path", "a/b"}}, Answer::Kind::Value, false},
        {"normalize", {{"path", "/a/./b/../c"}}, Answer::Kind::Value, "/a/c"},
        {"join", {{"paths", {"a", "b", "../c"}}}, Answer::Kind::Value, "a/c"},
        {"resolve", {{"paths", {"x", "y"}}}, Answer::Kind::Value, here + "/x/y"},
        {"dirname", Json::object(), Answer::Kind::Error,
         "invalid args `path` for command `dirname`: command dirname missing required key path"},
        {"join", Json::object(), Answer::Kind::Error,
         "invalid args `paths` for command `join`: command join missing required key paths"},
    };
    for (const auto& c : cases) {
        auto r = call_plugin(*plugin, app, c.op, c.args).wait();
        EXPECT_EQ(r.kind, c.kind) << c.op << " " << c.args.dump() << ": " << r.value;
        EXPECT_EQ(r.value, c.value) << c.op << " " << c.args.dump();
    }
}

// The machine's name and kernel release as the kernel tells them.
TEST(OsPlugin, TheMachinesNameAndKernelRelease) {
    FakeApp app;
    auto plugin = vistrel::plugins::make_os_plugin();
    // Reads the first line of the kernel's file under /proc, which is what the plugin's answers
    // must match.
    auto kernel_says = [](const char* file) {
        std::string line;
        std::getline(std::ifstream(std::string("/proc/sys/kernel/") + file), line);
        return line;
    };
    const std::string name = kernel_says("hostname");
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(call_plugin(*plugin, app, "hostname", Json::object()).wait().value, name);
    EXPECT_EQ(call_plugin(*plugin, app, "version", Json::object()).wait().value, kernel_says("osrelease"));
}

// The locale is read from the variables the C library reads for messages, in its order, as a
// language tag; "C" and "POSIX" name none.
TEST(OsPlugin, TheLocaleAsALanguageTag) {
    FakeApp app;
    auto plugin = vistrel::plugins::make_os_plugin();
    // The order matters: LC_ALL is read first, then LC_MESSAGES, then LANG.
    const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    // Remembers each variable, or that it was unset, so the loop at the end can restore it.
    std::vector<std::optional<std::string>> saved;
    for (const char* var : vars) {
        const char* v = std::getenv(var);
        saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    struct Case {
        const char *all, *messages, *lang;
        Json tag;
    };
    // An empty LC_ALL is passed over. The encoding after '.' and the modifier after '@' are
    // dropped, and '_' becomes '-'. "C" or "POSIX" in the first variable that is read gives null
    // even when a later one names a locale.
    const Case cases[] = {
        {"pt_BR.UTF-8", "de_DE", "fr_FR", "pt-BR"}, {"", "de_DE@euro", "fr_FR", "de-DE"},
        {nullptr, nullptr, "en_US", "en-US"},       {nullptr, nullptr, "sr_RS.UTF-8@latin", "sr-RS"},
        {"C", "de_DE", nullptr, nullptr},           {nullptr, "POSIX", "fr_FR", nullptr},
        {nullptr, nullptr, "C.UTF-8", nullptr},     {nullptr, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const char* values[] = {c.all, c.messages, c.lang};
        for (int i = 0; i < 3; ++i) {
            if (values[i]) {
                ::setenv(vars[i], values[i], 1);
            } else {
                ::unsetenv(vars[i]);
            }
        }
        EXPECT_EQ(call_plugin(*plugin, app, "locale", Json::object()).wait().value, c.tag)
            << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
    // Puts each variable back as it was, unsetting any that did not exist before.
    for (int i = 0; i < 3; ++i) {
        if (saved[i]) {
            ::setenv(vars[i], saved[i]->c_str(), 1);
        } else {
            ::unsetenv(vars[i]);
        }
    }
}

}  // namespace
