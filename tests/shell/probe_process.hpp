#pragma once
// Runs the shell probe as a child with its stdin and stdout on pipes, for the tests that need
// real processes on a real bus.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vistrel::testing {

// How long a line may take to come: far more than it takes, since a process that starts on a
// busy machine may take many times the usual moment; it only matters when the line never comes.
inline constexpr std::chrono::seconds answer_limit{60};

class ProbeProcess {
  public:
    // With `stderr_file`, the child's standard error goes there instead of the test's.
    explicit ProbeProcess(const std::vector<std::string>& args, const std::string& stderr_file = "") {
        int in[2], out[2];
        pipe2(in, O_CLOEXEC);
        pipe2(out, O_CLOEXEC);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            if (!stderr_file.empty()) {
                int err = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (err >= 0) dup2(err, 2);
            }
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~ProbeProcess() {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_in);
        close(m_out);
    }

    void send(const std::string& line) {
        std::string l = line + "\n";
        (void)!write(m_in, l.data(), l.size());
    }

    // The next line, or nothing when none comes within `limit`.
    std::optional<std::string> line(std::chrono::milliseconds limit = answer_limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
                std::string l = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return l;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buf[4096];
            ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            m_buffer.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Waits for a line equal to `want` (or starting with it when `prefix`); the lines before it
    // are kept in `skipped`.
    std::optional<std::string> wait_for(const std::string& want, bool prefix = false,
                                        std::chrono::milliseconds limit = answer_limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (auto l = line(std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now()))) {
            if (prefix ? l->rfind(want, 0) == 0 : *l == want) return l;
            skipped.push_back(*l);
        }
        return std::nullopt;
    }

    // Waits for a line that holds `part` anywhere (a log line, whose date comes first).
    std::optional<std::string> wait_for_containing(const std::string& part,
                                                   std::chrono::milliseconds limit = answer_limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (auto l = line(std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now()))) {
            if (l->find(part) != std::string::npos) return l;
            skipped.push_back(*l);
        }
        return std::nullopt;
    }

    // The exit status, waiting up to `limit`.
    std::optional<int> exit_code(std::chrono::milliseconds limit = answer_limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!m_status) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            usleep(10000);
        }
        return m_status;
    }

    std::vector<std::string> skipped;
    pid_t pid() const { return m_pid; }

  private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_buffer;
    std::optional<int> m_status;
};

}  // namespace vistrel::testing
