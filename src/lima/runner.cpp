/*
 * Finds limactl, builds its command with the program's own LIMA_HOME and PATH, and runs it in one
 * of two ways. A streamed run pipes stdout and stderr to two reader threads that turn each line
 * into a short message, emit it as progress_event and keep the newest eight for the error text.
 * When the calling thread has an open CancellableRun, the tool leads a process group of its own
 * and is attached to that run so that a cancel can kill it, and the run's cancelled state decides
 * the answer. A captured run gets a time limit and returns stdout, or on failure the message of
 * the last stderr line.
 */
#include "lima/runner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/os.hpp"
#include "common/search_path.hpp"
#include "common/text.hpp"
#include "common/try.hpp"
#include "common/xdg.hpp"
#include "lima/cancel.hpp"

namespace vistrel::lima {

namespace fs = std::filesystem;

// The tool search path wins; the data-folder copy counts only when it is a regular file (stat
// follows a symlink), and only that copy is marked app_managed.
std::optional<LocatedTool> find_limactl() {
    if (auto found = find_executable(tool_search_path(), "limactl")) {
        return LocatedTool{fs::path(*found), false};
    }
    auto data = xdg::app_data_dir();
    if (!data) return std::nullopt;
    fs::path candidate = *data / "lima-dist" / "bin/limactl";
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return LocatedTool{candidate, true};
    return std::nullopt;
}

std::expected<fs::path, std::string> lima_home_folder() {
    auto home = xdg::home_dir();
    if (!home) return std::unexpected(std::string("No home directory found"));
    fs::path folder = *home / ".merovant" / "lima";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(os::error_text(ec.value()));
    return folder;
}

// Fails with not_installed when no tool is found, or with the error of the home folder or of
// joining the search path; the command it returns has no args, and callers set them.
std::expected<process::SpawnOptions, std::string> limactl_command() {
    auto tool = find_limactl();
    if (!tool) return std::unexpected(std::string(not_installed));
    process::SpawnOptions command;
    command.program = tool->path.string();
    auto home = TRY(lima_home_folder());
    command.env.emplace_back("LIMA_HOME", home.string());
    auto joined = TRY(join_search_path(tool_search_path()));
    command.env.emplace_back("PATH", joined);
    // Stdin is /dev/null, so a tool that asks for input reads end-of-file instead of waiting on
    // the program's own stdin.
    command.stdin_mode = process::Stdio::Null;
    return command;
}

namespace {

// The most recent non-empty messages of one streamed run, oldest first.
class RecentMessages {
  public:
    // Both reader threads of one run add here, hence the lock; after ten adds only the 3rd to 10th
    // messages remain.
    void add(std::string message) {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(message));
        while (m_items.size() > 8) m_items.pop_front();
    }
    std::string joined() {
        std::lock_guard lock(m_mutex);
        std::string out;
        for (const auto& m : m_items) {
            if (!out.empty()) out += '\n';
            out += m;
        }
        return out;
    }

