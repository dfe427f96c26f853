/*
 * Exercises apply_ai_tool_config_with end to end against a throwaway home folder: each test lays
 * out configuration files, links, lock folders or a fake claude program, runs an apply, then
 * checks the file's bytes and mode, the backup, the lock folder and the result's changed,
 * backup_path and how fields. The ApplyTest fixture wraps the call with the fixed executable E and
 * an environment loaded from the test's home. Several tests set hooks->on_config_replace and
 * hooks->on_config_replaced to act as another program just before and just after the apply swaps
 * in its new file. Concurrency is checked with forked processes and threads. Expected contents
 * mostly come from plan_config_edit, so the tests follow the planner's formatting rather than
 * restating it.
 */
#include "aitools/apply.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "aitools/messages.hpp"
#include "aitools/plan.hpp"
#include "common/os.hpp"
#include "common/search_path.hpp"
#include "support.hpp"

namespace vistrel::aitools {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_file;
using testing::write_file;

// Executable the apply is asked to connect. The connected text below names the same command, so a
// file holding it already counts as connected.
constexpr std::string_view E = "/opt/mv/vistrel";
// A JSON file whose entry points at another executable with the same args, so an apply replaces it
// instead of refusing it. It sits beside an unrelated numStartups setting that every edit must
// keep.
const std::string other_copy =
    "{\n  \"numStartups\": 4,\n  \"mcpServers\": {\n    \"merovant\": {\"command\": \"/old/vistrel\", \"args\": [\"mcp\"]}\n  }\n}\n";
// A minimal file that already points at E with args mcp; connecting it is a no-op.
const std::string connected =
    R"({"mcpServers": {"merovant": {"command": "/opt/mv/vistrel", "args": ["mcp"]}}})";

class ApplyTest : public testing::HomeTest {
  protected:
    // Loads the environment on each call, so changes made through env before an apply (PATH,
    // CLAUDE_CONFIG_DIR) are seen. value() throws if loading fails, which ends the test.
    ToolEnvironment environment() { return load_tool_environment().value(); }
    // Uses the production claude time limit by default. ClaudeProgramThatHangsIsKilled passes a
    // shorter one.
    std::expected<ToolApplyResult, std::string> apply(
        AiTool tool, bool connect, std::chrono::milliseconds limit = claude_cli_time_limit) {
        return apply_ai_tool_config_with(environment(), tool, E, connect, limit);
    }
    // Puts the fake "claude" on the test's PATH; its log of arguments is returned.
    fs::path install_fake_claude(const char* mode) {
        // Overwrites any earlier copy, so a test can install a new mode before each apply, as
        // ClaudeProgramFailureFallsBackToTheFile does.
        fs::copy_file(AITOOLS_FAKE_CLAUDE, bin / "claude", fs::copy_options::overwrite_existing);
        // Sets 0755 so the copy can be run from PATH, whatever mode copying gave it.
        fs::permissions(bin / "claude", fs::perms(0755));
        fs::path log = home / "claude.log";
        // The fake reads its log path and its behaviour from these two variables. The modes used
        // in this file are copy, fail, ok and hang.
        env.set("FAKE_CLAUDE_LOG", log.string());
        env.set("FAKE_CLAUDE_MODE", mode);
        return log;
    }
    // Splits the log into one argument list per run. Each run writes its arguments one per line
    // and ends with a --end-- line. The vector starts with one empty run and every --end-- opens a
    // new one, so the last, unfinished run is dropped. For example a, --end--, b, --end-- gives
    // {{a}, {b}}. An empty log gives no runs, and lines after the last --end-- are dropped along
    // with that run.
    static std::vector<std::vector<std::string>> runs(const fs::path& log) {
        std::vector<std::vector<std::string>> out(1);
        std::istringstream in(read_file(log));
        for (std::string line; std::getline(in, line);) {
            if (line == "--end--") {
                out.emplace_back();
            } else {
                out.back().push_back(line);
            }
        }
        out.pop_back();
        return out;
    }
    // True when no entry directly inside folder ends with the temporary suffix. Folders with that
    // suffix count too, and subfolders are not searched.
    bool no_temp_files(const fs::path& folder) {
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.path().filename().native().ends_with(".merovant-tmp")) return false;
        }
        return true;
    }
};

// Connecting when no file exists creates the missing folders and a new file. There is no backup,
// since there was nothing to copy.
TEST_F(ApplyTest, ConnectCreatesFoldersAndPrivateFile) {
    auto r = apply(AiTool::VsCode, true);
    ASSERT_TRUE(r) << r.error();
    fs::path p = home / ".config/Code/User/mcp.json";
    EXPECT_TRUE(r->changed);
    EXPECT_EQ(r->backup_path, std::nullopt);
    EXPECT_EQ(r->how, "edited " + p.string());
    // A newly created file gets owner-only permissions.
    EXPECT_EQ(mode_of(p), 0600u);
    // The written text equals what the planner makes from an empty starting text.
    EXPECT_EQ(read_file(p), plan_config_edit(AiTool::VsCode, "", E, true).value());
    EXPECT_TRUE(no_temp_files(p.parent_path()));
    // In the JSON form the tool is named by its id, and a missing backup is written as null.
    EXPECT_EQ(to_json(to_json_value(*r)),
              R"({"id":"vscode","changed":true,"backup_path":null,"how":"edited )" + p.string() + "\"}");
}

// Disconnecting with no file creates neither the file nor its folder.
TEST_F(ApplyTest, NothingToDo) {
    auto off = apply(AiTool::Cursor, false);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->changed);
    EXPECT_EQ(off->how, "already up to date");
    EXPECT_FALSE(fs::exists(home / ".cursor"));

    // A file that already points at E: connecting changes nothing and makes no backup.
    write_file(home / ".cursor/mcp.json", connected);
    auto on = apply(AiTool::Cursor, true);
    ASSERT_TRUE(on);
    EXPECT_FALSE(on->changed);
    EXPECT_EQ(on->backup_path, std::nullopt);
    EXPECT_FALSE(fs::exists(home / ".cursor/mcp.json.bak"));
}

// The stale backup at 0644 is overwritten with the current bytes and takes the current file's 0640
// mode.
TEST_F(ApplyTest, BackupKeepsBytesAndModeAndTheFileKeepsItsMode) {
    fs::path p = home / ".cursor/mcp.json";
    write_file(p, other_copy, 0640);
    write_file(home / ".cursor/mcp.json.bak", "stale", 0644);
    auto r = apply(AiTool::Cursor, true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->backup_path, (home / ".cursor/mcp.json.bak").string());
    EXPECT_EQ(read_file(home / ".cursor/mcp.json.bak"), other_copy);
    EXPECT_EQ(mode_of(home / ".cursor/mcp.json.bak"), 0640u);
    // The edited file keeps its 0640 instead of the 0600 a new file would get.
    EXPECT_EQ(mode_of(p), 0640u);
    EXPECT_EQ(read_file(p), plan_config_edit(AiTool::Cursor, other_copy, E, true).value());
}

// The config path stays a link to the same target. The target gets the new text and keeps 0600,
// and the backup beside the link is a plain copy. Temporary files must not be left in the target's
// folder either.
TEST_F(ApplyTest, SymbolicLinkIsFollowedAndKept) {
    fs::path target = home / "dotfiles/cursor-mcp.json";
    write_file(target, other_copy, 0600);
    fs::create_directories(home / ".cursor");
    fs::create_symlink(target, home / ".cursor/mcp.json");
    auto r = apply(AiTool::Cursor, true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(fs::is_symlink(home / ".cursor/mcp.json"));
    EXPECT_EQ(fs::read_symlink(home / ".cursor/mcp.json"), target);
    EXPECT_EQ(read_file(home / ".cursor/mcp.json.bak"), other_copy);
    EXPECT_FALSE(fs::is_symlink(home / ".cursor/mcp.json.bak"));
    EXPECT_NE(read_file(target).find("/opt/mv/vistrel"), std::string::npos);
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_TRUE(no_temp_files(target.parent_path()));
}

// An entry whose command is npx is foreign. It is refused for both connect and disconnect, with no
// backup made and the file left untouched.
TEST_F(ApplyTest, RefusalWritesNothing) {
    const std::string foreign = R"({"mcpServers": {"merovant": {"command": "npx", "args": ["x"]}}})";
    write_file(home / ".cursor/mcp.json", foreign);
    for (bool connect : {true, false}) {
        auto r = apply(AiTool::Cursor, connect);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), msg::foreign_entry);
    }
    EXPECT_FALSE(fs::exists(home / ".cursor/mcp.json.bak"));
    EXPECT_EQ(read_file(home / ".cursor/mcp.json"), foreign);
}

