/*
 * A test HTTP server and a connection counter, both on ports the system picks. LocalHttpServer's
 * accepting thread starts a worker thread per connection; the worker reads the head up to the
 * blank line, then a body of Content-Length bytes, records the request under the mutex and sends
 * back whatever the handler returns. ConnectionCounter accepts on every address of both IPv4 and
 * IPv6 and only counts. Each destructor shuts and closes the listening socket so the blocked
 * accept fails and its thread returns, then joins it.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: one request per connection, answered by a
// handler that returns the whole response text. Records every request's head.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.hpp"

namespace vistrel::testing {

class LocalHttpServer {
  public:
    struct Request {
        std::string method, path, head, body;
    };
    // Returns the raw response; `send_more` may be used to write further bytes (slow bodies).
    using Handler =
        std::function<std::string(const Request&, const std::function<void(std::string_view)>& send_more)>;

    // The accepting thread starts last, once m_fd and m_port are set, because serve reads m_fd.
    explicit LocalHttpServer(Handler handler) : m_handler(std::move(handler)) {
        auto listener = listen_on_loopback();
        m_fd = listener.fd;
        m_port = listener.port;
        m_thread = std::thread([this] { serve(); });
    }
    // Workers are joined only after the accepting thread has ended, since that thread is the one
    // adding to m_workers.
    ~LocalHttpServer() {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
        for (auto& t : m_workers) t.join();
    }
    int port() const { return m_port; }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }
    std::vector<Request> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // How many of the handlers' further writes found the client gone.
    int failed_sends() const { return m_failed_sends.load(); }

  private:
    void serve() {
        while (!m_stop) {
            int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            // The failure that the destructor's shutdown causes is what ends this loop.
            if (c < 0) return;
            std::lock_guard lock(m_mutex);
            m_workers.emplace_back([this, c] { answer(c); });
        }
    }
    void answer(int c) {
        std::string data;
        char buf[4096];
        std::size_t head_end = std::string::npos;
        // One read may bring part of the body too; it stays in data past head_end. A client that
        // closes before the blank line gets no recorded request.
        while (head_end == std::string::npos) {
            ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            data.append(buf, static_cast<std::size_t>(n));
            head_end = data.find("\r\n\r\n");
        }
        Request r;
        if (head_end != std::string::npos) {
            r.head = data.substr(0, head_end);
            // For a head starting "GET /a HTTP/1.1", sp is 3 and sp2 is 6, so method is "GET" and
            // path is "/a".
            auto sp = r.head.find(' ');
            auto sp2 = r.head.find(' ', sp + 1);
            r.method = r.head.substr(0, sp);
            r.path = r.head.substr(sp + 1, sp2 - sp - 1);
            std::size_t length = 0;
            // 16 is the length of "Content-Length: "; stoul stops at the "\r" after the number.
            // Without the header, length stays 0 and the body is only what came with the head.
            auto cl = r.head.find("Content-Length: ");
            if (cl == std::string::npos) cl = r.head.find("content-length: ");
            if (cl != std::string::npos) length = std::stoul(r.head.substr(cl + 16));
            r.body = data.substr(head_end + 4);
            while (r.body.size() < length) {
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                r.body.append(buf, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(r);
            }
            // MSG_NOSIGNAL turns a write to a gone client into an error, counted here, instead of
            // SIGPIPE.
            auto send_more = [this, c](std::string_view more) {
                if (::send(c, more.data(), more.size(), MSG_NOSIGNAL) < 0) ++m_failed_sends;
            };
            std::string response = m_handler(r, send_more);
            (void)::send(c, response.data(), response.size(), MSG_NOSIGNAL);
        }
        ::close(c);
    }

    Handler m_handler;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_failed_sends{0};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::vector<Request> m_requests;
};

// A listener on the loopback addresses (127.0.0.1 and ::1, one port) that only counts the
// connections made to it and closes them: whatever reaches it was sent somewhere it should not.
class ConnectionCounter {
  public:
    ConnectionCounter() {
        m_fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // With IPV6_V6ONLY off, IPv4 connections reach this IPv6 socket as mapped addresses.
        int zero = 0;
        ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        // Every address, so that both 127.0.0.1 and ::1 reach the one port.
        addr.sin6_addr = in6addr_any;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 64);
        // Port 0 in addr let the system choose; getsockname reads back which.
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin6_port);
        // Nothing is read from a connection: it is counted and closed at once.
        m_thread = std::thread([this] {
            for (;;) {
                int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                ++m_count;
                ::close(c);
            }
        });
    }
    ~ConnectionCounter() {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    int port() const { return m_port; }
    int count() const { return m_count.load(); }

  private:
    int m_fd = -1;
    int m_port = 0;
    std::atomic<int> m_count{0};
    std::thread m_thread;
};

}  // namespace vistrel::testing
