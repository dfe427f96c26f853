/*
 * Tests the tool search path helpers: building the ordered folder list, comparing folders, finding
 * a runnable file, joining folders for PATH, and reading the process environment. Each
 * SearchPathInputs row lists PATH, HOME, USERPROFILE and the fixed tool folders, in that order.
 * The expected list is the PATH pieces first, then the fixed folders, then the per-user folders,
 * and a folder is dropped when same_folder says it equals an earlier one. find_executable walks
 * the list in order. The last test sets process variables and uses test hooks that replace the
 * fixed folders while they are installed.
 */
#include "common/search_path.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"
#include "support/test_hooks.hpp"

namespace fs = std::filesystem;
using vistrel::SearchPath;
using vistrel::SearchPathInputs;

namespace {

// The fixed folders passed to the builder in most cases, in the order they are expected after the
// PATH pieces.
const std::vector<std::string> fixed_dirs = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};

// Builds the per-user folders expected under base, in this order; for example "/home/u" gives
// "/home/u/.local/bin" first and "/home/u/go/bin" last.
SearchPath per_user(const std::string& base) {
    SearchPath out;
    for (const char* rel : {".local/bin", "bin", "Library/pnpm", ".npm-global/bin", ".cargo/bin", "go/bin"})
        out.push_back(vistrel::join_path(base, rel));
    return out;
}

// Flattens several expected lists into one and keeps the order of the parts.
SearchPath concat(std::initializer_list<SearchPath> parts) {
    SearchPath out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Gives each test its own scratch folder, which is removed with all its contents when the test
// ends.
struct TempDir {
    fs::path path;
    TempDir() { path = vistrel::testing::make_temp_dir("vistrel-search"); }
    ~TempDir() { fs::remove_all(path); }
};

// Writes a small script and then sets its mode; the write must come first because the permissions
// need an existing file.
void write_file(const fs::path& p, fs::perms perms) {
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, perms);
}

}  // namespace

TEST(SearchPath, BuildsInOrderAndDropsDuplicates) {
    struct Case {
        const char* name;
        SearchPathInputs in;
        SearchPath want;
    };
    // In the second row, PATH gives "/usr/bin" and "/usr/local/bin/", so the fixed
    // "/usr/local/bin" and "/usr/bin" are dropped as equal and only "/opt/homebrew/bin" stays. In
    // the "spellings" row, "/usr/./bin" and "/usr/bin/" fold into the first-written "/usr//bin",
    // while "bin", "./bin", "." and the two ".." forms stay separate.
    const Case cases[] = {
        {"nothing set", {std::nullopt, std::nullopt, std::nullopt, fixed_dirs}, fixed_dirs},
        {"PATH forms kept as first written",
         {"/usr/bin:/usr/local/bin/", "/home/u", std::nullopt, fixed_dirs},
         concat({{"/usr/bin", "/usr/local/bin/", "/opt/homebrew/bin"}, per_user("/home/u")})},
        {"USERPROFILE only when HOME is unset",
         {std::nullopt, std::nullopt, "/profiles/p", fixed_dirs},
         concat({fixed_dirs, per_user("/profiles/p")})},
        {"empty HOME gives relative folders",
         {std::nullopt, "", "/profiles/p", fixed_dirs},
         concat(
             {fixed_dirs, {".local/bin", "bin", "Library/pnpm", ".npm-global/bin", ".cargo/bin", "go/bin"}})},
        {"empty pieces are one empty folder",
         {"::/usr/bin", std::nullopt, std::nullopt, fixed_dirs},
         {"", "/usr/bin", "/opt/homebrew/bin", "/usr/local/bin"}},
        {"set but empty PATH", {"", std::nullopt, std::nullopt, fixed_dirs}, concat({{""}, fixed_dirs})},
        {"spellings of one folder",
         {"/usr//bin:/usr/./bin:/usr/bin/:bin:./bin:.:./x/../y:x/../y", std::nullopt, std::nullopt, {}},
         {"/usr//bin", "bin", "./bin", ".", "./x/../y", "x/../y"}},
        {"HOME with a trailing slash", {std::nullopt, "/h/", std::nullopt, {}}, per_user("/h/")},
    };
    // The case name is streamed so that a failure shows which row broke.
    for (const auto& c : cases) EXPECT_EQ(vistrel::tool_search_path(c.in), c.want) << c.name;
    // join_path adds no second slash after a base that already ends in one.
    EXPECT_EQ(per_user("/h/")[0], "/h/.local/bin");
}

