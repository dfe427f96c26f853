#include "common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "common/error.hpp"

extern char** environ;

namespace vistrel::process {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

ExitStatus decode_status(int status) {
    ExitStatus s;
    if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
    return s;
}

// The environment the child starts with: ours (or nothing), then the requested changes.
std::vector<std::string> child_environment(const SpawnOptions& options) {
    std::map<std::string, std::string> vars;
    std::vector<std::string> order;
    if (!options.clear_env) {
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            auto eq = entry.find('=');
            if (eq == std::string_view::npos) continue;
            std::string name(entry.substr(0, eq));
            if (vars.emplace(name, std::string(entry.substr(eq + 1))).second) order.push_back(name);
        }
    }
    for (const auto& [name, value] : options.env) {
        if (value) {
            if (vars.insert_or_assign(name, *value).second) order.push_back(name);
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& name : order) {
        auto it = vars.find(name);
        if (it != vars.end()) out.push_back(name + "=" + it->second);
    }
    return out;
}

struct PipePair {
    int read = -1, write = -1;
    ~PipePair() {
        close_fd(read);
        close_fd(write);
    }
};

std::string spawn_error(int err) { return os_error_text(err); }

}  // namespace

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        close_fd(m_stdin);
        close_fd(m_stdout);
        close_fd(m_stderr);
        m_pid = std::exchange(other.m_pid, -1);
        m_stdin = std::exchange(other.m_stdin, -1);
        m_stdout = std::exchange(other.m_stdout, -1);
        m_stderr = std::exchange(other.m_stderr, -1);
        m_status = std::exchange(other.m_status, std::nullopt);
        m_group = std::exchange(other.m_group, false);
    }
    return *this;
}

Child::~Child() {
    close_fd(m_stdin);
    close_fd(m_stdout);
    close_fd(m_stderr);
}

int Child::take_stdin() { return std::exchange(m_stdin, -1); }
int Child::take_stdout() { return std::exchange(m_stdout, -1); }
int Child::take_stderr() { return std::exchange(m_stderr, -1); }
void Child::close_stdin() { close_fd(m_stdin); }

std::optional<ExitStatus> Child::try_wait() {
    if (m_status) return m_status;
    if (m_pid <= 0) return ExitStatus{};
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return std::nullopt;
    // r < 0 (ECHILD): someone else reaped it; report an unknown ending rather than spin.
    m_status = r == m_pid ? decode_status(status) : ExitStatus{};
    return m_status;
}

ExitStatus Child::wait() {
    if (m_status) return *m_status;
    if (m_pid <= 0) return ExitStatus{};
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    m_status = r == m_pid ? decode_status(status) : ExitStatus{};
    return *m_status;
}

void Child::kill(int signal) {
    // Once reaped the pid may belong to someone else.
    if (m_pid > 0 && !m_status) ::kill(m_pid, signal);
}

void Child::kill_group(int signal) {
    // The group id stays reserved while any member lives, even after the leader was reaped,
    // so this still reaches grandchildren left behind by a launcher that already exited.
    if (m_pid > 0 && m_group) ::kill(-m_pid, signal);
}

std::expected<Child, std::string> spawn(const SpawnOptions& options) {
    PipePair in, out, err;
    auto make_pipe = [](Stdio mode, PipePair& p) -> int {
        if (mode != Stdio::Pipe) return 0;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
        p.read = fds[0];
        p.write = fds[1];
        return 0;
    };
    if (int e = make_pipe(options.stdin_mode, in)) return std::unexpected(spawn_error(e));
    if (int e = make_pipe(options.stdout_mode, out)) return std::unexpected(spawn_error(e));
    if (int e = make_pipe(options.stderr_mode, err)) return std::unexpected(spawn_error(e));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto stdio = [&](Stdio mode, int child_end, int target, int oflag) {
        switch (mode) {
            case Stdio::Pipe:
                posix_spawn_file_actions_adddup2(&actions, child_end, target);
                break;
            case Stdio::Null:
                posix_spawn_file_actions_addopen(&actions, target, "/dev/null", oflag, 0);
                break;
            case Stdio::Inherit:
                break;
            case Stdio::Fd:
                if (target == 0 && options.stdin_fd >= 0)
                    posix_spawn_file_actions_adddup2(&actions, options.stdin_fd, 0);
                break;
        }
    };
    stdio(options.stdin_mode, in.read, 0, O_RDONLY);
    stdio(options.stdout_mode, out.write, 1, O_WRONLY);
    stdio(options.stderr_mode, err.write, 2, O_WRONLY);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.new_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    // The child starts with no blocked signals and default actions, whatever this program
    // ignores (SIGPIPE in particular) or blocks on the spawning thread.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    std::vector<std::string> argv_store;
    argv_store.reserve(options.args.size() + 1);
    argv_store.push_back(options.program);
    for (const auto& a : options.args) argv_store.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_store = child_environment(options);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(spawn_error(rc));

    Child child;
    child.m_pid = pid;
    child.m_group = options.new_process_group;
    child.m_stdin = std::exchange(in.write, -1);
    child.m_stdout = std::exchange(out.read, -1);
    child.m_stderr = std::exchange(err.read, -1);
    return child;
}

