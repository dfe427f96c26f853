/*
 * Starts outside programs and follows them to their end. spawn turns SpawnOptions into
 * close-on-exec pipes, posix_spawn file actions and attributes, an argv and an environment, and
 * hands the parent's pipe ends and the pid to a Child. Child stores the first exit status it
 * decodes, so later waits and kills never touch a pid that may since have been reused. run drives
 * a spawned Child in a poll loop: it feeds stdin, drains stdout and stderr into the result and the
 * line splitters, and enforces the time limit. start_detached forks twice so the program is handed
 * to init, and reports a failed fork or exec back through a pipe.
 */
#include "common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "common/os.hpp"
#include "common/try.hpp"

extern char** environ;

namespace vistrel::process {

namespace {

// A status that is neither an exit nor a death by signal leaves both fields empty, the same as the
// unknown ending used below.
ExitStatus decode_status(int status) {
    ExitStatus s;
    if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
    return s;
}

// The environment the child starts with: ours (or nothing), then the requested changes.
std::vector<std::string> child_environment(const SpawnOptions& options) {
    // vars holds the latest value of each name and order holds the order names were first seen, so
    // inherited variables keep their place and new ones go at the end. With environ "A=1","B=2"
    // and env {C="3", A removed}, the result is "B=2","C=3".
    std::map<std::string, std::string> vars;
    std::vector<std::string> order;
    if (!options.clear_env) {
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            auto eq = entry.find('=');
            if (eq == std::string_view::npos) continue;
            std::string name(entry.substr(0, eq));
            // When environ names a variable twice, the first entry wins, because emplace does not
            // overwrite.
            if (vars.emplace(name, std::string(entry.substr(eq + 1))).second) order.push_back(name);
        }
    }
    for (const auto& [name, value] : options.env) {
        if (value) {
            // insert_or_assign reports a new name only when the name is not already there, so
            // changing an existing variable keeps its original position.
            if (vars.insert_or_assign(name, *value).second) order.push_back(name);
        } else {
            // The name stays in `order`; the lookup below skips it because it is gone from vars.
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

// posix_spawn returns its error number instead of setting errno, so the number is turned into text
// directly.
std::string spawn_error(int err) { return os::error_text(err); }

}  // namespace

// Delegates to move assignment, which leaves `other` with pid -1, no status and no group, so its
// waits and kills do nothing.
Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        m_pid = std::exchange(other.m_pid, -1);
        m_stdin = std::move(other.m_stdin);
        m_stdout = std::move(other.m_stdout);
        m_stderr = std::move(other.m_stderr);
        m_status = std::exchange(other.m_status, std::nullopt);
        m_group = std::exchange(other.m_group, false);
    }
    return *this;
}

Child::~Child() = default;

// After a take, this Child no longer closes that descriptor, and the matching getter returns -1.
os::Fd Child::take_stdin() { return std::move(m_stdin); }
os::Fd Child::take_stdout() { return std::move(m_stdout); }
os::Fd Child::take_stderr() { return std::move(m_stderr); }
void Child::close_stdin() { m_stdin.reset(); }

// Once a status is stored it is returned unchanged. A Child with no pid (default-made or moved
// from) reports an empty ending at once.
std::optional<ExitStatus> Child::try_wait() {
    if (m_status) return m_status;
    if (m_pid <= 0) return ExitStatus{};
    int status = 0;
    auto r = os::waitpid(m_pid, &status, WNOHANG);
    // A waitpid result of 0 with WNOHANG means the process is still running.
    if (r && *r == 0) return std::nullopt;
    // An error (ECHILD): someone else reaped it; report an unknown ending rather than spin.
    m_status = r && *r == m_pid ? decode_status(status) : ExitStatus{};
    return m_status;
}

ExitStatus Child::wait() {
    if (m_status) return *m_status;
    if (m_pid <= 0) return ExitStatus{};
    int status = 0;
    auto r = os::waitpid(m_pid, &status, 0);
    // Any failure stores an empty status as well, so this process is never waited for a second
    // time.
    m_status = r && *r == m_pid ? decode_status(status) : ExitStatus{};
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

// Pipes are made only for streams in Pipe mode, all close-on-exec. The child keeps only the ends
// that are dup2'd onto 0 to 2, because the copy made by dup2 does not carry the flag. If a later
// step fails, the Fd destructors close every pipe already made.
std::expected<Child, std::string> spawn(const SpawnOptions& options) {
    os::Pipe in, out, err;
    auto make_pipe = [](Stdio mode, os::Pipe& p) -> os::Result<void> {
        if (mode != Stdio::Pipe) return {};
        p = TRY(os::pipe(O_CLOEXEC));
        return {};
    };
    TRY(make_pipe(options.stdin_mode, in));
    TRY(make_pipe(options.stdout_mode, out));
    TRY(make_pipe(options.stderr_mode, err));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // For Stdio::Fd only standard input gets an action. Fd on stdout or stderr adds nothing, so
    // those streams are inherited.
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
    // child_end is -1 unless the mode is Pipe, and it is used only in that case.
    stdio(options.stdin_mode, in.read.get(), 0, O_RDONLY);
    stdio(options.stdout_mode, out.write.get(), 1, O_WRONLY);
    stdio(options.stderr_mode, err.write.get(), 2, O_WRONLY);
    // The directory change happens in the child only, after the stdio actions added above.
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.new_process_group) {
        // A process group of 0 makes the child's group id equal to its pid, which kill_group
        // relies on when it signals -pid.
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
    // argv is built only after argv_store is complete, because a reallocation would move short
    // strings and change their data() pointers.
    std::vector<char*> argv;
    argv.reserve(argv_store.size() + 1);
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_store = child_environment(options);
    std::vector<char*> envp;
    envp.reserve(env_store.size() + 1);
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn, not posix_spawnp, so `program` is used as given.
    int rc = ::posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // On failure the Pipe objects close every end when they go out of scope.
    if (rc != 0) return std::unexpected(spawn_error(rc));

    // The child's ends (in.read, out.write, err.write) close when spawn returns, so the parent
    // sees end of stream once the child and its descendants close their copies.
    Child child;
    child.m_pid = pid;
    child.m_group = options.new_process_group;
    child.m_stdin = std::move(in.write);
    child.m_stdout = std::move(out.read);
    child.m_stderr = std::move(err.read);
    return child;
}

// The pipe carries an error number from the children. It is close-on-exec, so a successful execve
// closes the grandchild's write end without writing anything.
std::expected<void, std::string> start_detached(const std::string& program) {
    auto pipe = os::pipe(O_CLOEXEC);
    if (!pipe) return std::unexpected(pipe.error().text());
    const int report[2] = {pipe->read.get(), pipe->write.get()};
    // Everything the children need is prepared before fork: after it only async-signal-safe calls.
    const char* path = program.c_str();
    char* const argv[] = {const_cast<char*>(path), nullptr};
    // The middle process forks the program and exits at once, which leaves the program orphaned.
    pid_t middle = ::fork();
    if (middle < 0) return std::unexpected(os::Error::last().text());
    if (middle == 0) {
        pid_t child = ::fork();
        if (child < 0) {
            // A failed second fork is reported the same way as a failed exec.
            const int err = os::Error::last().code;
            (void)!::write(report[1], &err, sizeof err);
            ::_exit(1);
        }
        if (child == 0) {
            ::setpgid(0, 0);
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            // If the null device cannot be opened, the standard streams stay as they were
            // inherited.
            int null_fd = ::open("/dev/null", O_RDWR);
            if (null_fd >= 0) {
                ::dup2(null_fd, 0);
                ::dup2(null_fd, 1);
                ::dup2(null_fd, 2);
                // A null_fd of 2 or below is itself one of the standard streams, so it must not be
                // closed.
                if (null_fd > 2) ::close(null_fd);
            }
            ::execve(path, argv, environ);
            // execve returns only when it failed.
            const int err = os::Error::last().code;
            (void)!::write(report[1], &err, sizeof err);
            ::_exit(127);
        }
        // The program is handed to init at once: nobody has to reap it.
        ::_exit(0);
    }
    // The parent drops its own write end. Without this, the read below would never see end of
    // stream.
    pipe->write.reset();
    int status = 0;
    (void)os::waitpid(middle, &status, 0);
    // The read blocks until the grandchild execs (which closes its end) or writes an error. Only a
    // full int counts as failure; for example, a missing program gives "No such file or directory
    // (os error 2)". A short read or a read of zero bytes means success.
    int err = 0;
    auto n = os::read(pipe->read.get(), std::span(reinterpret_cast<char*>(&err), sizeof err));
    if (n && *n == sizeof err) return std::unexpected(os::error_text(err));
    return {};
}

// stdout and stderr are always piped. stdin is piped only when there is data to write; otherwise
// it keeps the mode from options.spawn.
std::expected<RunResult, std::string> run(const RunOptions& options) {
    SpawnOptions so = options.spawn;
    so.stdout_mode = Stdio::Pipe;
    so.stderr_mode = Stdio::Pipe;
    if (options.stdin_data) so.stdin_mode = Stdio::Pipe;
    auto spawned = TRY(spawn(so));
    Child child = std::move(spawned);

    // The loop owns each stream from here on and can close each one separately; the Child keeps
    // only the pid and the status.
    os::Fd in_fd = child.take_stdin();
    os::Fd out_fd = child.take_stdout();
    os::Fd err_fd = child.take_stderr();
    // Non-blocking, so no single read or write can stall the loop. Failures to set the flag are
    // ignored.
    for (const os::Fd* fd : {&in_fd, &out_fd, &err_fd})
        if (*fd) (void)os::set_nonblocking(fd->get(), true);

    RunResult result;
    std::string_view to_write =
        options.stdin_data ? std::string_view(*options.stdin_data) : std::string_view();
    // With empty stdin_data, the pipe is closed at once and the child sees end of input
    // immediately.
    if (in_fd && to_write.empty()) in_fd.reset();

    LineSplitter out_lines, err_lines;
    auto deliver_out = [&](std::string_view line) {
        if (options.on_line) options.on_line(line, false);
    };
    auto deliver_err = [&](std::string_view line) {
        if (options.on_line) options.on_line(line, true);
    };
    // Reads what is there now; false once the stream reached its end.
    auto drain = [&](os::Fd& fd, bool is_err, int max_reads) {
        // max_reads bounds the time spent on one stream: 16 reads of 64 KiB is at most 1 MiB per
        // wakeup.
        char buf[65536];
        for (int reads = 0; reads < max_reads; ++reads) {
            auto n = os::read(fd.get(), buf);
            if (n && *n > 0) {
                std::string_view chunk(buf, *n);
                if (is_err) {
                    result.err.append(chunk);
                    err_lines.feed(chunk, deliver_err);
                } else {
                    result.out.append(chunk);
                    out_lines.feed(chunk, deliver_out);
                }
                continue;
            }
            // EAGAIN means there is nothing more for now, and the stream stays open. Zero bytes or
            // any other error closes it, which stops it being polled.
            if (!n && n.error() == EAGAIN) return;
            fd.reset();  // end of stream or a read error
            return;
        }
    };

    const auto started = std::chrono::steady_clock::now();
    std::optional<ExitStatus> status;
    while (!status) {
        // The wait is the poll interval, cut to the time that is left. For example, with a limit
        // of 100 ms and 80 ms elapsed, the wait is 20 ms instead of 30.
        int timeout_ms = static_cast<int>(options.poll_interval.count());
        if (options.time_limit) {
            auto left = *options.time_limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - started);
            if (left.count() <= 0) {
                // The group is signalled whenever the child was spawned as a group leader, and
                // then the process itself. wait then reaps it, and the pipes are drained after the
                // loop.
                if (so.new_process_group) child.kill_group(SIGKILL);
                child.kill(SIGKILL);
                result.timed_out = true;
                status = child.wait();
                break;
            }
            if (left.count() < timeout_ms) timeout_ms = static_cast<int>(left.count());
        }
        // The poll set is rebuilt on each pass because the streams close independently; the idx
        // values record each stream's position in it, or -1 when it is closed.
        pollfd fds[3];
        int n = 0;
        int idx_in = -1, idx_out = -1, idx_err = -1;
        if (in_fd) {
            idx_in = n;
            fds[n++] = {in_fd.get(), POLLOUT, 0};
        }
        if (out_fd) {
            idx_out = n;
            fds[n++] = {out_fd.get(), POLLIN, 0};
        }
        if (err_fd) {
            idx_err = n;
            fds[n++] = {err_fd.get(), POLLIN, 0};
        }
        if (n > 0) {
            // A timeout under 1 ms is raised to 1 ms, so a zero interval or time left cannot make
            // the loop spin.
            auto r = os::poll(std::span(fds, static_cast<std::size_t>(n)), timeout_ms < 1 ? 1 : timeout_ms);
            if (r && *r > 0) {
                // Any event counts, including POLLERR or POLLHUP. A write to a reader that has
                // gone fails with EPIPE, and the stream is then closed.
                if (idx_in >= 0 && fds[idx_in].revents) {
                    auto w = os::write(in_fd.get(), to_write);
                    if (w) to_write.remove_prefix(*w);
                    // A program that stops reading early just loses the rest of its input.
                    if (to_write.empty() || (!w && w.error() != EAGAIN)) in_fd.reset();
                }
                // POLLHUP also triggers a drain, where a read of zero bytes closes the stream.
                if (idx_out >= 0 && fds[idx_out].revents) drain(out_fd, false, 16);
                if (idx_err >= 0 && fds[idx_err].revents) drain(err_fd, true, 16);
            }
        } else {
            ::usleep(static_cast<useconds_t>((timeout_ms < 1 ? 1 : timeout_ms) * 1000));
        }
        // The child is checked on every pass, after any I/O, so its end is noticed within one
        // interval even while a grandchild holds the pipes open.
        status = child.try_wait();
    }
    in_fd.reset();
    // What the program wrote before it ended is still in the pipes; take it without waiting
    // for an end of stream that a surviving grandchild could hold off forever.
    // (Bounded, so a grandchild that keeps writing cannot keep us here either.)
    if (out_fd) drain(out_fd, false, 256);
    if (err_fd) drain(err_fd, true, 256);
    out_fd.reset();
    err_fd.reset();
    // finish runs only after all bytes are in, and hands over an unterminated last line.
    out_lines.finish(deliver_out);
    err_lines.finish(deliver_err);
    result.status = *status;
    return result;
}

}  // namespace vistrel::process
