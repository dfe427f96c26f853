#include "loopback/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/os.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "common/try.hpp"
#include "common/url.hpp"

namespace vistrel::loopback {
namespace {

using Clock = std::chrono::steady_clock;
using Outcome = std::expected<std::string, std::string>;

// One sign-in's one-way channel: the listener thread sends exactly one outcome, or drops it.
struct Channel {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Outcome> outcome;
    bool sender_gone = false;
};

class Sender {
  public:
    explicit Sender(std::shared_ptr<Channel> ch) : m_ch(std::move(ch)) {}
    Sender(Sender&&) = default;
    ~Sender() {
        if (!m_ch) return;
        std::lock_guard lock(m_ch->mutex);
        m_ch->sender_gone = true;  // mutate: skip (only a thread that never started; nobody waits then)
        m_ch->changed.notify_all();
    }
    void send(Outcome o) {
        std::lock_guard lock(m_ch->mutex);
        if (!m_ch->outcome) m_ch->outcome = std::move(o);
        m_ch->changed.notify_all();
    }

  private:
    std::shared_ptr<Channel> m_ch;
};

struct PendingSignIns {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Channel>> channels;
};

PendingSignIns& pending() {
    static PendingSignIns instance;
    return instance;
}

constexpr std::string_view not_found =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

constexpr std::string_view page_html =
    "<!doctype html><meta charset=utf-8><title>Merovant</title><body style=\""
    "font:16px -apple-system,system-ui,Segoe UI,sans-serif;display:grid;place-items:center;height:90vh\"><p>Signed in. You can close this tab and return to Merovant Vistrel.</p>";

const std::string& ok_response() {
    static const std::string text =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
        std::to_string(page_html.size()) + "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" +
        std::string(page_html);
    return text;
}

// Decodes one code point of valid UTF-8 at `i`, advancing it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len && i + k < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view second_word(std::string_view line) {
    std::size_t i = 0;
    int word = 0;
    while (i < line.size()) {
        std::size_t start = i;
        if (unicode_space(next_code_point(line, i))) continue;
        // A word starts at `start`; find its end.
        std::size_t end = i;
        while (end < line.size()) {
            std::size_t at = end;
            if (unicode_space(next_code_point(line, end))) {
                end = at;
                break;
            }
        }
        if (++word == 2) return line.substr(start, end - start);
        i = end;
    }
    return {};
}

// What a listener answers; its socket travels beside it.
struct Listener {
    std::string uri_text;
    std::string expected_path;
    std::uint64_t timeout_secs;
    std::chrono::milliseconds request_limit;
};

std::string callback_url(std::string_view uri_text, std::string_view query) {
    std::string base(uri_text.substr(0, uri_text.find('?')));
    return query.empty() ? base : base + "?" + std::string(query);
}

// Answers one connection on its request line and closes it; the callback when it matched.
std::optional<std::string> answer(os::Fd socket, std::string_view line, const Listener& l) {
    auto query = match_request(line, l.expected_path);
    // A few hundred bytes go into an empty socket buffer whole, so this never waits on the client.
    (void)os::write_all(socket.get(), query ? std::string_view(ok_response()) : not_found);
    ::shutdown(socket.get(), SHUT_WR);  // the answer is complete before the callback is handed on
    if (!query) return std::nullopt;
    return callback_url(l.uri_text, *query);
}

// A connection whose request line is coming in.
struct Waiting {
    os::Fd socket;
    Clock::time_point deadline;
    std::string line;
};

// Connections whose request line has not come in full: one thread reads them all, so clients
// that connect and stay silent cost a descriptor each and hold back nobody. Past this many, and
// when descriptors run out, the longest-waiting is closed to make room.
constexpr std::size_t max_waiting = 1024;  // mutate: skip (a bound a step larger or smaller serves the same)
// Connections accepted in one round at most, so that none of them is closed as the oldest
// before its line had its chance to be read.
constexpr int accepts_per_round = 64;  // mutate: skip (only spreads the work)
// The pause before accepting again when descriptors have run out and nobody can make room.
constexpr auto out_of_descriptors_pause = std::chrono::milliseconds(50);

// A read that found nothing yet. Taking another error for this only defers it: the next look at
// that connection reads its end.
bool would_block(os::Error e) {
    return e == EAGAIN || e == EWOULDBLOCK;  // mutate: skip (one value on Linux; see above)
}

class RequestLines {
  public:
    explicit RequestLines(const Listener& l) : m_listener(l) {}

    bool empty() const { return m_waiting.empty(); }

    void add(os::Fd socket) {
        (void)os::set_nonblocking(socket.get(), true);
        m_waiting.push_back(Waiting{std::move(socket), Clock::now() + m_listener.request_limit, {}});
        if (m_waiting.size() > max_waiting) give_way();
    }

