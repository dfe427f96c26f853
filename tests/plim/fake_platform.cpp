#include "fake_platform.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace vistrel::plim::testing {
namespace {

struct CertFiles {
    std::string dir, cert, key;
};

const CertFiles& cert_files() {
    static const CertFiles files = [] {
        const std::string dir = vistrel::testing::make_temp_dir("plim-fake-platform");
        CertFiles f{dir, dir + "/cert.pem", dir + "/key.pem"};
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
            f.key + " -out " + f.cert + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("openssl could not make the test certificate");
        return f;
    }();
    return files;
}

// ASCII-only lower-casing, which makes recorded header names comparable regardless of the case the
// client sent.
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Any other code gets the generic phrase "Status", so the status line stays well formed.
std::string reason_of(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        default:
            return "Status";
    }
}

}  // namespace

// Returns the first matching header. Names were lower-cased when recorded, so name must be given
// in lower case to match.
std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (n == name) return v;
    }
    return "";
}

int RecordedRequest::count(std::string_view name) const {
    int n = 0;
    for (const auto& header : headers) n += header.first == name;
    return n;
}

const std::string& FakePlatform::ca_file() { return cert_files().cert; }

FakePlatform::FakePlatform(Handler handler) : m_handler(std::move(handler)) {
    // As in the program itself: a write to a connection the peer has closed fails, it does not
    // end the process.
    std::signal(SIGPIPE, SIG_IGN);
    const CertFiles& files = cert_files();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate_file(ctx, files.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, files.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("fake platform: TLS set-up failed");
    }
    m_ssl_ctx = ctx;
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    addr.sin_port = 0;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listener, 16) != 0) {
        throw std::runtime_error("fake platform: cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // The thread starts last, once the listener and port are set, because accept_loop uses them.
    m_acceptor = std::thread([this] { accept_loop(); });
}

FakePlatform::~FakePlatform() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Shutting the connections down wakes workers that are blocked in SSL_read. Holding the
        // lock keeps accept_loop from adding a descriptor in between, and m_stopping makes it
        // close any later connection at once.
        for (int fd : m_open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(m_listener, SHUT_RDWR);
    m_acceptor.join();
    ::close(m_listener);
    // Workers are moved out under the lock but joined outside it, because each worker takes the
    // mutex as it finishes.
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        workers.swap(m_workers);
    }
    for (auto& worker : workers) worker.join();
    // Freed last, after every worker holding an SSL made from this context has ended.
    SSL_CTX_free(static_cast<SSL_CTX*>(m_ssl_ctx));
}

void FakePlatform::set_handler(Handler handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::string FakePlatform::base() const { return "https://" + host_port(); }
std::string FakePlatform::host_port() const { return "127.0.0.1:" + std::to_string(m_port); }

std::vector<RecordedRequest> FakePlatform::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void FakePlatform::accept_loop() {
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            ::close(fd);
            return;
        }
        m_open_fds.push_back(fd);
        m_workers.emplace_back([this, fd] { serve(fd); });
    }
}

void FakePlatform::serve(int fd) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(m_ssl_ctx));
    SSL_set_fd(ssl, fd);
    std::string buffer;
    // Appends whatever one SSL_read returns, and returns false on close or error.
    auto read_more = [&]() {
        char chunk[16384];
        const int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    };
    // A failed handshake skips the request loop but still frees the SSL and closes the socket.
    bool open = SSL_accept(ssl) == 1;
    while (open) {
        std::size_t end;
        // Reads until the blank line that ends the headers. On a kept-alive connection, the buffer
        // may already hold it from an earlier read.
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!read_more()) {
                open = false;
                break;
            }
        }
        if (!open) break;
        RecordedRequest request;
        const std::string head = buffer.substr(0, end);
        // The extra four bytes drop the blank line itself and leave any body bytes in the buffer.
        buffer.erase(0, end + 4);
        std::size_t line_end = head.find("\r\n");
        const std::string request_line = head.substr(0, line_end);
        const std::size_t sp1 = request_line.find(' ');
        const std::size_t sp2 = request_line.rfind(' ');
        request.method = request_line.substr(0, sp1);
        // The target lies between the first and last spaces, so "GET /a?b HTTP/1.1" gives /a?b.
        request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t content_length = 0;
        while (line_end != std::string::npos) {
            const std::size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            const std::string line =
                head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            request.headers.emplace_back(lower(line.substr(0, colon)), value);
            if (request.headers.back().first == "content-length") content_length = std::stoul(value);
        }
        // If the peer closes early, the body is whatever has arrived by then.
        while (buffer.size() < content_length && read_more()) {
        }
        request.body = buffer.substr(0, content_length);
        buffer.erase(0, content_length);

        // The handler is copied under the lock and called outside it, so set_handler can run
        // meanwhile and a slow handler does not hold up other connections.
        Handler handler;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            handler = m_handler;
        }
        // Without a handler, each request gets a 404 with an empty JSON object.
        Reply reply = handler ? handler(request) : Reply{404, "{}"};
        if (reply.fault == Reply::Fault::Drop) break;
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + "\r\n";
        const std::size_t announced =
            reply.fault == Reply::Fault::Truncate ? reply.body.size() + 100 : reply.body.size();
        out += "Content-Length: " + std::to_string(announced) + "\r\n";
        if (!reply.content_type.empty()) out += "Content-Type: " + reply.content_type + "\r\n";
        for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
        out += "\r\n" + reply.body;
        SSL_write(ssl, out.data(), static_cast<int>(out.size()));
        if (reply.fault == Reply::Fault::Truncate) break;
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_open_fds, fd);
    }
    ::close(fd);
}

}  // namespace vistrel::plim::testing