TEST_F(ApplyTest, FailedWriteLeavesTheOriginal) {
    fs::path p = home / ".codex/config.toml";
    const std::string original = "# mine\nmodel = \"o3\"\n";
    write_file(p, original, 0644);

    // The hook makes the final rename fail with EIO. The error names the path and gives the OS
    // text with its number.
    hooks->rename_failure = EIO;
    auto r = apply(AiTool::Codex, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Couldn't write " + p.string() + ": Input/output error (os error 5)");
    EXPECT_EQ(read_file(p), original);
    // The backup is made before the replace, so it exists even though the write failed.
    EXPECT_EQ(read_file(home / ".codex/config.toml.bak"), original);
    EXPECT_TRUE(no_temp_files(p.parent_path()));

    // Something at a temporary-looking name is not ours: each write takes a fresh name and
    // leaves it alone.
    fs::create_directories(home / ".codex/.config.toml.merovant-tmp/x");
    // A folder sitting at the temporary-looking name does not block the write.
    auto written = apply(AiTool::Codex, true);
    ASSERT_TRUE(written) << written.error();
    // The TOML table header shows the entry was written.
    EXPECT_NE(read_file(p).find("[mcp_servers.merovant]"), std::string::npos);
    EXPECT_TRUE(fs::exists(home / ".codex/.config.toml.merovant-tmp/x"));
}

// A link whose target does not exist yet: the target is created and the link stays, so a
// configuration kept elsewhere (a dotfiles folder) goes on working. A loop is refused.
TEST_F(ApplyTest, DanglingLinkIsWrittenThrough) {
    fs::path p = home / ".cursor/mcp.json";
    // Each case lays out the links differently; arrange returns the real file the apply should
    // create.
    struct Case {
        const char* name;
        std::function<fs::path()> arrange;  // lays the links, gives the file that must appear
    };
    const Case cases[] = {
        {"absolute target in a missing folder",
         [&] {
             fs::create_symlink(home / "dotfiles/cursor/mcp.json", p);
             return home / "dotfiles/cursor/mcp.json";
         }},
        {"relative target",
         [&] {
             // A relative link target resolves against the link's own folder, .cursor, so
             // ../dotfiles lands in home.
             fs::create_symlink("../dotfiles/mcp.json", p);
             return home / "dotfiles/mcp.json";
         }},
        {"a chain of links",
         [&] {
             fs::create_symlink(home / "hop", p);
             // hop lives in home, so its relative target resolves to home/dotfiles.
             fs::create_symlink("dotfiles/chained.json", home / "hop");
             return home / "dotfiles/chained.json";
         }},
        {"a linked folder",
         [&] {
             // The .cursor folder is empty here, so remove succeeds. It is then replaced by a link
             // to a folder that doesn't exist yet, which the apply must create.
             fs::remove(home / ".cursor");
             fs::create_directory_symlink(home / "dotfiles/cursor-folder", home / ".cursor");
             return home / "dotfiles/cursor-folder/mcp.json";
         }},
    };
    // Each case starts from an empty real .cursor folder, with no dotfiles folder and no hop link.
    for (const auto& c : cases) {
        fs::remove_all(home / "dotfiles");
        fs::remove(home / "hop");
        fs::remove_all(home / ".cursor");
        fs::create_directories(home / ".cursor");
        const fs::path target = c.arrange();
        auto r = apply(AiTool::Cursor, true);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        // No file existed to copy, so there is no backup.
        EXPECT_EQ(r->backup_path, std::nullopt) << c.name;
        // Either the file link or the folder link must still be a link after the write.
        EXPECT_TRUE(fs::is_symlink(p) || fs::is_symlink(p.parent_path())) << c.name;
        EXPECT_TRUE(fs::is_regular_file(target)) << c.name;
        EXPECT_EQ(read_file(p), read_file(target)) << c.name;
        EXPECT_EQ(mode_of(target), 0600u) << c.name;
        auto entry = read_server_entry(AiTool::Cursor, read_file(target));
        // The outer result says the text parsed; the inner one says an entry exists.
        ASSERT_TRUE(entry && *entry) << c.name;
        EXPECT_EQ(classify_link(*entry, E), LinkState::Connected) << c.name;
    }

    fs::remove_all(home / ".cursor");
    fs::create_directories(home / ".cursor");
    // p and loop-b point at each other, so resolving never ends. The OS reports ELOOP, and the
    // link is left exactly as it was.
    fs::create_symlink(home / "loop-b", p);
    fs::create_symlink(p, home / "loop-b");
    auto loop = apply(AiTool::Cursor, true);
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(fs::is_symlink(p));
    EXPECT_EQ(fs::read_symlink(p), home / "loop-b");
}

// Applies from separate processes: each succeeds, and the file ends whole, connected to the
// program of one of them.
TEST_F(ApplyTest, AppliesFromManyProcessesEachWriteWhole) {
    const fs::path p = home / ".cursor/mcp.json";
    write_file(p, other_copy);
    // Loaded in the parent; each forked child gets its own copy.
    const ToolEnvironment env = environment();
    std::vector<pid_t> children;
    for (int i = 0; i < 60; ++i) {
        pid_t child = ::fork();
        if (child == 0) {
            // Each child asks for a different executable, so every apply sees an entry it must
            // change, and each one must report changed.
            const std::string executable = "/opt/mv" + std::to_string(i) + "/vistrel";
            auto r = apply_ai_tool_config_with(env, AiTool::Cursor, executable, true);
            ::_exit(r && r->changed ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    int failed = 0;
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child that crashed counts as failed, and so does one whose apply failed or changed
        // nothing.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    EXPECT_EQ(failed, 0);
    auto entry = read_server_entry(AiTool::Cursor, read_file(p));
    ASSERT_TRUE(entry && *entry) << read_file(p);
    ASSERT_TRUE((*entry)->command);
    // Whichever child wrote last, the command is one of the children's.
    EXPECT_TRUE((*entry)->command->starts_with("/opt/mv")) << *(*entry)->command;
    // The unrelated setting survives every rewrite, so no apply planned from a partly written
    // file.
    EXPECT_NE(read_file(p).find("\"numStartups\": 4"), std::string::npos);
    // The backup, taken from some earlier apply's output, still parses.
    EXPECT_TRUE(read_server_entry(AiTool::Cursor, read_file(backup_path_for(p))).has_value());
    EXPECT_TRUE(no_temp_files(p.parent_path()));
}

// The lock holds across processes: an apply waits while another holds it.
TEST_F(ApplyTest, AnApplyWaitsForTheLock) {
    const fs::path p = home / ".cursor/mcp.json";
    write_file(p, other_copy);
    // The lock's location comes from the file's canonical path. The test takes the same lock that
    // the apply will take.
    const fs::path lock = apply_lock_path(fs::canonical(p)).value();
    fs::create_directories(lock.parent_path());
    int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    // Holds the exclusive flock before the child starts, so the child's apply must wait for it.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const ToolEnvironment env = environment();
    pid_t child = ::fork();
    if (child == 0) {
        ::close(held);  // the inherited descriptor would hold the lock on the child's behalf
        ::_exit(apply_ai_tool_config_with(env, AiTool::Cursor, E, true) ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    // Gives the child 300 ms to reach the lock. Had it written without waiting, the file would
    // already differ.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(read_file(p), other_copy) << "written while another process held the lock";
    ::close(held);
    int status = 0;
    // Closing held releases the lock, so the child can finish and exit 0.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(read_file(p).find(std::string(E)), std::string::npos);
}

// An apply that changes nothing, or refuses, leaves the person's folders exactly as they were:
// its lock lives in the program's own data folder.
TEST_F(ApplyTest, RefusedAndNoOpAppliesLeaveTheFoldersAsTheyWere) {
    struct Case {
        const char* name;
        AiTool tool;
        bool connect;
        std::optional<std::pair<std::string, std::string>> file;  // path under home, text
        bool refused;
    };
    const std::string foreign = R"({"mcpServers": {"merovant": {"command": "npx", "args": ["x"]}}})";
    const Case cases[] = {
        {"refused: a foreign entry", AiTool::Cursor, true, {{".cursor/mcp.json", foreign}}, true},
        {"refused: TOML that does not read",
         AiTool::Codex,
         true,
         {{".codex/config.toml", "model = [\n"}},
         true},
        {"no-op: connected already", AiTool::Cursor, true, {{".cursor/mcp.json", connected}}, false},
        {"no-op: connected already, in the home folder",
         AiTool::ClaudeCode,
         true,
         {{".claude.json", connected}},
         false},
        {"no-op: disconnect without a file", AiTool::Cursor, false, std::nullopt, false},
    };
    // Made first so that the listing's skip of .local has a folder to skip. The lock folder is
    // created beneath it.
    fs::create_directories(home / ".local/share");
    // Sorted recursive listing of home that leaves out everything under .local, so lock files made
    // by the apply don't count as changes to the person's folders.
    auto listing = [&] {
        std::vector<std::string> out;
        for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator();
             ++it) {
            const std::string relative = fs::relative(it->path(), home).string();
            if (!relative.starts_with(".local")) out.push_back(relative);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    for (const auto& c : cases) {
        // Each case writes its file, if it has one, before the before-listing is taken.
        if (c.file) write_file(home / c.file->first, c.file->second);
        const auto before = listing();
        auto r = apply(c.tool, c.connect);
        EXPECT_EQ(r.has_value(), !c.refused) << c.name;
        if (r) {
            EXPECT_FALSE(r->changed) << c.name;
        }
        EXPECT_EQ(listing(), before) << c.name;
        // Removed so the next case starts without it; its lock stays behind.
        if (c.file) fs::remove(home / c.file->first);
    }
    std::vector<std::string> locks;
    for (const auto& e : fs::directory_iterator(home / ".local/share/com.merovant.vistrel/locks"))
        locks.push_back(e.path().filename().string());
    // Three distinct configuration paths were used: .cursor/mcp.json, .codex/config.toml and
    // .claude.json. The Cursor cases share one lock, and refused applies still made theirs.
    EXPECT_EQ(locks.size(), 3u);  // one per configuration file
    EXPECT_EQ(mode_of(home / ".local/share/com.merovant.vistrel/locks"), 0700u);
    for (const auto& name : locks) {
        // 8 characters of prefix and 5 of suffix leave 16 in between for each path.
        EXPECT_TRUE(name.starts_with("aitools-") && name.ends_with(".lock") && name.size() == 29) << name;
    }
}

// Another program saves the file in place (emptied, then written) while an apply runs: the
// apply starts again from what it saved, so none of its settings are lost and the backup holds
// them too.
TEST_F(ApplyTest, AnotherProgramsSaveBeforeTheReplaceIsKept) {
    const fs::path p = home / ".cursor/mcp.json";
    const std::string theirs =
        "{\n  \"mcpServers\": {\n    \"mine\": {\"command\": \"x\"}\n  },\n  \"theme\": \"dark\"\n}\n";
    const std::string same_size =
        "{\n  \"mcpServers\": {\n    \"mine\": {\"command\": \"x\"}\n  },\n  \"theme\": \"pale\"\n}\n";
    // Writes in place, then gives the file back the times it had: only the bytes tell.
    auto save_keeping_times = [&](const std::string& text) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        write_file(p, text);
        // utimensat takes the access time first, then the modification time.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    };
    struct Case {
        const char* name;
        std::optional<std::string> at_read;  // nothing: no file when the apply reads it
        std::function<void()> save;          // once, just before the apply would replace the file
        std::string saved;
    };
    const Case cases[] = {
        {"emptied when read, written before the replace", "", [&] { write_file(p, theirs); }, theirs},
        {"missing when read, created before the replace", std::nullopt, [&] { write_file(p, theirs); },
         theirs},
        {"other bytes of the same size and time", theirs, [&] { save_keeping_times(same_size); }, same_size},
    };
    for (const auto& c : cases) {
        fs::remove_all(home / ".cursor");
        // In the missing case no file exists when the apply reads.
        if (c.at_read) write_file(p, *c.at_read);
        int saves = 0;
        // The hook runs before each replace. Only its first call saves; the second call comes from
        // the apply checking again after starting over.
        hooks->on_config_replace = [&](const fs::path&) {
            if (saves++ == 0) c.save();
        };
        auto r = apply(AiTool::Cursor, true);
        hooks->on_config_replace = nullptr;
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        // Two checks: the first finds the save and restarts, the second finds the file as it was
        // read.
        EXPECT_EQ(saves, 2) << c.name;
        EXPECT_EQ(read_file(p), plan_config_edit(AiTool::Cursor, c.saved, E, true).value()) << c.name;
        EXPECT_EQ(r->backup_path, (home / ".cursor/mcp.json.bak").string()) << c.name;
        // The backup is taken on the restart, so it holds the other program's save.
        EXPECT_EQ(read_file(home / ".cursor/mcp.json.bak"), c.saved) << c.name;
        EXPECT_TRUE(no_temp_files(home / ".cursor")) << c.name;
    }
}

// A program that had the file open before the replace writes into it afterwards (it saves in
// place: emptied, then written): its text lands in the file that was read, no longer at the
// path. The apply looks at that file again, plans again from what it holds and puts that in
// place, for every kind of file and every way the apply writes one.
TEST_F(ApplyTest, ASaveIntoTheReadFileAfterTheReplaceIsKept) {
    // One kind of file per style. fallback routes the Claude style through the file edit, with the
    // fake claude failing first.
    struct Style {
        const char* name;
        AiTool tool;
        const char* file;  // under home
        std::string before, theirs;
        bool fallback;  // through the edit after Claude Code's own program failed
    };
    const Style styles[] = {
        {"JSON", AiTool::Cursor, ".cursor/mcp.json", "{\n  \"theme\": \"light\"\n}\n",
         "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\"mine\": {\"command\": \"x\"}}\n}\n", false},
        {"TOML", AiTool::Codex, ".codex/config.toml", "model = \"o3\"\n",
         "model = \"o4\"\n\n[mcp_servers.mine]\ncommand = \"x\"\n", false},
        {"JSON after claude failed", AiTool::ClaudeCode, ".claude.json", "{\n  \"numStartups\": 1\n}\n",
         "{\n  \"numStartups\": 9\n}\n", true},
    };
    struct Case {
        const char* name;
        bool empty_at_read;
        bool replaced_alike;  // the path is first replaced by a new file of the same bytes and times
    };
    const Case cases[] = {
        {"written after the replace", false, false},
        {"read empty, written after the replace", true, false},
        {"replaced by a look-alike that is written after the replace", false, true},
    };
    for (const Style& style : styles) {
        // Installs a fake that fails, so the apply edits the file itself. It stays installed for
        // the rest of this test.
        if (style.fallback) install_fake_claude("fail");
        const fs::path p = home / style.file;
        for (const Case& c : cases) {
            const std::string at_read = c.empty_at_read ? "" : style.before;
            // .claude.json sits directly in home, so only the file is removed there; for the
            // others their whole folder goes.
            fs::remove_all(p.parent_path() == home ? p : p.parent_path());
            fs::remove(backup_path_for(p));
            write_file(p, at_read);
            int writer = -1;  // the other program's descriptor of the file
            int checks = 0, replaces = 0;
            // Before the first replace only: optionally swaps in a look-alike, then opens the file
            // at the path as the other program would.
            hooks->on_config_replace = [&](const fs::path&) {
                if (checks++ > 0) return;
                if (c.replaced_alike) {
                    struct stat st {};
                    ASSERT_EQ(::stat(p.c_str(), &st), 0);
                    const fs::path alike = p.parent_path() / "alike";
                    write_file(alike, at_read);
                    const struct timespec times[2] = {st.st_atim, st.st_mtim};
                    ASSERT_EQ(::utimensat(AT_FDCWD, alike.c_str(), times, 0), 0);
                    // The rename puts a different file at the path, with the same bytes and times
                    // as the one read. Only its identity differs.
                    fs::rename(alike, p);
                }
                // The descriptor opened here keeps referring to this file after the apply replaces
                // the path.
                writer = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE(writer, 0);
            };
            // After the first replace, empties and rewrites the displaced file through the earlier
            // descriptor, as an in-place save would.
            hooks->on_config_replaced = [&](const fs::path&) {
                if (replaces++ > 0) return;
                ASSERT_EQ(::ftruncate(writer, 0), 0);
                ASSERT_EQ(::pwrite(writer, style.theirs.data(), style.theirs.size(), 0),
                          static_cast<ssize_t>(style.theirs.size()));
            };
            auto r = apply(style.tool, true);
            hooks->on_config_replace = nullptr;
            hooks->on_config_replaced = nullptr;
            ::close(writer);
            const std::string what = std::string(style.name) + ", " + c.name;
            ASSERT_TRUE(r) << what << ": " << r.error();
            EXPECT_EQ(r->how, "edited " + p.string()) << what;
            // The final text is planned from the other program's text, so its settings are kept.
            EXPECT_EQ(read_file(p), plan_config_edit(style.tool, style.theirs, E, true).value()) << what;
            // With the fallback, the backup holds the text as first read; otherwise it holds the
            // other program's text.
            EXPECT_EQ(read_file(backup_path_for(p)), style.fallback ? at_read : style.theirs) << what;
            EXPECT_TRUE(no_temp_files(p.parent_path())) << what;
        }
    }
}

// A program that writes the read file after the replace and then gives it back its size and
// time (a copy that keeps times, a sync tool): its text is still the person's and is kept.
TEST_F(ApplyTest, ASaveThatKeepsTheFilesSizeAndTimeIsKept) {
    const fs::path p = home / ".cursor/mcp.json";
    // light and dusky have the same length, so both texts are the same size.
    const std::string before = "{\n  \"theme\": \"light\"\n}\n", theirs = "{\n  \"theme\": \"dusky\"\n}\n";
    write_file(p, before);
    int writer = -1, saves = 0;
    struct stat at_read {};
    // Opens the file on the first check only. It records the file's stat so the later write can
    // put the times back.
    hooks->on_config_replace = [&](const fs::path&) {
        if (writer >= 0) return;
        writer = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::fstat(writer, &at_read), 0);
    };
    hooks->on_config_replaced = [&](const fs::path&) {
        if (saves++ > 0) return;
        // The write is the same length as the text, so pwrite without truncating keeps the size.
        // futimens then restores the times, leaving content as the only difference.
        ASSERT_EQ(::pwrite(writer, theirs.data(), theirs.size(), 0), static_cast<ssize_t>(theirs.size()));
        const struct timespec times[2] = {at_read.st_atim, at_read.st_mtim};
        ASSERT_EQ(::futimens(writer, times), 0);
    };
    auto r = apply(AiTool::Cursor, true);
    hooks->on_config_replace = nullptr;
    hooks->on_config_replaced = nullptr;
    ::close(writer);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->how, "edited " + p.string());
    EXPECT_EQ(read_file(p), plan_config_edit(AiTool::Cursor, theirs, E, true).value());
    EXPECT_EQ(read_file(backup_path_for(p)), theirs);
    // Two replaces: the first was followed by the save, the second found nothing new.
    EXPECT_EQ(saves, 2);
}

// When the text saved into the read file after the replace cannot be planned from, the
// person's text is put back in place of this app's and the apply says why.
TEST_F(ApplyTest, ASaveThatCannotBePlannedFromIsPutBack) {
    const fs::path p = home / ".cursor/mcp.json";
    const std::string foreign = R"({"mcpServers": {"merovant": {"command": "npx", "args": ["x"]}}})";
    write_file(p, other_copy);
    int writer = -1;
    hooks->on_config_replace = [&](const fs::path&) {
        // Opens once; later calls reuse the same descriptor.
        if (writer < 0) writer = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    };
    // Runs after every replace, each time writing the foreign entry into the displaced file.
    hooks->on_config_replaced = [&](const fs::path&) {
        ASSERT_EQ(::ftruncate(writer, 0), 0);
        ASSERT_EQ(::pwrite(writer, foreign.data(), foreign.size(), 0), static_cast<ssize_t>(foreign.size()));
    };
    auto r = apply(AiTool::Cursor, true);
    hooks->on_config_replace = nullptr;
    hooks->on_config_replaced = nullptr;
    ::close(writer);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), msg::foreign_entry);
    // The foreign text is put back at the path in place of this app's text.
    EXPECT_EQ(read_file(p), foreign);
}

// A program that writes into the read file after every replace: the apply gives up after a
// few rounds, and the file holds that program's last text, not this app's.
TEST_F(ApplyTest, AReadFileThatKeepsChangingIsPutBack) {
    const fs::path p = home / ".cursor/mcp.json";
    write_file(p, "{\"n\": 0}\n");
    int writer = -1, saves = 0;
    hooks->on_config_replace = [&](const fs::path&) {
        if (writer < 0) writer = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    };
    // After each replace, writes a new save numbered 1, 2, and so on into the displaced file.
    hooks->on_config_replaced = [&](const fs::path&) {
        const std::string text = "{\"n\": " + std::to_string(++saves) + "}\n";
        ASSERT_EQ(::ftruncate(writer, 0), 0);
        ASSERT_EQ(::pwrite(writer, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    };
    auto r = apply(AiTool::Cursor, true);
    hooks->on_config_replace = nullptr;
    hooks->on_config_replaced = nullptr;
    ::close(writer);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              p.string() +
                  " kept changing while this app was updating it; it was left as the other program "
                  "wrote it. Try again in a moment, or quit the AI tool first.");
    // Five replaces, each followed by a save, before the apply gives up.
    EXPECT_EQ(saves, 5);
    // The path holds the fifth, last save.
    EXPECT_EQ(read_file(p), "{\"n\": 5}\n");
    EXPECT_TRUE(no_temp_files(home / ".cursor"));
}

// A program saving in place races the apply from another process: it empties (or creates) the
// file, tells the test, waits the pause the test chooses and writes its text. Whatever the order, its text
// ends in the file, and the apply never says "edited" without it. VISTREL_APPLY_RACES sets the
// number of races (2000 for the full measure; a few dozen by default).
TEST_F(ApplyTest, AnInPlaceSaveRacingTheApplyIsNeverLost) {
    const char* asked = std::getenv("VISTREL_APPLY_RACES");
    // Defaults to 45. atoi returns 0 for text it can't read, which runs no races.
    const int races = asked ? std::atoi(asked) : 45;
    struct Style {
        AiTool tool;
        const char* file;
        std::string before, theirs_start, theirs_end;
    };
    const Style styles[] = {
        {AiTool::ClaudeCode, ".claude.json", "{\n  \"numStartups\": 1\n}\n",
         "{\n  \"numStartups\": ", "\n}\n"},
        {AiTool::Cursor, ".cursor/mcp.json", "{\n  \"theme\": \"light\"\n}\n", "{\n  \"race\": ", "\n}\n"},
        {AiTool::Codex, ".codex/config.toml", "model = \"o3\"\n", "race = ", "\n"},
    };
    const ToolEnvironment environment_now = environment();
    int lost = 0, edited_without = 0, outside = 0, done = 0;
    // Races in which the machine held the writer too long don't count toward done. The loop stops
    // once there are more of them than races, and the done check then fails.
    for (int race = 0; done < races && outside <= races; ++race) {
        // The three styles take turns by race number.
        const Style& style = styles[race % 3];
        const fs::path p = home / style.file;
        write_file(p, style.before);
        // Every fifth race, starting with race 0, has no file; the writer's O_CREAT makes it.
        const bool missing = race % 5 == 0;  // the writer creates the file
        if (missing) fs::remove(p);
        // A number unique to each race. It is found in the final file only if this race's save
        // survived.
        const std::string marker = std::to_string(100000 + race);
        const std::string theirs = style.theirs_start + marker + style.theirs_end;
        // Pauses from 0 to 200 ms, and every fourth one within the first two milliseconds.
        const auto pause = race % 4 == 0 ? std::chrono::microseconds((race * 97) % 2000)
                                         : std::chrono::microseconds(((race * 37) % 201) * 1000);
        // Odd races start the apply before the writer truncates; even races start it just after.
        const bool apply_first = race % 2 == 1;
        // truncated carries the writer's one-byte signal and later its two timestamps. go releases
        // the writer to write its text.
        int truncated[2], go[2];
        ASSERT_EQ(::pipe2(truncated, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Child: the open with O_TRUNC empties or creates the file, then the child reports and
            // waits.
            const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            struct timespec times[2]{};
            ::clock_gettime(CLOCK_MONOTONIC, &times[0]);
            (void)!::write(truncated[1], "t", 1);
            char c = 0;
            // Exits with 2 if the open failed or go gave no byte.
            if (fd < 0 || ::read(go[0], &c, 1) != 1) ::_exit(2);
            const bool whole =
                ::write(fd, theirs.data(), theirs.size()) == static_cast<ssize_t>(theirs.size());
            ::clock_gettime(CLOCK_MONOTONIC, &times[1]);
            (void)!::write(truncated[1], times, sizeof times);
            ::_exit(whole && ::close(fd) == 0 ? 0 : 3);
        }
        ::close(truncated[1]);
        ::close(go[0]);
        std::expected<ToolApplyResult, std::string> result;
        std::thread applying;
        auto start_apply = [&] {
            applying = std::thread(
                [&] { result = apply_ai_tool_config_with(environment_now, style.tool, E, true); });
        };
        if (apply_first) start_apply();
        char t = 0;
        // Waits for the truncation, so that in even races the apply starts on an empty or missing
        // file.
        const bool told = ::read(truncated[0], &t, 1) == 1;
        if (!apply_first) start_apply();
        // This pause falls between the truncation and the write, while the apply may read the
        // empty file.
        std::this_thread::sleep_for(pause);
        const bool sent = ::write(go[1], "w", 1) == 1;
        struct timespec times[2]{};
        // The second message holds the writer's two monotonic times, from its truncation to its
        // write.
        const bool timed = ::read(truncated[0], times, sizeof times) == static_cast<ssize_t>(sizeof times);
        int status = 0;
        const bool waited = ::waitpid(child, &status, 0) == child;
        // Joins before any assertion can return, since destroying a thread that is still joinable
        // terminates the program.
        applying.join();
        ::close(truncated[0]);
        ::close(go[1]);
        ASSERT_TRUE(told && sent && timed && waited);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
        const auto took = std::chrono::seconds(times[1].tv_sec - times[0].tv_sec) +
                          std::chrono::nanoseconds(times[1].tv_nsec - times[0].tv_nsec);
        // A writer held past 400 ms lies outside the pauses chosen here. That race is counted in
        // outside and not judged.
        if (took > std::chrono::milliseconds(400)) {
            ++outside;  // the machine held the writer far beyond the pauses measured here
            continue;
        }
        ++done;
        const std::string now = read_file(p);
        const bool kept = now.find(marker) != std::string::npos;
        if (!kept) {
            ++lost;
            ADD_FAILURE() << "race " << race << " (" << style.file << ", pause " << pause.count() << " us, "
                          << (apply_first ? "apply first" : "truncated first") << (missing ? ", created" : "")
                          << "): " << (result ? result->how : result.error()) << "\n"
                          << now;
        }
        // The worst outcome: the apply reported a change while the save was gone.
        if (!kept && result && result->changed) ++edited_without;
    }
    std::printf("%d races: %d saves lost, %d said edited without them; %d left out (writer held > 400 ms)\n",
                done, lost, edited_without, outside);
    EXPECT_EQ(done, races);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(edited_without, 0);
}

// The offset is moved to 3 before each call. The comparison must still cover the whole file, and
// must leave the offset at 3.
TEST(FileHolds, TellsEveryDifference) {
    // The large cases differ only at the very end, or by one byte of length.
    const std::string big(200'000, 'x');
    struct Case {
        const char* name;
        std::string in_file, text;
        bool holds;
    };
    const Case cases[] = {
        {"the same bytes", "{\"a\": 1}\n", "{\"a\": 1}\n", true},
        {"both empty", "", "", true},
        {"shorter", "{\"a\": 1}", "{\"a\": 1}\n", false},
        {"longer", "{\"a\": 1}\n\n", "{\"a\": 1}\n", false},
        {"other bytes of the same size", "{\"a\": 2}\n", "{\"a\": 1}\n", false},
        {"empty, text expected", "", "x", false},
        {"large, the same", big, big, true},
        {"large, the last byte differs", big.substr(1) + "y", big, false},
        {"large, one byte short", big.substr(1), big, false},
        {"large, one byte more", big + "x", big, false},
    };
    // The process id keeps parallel runs from sharing the file.
    const fs::path file = fs::temp_directory_path() / ("file-holds-" + std::to_string(::getpid()));
    for (const auto& c : cases) {
        write_file(file, c.in_file);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::lseek(fd, 3, SEEK_SET), 3);
        EXPECT_EQ(file_holds(fd, c.text), c.holds) << c.name;
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 3) << c.name;
        ::close(fd);
    }
    fs::remove(file);
}

// A program that saves the file every time the apply is about to replace it wins: after a few
// tries the apply gives up and says so, and the file keeps that program's last save.
TEST_F(ApplyTest, AFileThatKeepsChangingIsLeftToTheOtherProgram) {
    const fs::path p = home / ".cursor/mcp.json";
    write_file(p, "{\"n\": 0}\n");
    int saves = 0;
    // Before each replace, saves at the path itself with a new number, so every check finds a
    // changed file.
    hooks->on_config_replace = [&](const fs::path&) {
        ++saves;
        write_file(p, "{\"n\": " + std::to_string(saves) + "}\n");
    };
    auto r = apply(AiTool::Cursor, true);
    hooks->on_config_replace = nullptr;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              p.string() +
                  " kept changing while this app was updating it; it was left as the other program "
                  "wrote it. Try again in a moment, or quit the AI tool first.");
    EXPECT_EQ(saves, 5);
    EXPECT_EQ(read_file(p), "{\"n\": 5}\n");
    EXPECT_TRUE(no_temp_files(home / ".cursor"));
}

// An apply killed half-way leaves its temporary file; the next apply to that file clears it,
// and the lock file older versions kept beside it, and nothing that only looks alike.
TEST_F(ApplyTest, TheNextApplyClearsWhatAKilledOneLeft) {
    const fs::path p = home / ".cursor/mcp.json";
    write_file(p, other_copy);
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    // Inherited by the forked child only. Once the apply reaches its replace, the hook signals the
    // parent and blocks forever, with its temporary file in place.
    hooks->on_config_replace = [&](const fs::path&) {
        (void)!::write(ready[1], "x", 1);
        for (;;) ::pause();
    };
    const ToolEnvironment env = environment();
    pid_t child = ::fork();
    if (child == 0) ::_exit(apply_ai_tool_config_with(env, AiTool::Cursor, E, true) ? 0 : 1);
    ASSERT_GT(child, 0);
    // Cleared in the parent; the child keeps its own copy of the hook.
    hooks->on_config_replace = nullptr;
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the apply never came to its replace";
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The killed apply left its temporary file behind.
    ASSERT_FALSE(no_temp_files(home / ".cursor"));

    // Names close to a temporary name but off in letter count, file name or suffix. Each must
    // survive.
    const std::vector<std::string> look_alike = {".mcp.json.merovant-tmp", ".mcp.json.Ab3dE.merovant-tmp",
                                                 ".other.json.Ab3dE9.merovant-tmp", ".mcp.json.Ab3dE9.tmp"};
    for (const auto& name : look_alike) write_file(home / ".cursor" / name, "x");
    // A folder under a well-formed temporary name is kept too.
    fs::create_directories(home / ".cursor/.mcp.json.Zz9Zz9.merovant-tmp");
    // The old lock file beside the configuration file, which the apply is expected to remove.
    write_file(home / ".cursor/.mcp.json.merovant-lock", "");

    auto r = apply(AiTool::Cursor, true);
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home / ".cursor"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the killed apply's temporary file and the old lock are gone. The backup is new.
    EXPECT_EQ(names,
              (std::vector<std::string>{".mcp.json.Ab3dE.merovant-tmp", ".mcp.json.Ab3dE9.tmp",
                                        ".mcp.json.Zz9Zz9.merovant-tmp", ".mcp.json.merovant-tmp",
                                        ".other.json.Ab3dE9.merovant-tmp", "mcp.json", "mcp.json.bak"}));
}

// Leftovers are cleared only when they are plainly this app's: a regular file of the person's
// own under one of our names, and no other name of that file.
TEST_F(ApplyTest, OnlyPlainLeftoversOfOursAreCleared) {
    const fs::path p = home / ".cursor/mcp.json";
    write_file(p, other_copy);
    const fs::path ours = home / ".cursor/.mcp.json.Ab3dE9.merovant-tmp";
    // The ends of the letters and digits a temporary name is made of.
    const fs::path ours_at_ends = home / ".cursor/.mcp.json.AZaz09.merovant-tmp";
    const fs::path linked = home / ".cursor/.mcp.json.Cd4eF0.merovant-tmp";
    const fs::path foreign = home / ".cursor/.mcp.json.Gh5iJ1.merovant-tmp";
    const fs::path link = home / ".cursor/.mcp.json.Kl6mN2.merovant-tmp";
    write_file(ours, "x");
    write_file(ours_at_ends, "x");
    write_file(home / "keep/notes.txt", "mine");
    // A hard link: this leftover name is also a name of the person's notes file, so it must stay.
    ASSERT_EQ(::link((home / "keep/notes.txt").c_str(), linked.c_str()), 0);
    write_file(foreign, "x");
    // chown to another user needs root. Without it the file stays the user's own and is cleared
    // like ours.
    const bool chowned = ::chown(foreign.c_str(), 4242, 4242) == 0;  // needs root
    write_file(home / "keep/target.txt", "mine");
    fs::create_symlink(home / "keep/target.txt", link);
    // Not our names: not six letters and digits, a letter too many or too few, another file's.
    const std::vector<fs::path> others = {
        home / ".cursor/.mcp.json.ab-c_d.merovant-tmp", home / ".cursor/.mcp.json.Ab3dE9x.merovant-tmp",
        home / ".cursor/.mcp.json.Ab3dE.merovant-tmp", home / ".cursor/.mcp.jsonx.Ab3dE9.merovant-tmp"};
    for (const fs::path& other : others) write_file(other, "mine");

    auto r = apply(AiTool::Cursor, true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(fs::exists(ours));
    EXPECT_FALSE(fs::exists(ours_at_ends));
    for (const fs::path& other : others) EXPECT_EQ(read_file(other), "mine") << other;
    EXPECT_TRUE(fs::exists(linked)) << "a name another file shares";
    EXPECT_EQ(read_file(home / "keep/notes.txt"), "mine");
    // Two names: notes.txt and the leftover that was kept.
    EXPECT_EQ(fs::hard_link_count(home / "keep/notes.txt"), 2u);
    EXPECT_TRUE(fs::is_symlink(link)) << "a link";
    EXPECT_EQ(read_file(home / "keep/target.txt"), "mine");
    if (chowned) {
        EXPECT_TRUE(fs::exists(foreign)) << "another user's file";
    } else {
        EXPECT_FALSE(fs::exists(foreign));
    }
}

// An apply does not go on without its lock: a lock folder or lock file that is not plainly the
// app's own is refused with a sentence that says what to do, and nothing is written. Once it
// is put right, the apply goes through.
TEST_F(ApplyTest, AnApplyWithoutItsLockIsRefused) {
    const fs::path p = home / ".cursor/mcp.json";
    const fs::path data = home / ".local/share/com.merovant.vistrel";
    const fs::path locks = data / "locks";
    const fs::path elsewhere = home / "elsewhere";
    // Folder refusals end with OS error text, so only their start and end are fixed.
    const std::string folder_refusal = "Couldn't lock " + p.string() + " for this change: the lock folder " +
                                       locks.string() + " can't be used (";
    const std::string folder_end =
        "). Make it a folder of your own that you can write to (not a link), then try again.";
    struct Case {
        const char* name;
        std::function<void(const fs::path& lock)> arrange;
        std::string error_start, error_end;
    };
    // Builds the full message for a lock file refused for the given reason.
    const auto file_refusal = [&](const fs::path& lock, const std::string& why) {
        return "Couldn't lock " + p.string() + " for this change: the lock file " + lock.string() +
               " isn't a plain file of its own (" + why + "). Remove it, then try again.";
    };
    const Case cases[] = {
        {"the lock folder is a file", [&](const fs::path&) { write_file(locks, "x"); }, folder_refusal,
         folder_end},
        {"the lock folder is a link",
         [&](const fs::path&) {
             fs::create_directories(elsewhere);
             fs::create_directories(data);
             // locks is a link to a real folder. It is still refused, with ENOTDIR.
             fs::create_directory_symlink(elsewhere, locks);
         },
         folder_refusal + "Not a directory (os error 20)", folder_end},
        {"the lock file is a link",
         [&](const fs::path& lock) {
             fs::create_directories(locks);
             // A dangling link to planted. The later check confirms nothing is written through it.
             fs::create_symlink(elsewhere / "planted", lock);
         },
         "it is a link", ""},
        {"the lock file has another name",
         [&](const fs::path& lock) {
             fs::create_directories(locks);
             write_file(elsewhere / "planted", "");
             // Gives the file elsewhere a second name at the lock's path, so it has two names.
             ASSERT_EQ(::link((elsewhere / "planted").c_str(), lock.c_str()), 0);
         },
         "it has other names too", ""},
        {"the lock file is a folder", [&](const fs::path& lock) { fs::create_directories(lock); },
         "Is a directory (os error 21)", ""},
        {"the lock file is a pipe",
         [&](const fs::path& lock) {
             fs::create_directories(locks);
             ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
         },
         "it is not a regular file", ""},
    };
    write_file(p, other_copy);
    const fs::path lock = apply_lock_path(fs::canonical(p)).value();
    // The lock lives in the data folder's locks subfolder, which the cases tamper with.
    ASSERT_EQ(lock.parent_path(), locks);
    for (const auto& c : cases) {
        // Each case starts with no data folder and an empty elsewhere.
        fs::remove_all(data);
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        c.arrange(lock);
        auto r = apply(AiTool::Cursor, true);
        ASSERT_FALSE(r) << c.name;
        // Cases with an empty error_end have an exact message; the others are matched by their
        // start and end.
        if (c.error_end.empty()) {
            EXPECT_EQ(r.error(), file_refusal(lock, c.error_start)) << c.name;
        } else {
            EXPECT_TRUE(r.error().starts_with(c.error_start)) << c.name << ": " << r.error();
            EXPECT_TRUE(r.error().ends_with(c.error_end)) << c.name << ": " << r.error();
        }
        EXPECT_EQ(read_file(p), other_copy) << c.name;
        EXPECT_FALSE(fs::exists(home / ".cursor/mcp.json.bak")) << c.name;
        // Nothing was written through a planted link.
        EXPECT_FALSE(fs::exists(elsewhere / "planted") && fs::file_size(elsewhere / "planted") > 0) << c.name;
        std::vector<std::string> in_elsewhere;
        for (const auto& e : fs::directory_iterator(elsewhere)) in_elsewhere.push_back(e.path().filename());
        // elsewhere may hold at most planted; no lock file was created there through the folder
        // link.
        EXPECT_TRUE(in_elsewhere.empty() || in_elsewhere == std::vector<std::string>{"planted"}) << c.name;
    }
    fs::remove_all(data);

    // With the data folder gone, the apply recreates it, and the lock is a plain file.
    auto r = apply(AiTool::Cursor, true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(fs::is_regular_file(lock));
}

TEST_F(ApplyTest, FailedBackupChangesNothing) {
    fs::path p = home / ".cursor/mcp.json";
    write_file(p, other_copy);
    // A folder at the backup's name makes the backup fail, and the file is left as it was.
    fs::create_directories(home / ".cursor/mcp.json.bak");
    auto r = apply(AiTool::Cursor, true);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Couldn't keep a backup of " + p.string() + ": ")) << r.error();
    EXPECT_EQ(read_file(p), other_copy);

    // A link planted at the backup's name is not written through.
    fs::remove(home / ".cursor/mcp.json.bak");
    // A dangling link at the backup's name must not create elsewhere.
    fs::create_symlink(home / "elsewhere", home / ".cursor/mcp.json.bak");
    EXPECT_FALSE(apply(AiTool::Cursor, true));
    EXPECT_FALSE(fs::exists(home / "elsewhere"));
    EXPECT_EQ(read_file(p), other_copy);
}

// Eight threads in one process each run ten applies on one file. All must succeed, the file must
// still parse and keep its setting, and no temporary file may remain.
TEST_F(ApplyTest, AppliesToOneFileDoNotInterleave) {
    write_file(home / ".cursor/mcp.json", "{\n  \"keep\": true\n}\n");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < 10; ++k) {
                // Even values of i + k connect and odd ones disconnect, so neighbouring threads
                // work in opposite directions.
                if (!apply(AiTool::Cursor, (i + k) % 2 == 0)) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    auto entry = read_server_entry(AiTool::Cursor, read_file(home / ".cursor/mcp.json"));
    ASSERT_TRUE(entry);
    EXPECT_NE(read_file(home / ".cursor/mcp.json").find("\"keep\": true"), std::string::npos);
    EXPECT_TRUE(no_temp_files(home / ".cursor"));
}

TEST_F(ApplyTest, ClaudeProgramAddsAfterRemovingTheOtherCopy) {
    fs::path log = install_fake_claude("copy");
    fs::path p = home / ".claude.json";
    write_file(p, other_copy, 0600);
    // The text the fake is given to leave behind, with this app's entry pointing at E.
    write_file(
        home / "result.json",
        R"({"numStartups": 4, "mcpServers": {"merovant": {"type": "stdio", "command": "/opt/mv/vistrel", "args": ["mcp"]}}})");
    // Tells the fake which text to leave and where.
    env.set("FAKE_CLAUDE_RESULT", (home / "result.json").string());
    env.set("FAKE_CLAUDE_TARGET", p.string());

    auto r = apply(AiTool::ClaudeCode, true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->how, "claude mcp add");
    EXPECT_EQ(r->backup_path, (home / ".claude.json.bak").string());
    EXPECT_EQ(read_file(home / ".claude.json.bak"), other_copy);
    // remove runs first, then add with the executable and its mcp argument after the double dash.
    EXPECT_EQ(runs(log), (std::vector<std::vector<std::string>>{
                             {"mcp", "remove", "--scope", "user", "merovant"},
                             {"mcp", "add", "--scope", "user", "merovant", "--", "/opt/mv/vistrel", "mcp"}}));
    // The fake records its environment in a file beside the log.
    std::string child_env = read_file(log.string() + ".env");
    // The child's PATH must be exactly the tool search path, joined.
    EXPECT_NE(child_env.find("PATH=" + join_search_path(tool_search_path()).value() + "\n"),
              std::string::npos)
        << child_env;
    // CLAUDE_CONFIG_DIR is unset in this test, and the child must not have it either.
    EXPECT_NE(child_env.find("CLAUDE_CONFIG_DIR=<unset>"), std::string::npos);
    // The program gets none of this app's standard streams (in the "mcp" mode they carry the
    // protocol): it reads nothing and writes nowhere.
    EXPECT_NE(child_env.find("STDIO=/dev/null /dev/null /dev/null\n"), std::string::npos) << child_env;
}

TEST_F(ApplyTest, ClaudeProgramRemoves) {
    fs::path dir = home / "claude-dir";
    // A set CLAUDE_CONFIG_DIR moves the file into that folder and is passed on to the child.
    env.set("CLAUDE_CONFIG_DIR", dir.string());
    fs::path log = install_fake_claude("copy");
    write_file(dir / ".claude.json", connected);
    write_file(home / "result.json", R"({"mcpServers": {}})");
    env.set("FAKE_CLAUDE_RESULT", (home / "result.json").string());
    env.set("FAKE_CLAUDE_TARGET", (dir / ".claude.json").string());
    auto r = apply(AiTool::ClaudeCode, false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->how, "claude mcp remove");
    // Disconnecting runs only remove.
    EXPECT_EQ(runs(log),
              (std::vector<std::vector<std::string>>{{"mcp", "remove", "--scope", "user", "merovant"}}));
    EXPECT_NE(read_file(log.string() + ".env").find("CLAUDE_CONFIG_DIR=" + dir.string() + "\n"),
              std::string::npos);
}

TEST_F(ApplyTest, ClaudeProgramFailureFallsBackToTheFile) {
    struct Case {
        const char* mode;
        std::size_t runs;
    };
    fs::path p = home / ".claude.json";
    for (const Case& c : {Case{"fail", 1}, Case{"ok", 1}}) {  // "ok" leaves the file as it was
        fs::path log = install_fake_claude(c.mode);
        fs::remove(log);
        write_file(p, "{\n  \"numStartups\": 1\n}\n");
        auto r = apply(AiTool::ClaudeCode, true);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->how, "edited " + p.string()) << c.mode;
        // Each mode records a single run before the file edit.
        EXPECT_EQ(runs(log).size(), c.runs) << c.mode;
        EXPECT_EQ(read_file(p),
                  plan_config_edit(AiTool::ClaudeCode, "{\n  \"numStartups\": 1\n}\n", E, true).value());
    }
    // The last mode installed is ok, in which a plain run succeeds.
    EXPECT_TRUE(run_claude_cli(bin / "claude", environment(), {"x"}));  // "ok" mode
}

// The file edit after Claude Code's own program failed checks the file before replacing it too.
TEST_F(ApplyTest, ClaudeProgramFallbackKeepsAnotherProgramsSave) {
    install_fake_claude("fail");
    const fs::path p = home / ".claude.json";
    const std::string theirs =
        "{\n  \"numStartups\": 9,\n  \"mcpServers\": {\"mine\": {\"command\": \"x\"}}\n}\n";
    write_file(p, "{\n  \"numStartups\": 1\n}\n");
    int saves = 0;
    // The first check finds another program's save. The second finds it unchanged, so the fallback
    // edit is planned from it.
    hooks->on_config_replace = [&](const fs::path&) {
        if (saves++ == 0) write_file(p, theirs);
    };
    auto r = apply(AiTool::ClaudeCode, true);
    hooks->on_config_replace = nullptr;
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->how, "edited " + p.string());
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(read_file(p), plan_config_edit(AiTool::ClaudeCode, theirs, E, true).value());
}

// The program answers success yet leaves this app's entry in place: that is no removal, and
// the file is edited instead.
TEST_F(ApplyTest, ClaudeProgramRemovalThatLeavesTheEntryFallsBackToTheFile) {
    fs::path p = home / ".claude.json";
    fs::path log = install_fake_claude("ok");
    write_file(p, connected);
    auto r = apply(AiTool::ClaudeCode, false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->how, "edited " + p.string());
    EXPECT_EQ(runs(log),
              (std::vector<std::vector<std::string>>{{"mcp", "remove", "--scope", "user", "merovant"}}));
    // The file parses but holds no entry.
    EXPECT_FALSE(read_server_entry(AiTool::ClaudeCode, read_file(p)).value().has_value());
}

TEST_F(ApplyTest, ClaudeProgramThatHangsIsKilled) {
    install_fake_claude("hang");
    auto start = std::chrono::steady_clock::now();
    // The fake hangs, so the 300 ms limit ends the claude run and the apply edits the file
    // instead.
    auto r = apply(AiTool::ClaudeCode, true, std::chrono::milliseconds(300));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->how, "edited " + (home / ".claude.json").string());
    EXPECT_LT(took, std::chrono::seconds(60));  // the hang would be 600 s: one generous bound
    // Called directly, a run past its 200 ms limit fails with this text.
    auto run = run_claude_cli(bin / "claude", environment(), {}, std::chrono::milliseconds(200));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "claude took too long");
}

TEST_F(ApplyTest, RunStatusTexts) {
    write_file(bin / "exit3", "#!/bin/sh\nexit 3\n", 0755);
    // The script kills itself with signal 9.
    write_file(bin / "killed", "#!/bin/sh\nkill -9 $$\n", 0755);
    // An exit code and a signal each show in the error. A missing program gives the OS error from
    // starting it.
    EXPECT_EQ(run_claude_cli(bin / "exit3", environment(), {}).error(), "claude exited with exit status: 3");
    EXPECT_EQ(run_claude_cli(bin / "killed", environment(), {}).error(),
              "claude exited with signal: 9 (SIGKILL)");
    EXPECT_EQ(run_claude_cli(bin / "missing", environment(), {}).error(),
              "No such file or directory (os error 2)");
}

TEST(BackupPath, NextToThePath) {
    EXPECT_EQ(backup_path_for("/h/.claude.json"), "/h/.claude.json.bak");
    EXPECT_EQ(backup_path_for(".claude.json"), ".claude.json.bak");
    // A path that doesn't exist comes back unchanged.
    EXPECT_EQ(os::resolve_real_path("/definitely/not/here"), "/definitely/not/here");
    // No error text gives no message.
    EXPECT_EQ(write_error_message(std::nullopt, "/x"), std::nullopt);
    EXPECT_EQ(write_error_message(std::string("boom"), "/x"), "Couldn't write /x: boom");
}

// A FIFO in the configuration file's place is refused, whether it was there when the apply read
// the file or took the file's place just before the replace; nothing waits for a writer that
// never comes, and the FIFO stays as it was.
TEST_F(ApplyTest, AFifoAtTheConfigPathIsRefusedWithoutWaiting) {
    const fs::path p = home / ".cursor/mcp.json";
    // Replaces whatever is at the path with a FIFO.
    auto make_fifo = [&] {
        fs::remove(p);
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    };
    struct Case {
        const char* name;
        bool fifo_when_read;
    };
    const Case cases[] = {
        {"a FIFO when read", true},
        {"a FIFO put in the file's place just before the replace", false},
    };
    for (const auto& c : cases) {
        fs::remove_all(home / ".cursor");
        fs::create_directories(home / ".cursor");
        if (c.fifo_when_read)
            make_fifo();
        else
            write_file(p, other_copy);
        int replaces = 0;
        hooks->on_config_replace = [&](const fs::path&) {
            if (replaces++ == 0 && !c.fifo_when_read) make_fifo();
        };
        // Runs on another thread, so a blocked open is seen as a 60-second timeout instead of a
        // hang.
        auto pending = std::async(std::launch::async, [&] { return apply(AiTool::Cursor, true); });
        if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << c.name << ": the apply waits on the FIFO";
            const int unblock = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);  // lets a blocked open end
            pending.wait();
            ::close(unblock);
        }
        auto r = pending.get();
        hooks->on_config_replace = nullptr;
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), "not a regular file") << c.name;
        EXPECT_TRUE(fs::is_fifo(p)) << c.name;
        // A FIFO present at read stops the apply before any replace check. One swapped in is found
        // at the first check.
        EXPECT_EQ(replaces, c.fifo_when_read ? 0 : 1) << c.name;
        EXPECT_TRUE(no_temp_files(home / ".cursor")) << c.name;
    }
}

