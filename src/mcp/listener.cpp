// The desktop side of the local connector: opening it at start, accepting connections and
// gathering their requests.
#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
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

// One accepted connection, from its first byte to its close. Its stage says who may touch it:
// the listener's thread while it reads the request or writes the answer, the call's thread
// while the call runs; nobody while it waits for a thread (except to close it).
struct Connection {
    enum class Stage { Reading, Queued, Running, Writing, Closed };
    Peer peer;
    Stage stage = Stage::Reading;
    Clock::time_point deadline;  // of the request line while reading, of the answer while writing
    Clock::time_point received;  // when the request line was whole
    LineAssembler line;          // reading
    std::string request;         // queued: the whole line
    std::string answer;          // writing: what the peer has not taken yet when it was handed over
    std::size_t sent = 0;        // of that, what went since
    std::size_t held = 0;        // what it counts against the listener's bound now
    // What its call holds while it runs: the line, what is read from it, and what is made of
    // that for the page (about the line's size again), until the call is over.
    std::size_t cost = 0;
};
using ConnectionPtr = std::shared_ptr<Connection>;

// The answer of a call that is not taken: no thread for it, or no room.
std::string refusal_line() { return to_json(error_reply_json(could_not_take_text)) + "\n"; }

// Allocations from this size on are mapped for themselves.
constexpr int large_allocation_bytes = static_cast<int>(mapped_room_bytes);
// Free memory at the top of an arena past this goes back to the system (the allocator's own
// starting value).
constexpr int trim_threshold_bytes = 128 * 1024;

// Memory freed past this is handed back to the system, this long after; once nothing is held
// any more, past the second (calls free more than their line once done with it).
constexpr std::size_t trim_after_bytes = 4 * 1024 * 1024;
constexpr std::size_t trim_when_idle_after_bytes = 256 * 1024;
constexpr std::chrono::milliseconds trim_delay{1000};

// The listener's connections, oldest first, and what they hold together, shared by the listener's
// thread and the calls' threads. Every member is used under `mutex`.
class Ledger {
  public:
    Ledger(ListenerLimits limits, ListenerStats* stats, std::chrono::milliseconds write_limit)
        : m_limits(limits), m_stats(stats), m_write_limit(write_limit) {
        m_wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    }

    std::mutex mutex;

    std::list<ConnectionPtr>& all() { return m_connections; }
    int wake_fd() const { return m_wake.get(); }
    // Wakes the listener's thread from its poll, to close or write what a call thread left it.
    void wake() {
        const std::uint64_t one = 1;
        if (m_wake) (void)!::write(m_wake.get(), &one, sizeof one);
    }
    void drain_wake() {
        std::uint64_t count;
        if (m_wake) (void)!::read(m_wake.get(), &count, sizeof count);
    }

    void add(Peer peer, Clock::time_point deadline) {
        auto connection = std::make_shared<Connection>();
        connection->peer = std::move(peer);
        connection->deadline = deadline;
        m_connections.push_back(std::move(connection));
        if (++m_reading > m_limits.max_waiting) close_oldest();
    }

    // Closes the connection that has waited longest for its request line; false when none does.
    bool close_oldest() {
        for (const ConnectionPtr& c : m_connections)
            if (c->stage == Connection::Stage::Reading) {
                close(*c);
                return true;
            }
        return false;
    }

    // Closes the connections whose request line or answer is late.
    void close_expired(Clock::time_point now) {
        for (const ConnectionPtr& c : m_connections)
            if ((c->stage == Connection::Stage::Reading || c->stage == Connection::Stage::Writing) &&
                c->deadline <= now)  // mutate: skip (at the very moment, either way)
                close(*c);
    }

    // Reads what one connection has for us; true once its request line is in and its call may
    // start (it is queued then).
    bool read(Connection& c) {
        char buffer[64 * 1024];  // mutate: skip (any size reads the same, in more or fewer pieces)
        auto n = os::read(c.peer.socket.get(), std::span(buffer, std::min(sizeof buffer, c.line.room())));
        if (!n) {
            close(c);
            return false;
        }
        if (*n > 0 && !c.line.take(std::string_view(buffer, *n))) {
            recount(c, c.line.held());
            keep_to_bound();
            return false;
        }
        // The line is in (or its peer stopped sending).
        auto line = std::move(c.line).finish();
        if (!line) {
            close(c);  // too large or not text: closed unanswered, as a relay never sends that
            return false;
        }
        c.line = LineAssembler();
        --m_reading;
        c.request = std::move(*line);
        // A line held for a while holds no room to grow. A large one is mapped for itself: its
        // room, never written, takes no memory, and a copy would hold the line twice for a moment.
        if (c.request.capacity() < mapped_room_bytes) c.request.shrink_to_fit();
        c.stage = Connection::Stage::Queued;
        c.received = Clock::now();
        // A queued call counts what it will hold once it runs, so that the calls kept are the
        // ones that can run within the bound. Only the line is there yet: the rest is not made
        // before the others have made room, so it is not a peak.
        c.cost = memory_of(c.request) + parsed_bytes_bound(c.request);
        recount(c, c.cost, false);
        keep_to_bound();
        return c.stage == Connection::Stage::Queued;  // it may have been the greediest
    }

