/*
 * run_relay_on runs the relay on the calling thread, with one thread feeding its input pipe and
 * then closing it and another draining its output pipe, so the relay neither waits for input that
 * never ends nor blocks on a full output pipe. FakeInstance is ready as soon as it is built: the
 * socket listens before its serving thread starts, and each accepted connection gets its own
 * worker that records the request line under the shared mutex before asking the handler for a
 * reply. TempDir, ScopedEnv, FakeInstance and LogCapture undo or reset what they set up in their
 * destructors.
 */
#pragma once
// Small pieces the mcp tests share: temporary folders, a relay run over pipes, and a fake
// desktop instance listening on a Unix socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "common/log.hpp"
#include "common/os.hpp"
#include "mcp/ipc.hpp"
#include "mcp/relay.hpp"
#include "support/temp_dir.hpp"

namespace vistrel::mcp::test {

class TempDir {
  public:
    TempDir() : m_path(vistrel::testing::make_temp_dir("vistrel-mcp")) {}
    ~TempDir() {
        // The error code keeps a failed removal from throwing out of a destructor; a folder left
        // behind is ignored.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    // The earlier value is saved before the change, so the destructor can put it back; a nullopt
    // value unsets the variable for the object's life.
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

  private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A failed read gives an empty string, which a test sees as no output at all; a failed write is
// dropped the same way.
inline std::string read_all(int fd) { return os::read_all(fd).value_or(std::string()); }

inline void write_all(int fd, std::string_view data) { (void)os::write_all(fd, data); }

// getline drops each line feed, and a last line without one is still kept: "a\nb" gives {"a","b"},
// and "a\n" gives only {"a"}.
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs the relay loop on `input` (then end of input) and returns its output lines.
inline std::vector<std::string> run_relay_on(const std::string& input, RelayConfig config = {}) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    config.in_fd = in[0];
    config.out_fd = out[1];
    std::string output;
    // The reader starts before the relay runs, so output larger than the pipe's buffer cannot
    // stall the relay.
    std::thread reader([&] { output = read_all(out[0]); });
    std::thread writer([&] {
        write_all(in[1], input);
        ::close(in[1]);
    });
    // Returns only after the relay has seen end of input, which comes when the writer closes its
    // end of the input pipe.
    run_relay(config);
    writer.join();
    ::close(out[1]);
    reader.join();
    ::close(in[0]);
    ::close(out[0]);
    return split_lines(output);
}

// A stand-in for the desktop instance: answers each connection with what `handle` returns for
// the request line (nothing: close without answering).
class FakeInstance {
  public:
    using Handler = std::function<std::optional<std::string>(const std::string& request_line)>;

    FakeInstance(std::string path, Handler handle) : m_path(std::move(path)), m_handle(std::move(handle)) {
        m_listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", m_path.c_str());
        // A path already in use makes bind fail and the test abort; the backlog lets connections
        // queue until serve accepts them.
        if (::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listener.get(), 512) != 0)
            std::abort();
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeInstance() {
        // m_stop is set before the shutdown, so the accept it interrupts ends serve instead of
        // being retried. A worker still blocked in its handler holds up the joins, so tests
        // release such handlers first.
        m_stop = true;
        ::shutdown(m_listener.get(), SHUT_RDWR);
        m_thread.join();
        for (auto& t : m_workers) t.join();
        ::unlink(m_path.c_str());
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

  private:
    void serve() {
        while (!m_stop) {
            int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (m_stop) return;
                // An accept that fails while not stopping is simply tried again.
                continue;
            }
            std::lock_guard lock(m_mutex);
            m_workers.emplace_back([this, fd] {
                os::Fd connection(fd);
                // A request that cannot be read is recorded as an empty string and still handed to
                // the handler.
                auto line = read_json_line(connection.get());
                std::string text = line ? *line : std::string();
                {
                    std::lock_guard lock(m_mutex);
                    m_requests.push_back(text);
                }
                // With no reply, the connection closes unanswered when the Fd goes out of scope.
                if (auto reply = m_handle(text)) write_all(connection.get(), *reply);
            });
        }
    }

    std::string m_path;
    Handler m_handle;
    os::Fd m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::vector<std::string> m_requests;
};

// Collects log records as "LEVEL target message" while it lives.
struct LogCapture {
    std::mutex mutex;
    std::vector<std::string> lines;
    LogCapture() {
        set_log_sink(
            [this](const LogRecord& r) {
                std::lock_guard lock(mutex);
                lines.push_back(std::string(log_level_name(r.level)) + " " + std::string(r.target) + " " +
                                std::string(r.message));
            },
            LogLevel::Debug);
    }
    // The sink is reset to none at Error level, not to whatever was set before.
    ~LogCapture() { set_log_sink(nullptr, LogLevel::Error); }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
};

}  // namespace vistrel::mcp::test