namespace {

// One write() with SIGPIPE held back on this thread: a reader that went away becomes EPIPE
// instead of the end of this program. Returns the bytes written or -errno.
ssize_t write_some(int fd, std::string_view data) {
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE);
    ssize_t n;
    do {
        n = ::write(fd, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    const int e = n < 0 ? errno : 0;
    if (e == EPIPE && !was_pending) {
        timespec zero{0, 0};
        while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    return n < 0 ? -e : n;
}

}  // namespace

std::expected<void, std::string> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write_some(fd, data);
        if (n == -EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (n < 0) return std::unexpected(os_error_text(static_cast<int>(-n)));
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<RunResult, std::string> run(const RunOptions& options) {
    SpawnOptions so = options.spawn;
    so.stdout_mode = Stdio::Pipe;
    so.stderr_mode = Stdio::Pipe;
    if (options.stdin_data) so.stdin_mode = Stdio::Pipe;
    auto spawned = spawn(so);
    if (!spawned) return std::unexpected(spawned.error());
    Child child = std::move(*spawned);

    int in_fd = child.take_stdin();
    int out_fd = child.take_stdout();
    int err_fd = child.take_stderr();
    for (int fd : {in_fd, out_fd, err_fd})
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    RunResult result;
    std::string_view to_write =
        options.stdin_data ? std::string_view(*options.stdin_data) : std::string_view();
    if (in_fd >= 0 && to_write.empty()) close_fd(in_fd);

    LineSplitter out_lines, err_lines;
    auto deliver_out = [&](std::string_view line) {
        if (options.on_line) options.on_line(line, false);
    };
    auto deliver_err = [&](std::string_view line) {
        if (options.on_line) options.on_line(line, true);
    };
    // Reads what is there now; false once the stream reached its end.
    auto drain = [&](int& fd, bool is_err, int max_reads) {
        char buf[65536];
        for (int reads = 0; reads < max_reads; ++reads) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                std::string_view chunk(buf, static_cast<std::size_t>(n));
                if (is_err) {
                    result.err.append(chunk);
                    err_lines.feed(chunk, deliver_err);
                } else {
                    result.out.append(chunk);
                    out_lines.feed(chunk, deliver_out);
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            close_fd(fd);  // end of stream or a read error
            return;
        }
    };

    const auto started = std::chrono::steady_clock::now();
    std::optional<ExitStatus> status;
    while (!status) {
        int timeout_ms = static_cast<int>(options.poll_interval.count());
        if (options.time_limit) {
            auto left = *options.time_limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - started);
            if (left.count() <= 0) {
                if (so.new_process_group) child.kill_group(SIGKILL);
                child.kill(SIGKILL);
                result.timed_out = true;
                status = child.wait();
                break;
            }
            if (left.count() < timeout_ms) timeout_ms = static_cast<int>(left.count());
        }
        pollfd fds[3];
        int n = 0;
        int idx_in = -1, idx_out = -1, idx_err = -1;
        if (in_fd >= 0) {
            idx_in = n;
            fds[n++] = {in_fd, POLLOUT, 0};
        }
        if (out_fd >= 0) {
            idx_out = n;
            fds[n++] = {out_fd, POLLIN, 0};
        }
        if (err_fd >= 0) {
            idx_err = n;
            fds[n++] = {err_fd, POLLIN, 0};
        }
        if (n > 0) {
            int r = ::poll(fds, static_cast<nfds_t>(n), timeout_ms < 1 ? 1 : timeout_ms);
            if (r > 0) {
                if (idx_in >= 0 && fds[idx_in].revents) {
                    ssize_t w = write_some(in_fd, to_write);
                    if (w > 0) to_write.remove_prefix(static_cast<std::size_t>(w));
                    // A program that stops reading early just loses the rest of its input.
                    if (to_write.empty() || (w < 0 && w != -EAGAIN)) close_fd(in_fd);
                }
                if (idx_out >= 0 && fds[idx_out].revents) drain(out_fd, false, 16);
                if (idx_err >= 0 && fds[idx_err].revents) drain(err_fd, true, 16);
            }
        } else {
            ::usleep(static_cast<useconds_t>((timeout_ms < 1 ? 1 : timeout_ms) * 1000));
        }
        status = child.try_wait();
    }
    close_fd(in_fd);
    // What the program wrote before it ended is still in the pipes; take it without waiting
    // for an end of stream that a surviving grandchild could hold off forever.
    // (Bounded, so a grandchild that keeps writing cannot keep us here either.)
    if (out_fd >= 0) drain(out_fd, false, 256);
    if (err_fd >= 0) drain(err_fd, true, 256);
    close_fd(out_fd);
    close_fd(err_fd);
    out_lines.finish(deliver_out);
    err_lines.finish(deliver_err);
    result.status = *status;
    return result;
}

}  // namespace vistrel::process
