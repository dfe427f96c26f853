#pragma once
// Child processes: posix_spawn with close-on-exec pipes, waiting with a poll interval and a
// time limit, output drained while waiting, kill and reap. Every area that starts an outside
// program goes through here.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/os.hpp"

namespace vistrel::process {

// Fd: the descriptor in SpawnOptions::stdin_fd becomes the child's standard input (stdin only;
// the caller keeps and closes its own descriptor).
enum class Stdio { Null, Pipe, Inherit, Fd };

struct SpawnOptions {
    std::string program;            // a path; no PATH search happens here
    std::vector<std::string> args;  // the arguments after argv[0] (argv[0] is `program`)
    std::optional<std::string> cwd;
    // Changes to the inherited environment: a value sets the variable, nullopt removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    bool clear_env = false;  // start from an empty environment instead of ours
    Stdio stdin_mode = Stdio::Null;
    int stdin_fd = -1;  // with stdin_mode Fd
    Stdio stdout_mode = Stdio::Pipe;
    Stdio stderr_mode = Stdio::Pipe;
    bool new_process_group = false;  // the child leads a process group of its own
};

struct ExitStatus {
    std::optional<int> code;    // set when the program exited
    std::optional<int> signal;  // set when a signal ended it
    bool success() const { return code && *code == 0; }
};

class Child {
  public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();  // closes the pipes it still owns; does not kill or wait

    pid_t pid() const { return m_pid; }
    // Pipe ends owned by the Child (-1 when not piped). take_* hands ownership to the caller.
    int stdin_fd() const { return m_stdin.get(); }
    int stdout_fd() const { return m_stdout.get(); }
    int stderr_fd() const { return m_stderr.get(); }
    os::Fd take_stdin();
    os::Fd take_stdout();
    os::Fd take_stderr();
    void close_stdin();

    std::optional<ExitStatus> try_wait();  // nullopt while it runs
    ExitStatus wait();                     // blocks until it ends (retries on EINTR)
    void kill(int signal);                 // the process only; errors ignored
    void kill_group(int signal);           // its process group (spawned with new_process_group)
    bool reaped() const { return m_status.has_value(); }

  private:
    friend std::expected<Child, std::string> spawn(const SpawnOptions& options);
    pid_t m_pid = -1;
    os::Fd m_stdin, m_stdout, m_stderr;
    std::optional<ExitStatus> m_status;
    bool m_group = false;  // leads a process group of its own
};

// Errors are the OS error text ("No such file or directory (os error 2)").
std::expected<Child, std::string> spawn(const SpawnOptions& options);

// Starts `program` with no arguments, standard streams on the null device, leading a process
// group of its own; it is not our child afterwards, so it never lingers as a zombie.
std::expected<void, std::string> start_detached(const std::string& program);

struct RunOptions {
    SpawnOptions spawn;                     // stdout/stderr modes are forced to Pipe when capturing
    std::optional<std::string> stdin_data;  // written to stdin (then closed) when set
    std::chrono::milliseconds poll_interval{30};
    std::optional<std::chrono::milliseconds> time_limit;  // killed (SIGKILL) once it passes
    // Called for every line as it arrives (without the line end); both streams are drained
    // while waiting so a chatty program never stalls on a full pipe.
    std::function<void(std::string_view line, bool from_stderr)> on_line;
};

struct RunResult {
    ExitStatus status;
    std::string out;  // everything the program wrote to stdout
    std::string err;  // and to stderr
    bool timed_out = false;
};

std::expected<RunResult, std::string> run(const RunOptions& options);

// Splits a byte stream into lines as it arrives: `feed` calls `on_line` for every complete
// line (without "\n" or a "\r\n" end); `finish` hands over an unterminated last line as is.
// A line longer than `max_line` bytes (before its "\n") is dropped whole, and at most that much
// of it is ever held.
class LineSplitter {
  public:
    LineSplitter() = default;
    explicit LineSplitter(std::size_t max_line) : m_max_line(max_line) {}

    template <typename F>
    void feed(std::string_view bytes, F&& on_line) {
        // Only the new bytes are searched (the pending part holds no "\n"), and lines that lie
        // wholly in `bytes` are handed over without a copy.
        for (;;) {
            const auto nl = bytes.find('\n');
            if (nl == std::string_view::npos) {
                if (!m_skipping && m_pending.size() + bytes.size() > m_max_line) {
                    m_skipping = true;
                    drop_pending();
                }
                if (!m_skipping) m_pending.append(bytes);
                return;
            }
            std::string_view line = bytes.substr(0, nl);
            if (m_skipping || m_pending.size() + line.size() > m_max_line) {
                m_skipping = false;
            } else {
                if (!m_pending.empty()) {
                    m_pending.append(line);
                    line = m_pending;
                }
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                on_line(line);
            }
            drop_pending();
            bytes.remove_prefix(nl + 1);
        }
    }
    template <typename F>
    void finish(F&& on_line) {
        if (!m_pending.empty()) {
            std::string last = std::move(m_pending);
            m_pending.clear();
            on_line(std::string_view(last));
        }
        m_skipping = false;
    }
    std::size_t pending_size() const { return m_pending.size(); }
    // The memory the pending part takes.
    std::size_t held() const { return m_pending.capacity(); }

  private:
    // A line's room is kept for the next only while it is small: one long line from a process
    // that then runs for hours must not keep its size.
    void drop_pending() {
        if (m_pending.capacity() > kept_room)
            std::string().swap(m_pending);
        else
            m_pending.clear();
    }
    static constexpr std::size_t kept_room = 64 * 1024;

    std::string m_pending;
    std::size_t m_max_line = std::string::npos;
    bool m_skipping = false;  // inside a line that is too long, until its "\n"
};

}  // namespace vistrel::process
