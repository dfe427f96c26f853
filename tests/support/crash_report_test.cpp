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
#include <vector>

extern char** environ;

namespace {

constexpr const char* mode_variable = "VISTREL_CRASH_REPORT_DIES_OF";

struct Death {
    int signal = 0;
    std::string output;
};

// This test program again, told to die of `how` in a thread named "dies-here".
Death child_dying_of(const std::string& how) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const std::filesystem::path out = std::filesystem::temp_directory_path() / ("crash-" + how + ".txt");
    std::vector<std::string> env{std::string(mode_variable) + "=" + how};
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::vector<char*> argv{program.data(), const_cast<char*>(filter.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Death death;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
        }
        death.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    posix_spawn_file_actions_destroy(&actions);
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
