// A test program that dies of a signal says in which thread and through which calls, and still
// dies of that signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/own_process.hpp"

namespace {

constexpr const char* mode_variable = "VISTREL_CRASH_REPORT_DIES_OF";

struct Death {
    int signal = 0;
    std::string output;
};

// This test program again, told to die of `how` in a thread named "dies-here".
Death child_dying_of(const std::string& how) {
    const std::filesystem::path out = std::filesystem::temp_directory_path() / ("crash-" + how + ".txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int status =
        vistrel::testing::run_this_test_again({std::string(mode_variable) + "=" + how}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    Death death;
    death.signal = status >= 0 && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    death.output = text.str();
    return death;
}

// Dies in a thread of its own, as the allocator's checks or a bad access do.
[[noreturn]] void die_here(const std::string& how) {
    std::thread([how] {
        pthread_setname_np(pthread_self(), "dies-here");
        if (how == "abort") std::abort();
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        std::abort();
    }).join();
    std::abort();
}

}  // namespace

TEST(CrashReport, NamesTheThreadAndItsCallsAndDiesOfTheSameSignal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers report these signals themselves";
#endif
    if (const char* how = std::getenv(mode_variable)) die_here(how);
    struct Case {
        std::string how;
        int signal;
        std::string said;
    };
    for (const Case& c : {Case{"abort", SIGABRT, "*** SIGABRT in thread \"dies-here\""},
                          Case{"bad-access", SIGSEGV, "*** SIGSEGV in thread \"dies-here\""}}) {
        Death death = child_dying_of(c.how);
        EXPECT_EQ(death.signal, c.signal) << c.how;
        EXPECT_NE(death.output.find(c.said), std::string::npos) << death.output;
        // The calls: the thread's start in the C library, at least.
        EXPECT_NE(death.output.find("libc.so"), std::string::npos) << death.output;
    }
}