    // Writes what the peer takes of its answer now; the connection is closed once it has all.
    void write(Connection& c) {
        auto n = send_now(c.peer.socket.get(), std::string_view(c.answer).substr(c.sent));
        if (!n) {
            close(c);
            return;
        }
        c.sent += *n;
        if (c.sent == c.answer.size()) close(c);
    }

    // The call's thread takes the request line of a queued connection; nothing when the
    // connection was closed meanwhile, or when it is refused. A running call counts all it holds
    // (its cost) until it is over, and none of that can be let go before (the page may not be
    // ready for a while, or may take its time to answer), so a call starts only when the calls
    // running with it stay within the bound.
    std::optional<std::string> start(Connection& c) {
        using Stage = Connection::Stage;
        if (c.stage != Stage::Queued) return std::nullopt;
        c.stage = Stage::Running;
        std::size_t running = 0;
        for (const ConnectionPtr& other : m_connections)
            if (other->stage == Stage::Running) running += other->held;
        if (running > m_limits.max_held_bytes) {
            std::string().swap(c.request);
            hand_answer(c, refusal_line(), 0);
            return std::nullopt;
        }
        if (m_stats) ++m_stats->calls_running;
        return std::move(c.request);
    }
    // The call's thread is done with it: after `start` gave it the request.
    void call_over() {
        if (m_stats) --m_stats->calls_running;
    }

    // The answer goes to the peer: what its socket does not take at once waits for it here, as
    // long as the write limit and the bound allow. Called on the call's thread, or for a call
    // that got no thread on the listener's.
    void hand_answer(Connection& c, std::string answer, std::size_t sent) {
        if (c.stage != Connection::Stage::Running) return;
        if (sent == answer.size()) {
            close(c);
            return;
        }
        // Only what the peer has not taken is kept.
        c.answer = sent == 0 ? std::move(answer) : answer.substr(sent);
        std::string().swap(answer);
        c.sent = 0;
        c.stage = Connection::Stage::Writing;
        c.deadline = Clock::now() + m_write_limit;
        recount(c, c.answer.capacity());
        wake();
    }

    // Closes a connection whose call is over without an answer to write.
    void end_call(Connection& c) {
        if (c.stage == Connection::Stage::Running) close(c);
    }

    // Past the bound, the connections holding the most of what can be let go give way: a
    // relay's request and answer are short, so it is peers that send long lines or leave long
    // answers unread that lose theirs. A call waiting for a thread is refused with an answer;
    // the others are closed. What a running call holds cannot be let go before the call is
    // over; it counts, and the others make room for it.
    void keep_to_bound() {
        using Stage = Connection::Stage;
        while (m_held > m_limits.max_held_bytes) {
            Connection* most = nullptr;
            for (const ConnectionPtr& c : m_connections)
                if ((c->stage == Stage::Reading || c->stage == Stage::Queued || c->stage == Stage::Writing) &&
                    c->held > 0 && (!most || c->held >= most->held))  // of equals, the newest
                    most = c.get();
            if (!most) return;
            if (most->stage != Stage::Queued) {
                close(*most);
                continue;
            }
            std::string().swap(most->request);
            most->stage = Stage::Running;
            hand_answer(*most, refusal_line(), 0);
        }
        m_settling = false;
        note();
    }

    // Closes every connection: the listener stops. Calls still waiting for a thread then end
    // without reaching the page.
    void close_all() {
        for (const ConnectionPtr& c : m_connections) close(*c);
        m_wake.reset();
        m_stats = nullptr;  // the listener's caller may let it go now
    }

    // Forgets the connections that are done with (their sockets close with the last hold on
    // them), and says whether it is time to hand the memory of a large release back to the
    // system: a moment after it, at most once in that moment, when the calls that took lines
    // have had time to free them. The allocator would otherwise keep it for the next peer.
    bool sweep(Clock::time_point now) {
        std::erase_if(m_connections,
                      [](const ConnectionPtr& c) { return c->stage == Connection::Stage::Closed; });
        if (!m_trim_at && m_released >= trim_after_bytes) m_trim_at = now + trim_delay;
        // Once nothing is held, a moment after the last release: the calls free what they made
        // of their lines by then too.
        if (m_held == 0 && m_released >= trim_when_idle_after_bytes) {
            const auto quiet = m_last_release + trim_delay;
            if (!m_trim_at || *m_trim_at < quiet) m_trim_at = quiet;
        }
        if (!m_trim_at || *m_trim_at > now) return false;
        m_released = 0;
        m_trim_at.reset();
        return true;
    }
    // When sweep wants to run next.
    std::optional<Clock::time_point> trim_at() const { return m_trim_at; }

