#pragma once
// A local HTTPS server standing in for the platform (and for a chat link's web server): it
// records every request and answers with what the test's handler returns. Its certificate is
// made with the openssl program when the first server starts.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vistrel::plim::testing {

struct RecordedRequest {
    std::string method;
    std::string target;                                        // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
    std::string body;
    // The value of the only header of that (lower-case) name; "" when absent.
    std::string header(std::string_view name) const;
    int count(std::string_view name) const;
    std::string path() const { return target.substr(0, target.find('?')); }
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    enum class Fault { None, Drop, Truncate } fault = Fault::None;  // Drop: close without answering

    static Reply json(std::string body, int status = 200) { return Reply{status, std::move(body)}; }
};

class FakePlatform {
  public:
    using Handler = std::function<Reply(const RecordedRequest&)>;

    explicit FakePlatform(Handler handler = {});
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    void set_handler(Handler handler);
    std::string base() const;       // "https://127.0.0.1:{port}"
    std::string host_port() const;  // "127.0.0.1:{port}"
    int port() const { return m_port; }
    static const std::string& ca_file();  // the certificate to trust

    std::vector<RecordedRequest> requests() const;

  private:
    void accept_loop();
    void serve(int fd);

    int m_listener = -1;
    int m_port = 0;
    void* m_ssl_ctx = nullptr;
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    Handler m_handler;
    std::vector<RecordedRequest> m_requests;
    std::vector<int> m_open_fds;
    std::vector<std::thread> m_workers;
    bool m_stopping = false;
};

}  // namespace vistrel::plim::testing
