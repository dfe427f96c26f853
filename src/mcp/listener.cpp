// The desktop side of the local connector: opening it at start, accepting connections and
// gathering their requests.
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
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
    const std::chrono::milliseconds keep_alive;
    std::mutex mutex;
    std::condition_variable work_came;
    std::deque<std::function<void()>> queued;
    std::size_t running = 0;  // threads, busy or idle
    std::size_t idle = 0;

    static void work(const std::shared_ptr<State>& self, std::function<void()> call) {
        for (;;) {
            try {
                call();
            } catch (...) {
                // One call's failure must not end the program; its connection closes unanswered.
            }
            call = nullptr;  // what the call held goes now, not when the thread next wakes
            std::unique_lock lock(self->mutex);
            if (self->queued.empty()) {
                // Waiting here for the next call spares the listener a thread's start (and the
                // process a stack's unmapping) for every call while calls keep coming.
                ++self->idle;
                self->work_came.wait_for(lock, self->keep_alive, [&] { return !self->queued.empty(); });
                --self->idle;
                if (self->queued.empty()) {
                    --self->running;
                    return;
                }
            }
            call = std::move(self->queued.front());
            self->queued.pop_front();
        }
    }
};

CallRunner::CallRunner(std::size_t max, std::chrono::milliseconds keep_alive)
    : m_state(std::make_shared<State>(std::max<std::size_t>(max, 1), keep_alive)) {}

