// The local connector: where it lives, how it is prepared, the line framing and its records.
#include "mcp/ipc.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "context/values.hpp"
#include "support.hpp"

using namespace vistrel;
using namespace vistrel::mcp;
using namespace vistrel::mcp::test;

namespace {

// Reads the mode with lstat, so a link is judged itself rather than what it points to, and keeps
// only the 07777 bits: permissions plus setuid, setgid and sticky. The file type bits are dropped
// so results compare directly with values such as 0700. A failed lstat is reported but still
// returns 0, since st starts zeroed.
mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// The ending every expected socket path shares, placed after whichever data folder the case leads
// to.
std::string sock_suffix() { return "/" + std::string(values::identifier) + "/mcp/vistrel.sock"; }

}  // namespace

// An absolute XDG_DATA_HOME is the data folder, and a trailing slash is dropped so no doubled
// separator appears. A relative or empty one is ignored and HOME/.local/share is used instead,
// again without a doubled slash when HOME ends in one.
TEST(McpIpc, SocketPathFollowsTheDataFolder) {
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"/data", "/home/p", "/data" + sock_suffix()},
        {"/data/", "/home/p", "/data" + sock_suffix()},
        {"relative/data", "/home/p", "/home/p/.local/share" + sock_suffix()},
        {"", "/home/p", "/home/p/.local/share" + sock_suffix()},
        {std::nullopt, "/home/p/", "/home/p/.local/share" + sock_suffix()},
    };
    for (const auto& c : cases) {
        // Each case sets both variables afresh. A nullopt entry stands for an unset variable,
        // which the failure message prints as (unset).
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(mcp_socket_path(), c.expected) << c.xdg.value_or("(unset)");
    }
}

// Binding into a folder chain that does not exist yet must create it, lock down the last folder
// and the socket, and leave a working listener.
TEST(McpIpc, PreparesPrivateFolderAndSocket) {
    TempDir dir;
    const auto path = dir.path() / "data" / "app" / "mcp" / "vistrel.sock";
    // The umask is pinned to 022 so the intermediate folder's mode is predictable (0777 with 022
    // removed is 0755), and it is restored right after the bind so later tests see the usual mask.
    // Under this mask a plain mkdir and bind would also give 0755, so the expected 0700 folder and
    // 0600 socket show that the binder narrows them itself.
    const mode_t old_mask = ::umask(022);
    auto listener = bind_mcp_socket(path.string());
    ::umask(old_mask);
    // The result tests as a boolean and, on failure, carries a message through error(), which the
    // assertion prints.
    ASSERT_TRUE(listener) << listener.error();
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    EXPECT_EQ(mode_of(path.parent_path().parent_path()), 0755u);  // created with 0777 less the umask
    EXPECT_EQ(mode_of(path), 0600u);
    // mode_of strips the type bits, so this reads st_mode again to confirm the node is a socket
    // and not a regular file left at that path.
    EXPECT_TRUE(S_ISSOCK([&] {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return st.st_mode;
    }()));
    // A successful connect shows the listener is live and accepting at that path.
    EXPECT_TRUE(connect_unix_socket(path.string()));

    // While it is served, a second instance leaves it alone.
    auto second = bind_mcp_socket(path.string());
    // The refusal comes from finding a live listener. The connect below shows the first socket
    // file was neither unlinked nor replaced along the way.
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "another Merovant Vistrel is serving AI tools");
    EXPECT_TRUE(connect_unix_socket(path.string()));
}

// Leftovers that no live instance answers for, a bound but never listening socket and a regular
// file, are removed and replaced. A folder at the socket path is not removed, and the bind fails
// with the operating system's text for it.
TEST(McpIpc, ReplacesWhatAnEndedInstanceLeftBehind) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> leave;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"socket of a crashed instance",
         [](const std::filesystem::path& p) {
             // Binding without listen leaves a socket file that refuses connections, as one left
             // by an instance that ended without cleaning up would.
             os::Fd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             // snprintf copies the path into sun_path and always ends it with a NUL, cutting it if
             // it would not fit.
             std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
             ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         },
         std::nullopt},
        {"regular file", [](const std::filesystem::path& p) { std::ofstream(p) << "x"; }, std::nullopt},
        {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
         "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        // A fresh folder per case keeps one case's leftover from meeting the next.
        TempDir dir;
        const auto path = dir.path() / "mcp" / "vistrel.sock";
        std::filesystem::create_directories(path.parent_path());
        c.leave(path);
        auto listener = bind_mcp_socket(path.string());
        if (c.error) {
            ASSERT_FALSE(listener) << c.name;
            EXPECT_EQ(listener.error(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(listener) << c.name << ": " << listener.error();
            EXPECT_TRUE(connect_unix_socket(path.string())) << c.name;
        }
    }
}

// Paths up to 103 bytes are bound. At 104 the bind is refused, and the message ends with the whole
// path.
TEST(McpIpc, SocketPathOf103BytesIsUsedAnd104Refused) {
    TempDir dir;
    // Pads with 'f' so the full path has exactly the asked length. Base ends in a separator, so
    // the padding becomes a folder name under the temp folder, followed by the 13-byte
    // /vistrel.sock. With a 30-byte base, length 103 gives 60 padding bytes. The length must be
    // larger than base.size() + 13.
    auto path_of_length = [&](std::size_t length) {
        std::string base = (dir.path() / "").string();
        std::string name = "/vistrel.sock";
        return base + std::string(length - base.size() - name.size(), 'f') + name;
    };
    auto fits = bind_mcp_socket(path_of_length(103));
    EXPECT_TRUE(fits) << fits.error();
    const std::string too_long = path_of_length(104);
    auto refused = bind_mcp_socket(too_long);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "socket path too long: " + too_long);
}

