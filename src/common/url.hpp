#pragma once
// URLs as browsers read and write them: parsing of an absolute URL (no base) and its
// serialization. Covers the special schemes (http, https, ws, wss, ftp, file) with their hosts
// (domains, IPv4, IPv6), ports and dot segments, and other schemes with opaque hosts and paths.
// International domain names are refused rather than converted.
//
// Also URL patterns in their string form ("https://*.merovant.com/*", "mailto:*"), matched
// component by component, which is how the window's permission scopes are written.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::url {

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    std::optional<std::string> host;    // serialized host; "" for an empty host
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    std::string path;                   // "/a/b", "" or an opaque path
    bool opaque_path = false;
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"

    bool special() const;
    // The whole URL (what a browser's `href` gives).
    std::string serialize() const;

    // The parts as a browser's URL object names them: "https:", "host:8080", "host", "8080",
    // "/a", "?q" ("" when the query is absent or empty), "#f" (likewise).
    std::string protocol() const;
    std::string host_and_port() const;
    std::string hostname() const;
    std::string port_text() const;
    std::string search() const;
    std::string hash() const;
    // "scheme://host[:port]" for http, https, ws, wss and ftp (and for a blob: URL of one of
    // them); "null" for every other URL.
    std::string origin() const;
};

// Parses an absolute URL. Errors are short descriptions such as "relative URL without a base",
// "invalid port number", "empty host" or "invalid domain character".
std::expected<Url, std::string> parse(std::string_view input);

// The default port of a special scheme, or none.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Percent-decoding of bytes ("%2E" -> "."); a "%" not followed by two hex digits stays as is.
std::string percent_decode(std::string_view input);

// A URL pattern: each part of the URL (protocol, username, password, hostname, port, pathname,
// search, hash) is matched against the pattern's text for that part, in which "*" matches any
// text and "\" takes the next character literally. A part that the pattern text does not
// name matches anything: "https://*" admits every https URL, "mailto:*" every mail link.
class UrlPattern {
  public:
    static std::expected<UrlPattern, std::string> parse(std::string_view pattern);

    bool matches(const Url& url) const;
    // Parses `url` first; a text that is not a URL matches no pattern.
    bool matches(std::string_view url) const;

    const std::string& text() const { return m_text; }

  private:
    enum Part { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash, PartCount };
    std::string m_text;
    std::optional<std::string> m_parts[PartCount];
};

}  // namespace vistrel::url