bool CallRunner::run(std::function<void()> call) {
    {
        std::lock_guard lock(m_state->mutex);
        // An idle thread that no queued call has claimed yet takes it.
        const bool idle_thread = m_state->idle > m_state->queued.size();
        if (idle_thread || m_state->running >= m_state->max) {
            m_state->queued.push_back(std::move(call));
            if (idle_thread) m_state->work_came.notify_one();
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

std::size_t CallRunner::idle_threads() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->idle;
}

std::expected<Peer, AcceptFailure> accept_mcp_peer(int listener) {
    auto accepted = os::accept(listener, SOCK_CLOEXEC);
    if (!accepted) {
        const os::Error err = accepted.error();
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
            return std::unexpected(AcceptFailure::OutOfDescriptors);
        if (err == EAGAIN || err == EWOULDBLOCK) return std::unexpected(AcceptFailure::NoneWaiting);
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
    bool done = false;  // its call started, or it was closed; removed after the round
};

// Hands a connection whose line came in (or whose peer stopped sending) to a thread of its own.
void start_call(fw::AppHandle& app, CallHost& host, CallRunner& runner, Waiting waiting) {
    auto line = std::move(waiting.line).finish();
    if (!line) return;  // too large or not text: closed unanswered, as a relay never sends that
    auto socket = std::make_shared<os::Fd>(std::move(waiting.peer.socket));
    const bool started =
        runner.run([&app, &host, socket, program = std::move(waiting.peer.program), pid = waiting.peer.pid,
                    line = std::move(*line), received = Clock::now()] {
            host.serve_line(app, program, pid, *socket, line, received);
        });
    // No thread for this call: the relay still gets an answer and the listener goes on.
    if (!started) (void)write_json_line(socket->get(), error_reply_json(could_not_take_text));
}

// Memory freed past this is handed back to the system, this long after.
constexpr std::size_t trim_after_bytes = 4 * 1024 * 1024;
constexpr std::chrono::milliseconds trim_delay{1000};

// The connections whose request line is coming in, oldest first, and what their unfinished
// lines hold together. A list, so that no line's memory moves from one entry to another.
class WaitingPeers {
  public:
    WaitingPeers(ListenerLimits limits, ListenerStats* stats) : m_limits(limits), m_stats(stats) {}

    std::list<Waiting>& all() { return m_waiting; }

    void add(Peer peer, Clock::time_point deadline) {
        m_waiting.push_back(Waiting{std::move(peer), deadline, {}});
        if (++m_live > m_limits.max_waiting) close_oldest();
    }

    // Closes the longest-waiting connection; false when there is none.
    bool close_oldest() {
        for (Waiting& w : m_waiting)
            if (!w.done) {
                close(w);
                return true;
            }
        return false;
    }

    void close_expired(Clock::time_point now) {
        for (Waiting& w : m_waiting)
            if (!w.done && w.deadline <= now) close(w);
    }

    // Reads what one connection has for us, and starts its call once its line is in (or its
    // peer stopped sending).
    void read(fw::AppHandle& app, CallHost& host, CallRunner& runner, Waiting& waiting) {
        char buffer[64 * 1024];
        auto n = os::read(waiting.peer.socket.get(),
                          std::span(buffer, std::min(sizeof buffer, waiting.line.room())));
        if (!n) {
            close(waiting);
            return;
        }
        const std::size_t before = waiting.line.held();
        if (*n > 0 && !waiting.line.take(std::string_view(buffer, *n))) {
            m_held += waiting.line.held() - before;
            // The greediest connection gives way: a relay's request is short, so it is the
            // peers that send long lines without ending them that lose theirs.
            while (m_held > m_limits.max_waiting_bytes) close(greediest());
            publish();
            return;
        }
        m_held -= before;  // the line goes with its call, which frees it soon
        m_released += before;
        publish();
        waiting.done = true;
        --m_live;
        start_call(app, host, runner, std::move(waiting));
    }

    // Forgets the connections that are done with, and hands the memory of a large release back
    // to the system a moment later (at most once in that moment, and after the calls that took
    // lines have had time to free them). The allocator would otherwise keep it for the next peer.
    void sweep(Clock::time_point now) {
        std::erase_if(m_waiting, [](const Waiting& w) { return w.done; });
        if (!m_trim_at && m_released >= trim_after_bytes) m_trim_at = now + trim_delay;
        if (m_trim_at && *m_trim_at <= now) {
            ::malloc_trim(0);
            m_released = 0;
            m_trim_at.reset();
        }
    }
    // When sweep wants to run next.
    std::optional<Clock::time_point> trim_at() const { return m_trim_at; }

  private:
    void close(Waiting& w) {
        if (w.done) return;
        const std::size_t held = w.line.held();
        m_held -= held;
        m_released += held;
        w.line.release();
        w.peer.socket.reset();
        w.done = true;
        --m_live;
        publish();
    }

    Waiting& greediest() {
        Waiting* most = nullptr;
        for (Waiting& w : m_waiting)
            if (!w.done && (!most || w.line.held() > most->line.held())) most = &w;
        return *most;  // some line holds what is over the budget
    }

    void publish() {
        if (!m_stats) return;
        m_stats->bytes_held.store(m_held);
        if (m_held > m_stats->most_bytes_held.load()) m_stats->most_bytes_held.store(m_held);
    }

    ListenerLimits m_limits;
    ListenerStats* m_stats;
    std::list<Waiting> m_waiting;
    std::size_t m_live = 0;  // not done
    std::size_t m_held = 0;
    std::size_t m_released = 0;  // since the last trim
    std::optional<Clock::time_point> m_trim_at;
};

int poll_timeout(Clock::time_point now, std::optional<Clock::time_point> next) {
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
}

// Connections accepted in one round at most: enough that a crowd reconnecting cannot keep a
// relay in the backlog for long, few enough that none of them is closed as the oldest before
// its line is read.
constexpr int accepts_per_round = 64;

}  // namespace

void serve_mcp_listener(fw::AppHandle& app, int listener, CallHost& host, ListenerLimits limits,
                        const std::stop_token& stop, ListenerStats* stats) {
    // Shutting the socket down wakes the poll.
    std::stop_callback wake(stop, [listener] { ::shutdown(listener, SHUT_RDWR); });
    // Without blocking, one round can take all the connections that are queued.
    const int accepts =
        os::set_nonblocking(listener, true)
            ? static_cast<int>(std::clamp<std::size_t>(limits.max_waiting, 1, accepts_per_round))
            : 1;
    CallRunner runner(limits.max_calls);
    WaitingPeers waiting(limits, stats);
    std::optional<Clock::time_point> paused_until;
    std::vector<pollfd> fds;
    while (!stop.stop_requested()) {
        auto now = Clock::now();
        waiting.close_expired(now);
        waiting.sweep(now);
        if (paused_until && *paused_until <= now) paused_until.reset();

        std::optional<Clock::time_point> next = paused_until;
        if (auto trim = waiting.trim_at(); trim && (!next || *trim < *next)) next = trim;
        fds.clear();
        fds.push_back(pollfd{paused_until ? -1 : listener, POLLIN, 0});  // a negative descriptor is skipped
        for (const Waiting& w : waiting.all()) {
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

        // Connections accepted below are polled from the next round on; closing one only marks it.
        auto w = waiting.all().begin();
        for (std::size_t i = 1; i < fds.size(); ++i, ++w)
            if (fds[i].revents != 0 && !w->done) waiting.read(app, host, runner, *w);

        if (fds[0].revents == 0) continue;
        for (int i = 0; i < accepts; ++i) {
            auto peer = accept_mcp_peer(listener);
            if (peer) {
                waiting.add(std::move(*peer), Clock::now() + host.request_limit());
                continue;
            }
            if (peer.error() == AcceptFailure::NoneWaiting) break;
            if (peer.error() == AcceptFailure::OutOfDescriptors) {
                // Accepting again at once would fail again at once: the longest-waiting
                // connection gives way, or, with none, we wait before trying again.
                if (!waiting.close_oldest()) paused_until = Clock::now() + limits.out_of_descriptors_pause;
                break;
            }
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
