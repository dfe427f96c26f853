// The desktop side of the local connector: opening it at start, accepting connections and
// gathering their requests.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "common/text.hpp"
#include "framework/core/app_handle.hpp"
#include "mcp/host.hpp"
#include "mcp/ipc.hpp"
#include "mcp/replies.hpp"

namespace vistrel::mcp {

struct CallRunner::State {
    const std::size_t max;
    std::mutex mutex;
    std::deque<std::function<void()>> queued;
    std::size_t running = 0;

    static void work(const std::shared_ptr<State>& self, std::function<void()> call) {
        for (;;) {
            try {
                call();
            } catch (...) {
                // One call's failure must not end the program; its connection closes unanswered.
            }
            std::lock_guard lock(self->mutex);
            if (self->queued.empty()) {
                --self->running;
                return;
            }
            call = std::move(self->queued.front());
            self->queued.pop_front();
        }
    }
};

CallRunner::CallRunner(std::size_t max) : m_state(std::make_shared<State>(std::max<std::size_t>(max, 1))) {}

bool CallRunner::run(std::function<void()> call) {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->running >= m_state->max) {
            m_state->queued.push_back(std::move(call));
            return true;
        }
        ++m_state->running;
    }
    try {
        std::thread([state = m_state, call = std::move(call)]() mutable {
            State::work(state, std::move(call));
        }).detach();
        return true;
    } catch (const std::system_error&) {
        std::lock_guard lock(m_state->mutex);
        --m_state->running;
        return false;
    }
}

std::expected<Peer, AcceptFailure> accept_mcp_peer(int listener) {
    auto accepted = os::accept(listener, SOCK_CLOEXEC);
    if (!accepted) {
        const os::Error err = accepted.error();
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
            return std::unexpected(AcceptFailure::OutOfDescriptors);
        return std::unexpected(AcceptFailure::Failed);
    }
    Peer peer{std::move(*accepted), std::nullopt, std::nullopt};

    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(peer.socket.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials)
        return std::unexpected(AcceptFailure::Refused);
    // The socket's folder is private already; this also keeps out a peer that got hold of a
    // descriptor some other way.
    if (credentials.uid != ::geteuid()) {
        log_warn(unix_log_target, "mcp: refused a connection from uid " + std::to_string(credentials.uid));
        return std::unexpected(AcceptFailure::Refused);
    }
    if (credentials.pid > 0) peer.pid = credentials.pid;
    if (peer.pid) peer.program = peer_program(*peer.pid);
    return peer;
}

namespace {

using Clock = std::chrono::steady_clock;

// A connection whose request line is coming in.
struct Waiting {
    Peer peer;
    Clock::time_point deadline;
    LineAssembler line;
};

// Hands a connection whose line came in (or whose peer stopped sending) to a thread of its own.
void start_call(fw::AppHandle& app, CallHost& host, CallRunner& runner, Waiting waiting) {
    auto line = std::move(waiting.line).finish();
    if (!line) return;  // too large or not text: closed unanswered, as a relay never sends that
    auto socket = std::make_shared<os::Fd>(std::move(waiting.peer.socket));
    const bool started =
        runner.run([&app, &host, socket, program = std::move(waiting.peer.program), pid = waiting.peer.pid,
                    line = std::move(*line)] { host.serve_line(app, program, pid, *socket, line); });
    // No thread for this call: the relay still gets an answer and the listener goes on.
    if (!started) (void)write_json_line(socket->get(), error_reply_json(could_not_take_text));
}

// Reads what one waiting connection has for us; false once it is done with here (its call
// started, or the connection dropped).
bool read_waiting(fw::AppHandle& app, CallHost& host, CallRunner& runner, Waiting& waiting) {
    char buffer[64 * 1024];
    auto n =
        os::read(waiting.peer.socket.get(), std::span(buffer, std::min(sizeof buffer, waiting.line.room())));
    if (!n) return false;
    if (*n > 0 && !waiting.line.take(std::string_view(buffer, *n))) return true;
    start_call(app, host, runner, std::move(waiting));
    return false;
}

int poll_timeout(Clock::time_point now, std::optional<Clock::time_point> next) {
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
}

}  // namespace

void serve_mcp_listener(fw::AppHandle& app, int listener, CallHost& host, ListenerLimits limits,
                        const std::stop_token& stop) {
    // Shutting the socket down wakes the poll.
    std::stop_callback wake(stop, [listener] { ::shutdown(listener, SHUT_RDWR); });
    CallRunner runner(limits.max_calls);
    std::deque<Waiting> waiting;  // oldest first
    std::optional<Clock::time_point> paused_until;
    std::vector<pollfd> fds;
    while (!stop.stop_requested()) {
        auto now = Clock::now();
        std::erase_if(waiting, [&](const Waiting& w) { return w.deadline <= now; });
        if (paused_until && *paused_until <= now) paused_until.reset();

        std::optional<Clock::time_point> next = paused_until;
        fds.clear();
        fds.push_back(pollfd{paused_until ? -1 : listener, POLLIN, 0});  // a negative descriptor is skipped
        for (const Waiting& w : waiting) {
            fds.push_back(pollfd{w.peer.socket.get(), POLLIN, 0});
            if (!next || w.deadline < *next) next = w.deadline;
        }
        auto polled = os::poll(fds, poll_timeout(now, next));
        if (!polled) {
            // Out of memory for the wait, most likely: trying again at once would fail again.
            std::this_thread::sleep_for(limits.out_of_descriptors_pause);
            continue;
        }
        if (*polled == 0 || stop.stop_requested()) continue;

        std::deque<Waiting> still_waiting;
        for (std::size_t i = 0; i < waiting.size(); ++i)
            if (fds[i + 1].revents == 0 || read_waiting(app, host, runner, waiting[i]))
                still_waiting.push_back(std::move(waiting[i]));
        waiting = std::move(still_waiting);

        if (fds[0].revents == 0) continue;
        auto peer = accept_mcp_peer(listener);
        if (peer) {
            waiting.push_back(Waiting{std::move(*peer), Clock::now() + host.request_limit(), {}});
            if (waiting.size() > limits.max_waiting) waiting.pop_front();
        } else if (peer.error() == AcceptFailure::OutOfDescriptors) {
            // Accepting again at once would fail again at once: the longest-waiting connection
            // gives way, or, with none, we wait before trying again.
            if (!waiting.empty())
                waiting.pop_front();
            else
                paused_until = Clock::now() + limits.out_of_descriptors_pause;
        }
    }
}

void accept_mcp_connections(fw::AppHandle& app, os::Fd listener) {
    std::stop_source never;
    serve_mcp_listener(app, listener.get(), call_host(), ListenerLimits{}, never.get_token());
    std::abort();  // unreachable: nothing requests the stop
}

void open_mcp_socket(fw::AppHandle& app) {
    auto path = mcp_socket_path();
    if (!path) {
        log_error(host_log_target, "mcp: no place for the local connector");
        return;
    }
    auto listener = bind_mcp_socket(*path);
    if (!listener) {
        log_error(host_log_target, "mcp: local connector unavailable: " + listener.error());
        return;
    }
    log_info(host_log_target, "mcp: local connector at " + text::utf8_lossy(*path));
    try {
        std::thread([&app, fd = std::move(*listener)]() mutable {
            accept_mcp_connections(app, std::move(fd));
        }).detach();
    } catch (const std::system_error&) {
        log_error(host_log_target, "mcp: local connector unavailable: failed to spawn thread");
    }
}

}  // namespace vistrel::mcp
