#include "loopback/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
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
        m_ch->sender_gone = true;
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

// Reads up to the first line feed, within max_request_line bytes and `limit` in all.
std::string read_request_line(int fd, std::chrono::milliseconds limit) {
    std::string line;
    auto deadline = Clock::now() + limit;
    char buf[8192];
    while (line.size() < max_request_line) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        auto r = os::poll(std::span(&p, 1), static_cast<int>(left));
        if (!r) break;
        if (*r == 0) continue;  // a signal, or the deadline (checked above)
        // Peek first so nothing past the line feed is consumed.
        auto n = os::call(
            [&] { return ::recv(fd, buf, std::min(sizeof buf, max_request_line - line.size()), MSG_PEEK); });
        if (!n || *n == 0) break;
        std::string_view chunk(buf, static_cast<std::size_t>(*n));
        auto lf = chunk.find('\n');
        std::size_t take = lf == std::string_view::npos ? chunk.size() : lf + 1;
        n = os::call([&] { return ::recv(fd, buf, take, 0); });
        if (!n || *n == 0) break;
        line.append(buf, static_cast<std::size_t>(*n));
        if (lf != std::string_view::npos) break;
    }
    return line;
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

// What the listener shares with the threads that answer its connections: the first matching
// request's callback, and how many answers are under way.
struct Requests {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> callback;
    std::size_t in_flight = 0;
};

// Connections answered at once. Each lives at most the request limit, so a crowd of silent
// clients beyond this only waits its turn in the backlog.
constexpr std::size_t max_in_flight = 64;

// Answers one connection; the caller closes it.
void answer(int conn, const Listener& l, Requests& requests) {
    std::string line = read_request_line(conn, l.request_limit);
    auto query = match_request(line, l.expected_path);
    (void)os::write_all(conn, query ? std::string_view(ok_response()) : not_found);
    ::shutdown(conn, SHUT_WR);  // the answer is complete before the callback is handed on
    std::lock_guard lock(requests.mutex);
    if (query && !requests.callback) requests.callback = callback_url(l.uri_text, *query);
    --requests.in_flight;
    requests.changed.notify_all();
}

Outcome serve(int listening, const Listener& l) {
    if (auto nonblocking = os::set_nonblocking(listening, true); !nonblocking)
        return std::unexpected(nonblocking.error().text());
    // A time-out too long for the clock never ends the wait on its own.
    auto start = Clock::now();
    auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::hours(24 * 365 * 100));
    auto deadline = l.timeout_secs >= static_cast<std::uint64_t>(
                                          std::chrono::duration_cast<std::chrono::seconds>(limit).count())
                        ? Clock::time_point::max()
                        : start + std::chrono::seconds(l.timeout_secs);
    // Each connection is answered on a thread of its own, so a client that connects and stays
    // silent cannot hold back the browser's redirect behind it.
    auto requests = std::make_shared<Requests>();
    for (;;) {
        {
            std::unique_lock lock(requests->mutex);
            // Wait for a free place, noticing a callback or the deadline meanwhile.
            while (!requests->callback && requests->in_flight >= max_in_flight && Clock::now() <= deadline)
                requests->changed.wait_for(lock, std::chrono::milliseconds(50));
            if (requests->callback) return *requests->callback;
        }
        if (Clock::now() > deadline) return std::unexpected(std::string(timed_out));
        auto accepted = os::accept(listening, SOCK_CLOEXEC);
        if (!accepted) {
            if (accepted.error() == EAGAIN || accepted.error() == EWOULDBLOCK) {
                std::unique_lock lock(requests->mutex);
                requests->changed.wait_for(lock, std::chrono::milliseconds(50),
                                           [&] { return requests->callback.has_value(); });
                continue;
            }
            return std::unexpected(accepted.error().text());
        }
        (void)os::set_nonblocking(accepted->get(), false);
        {
            std::lock_guard lock(requests->mutex);
            ++requests->in_flight;
        }
        auto owned = std::make_shared<os::Fd>(std::move(*accepted));
        try {
            std::thread([owned, l, requests] { answer(owned->get(), l, *requests); }).detach();
        } catch (const std::system_error&) {
            answer(owned->get(), l, *requests);  // no thread to spare: answer it here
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
        out += alphabet[(v >> 12) & 63];
    } else if (size - i == 2) {
        std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

std::expected<PkcePair, std::string> pkce_pair() {
    std::uint8_t bytes[48];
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
        auto parsed = url::parse(uri_text);
        if (!parsed) return std::unexpected(parsed.error());
        if (!parsed->port) return std::unexpected(std::string(needs_port));
        std::uint16_t port = *parsed->port;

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
            TRY(os::check([&] { return ::listen(socket.get(), 128); }));
            return socket;
        }();
        if (!bound) {
            last_error = "port " + std::to_string(port) + " is in use (" + bound.error().text() + ")";
            continue;
        }
        ListenResult result{std::to_string(port), parsed->serialize()};
        Listener listener{uri_text, parsed->path.empty() ? "/" : parsed->path, timeout_secs, request_limit};
        auto channel = std::make_shared<Channel>();
        try {
            // A thread that cannot start drops the socket it was given, closing it.
            std::thread([socket = std::move(*bound), listener, sender = Sender(channel)]() mutable {
                Outcome outcome = serve(socket.get(), listener);
                socket.reset();
                sender.send(std::move(outcome));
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