    // Closes the longest-waiting connection with a 404; false when there is none.
    bool give_way() {
        if (m_waiting.empty()) return false;
        (void)answer(std::move(m_waiting.front().socket), {}, m_listener);
        m_waiting.pop_front();
        return true;
    }

    // Waits until a connection (or `listening`, unless it is -1) can be read, a connection's time
    // is up, or `until`; answers each connection whose line is in (or whose time is up) and
    // returns the first callback. `accept` tells whether `listening` has connections for us.
    std::optional<std::string> round(int listening, Clock::time_point until, bool& accept) {
        accept = false;  // mutate: skip (the caller's flag starts false; an early return leaves it unread)
        std::optional<std::string> callback;
        auto finish = [&](Waiting& w) {
            auto matched = answer(std::move(w.socket), w.line, m_listener);
            if (matched && !callback) callback = std::move(matched);
        };
        auto now = Clock::now();
        for (Waiting& w : m_waiting)
            if (w.deadline <= now) finish(w);
        sweep();
        if (callback) return callback;
        m_fds.clear();
        m_fds.push_back(pollfd{listening, POLLIN, 0});
        for (const Waiting& w : m_waiting) {
            m_fds.push_back(pollfd{w.socket.get(), POLLIN, 0});
            until = std::min(until, w.deadline);
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        auto polled = os::poll(m_fds, static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000)));
        if (!polled) {
            // No memory for the wait: nothing a test can bring about.
            std::this_thread::sleep_for(out_of_descriptors_pause);  // mutate: skip
            return std::nullopt;
        }
        for (std::size_t i = 0; i < m_waiting.size(); ++i) {
            if (m_fds[i + 1].revents == 0) continue;
            Waiting& w = m_waiting[i];
            char buffer[max_request_line];
            auto n = os::read(w.socket.get(), std::span(buffer, max_request_line - w.line.size()));
            if (!n && would_block(n.error())) continue;
            if (!n || *n == 0) {  // what came so far is the request line
                finish(w);
                continue;
            }
            std::string_view got(buffer, *n);
            const auto lf = got.find('\n');
            w.line.append(got.substr(0, lf == std::string_view::npos ? got.size() : lf + 1));
            if (lf != std::string_view::npos || w.line.size() >= max_request_line) finish(w);
        }
        sweep();
        accept = listening >= 0 && m_fds[0].revents != 0;  // mutate: skip (poll leaves -1's revents 0)
        return callback;
    }

  private:
    void sweep() {
        std::erase_if(m_waiting, [](const Waiting& w) { return !w.socket; });
    }

    const Listener& m_listener;
    std::deque<Waiting> m_waiting;
    std::vector<pollfd> m_fds;
};

Outcome serve(int listening, const Listener& l, RequestLines& lines) {
    if (auto nonblocking = os::set_nonblocking(listening, true); !nonblocking)
        return std::unexpected(nonblocking.error().text());
    // A time-out too long for the clock never ends the wait on its own.
    auto start = Clock::now();
    auto limit =
        std::chrono::duration_cast<Clock::duration>(std::chrono::hours(24 * 365 * 100));  // mutate: skip
    auto deadline = l.timeout_secs >= static_cast<std::uint64_t>(
                                          std::chrono::duration_cast<std::chrono::seconds>(limit).count())
                        ? Clock::time_point::max()
                        : start + std::chrono::seconds(l.timeout_secs);
    auto paused_until = Clock::time_point::min();  // no accepts before this
    for (;;) {
        const auto now = Clock::now();
        if (now > deadline) return std::unexpected(std::string(timed_out));
        const bool paused = paused_until > now;  // mutate: skip (at the very moment, either way)
        // The deadline is noticed a moment after it passed, as "later than" asks.
        auto until = deadline == Clock::time_point::max()
                         ? deadline
                         : deadline + std::chrono::milliseconds(1);  // mutate: skip
        if (paused) until = std::min(until, paused_until);
        bool accept = false;
        if (auto callback = lines.round(paused ? -1 : listening, until, accept)) return *callback;
        // How many a round takes only spreads the work.
        for (int i = 0; accept && i < accepts_per_round; ++i) {  // mutate: skip
            auto accepted = os::accept(listening, SOCK_CLOEXEC);
            if (accepted) {
                lines.add(std::move(*accepted));
                continue;  // mutate: skip (one a round only spreads the work, as the bound does)
            }
            const os::Error err = accepted.error();
            if (err == ECONNABORTED) continue;  // that client left before we took it; mutate: skip
            if (err == EAGAIN || err == EWOULDBLOCK) break;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                // accept() wants a descriptor before it looks at its queue, so this says that
                // a connection waits only on the round's first try, when the wait just saw one.
                // Later on, the ones taken this round are read before anyone gives way.
                if (i > 0) break;
                // Accepting again at once would fail again: the longest-waiting connection makes
                // room, or, with none, we wait a moment.
                if (!lines.give_way()) paused_until = Clock::now() + out_of_descriptors_pause;
                break;
            }
            return std::unexpected(err.text());
        }
    }
}

}  // namespace

