// Many starts, each in a child process under a watchdog: none may hang. A hang in GLib's
// one-time class setup comes about once in a few hundred starts on a busy machine when the
// start's threads meet there, so one run makes hundreds of them, several at a time
// (VISTREL_STARTS sets how many: 2000 for a longer look).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

int start_count() {
    const char* n = std::getenv("VISTREL_STARTS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 320;
}
constexpr int at_once = 8;
// A start takes well under a second; a hung one never ends. The limit only has to tell the two
// apart on a machine busy with other work.
constexpr auto watchdog = 60s;

struct Child {
    pid_t pid = -1;
    std::chrono::steady_clock::time_point started;
};

TEST(ManyStarts, NoneHangs) {
    const int starts = start_count();
    int ended = 0, hung = 0, failed = 0, next = 0;
    std::vector<Child> running;
    while (ended + hung < starts) {
        while (next < starts && static_cast<int>(running.size()) < at_once) {
            Child c;
            char* argv[] = {const_cast<char*>(VISTREL_START_PROBE), nullptr};
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            ASSERT_EQ(posix_spawn(&c.pid, argv[0], &actions, nullptr, argv, environ), 0);
            posix_spawn_file_actions_destroy(&actions);
            c.started = std::chrono::steady_clock::now();
            running.push_back(c);
            ++next;
        }
        for (auto it = running.begin(); it != running.end();) {
            int status = 0;
            if (waitpid(it->pid, &status, WNOHANG) == it->pid) {
                ++ended;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
                it = running.erase(it);
            } else if (std::chrono::steady_clock::now() - it->started > watchdog) {
                kill(it->pid, SIGKILL);
                waitpid(it->pid, nullptr, 0);
                ++hung;
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        usleep(2000);
    }
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(ended, starts);
}

}  // namespace
