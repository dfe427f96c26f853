#pragma once
// The program's one HTTP client, on libcurl: the page's HTTP plugin, the updater and the chat
// platform requests all send through here.
//
// Redirects are followed here, one hop at a time, so every address, the first and each one a
// redirect names, passes the same checks: it is read by our URL parser, must use one of the
// allowed schemes and pass the caller's own check (the page's scope), and is handed to libcurl
// as that parser's serialization, only after libcurl has been seen to read the same scheme,
// host and port from it. An address that two parsers read differently is how a check on one
// host sends a request to another. TLS is always verified; cookies are kept only where a jar
// is given.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/url.hpp"

namespace vistrel::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The URL as our parser reads it, once libcurl was seen to read the same scheme, host and port
// from its serialization. Errors: "invalid URL `{text}`: {why}" or "the address `{text}` is read
// differently by the HTTP library".
std::expected<url::Url, std::string> checked_url(std::string_view text);

// Cookies shared by every client that holds the jar, kept on disk between runs when a file is
// given. The file is ours: written whole under a temporary name with mode 0600, then moved.
class CookieJar {
  public:
    explicit CookieJar(std::optional<std::filesystem::path> file);
    ~CookieJar();
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    struct Share;  // the library's shared cookie store; opaque

  private:
    friend class Client;
    void save(void* handle);
    void load();
    std::optional<std::filesystem::path> m_file;
    std::unique_ptr<Share> m_share;
    std::mutex m_file_mutex;
};

// What becomes of a redirect once `max_redirects` were followed.
enum class RedirectLimit {
    Fail,     // the exchange fails ("Maximum ({n}) redirects followed")
    Deliver,  // the redirect itself is the answer
};

struct Settings {
    std::vector<std::string> schemes = {"https"};  // for the first address and every hop
    std::string ca_file;                           // extra trust anchors (PEM); empty: the system's
    bool system_proxy = true;                      // false: never through a proxy
    long max_redirects = 10;
    RedirectLimit redirect_limit = RedirectLimit::Fail;
    std::optional<long> connect_timeout_ms;
    std::optional<long> timeout_ms;  // for each hop, from connecting to the body's last byte
    std::string user_agent;          // empty: none sent
    bool decode_content = false;     // ask for, and undo, the encodings libcurl knows
    std::shared_ptr<CookieJar> cookies;
    // Every address (the first and each redirect's) before it is requested; an error ends the
    // exchange with that text.
    std::function<std::expected<void, std::string>(const url::Url&)> allow;
};

struct Request {
    std::string method = "GET";  // upper case
    std::string url;
    Headers headers;  // a value with a line break or a name with ":" is refused
    // Sent as is; the bytes must live until send() returns.
    std::optional<std::string_view> body;
};

// The head of the answer that ends the exchange (redirects followed are not reported).
struct Head {
    long status = 0;
    std::string reason;  // as the server wrote it; may be empty
    Headers headers;
    std::string url;  // the address that answered
    std::optional<std::uint64_t> content_length;
};

// Takes the answer as it arrives. Returning false stops the exchange (send() then fails with
// transfer_stopped).
class Receiver {
  public:
    virtual ~Receiver() = default;
    virtual bool head(const Head&) { return true; }
    virtual bool body(std::string_view bytes) = 0;
    // Polled while the exchange runs; true stops it.
    virtual bool cancelled() const { return false; }
};

inline constexpr std::string_view transfer_stopped = "the transfer was stopped";

class Client {
  public:
    // Errors: "the HTTP client could not be created".
    static std::expected<Client, std::string> create(Settings settings);
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    // Sends `request`, following redirects by hand. The error is a check's text, transfer_stopped, or
    // the library's description of what failed.
    std::expected<Head, std::string> send(const Request& request, Receiver& receiver);

    struct Handle;  // the library's handle and one exchange's state; opaque

  private:
    Client(Settings settings, std::unique_ptr<Handle> handle);
    Settings m_settings;
    std::unique_ptr<Handle> m_handle;
};

// The usual wording of a status ("OK", "Not Found"), or "" when we know none.
std::string_view reason_phrase(long status);

}  // namespace vistrel::http