// The backup is copied by the kernel where it can; a file on another filesystem than its link
// (a configuration kept with the person's dotfiles on another disk) is copied by reads and
// writes instead, whole, in many pieces, with its mode.
TEST_F(ApplyTest, ABackupAcrossFilesystemsIsCopiedWhole) {
    struct stat home_st {
    }, other_st{};
    ASSERT_EQ(::stat(home.c_str(), &home_st), 0);
    // The test is skipped unless /dev/shm is writable and on another device than home.
    const fs::path shared_memory = "/dev/shm";
    if (::stat(shared_memory.c_str(), &other_st) != 0 || other_st.st_dev == home_st.st_dev ||
        ::access(shared_memory.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no writable folder on another filesystem than " << home;
    std::string tmpl = (shared_memory / "aitools-dotfiles-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path dotfiles = tmpl;
    // Over 64 KiB and not a multiple of it, each piece different, so a piece lost, repeated or
    // cut shows.
    std::string text = "{\n  \"notes\": [\n";
    // Lines are numbered, so each piece of the copy differs; the loop runs until the text passes
    // 300,000 bytes.
    for (int i = 0; text.size() < 300000; ++i) text += "    \"line " + std::to_string(i) + "\",\n";
    text += "    \"end\"\n  ]\n}\n";
    const fs::path target = dotfiles / "cursor-mcp.json";
    // 0604 is unusual, so the check shows the backup took the mode from the file.
    write_file(target, text, 0604);
    fs::create_directories(home / ".cursor");
    fs::create_symlink(target, home / ".cursor/mcp.json");

    auto r = apply(AiTool::Cursor, true);
    std::error_code ec;
    const std::string after = read_file(target);
    // Removed before the assertions, so a failure doesn't leave the folder in /dev/shm.
    fs::remove_all(dotfiles, ec);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->backup_path, (home / ".cursor/mcp.json.bak").string());
    const std::string backup = read_file(home / ".cursor/mcp.json.bak");
    EXPECT_EQ(backup.size(), text.size());
    // Compared with EXPECT_TRUE, so a mismatch doesn't print both large texts.
    EXPECT_TRUE(backup == text) << "the backup differs from the file it was made from";
    EXPECT_EQ(mode_of(home / ".cursor/mcp.json.bak"), 0604u);
    EXPECT_EQ(after, plan_config_edit(AiTool::Cursor, text, E, true).value());
}

}  // namespace
}  // namespace vistrel::aitools
