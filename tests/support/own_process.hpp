#pragma once
// For a test that needs a process where nothing ran before it (a library's one-time setup that
// earlier tests of the same program have done already): the test runs again, alone, in a new
// process of the same test program, and passes when that run passes.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace vistrel::testing {

// Runs the current test again, alone, in a new process of this test program, with `variables`
// (NAME=value) added to its environment and `actions` applied to its descriptors; its wait status,
// or -1 when it could not start.
inline int run_this_test_again(std::vector<std::string> variables,
                               const posix_spawn_file_actions_t* actions = nullptr) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::vector<std::string> env = std::move(variables);
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::vector<char*> argv{program.data(), const_cast<char*>(filter.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

// True in the new process, where the test's body runs, with `environment` (NAME=value) added to
// what this one has; false in the first one, after the run there was checked.
inline bool in_own_process(std::vector<std::string> environment = {}) {
    static constexpr const char* mark = "VISTREL_TEST_OWN_PROCESS";
    if (std::getenv(mark) != nullptr) return true;
    environment.push_back(std::string(mark) + "=1");
    const int status = run_this_test_again(std::move(environment));
    if (status < 0) {
        ADD_FAILURE() << "cannot start the test program again";
        return false;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << ::testing::UnitTest::GetInstance()->current_test_info()->name()
        << " failed in its own process (its output is above)";
    return false;
}

}  // namespace vistrel::testing