// read_json_line takes one line from a stream socket. It keeps the first line feed and drops what
// follows, and returns a partial line at end of stream. It returns an empty string when the peer
// closes before sending, and accepts exactly max_socket_line_bytes counting the line feed. One
// byte more, or a lead byte without its continuation byte, comes back as an error message.
TEST(McpIpc, ReadsOneLineWithinTheLimit) {
    struct Case {
        const char* name;
        std::string sent;
        std::expected<std::string, std::string> expected;
    };
    // max_socket_line_bytes - 1 letters plus the line feed make the line exactly as long as the
    // limit. Prefixing one more byte gives the over-limit case.
    const std::string exact = std::string(max_socket_line_bytes - 1, 'a') + "\n";
    const std::vector<Case> cases = {
        {"one line, the rest dropped", "{\"a\":1}\nmore\n", std::string("{\"a\":1}\n")},
        {"no line feed before the end", "{\"a\":1}", std::string("{\"a\":1}")},
        {"closed at once", "", std::string()},
        {"exactly the limit, line feed included", exact, exact},
        {"one byte more", "b" + exact, std::unexpected(std::string("message too large"))},
        {"not UTF-8", "\xc3\x28\n", std::unexpected(std::string("not UTF-8"))},
    };
    for (const auto& c : cases) {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        // The writer runs on its own thread because a line near the limit can be larger than the
        // socket buffer, so writing it all before reading would block. Shutting down the write
        // side gives the reader its end of stream in the cases without a line feed.
        std::thread writer([&] {
            write_all(sv[1], c.sent);
            ::shutdown(sv[1], SHUT_WR);
        });
        auto got = read_json_line(sv[0]);
        // Joined before closing so the writer never works on a descriptor that has already been
        // closed.
        writer.join();
        ::close(sv[0]);
        ::close(sv[1]);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// write_json_line sends compact JSON followed by one line feed. Closing the writing end lets
// read_all return at end of stream.
TEST(McpIpc, WritesOneCompactLine) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_TRUE(write_json_line(sv[0], error_reply_json("x")));
    ::close(sv[0]);
    EXPECT_EQ(read_all(sv[1]), "{\"text\":\"x\",\"isError\":true}\n");
    // A peer that has gone gives an error, not a signal.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::close(sv[1]);
    // The error text is the system message followed by the errno in the form (os error N), here
    // for EPIPE.
    auto failed = write_json_line(sv[0], Json::object());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Broken pipe (os error 32)");
    ::close(sv[0]);
    // A reply built without an image still writes imagePng as null, after text and isError in that
    // order.
    EXPECT_EQ(to_json(tool_reply_json("t", false, std::nullopt)),
              R"({"text":"t","isError":false,"imagePng":null})");
}

// A peer that stops reading holds a line only until its deadline: the writer waits for room
// and then gives up with "timed out", rather than trying again and again.
TEST(McpIpc, AWriteToAPeerThatDoesNotReadEndsAtItsDeadline) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The socket's buffer full before the write starts, and the line more than it would take.
    const std::string filler(1u << 16, 'f');
    // send_now is asked again and again to take another 64 KiB until it takes nothing, which marks
    // the buffer as full. A send failure ends the test.
    for (;;) {
        auto taken = send_now(sv[0], filler);
        ASSERT_TRUE(taken) << taken.error();
        if (*taken == 0) break;
    }
    // 8 MiB of text is far more than the full socket can take, so the write cannot finish before
    // its deadline.
    const Json big = std::string(8u << 20, 'x');
    // The result and the flag live in shared_ptrs copied into the detached thread, so they stay
    // valid for it even if the test returns early on a failed assertion.
    auto result = std::make_shared<std::optional<std::expected<void, std::string>>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    const int fd = sv[0];
    // On a thread of its own: a write that never ends fails the test rather than holding it.
    std::thread([=] {
        *result = write_json_line(fd, big, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
        *done = true;
    }).detach();
    // Sixty seconds against a 200 ms deadline leaves ample room for a slow machine while still
    // catching a write that keeps retrying.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!*done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(*done) << "the write went on past its deadline";
    ASSERT_TRUE(result->has_value());
    // The first dereference opens the optional the thread filled, the second the expected, which
    // must hold an error.
    ASSERT_FALSE(**result);
    EXPECT_EQ((**result).error(), "timed out");
    ::close(sv[0]);
    ::close(sv[1]);
}

// read_request accepts an object form and a compact array form, [[name, version], tool,
// arguments], with version and arguments optional. request_json writes either back in the object
// form, with version and arguments as null when absent. Surrounding white space and unknown
// members are ignored. Duplicate keys at the record or client level are refused, while duplicates
// inside arguments keep the last value. Extra array items, a missing name or tool, a non-string
// tool or version, trailing text and 129 levels of nesting are refused.
TEST(McpIpc, ReadsRequestRecords) {
    struct Case {
        std::string text;
        std::optional<std::string> written;  // request_json of what was read; nothing: unreadable
    };
    const std::vector<Case> cases = {
        {R"({"client":{"name":"A","version":"1"},"tool":"whoami","arguments":{"k":1}})",
         R"({"client":{"name":"A","version":"1"},"tool":"whoami","arguments":{"k":1}})"},
        {R"(  {"tool":"t","client":{"name":"A","extra":1},"more":2}  )"
         "\n",
         R"({"client":{"name":"A","version":null},"tool":"t","arguments":null})"},
        {R"({"client":{"name":"A","version":null},"tool":"t","arguments":null})",
         R"({"client":{"name":"A","version":null},"tool":"t","arguments":null})"},
        {R"([["A"],"t"])", R"({"client":{"name":"A","version":null},"tool":"t","arguments":null})"},
        {R"([["A","2"],"t",[1]])", R"({"client":{"name":"A","version":"2"},"tool":"t","arguments":[1]})"},
        {R"([["A",null],"t"])", R"({"client":{"name":"A","version":null},"tool":"t","arguments":null})"},
        {R"([["A"],"t",{},1])", std::nullopt},
        {R"([["A","2",3],"t"])", std::nullopt},
        {R"({"client":{"version":"1"},"tool":"t"})", std::nullopt},
        {R"({"client":{"name":"A"},"tool":"t","tool":"u"})", std::nullopt},
        {R"({"client":{"name":"A","name":"B"},"tool":"t"})", std::nullopt},
        {R"({"client":{"name":"A"}})", std::nullopt},
        {R"({"client":{"name":"A"},"tool":5})", std::nullopt},
        {R"({"client":{"name":"A","version":5},"tool":"t"})", std::nullopt},
        {R"({"client":{"name":"A"},"tool":"t"} x)", std::nullopt},
        {"", std::nullopt},
        {"\"t\"", std::nullopt},
        {R"({"client":{"name":"A"},"tool":"t","arguments":)" + std::string(128, '[') + std::string(128, ']') +
             "}",
         std::nullopt},
        {R"({"client":{"name":"A"},"tool":"t","arguments":{"a":1,"a":2}})",
         R"({"client":{"name":"A","version":null},"tool":"t","arguments":{"a":2}})"},
    };
    for (const auto& c : cases) {
        auto request = read_request(c.text);
        if (!c.written) {
            EXPECT_FALSE(request) << c.text;
        } else {
            ASSERT_TRUE(request) << c.text;
            EXPECT_EQ(to_json(request_json(*request)), *c.written) << c.text;
        }
    }
}

// peer_program looks up the parent of the given process and returns that parent's executable path.
// It gives nothing for pid 0, negative pids, a process whose parent is 0, or a process that no
// longer exists.
TEST(McpIpc, FindsTheProgramThatStartedThePeer) {
    // A child of ours is the peer: its parent is this test program.
    pid_t child = ::fork();
    // The child only waits in pause until it is killed, so it stays alive while its parent is
    // looked up.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    // proc_exe_path takes the process as text, either "self" or a number, and gives its executable
    // path.
    auto self = proc_exe_path("self");
    ASSERT_TRUE(self);
    EXPECT_EQ(peer_program(child), *self);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    EXPECT_EQ(peer_program(0), std::nullopt);
    EXPECT_EQ(peer_program(-3), std::nullopt);
    EXPECT_EQ(peer_program(1), std::nullopt);      // its parent is 0
    EXPECT_EQ(peer_program(child), std::nullopt);  // gone
}

// On Linux the executable link of a process whose file was removed ends with " (deleted)".
// proc_exe_path must return the bare path without it.
TEST(McpIpc, ExecutablePathLeavesOutTheDeletedMark) {
    TempDir dir;
    const auto copy = dir.path() / "program";
    // A private copy of sleep is run, so removing it touches nothing shared.
    std::filesystem::copy_file("/bin/sleep", copy);
    pid_t child = ::fork();
    // The child becomes the copy sleeping 30 seconds, long enough for the checks. Exit code 127
    // reports a failed exec.
    if (child == 0) {
        ::execl(copy.c_str(), copy.c_str(), "30", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    // Wait until the exec has happened.
    for (int i = 0; i < 200 && proc_exe_path(std::to_string(child)).value_or("") != copy.string(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The file is removed only once the child is seen running the copy, so its link gains the
    // deleted ending.
    std::filesystem::remove(copy);
    EXPECT_EQ(proc_exe_path(std::to_string(child)), copy.string());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}