  private:
    std::mutex m_mutex;
    std::deque<std::string> m_items;
};

// Reads until end of file or a read error and splits on '\n'; each line loses one trailing '\r',
// and its message is recorded and emitted with `op` unless it is empty.
void read_progress(os::Fd fd, const fw::EmitFn& emit, std::string op, RecentMessages& recent) {
    std::string pending;
    char buffer[8192];
    bool draining = false;  // after a line that is not UTF-8 the rest is read and dropped
    auto handle_line = [&](std::string_view line) {
        if (draining) return;
        if (!text::is_valid_utf8(line)) {
            // Nothing after such a line is shown, but the stream is still emptied so the tool
            // never stalls on a full pipe.
            draining = true;
            return;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string message = lima_log_message(line);
        if (message.empty()) return;
        recent.add(message);
        if (emit) emit(progress_event, Json{{"op", op}, {"line", message}});
    };
    for (;;) {
        auto n = os::read(fd.get(), buffer);
        if (!n || *n == 0) break;
        // What was pending holds no line end, so only the new bytes are searched: a line of many
        // megabytes costs its length once, not once per read.
        std::size_t search_from = pending.size();
        pending.append(buffer, *n);
        std::size_t start = 0;
        for (;;) {
            // Example: pending "ab" plus the read "c\nde\n" searches from 2, handles "abc"
            // (newline at 3), then "de" (newline at 6), and erases 7 bytes, leaving pending empty.
            auto nl = pending.find('\n', search_from);
            if (nl == std::string::npos) break;
            handle_line(std::string_view(pending).substr(start, nl - start));
            start = search_from = nl + 1;
        }
        pending.erase(0, start);
        // Once draining, the kept partial line is dropped too, so pending cannot grow while the
        // rest of the stream is discarded.
        if (draining) pending.clear();
    }
    // A last line without a final '\n' is still handled.
    if (!pending.empty()) handle_line(pending);
}

}  // namespace

std::expected<void, std::string> run_streaming(const fw::EmitFn& emit, std::string_view op,
                                               process::SpawnOptions command) {
    command.stdout_mode = process::Stdio::Pipe;
    command.stderr_mode = process::Stdio::Pipe;
    CancellableRun* cancellable = CancellableRun::of_this_thread();
    if (cancellable) {
        // Already cancelled: nothing is spawned.
        if (cancellable->cancelled()) return std::unexpected(std::string(cancelled_text));
        // The child leads its own group, so its pid is the group id that attach stores and that
        // cancel_running kills along with everything the tool started.
        command.new_process_group = true;
    }
    auto child = TRY(process::spawn(command));
    // A false result is ignored: attach has then killed the group already, and the cancelled()
    // check after the wait gives the answer.
    if (cancellable) (void)cancellable->attach(child.pid());
    RecentMessages recent;
    std::string op_text(op);
    // One reader per pipe, so the tool never stalls on a full pipe while the other pipe is being
    // read; both share `recent`.
    std::thread out_reader(read_progress, child.take_stdout(), std::cref(emit), op_text, std::ref(recent));
    std::thread err_reader(read_progress, child.take_stderr(), std::cref(emit), op_text, std::ref(recent));
    // The readers are joined after the wait; each ends when the read end of its pipe reaches end
    // of file.
    process::ExitStatus status = child.wait();
    out_reader.join();
    err_reader.join();
    if (cancellable) {
        // Detached before the check, so a later cancel_running no longer sends a kill to this
        // ended group's id.
        cancellable->detach();
        // A cancelled run answers cancelled_text even when the tool exited successfully.
        if (cancellable->cancelled()) return std::unexpected(std::string(cancelled_text));
    }
    if (status.success()) return {};
    std::string messages = recent.joined();
    // For example, op "create" with no messages gives "limactl create failed".
    if (messages.empty()) return std::unexpected("limactl " + op_text + " failed");
    return std::unexpected(messages);
}

std::expected<void, std::string> run_limactl_streaming(const fw::EmitFn& emit, std::string_view op,
                                                       const std::vector<std::string>& args) {
    auto command = TRY(limactl_command());
    command.args = args;
    return run_streaming(emit, op, std::move(command));
}

namespace {

// The last line of `text` ("\n"-separated, one "\r" before it removed, no empty line after a
// final "\n"), or nullopt when there is none.
std::optional<std::string_view> last_line(std::string_view text) {
    // Examples: "a\nb\r\n" gives "b", and "a\n\n" gives an empty line, not nullopt.
    if (text.empty()) return std::nullopt;
    if (text.back() == '\n') text.remove_suffix(1);
    auto nl = text.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

std::expected<std::string, std::string> run_limactl_captured(const std::vector<std::string>& args,
                                                             std::chrono::milliseconds limit) {
    auto command = TRY(limactl_command());
    command.args = args;
    process::RunOptions run;
    run.spawn = std::move(command);
    // A group of its own, so that the limit also ends what the tool started (its ssh).
    run.spawn.new_process_group = true;
    run.poll_interval = std::chrono::milliseconds(30);  // mutate: skip (a pace; the run's own is the same)
    run.time_limit = limit;
    auto result = TRY(process::run(run));
    if (result.timed_out) return std::unexpected(std::string("limactl took too long"));
    // Output that is not valid UTF-8 becomes empty, so a success then returns "" and a failure
    // falls back to "limactl failed".
    std::string out = text::is_valid_utf8(result.out) ? std::move(result.out) : std::string();
    std::string err = text::is_valid_utf8(result.err) ? std::move(result.err) : std::string();
    if (result.status.success()) return out;
    auto line = last_line(err);
    if (!line) return std::unexpected(std::string("limactl failed"));
    return std::unexpected(lima_log_message(*line));
}

// The message runs to the last '"' of the line, and only \" is unescaped (other backslashes stay).
// Example: level=info msg="Got \"x\"" gives Got "x". Without msg=" or a closing quote, the trimmed
// line is cut to 300 characters.
std::string lima_log_message(std::string_view line) {
    std::string_view trimmed = text::trim(line);
    constexpr std::string_view message_field = "msg=\"";
    auto at = trimmed.find(message_field);
    if (at != std::string_view::npos) {
        std::string_view rest = trimmed.substr(at + message_field.size());
        auto close = rest.rfind('"');
        if (close != std::string_view::npos) {
            std::string_view raw = rest.substr(0, close);
            std::string message;
            message.reserve(raw.size());
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '"') {
                    message.push_back('"');
                    ++i;
                } else {
                    message.push_back(raw[i]);
                }
            }
            return message;
        }
    }
    return std::string(text::truncate_chars(trimmed, 300));
}

}  // namespace vistrel::lima