  private:
    void close(Connection& c) {
        using Stage = Connection::Stage;
        if (c.stage == Stage::Closed) return;
        if (c.stage == Stage::Reading) --m_reading;
        // Nobody polls these sockets, so they close now; the others close once the listener's
        // thread has forgotten them.
        if (c.stage == Stage::Queued || c.stage == Stage::Running) c.peer.socket.reset();
        c.stage = Stage::Closed;
        c.line.release();
        std::string().swap(c.request);
        std::string().swap(c.answer);
        recount(c, 0);
    }

    // `real` false: what the connection is counted for now is not held yet, and is not before
    // keep_to_bound has settled the count; until then no peak is noted.
    void recount(Connection& c, std::size_t held, bool real = true) {
        if (held < c.held) {
            m_released += c.held - held;
            m_last_release = Clock::now();
        }
        m_held = m_held - c.held + held;
        c.held = held;
        if (!real) m_settling = true;
        note();
    }
    void note() {
        if (!m_stats) return;
        m_stats->bytes_held.store(m_held);
        if (!m_settling && m_held > m_stats->most_bytes_held.load()) m_stats->most_bytes_held.store(m_held);
    }

    ListenerLimits m_limits;
    ListenerStats* m_stats;
    std::chrono::milliseconds m_write_limit;
    os::Fd m_wake;
    std::list<ConnectionPtr> m_connections;  // a list, so that no line's memory moves
    std::size_t m_reading = 0;
    std::size_t m_held = 0;
    bool m_settling = false;     // see recount
    std::size_t m_released = 0;  // since the last trim
    Clock::time_point m_last_release;
    std::optional<Clock::time_point> m_trim_at;
};

// The call of a connection whose request line is in, on a thread of the runner. The thread is
// free again once the answer is handed to the socket or, when the peer does not take it at
// once, to the listener's thread.
void run_call(fw::AppHandle& app, CallHost& host, const std::shared_ptr<Ledger>& ledger,
              const ConnectionPtr& connection) {
    Connection& c = *connection;
    std::optional<std::string> line;
    {
        std::lock_guard lock(ledger->mutex);
        line = ledger->start(c);
    }
    if (!line) return;  // closed while it waited
    try {
        auto reply =
            host.reply_to(app, c.peer.program, c.peer.pid, c.peer.socket, std::move(*line), c.received);
        if (reply) {
            std::string answer = to_json(*reply);
            answer.push_back('\n');
            reply.reset();
            auto sent = send_now(c.peer.socket.get(), answer);
            if (sent) {
                std::lock_guard lock(ledger->mutex);
                ledger->hand_answer(c, std::move(answer), *sent);
                ledger->keep_to_bound();
            }
        }
    } catch (...) {
        // Out of memory, most likely: the connection closes unanswered.
    }
    std::lock_guard lock(ledger->mutex);
    ledger->end_call(c);
    ledger->call_over();
}

int poll_timeout(Clock::time_point now, std::optional<Clock::time_point> next) {
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
}

// Connections accepted in one round at most: enough that a crowd reconnecting cannot keep a
// relay in the backlog for long, few enough that none of them is closed as the oldest before
// its line is read.
constexpr int accepts_per_round = 64;

// Without the wake descriptor (none was to be had), how often the listener looks for answers
// the calls' threads left it.
constexpr std::chrono::milliseconds unwoken_round{50};  // mutate: skip (a pace no test can bring about)

}  // namespace

