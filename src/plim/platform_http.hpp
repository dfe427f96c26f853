#pragma once
// The HTTP side of the chat commands: one client per command run (libcurl, https only), the
// requests it sends, and the reading of the platform's JSON answers and error convention.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace vistrel::plim {

inline constexpr std::string_view platform_user_agent = "MerovantVistrel/0.1.69 (desktop)";

// Where the platform is. Release builds always use the compiled-in API base and the system's
// trust store; test builds may point both at a local server.
struct PlatformEndpoints {
    std::string api_base;  // https URL without a trailing slash
    std::string ca_file;   // extra trust anchors (PEM); empty: the system's
};
PlatformEndpoints platform_endpoints();

// A request being built. Header values with control characters turn it into an error that
// sending reports; nothing is sent then.
class HttpRequest {
  public:
    enum class Method { Get, Post };
    HttpRequest(Method method, std::string url) : m_method(method), m_url(std::move(url)) {}
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;
    ~HttpRequest();  // wipes the header values (the bearer token)

    // Appends key=value to the query, form-URL-encoded.
    HttpRequest& query(std::string_view key, std::string_view value);
    HttpRequest& bearer(std::string_view token);  // Authorization: Bearer {token}
    HttpRequest& json_content_type();             // Content-Type: application/json
    HttpRequest& body(std::string body);

    Method method() const { return m_method; }
    const std::string& url() const { return m_url; }
    const std::vector<std::pair<std::string, std::string>>& headers() const { return m_headers; }
    const std::string& body() const { return m_body; }
    const std::optional<std::string>& error() const { return m_error; }

  private:
    HttpRequest& header(std::string_view name, std::string value);
    Method m_method;
    std::string m_url;
    bool m_has_query = false;
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::string m_body;
    std::optional<std::string> m_error;
};

struct HttpAnswer {
    long status = 0;
    std::string body;
    std::optional<std::string> body_error;  // the body could not be read whole
};

class PlatformClient {
  public:
    // Builds a client: user agent, 30 s per request, up to 10 redirects, https only.
    // The error is the HTTP client's text.
    static std::expected<PlatformClient, std::string> build(PlatformEndpoints endpoints);
    PlatformClient(PlatformClient&&) noexcept;
    PlatformClient& operator=(PlatformClient&&) noexcept;
    ~PlatformClient();

    const std::string& api_base() const { return m_endpoints.api_base; }

    // Sends one request. Fails with the HTTP client's error text when it cannot be sent or no
    // answer comes (refused, name resolution, TLS, time-out, a header value not allowed).
    std::expected<HttpAnswer, std::string> send(const HttpRequest& request);

    struct Handle;  // the library's handle and the answer being received; opaque

  private:
    explicit PlatformClient(PlatformEndpoints endpoints, std::unique_ptr<Handle> handle);
    PlatformEndpoints m_endpoints;
    std::unique_ptr<Handle> m_handle;
};

// The answer's body as JSON (anything that is not JSON reads as null). A status outside
// 200..299 is the error "{context}: HTTP {status}{detail}", the detail " ({code})" coming from
// the first of the members "code", "error", "message" when it is a non-empty string; a body
// that could not be read is "{context}: {error}".
std::expected<Json, std::string> read_platform_json(const HttpAnswer& answer, std::string_view context);

// `text` percent-encoded for use as one path segment (only letters, digits, "-", "_" and "~"
// stay as they are).
std::string path_segment(std::string_view text);

}  // namespace vistrel::plim
