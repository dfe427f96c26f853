#pragma once
// The native half of the browser sign-in: PKCE values from the system's random source, and a
// short-lived HTTP listener on 127.0.0.1 that receives the browser's redirect once.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::loopback {

inline constexpr std::string_view no_redirect_uri = "no redirect URI configured";
inline constexpr std::string_view needs_port = "loopback redirect URIs need an explicit port";
inline constexpr std::string_view timed_out = "sign-in timed out";
inline constexpr std::string_view unknown_sign_in = "unknown or finished sign-in";
inline constexpr std::string_view closed_channel = "receiving on a closed channel";

// Bounds on one request to the listener: the request line is read up to its first line feed but
// never beyond these, so one client cannot hold its connection with an endless or dripping line.
// Connections are answered side by side, so a silent one does not hold back the others.
inline constexpr std::size_t max_request_line = 8192;
inline constexpr int request_seconds = 5;

struct PkcePair {
    std::string verifier;   // 43 characters
    std::string challenge;  // base64url(SHA-256(verifier)), 43 characters
    std::string state;      // 22 characters
};

std::expected<PkcePair, std::string> pkce_pair();

// URL-safe base64 without padding.
std::string base64url(const std::uint8_t* data, std::size_t size);

struct ListenResult {
    std::string id;            // the bound port in decimal
    std::string redirect_uri;  // the chosen URI, normalized
};

// Binds 127.0.0.1 at the port of the first URI that can be bound and starts its listener.
std::expected<ListenResult, std::string> loopback_listen(const std::vector<std::string>& redirect_uris,
                                                         std::uint64_t timeout_secs);
// The same with another limit for one request (tests use a longer one).
std::expected<ListenResult, std::string> loopback_listen(const std::vector<std::string>& redirect_uris,
                                                         std::uint64_t timeout_secs,
                                                         std::chrono::milliseconds request_limit);

// Blocks until the listener of `id` has its outcome: the callback URL or an error text.
std::expected<std::string, std::string> loopback_wait(const std::string& id);

// The answers the listener writes.
std::string_view not_found_response();
std::string_view signed_in_response();

// Whether a request line asks for `expected_path`; on a match, the query ("" for none).
std::optional<std::string> match_request(std::string_view request_line, std::string_view expected_path);

}  // namespace vistrel::loopback