void serve_mcp_listener(fw::AppHandle& app, int listener, CallHost& host, ListenerLimits limits,
                        const std::stop_token& stop, ListenerStats* stats) {
    // Lines and answers of megabytes come and go with peers, on the calls' threads. The
    // allocator raises its thresholds whenever a mapped block is freed (up to 32 MiB mapped, and
    // twice that kept free), so both are fixed here, whatever the process freed before: memory
    // that large is mapped for itself and goes back to the system when freed, and what is freed
    // at the top of a thread's arena goes back once it passes the trim threshold. Nothing else
    // gives that back: malloc_trim hands back the top of the main arena only, and the call
    // threads' arenas (one each, up to eight per core) would each keep up to the raised
    // threshold.
    static std::once_flag allocator_set;
    std::call_once(allocator_set, [] {
        ::mallopt(M_MMAP_THRESHOLD, large_allocation_bytes);
        ::mallopt(M_TRIM_THRESHOLD, trim_threshold_bytes);
    });
    // Shutting the socket down wakes the poll.
    std::stop_callback wake(stop, [listener] { ::shutdown(listener, SHUT_RDWR); });
    // Without blocking, one round can take all the connections that are queued.
    const int accepts =
        os::set_nonblocking(listener, true)
            ? static_cast<int>(std::clamp<std::size_t>(limits.max_waiting, 1, accepts_per_round))
            : 1;
    CallRunner runner(limits.max_calls);
    auto ledger = std::make_shared<Ledger>(limits, stats, host.write_limit());
    std::optional<Clock::time_point> paused_until;
    std::vector<pollfd> fds;
    std::vector<ConnectionPtr> polled;
    std::vector<ConnectionPtr> to_start;
    constexpr std::size_t first_connection = 2;  // after the listener and the wake descriptor
    while (!stop.stop_requested()) {
        auto now = Clock::now();
        bool trim = false;
        std::optional<Clock::time_point> next = paused_until;
        fds.clear();
        polled.clear();
        {
            std::lock_guard lock(ledger->mutex);
            ledger->close_expired(now);
            trim = ledger->sweep(now);
            if (paused_until && *paused_until <= now) paused_until.reset();
            next = paused_until;
            if (auto at = ledger->trim_at(); at && (!next || *at < *next)) next = at;
            if (ledger->wake_fd() < 0) {
                const auto soon = now + unwoken_round;
                if (!next || soon < *next) next = soon;
            }
            // A negative descriptor is skipped.
            fds.push_back(pollfd{paused_until ? -1 : listener, POLLIN, 0});
            fds.push_back(pollfd{ledger->wake_fd(), POLLIN, 0});
            for (const ConnectionPtr& c : ledger->all()) {
                short events = 0;
                if (c->stage == Connection::Stage::Reading) events = POLLIN;
                if (c->stage == Connection::Stage::Writing) events = POLLOUT;
                if (events == 0) continue;
                fds.push_back(pollfd{c->peer.socket.get(), events, 0});
                polled.push_back(c);
                if (!next || c->deadline < *next) next = c->deadline;
            }
        }
        // What the connections let go of goes back to the system (outside the lock: it takes a while).
        if (trim) ::malloc_trim(0);
        auto polled_count = os::poll(fds, poll_timeout(now, next));
        if (!polled_count) {
            // Out of memory for the wait, most likely: trying again at once would fail again.
            std::this_thread::sleep_for(limits.out_of_descriptors_pause);  // mutate: skip (no test runs out)
            continue;
        }
        if (*polled_count == 0 || stop.stop_requested()) continue;

        to_start.clear();
        {
            std::lock_guard lock(ledger->mutex);
            if (fds[1].revents != 0) ledger->drain_wake();
            // Connections accepted below are polled from the next round on; closing one only
            // marks it, and a connection's stage may have changed since the poll.
            for (std::size_t i = first_connection; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                Connection& c = *polled[i - first_connection];
                if (c.stage == Connection::Stage::Reading && ledger->read(c))
                    to_start.push_back(polled[i - first_connection]);
                else if (c.stage == Connection::Stage::Writing)
                    ledger->write(c);
            }
            ledger->keep_to_bound();
        }
        // In the order their lines came in, as the runner keeps it.
        for (const ConnectionPtr& c : to_start) {
            const bool started = runner.run([&app, &host, ledger, c] { run_call(app, host, ledger, c); });
            if (started) continue;
            // No thread for this call: the relay still gets an answer and the listener goes on.
            std::lock_guard lock(ledger->mutex);
            if (auto line = ledger->start(*c)) {
                std::string().swap(*line);
                ledger->hand_answer(*c, refusal_line(), 0);
                ledger->call_over();
            }
        }

        if (fds[0].revents == 0) continue;
        for (int i = 0; i < accepts; ++i) {
            auto peer = accept_mcp_peer(listener);
            std::lock_guard lock(ledger->mutex);
            if (peer) {
                ledger->add(std::move(*peer), Clock::now() + host.request_limit());
                continue;
            }
            if (peer.error() == AcceptFailure::NoneWaiting) break;
            if (peer.error() == AcceptFailure::OutOfDescriptors) {
                // accept() wants a descriptor before it looks at its queue, so this says that
                // a connection waits only on the round's first try, when the wait just saw one.
                // Later on, the ones taken this round are read before anyone gives way.
                if (i > 0) break;
                // Accepting again at once would fail again at once: the longest-waiting
                // connection gives way, or, with none, we wait before trying again.
                if (!ledger->close_oldest()) paused_until = Clock::now() + limits.out_of_descriptors_pause;
                break;
            }
        }
    }
    std::lock_guard lock(ledger->mutex);
    ledger->close_all();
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