TEST(SearchPath, FolderEquality) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Equality ignores repeated slashes, "." segments and a trailing slash. It still keeps "bin"
    // apart from "./bin" and "" apart from ".", and it does not resolve "..".
    const Case cases[] = {
        {"/usr/bin", "/usr/bin/", true},
        {"/usr/bin", "/usr//bin", true},
        {"/usr/bin", "/usr/./bin", true},
        {"bin", "./bin", false},
        {"", "", true},
        {"", ".", false},
        {"/a/../b", "/b", false},
        {"a/b", "a/./b/", true},
        {"/", "//", true},
    };
    for (const auto& c : cases) EXPECT_EQ(vistrel::same_folder(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(SearchPath, FindsTheFirstExecutableRegularFile) {
    TempDir t;
    const fs::path d = t.path;
    // Each subfolder holds an entry named tool that passes or fails a different check: a folder, a
    // file with no exec bit, group-only or others-only exec, a symlink to a runnable file, and a
    // dangling symlink.
    for (const char* sub : {"dir", "noexec", "group", "other", "link", "dangling", "second"})
        fs::create_directories(d / sub);
    fs::create_directories(d / "dir" / "tool");  // a folder named like the program
    write_file(d / "noexec" / "tool", fs::perms::owner_read | fs::perms::owner_write);
    write_file(d / "group" / "tool", fs::perms::owner_read | fs::perms::group_exec);
    write_file(d / "other" / "tool", fs::perms::owner_read | fs::perms::others_exec);
    write_file(d / "second" / "tool", fs::perms::owner_all);
    fs::create_symlink(d / "second" / "tool", d / "link" / "tool");
    fs::create_symlink(d / "missing", d / "dangling" / "tool");
    auto f = [&](const char* sub) { return (d / sub).string(); };

    struct Case {
        SearchPath folders;
        std::optional<std::string> want;
    };
    // The first row has to pass over the folder, the non-executable file and the dangling link
    // before it reaches "second".
    const Case cases[] = {
        {{f("dir"), f("noexec"), f("dangling"), f("second")}, (d / "second" / "tool").string()},
        {{f("group")}, (d / "group" / "tool").string()},
        {{f("other")}, (d / "other" / "tool").string()},
        {{f("link"), f("second")}, (d / "link" / "tool").string()},  // the link's own path
        {{f("dir"), f("noexec"), f("dangling")}, std::nullopt},
        {{f("second") + "/"}, f("second") + "/tool"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(vistrel::find_executable(c.folders, "tool"), c.want);
    // A name with an embedded NUL byte finds nothing, even in a folder that holds a runnable tool.
    EXPECT_EQ(vistrel::find_executable({f("second")}, std::string("to\0ol", 5)), std::nullopt);

    // An empty folder means the current working folder, with the bare name.
    const auto old = fs::current_path();
    // The working folder is process-wide, so it is restored right after the check.
    fs::current_path(d / "second");
    // An empty folder resolves against the working folder and returns the bare name, before the
    // later folder is tried.
    EXPECT_EQ(vistrel::find_executable({"", f("other")}, "tool"), "tool");
    fs::current_path(old);
}

TEST(SearchPath, JoinsForPath) {
    // Folders are joined with ':' exactly as written. An empty folder gives a leading ':' and an
    // empty list gives an empty string.
    EXPECT_EQ(vistrel::join_search_path({"", "/usr/bin"}), ":/usr/bin");
    EXPECT_EQ(vistrel::join_search_path({"/a", "/b/", "c"}), "/a:/b/:c");
    EXPECT_EQ(vistrel::join_search_path({}), "");
    // A HOME of "/home/a:b" puts ':' inside the per-user folders, so the join returns an error
    // instead of a string that PATH would split in the wrong places.
    auto bad = vistrel::join_search_path(
        vistrel::tool_search_path({std::nullopt, "/home/a:b", std::nullopt, fixed_dirs}));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "path segment contains separator `:`");
}

// These variables stay set for later tests in the same process.
TEST(SearchPath, ReadsTheProcessEnvironment) {
    ::setenv("PATH", "/p1:/p2", 1);
    ::setenv("HOME", "/home/t", 1);
    ::unsetenv("USERPROFILE");
    {
        // While hooks lives, tool_folders replaces the built-in fixed folders. After the scope
        // ends, the defaults come back, as the last check shows.
        vistrel::testing::InstalledHooks hooks;
        hooks->tool_folders = std::vector<std::string>{"/fixed"};
        EXPECT_EQ(vistrel::tool_search_path(), concat({{"/p1", "/p2", "/fixed"}, per_user("/home/t")}));
    }
    EXPECT_EQ(vistrel::tool_search_path(), concat({{"/p1", "/p2"}, fixed_dirs, per_user("/home/t")}));
}