std::string base64url(const std::uint8_t* data, std::size_t size) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < size; i += 3) {
        std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        for (int k = 18; k >= 0; k -= 6) out += alphabet[(v >> k) & 63];
    }
    if (size - i == 1) {
        std::uint32_t v = data[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];  // mutate: skip (one byte left: its low bits are 0)
    } else if (size - i == 2) {
        std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

std::expected<PkcePair, std::string> pkce_pair() {
    std::uint8_t bytes[48];  // mutate: skip (a spare byte is never read)
    TRY(fill_random(bytes, sizeof bytes));
    PkcePair pair;
    pair.verifier = base64url(bytes, 32);
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(pair.verifier.data()), pair.verifier.size(), digest);
    pair.challenge = base64url(digest, sizeof digest);
    pair.state = base64url(bytes + 32, 16);
    return pair;
}

std::string_view not_found_response() { return not_found; }
std::string_view signed_in_response() { return ok_response(); }

std::optional<std::string> match_request(std::string_view line, std::string_view expected_path) {
    if (!text::is_valid_utf8(line)) line = {};
    if (line.size() < 4 || line.substr(0, 4) != "GET ") return std::nullopt;
    std::string_view target = second_word(line);
    auto q = target.find('?');
    std::string_view path = target.substr(0, q);
    std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
    if (path != expected_path) return std::nullopt;
    return std::string(query);
}

std::expected<ListenResult, std::string> loopback_listen(const std::vector<std::string>& redirect_uris,
                                                         std::uint64_t timeout_secs) {
    return loopback_listen(redirect_uris, timeout_secs, std::chrono::seconds(request_seconds));
}

std::expected<ListenResult, std::string> loopback_listen(const std::vector<std::string>& redirect_uris,
                                                         std::uint64_t timeout_secs,
                                                         std::chrono::milliseconds request_limit) {
    std::string last_error(no_redirect_uri);
    for (const auto& uri_text : redirect_uris) {
        url::Url parsed = TRY(url::parse(uri_text));
        if (!parsed.port) return std::unexpected(std::string(needs_port));
        std::uint16_t port = *parsed.port;

        auto bound = [&]() -> os::Result<os::Fd> {
            os::Fd socket = TRY(os::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            int one = 1;
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            TRY(os::check(
                [&] { return ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one); }));
            TRY(os::check(
                [&] { return ::bind(socket.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr); }));
            // The backlog only sizes the kernel's queue: a client it turns away tries again.
            TRY(os::check([&] { return ::listen(socket.get(), 128); }));  // mutate: skip
            return socket;
        }();
        if (!bound) {
            last_error = "port " + std::to_string(port) + " is in use (" + bound.error().text() + ")";
            continue;
        }
        ListenResult result{std::to_string(port), parsed.serialize()};
        Listener listener{uri_text, parsed.path.empty() ? "/" : parsed.path, timeout_secs, request_limit};
        auto channel = std::make_shared<Channel>();
        try {
            // A thread that cannot start drops the socket it was given, closing it.
            std::thread([socket = std::move(*bound), listener, sender = Sender(channel)]() mutable {
                RequestLines lines(listener);
                Outcome outcome = serve(socket.get(), listener, lines);
                socket.reset();
                sender.send(std::move(outcome));
                // The clients still connected get their answer, each within its own limit.
                bool unused = false;  // mutate: skip (written by the call, not read)
                while (!lines.empty()) (void)lines.round(-1, Clock::time_point::max(), unused);
            }).detach();
        } catch (const std::exception& e) {
            return std::unexpected(std::string("could not start the sign-in listener: ") + e.what());
        }
        {
            auto& p = pending();
            std::lock_guard lock(p.mutex);
            p.channels[result.id] = channel;
        }
        return result;
    }
    return std::unexpected(last_error);
}

std::expected<std::string, std::string> loopback_wait(const std::string& id) {
    std::shared_ptr<Channel> channel;
    {
        auto& p = pending();
        std::lock_guard lock(p.mutex);
        auto it = p.channels.find(id);
        if (it == p.channels.end()) return std::unexpected(std::string(unknown_sign_in));
        channel = std::move(it->second);
        p.channels.erase(it);
    }
    std::unique_lock lock(channel->mutex);
    channel->changed.wait(lock, [&] { return channel->outcome.has_value() || channel->sender_gone; });
    if (channel->outcome) return *channel->outcome;
    return std::unexpected(std::string(closed_channel));
}

}  // namespace vistrel::loopback
