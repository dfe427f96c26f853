#pragma once
// Serving the embedded web assets under the application's own origin: from a request's URI to
// an asset key, the fallbacks that let the web interface handle its own routes, content types
// (sniffed, else by extension) and the content security policy header of every page.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_context/app_context.hpp"

namespace vistrel::context {

using Bytes = std::vector<std::uint8_t>;
using Directives = std::vector<std::pair<std::string, std::string>>;

// Where assets come from: the embedded table in the program, a small fixture in tests.
class AssetSource {
  public:
    virtual ~AssetSource() = default;
    // The plain bytes of `key`, or nothing when there is no such key or its stream is damaged.
    virtual std::optional<Bytes> get(std::string_view key) const = 0;
    // The script hashes of every script, then the page's own inline-script hashes.
    virtual std::vector<std::string> page_hashes(std::string_view key) const = 0;
};

// The table compiled into the program.
const AssetSource& embedded_assets();

// Decodes one raw brotli stream, 4096 bytes in and out at a time; nothing when the stream is
// damaged or ends early.
std::optional<Bytes> decode_brotli(std::span<const std::uint8_t> stream);

// The request's path with its query and fragment cut, the origin and one trailing "/" removed,
// percent-decoded, "index.html" when empty, without its leading "/".
std::string request_path(std::string_view uri);
// "/" + path, unless the path already begins with "/".
std::string asset_key(std::string_view path);

// The type named by the content's leading bytes, or "text/plain" when none is recognised.
std::string_view sniff_content_type(std::span<const std::uint8_t> content);
// The type for the extension of `path` (the text after its last "."); "text/html" otherwise.
std::string_view extension_content_type(std::string_view path);

// Placeholders a page may carry where a fresh nonce belongs; each occurrence gets its own.
inline constexpr std::string_view script_nonce_placeholder = "__VISTREL_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__VISTREL_STYLE_NONCE__";

// The policy header value for a page: the configured directives with the nonces and hashes
// added to script-src (and style-src), directives joined by "; ".
std::string policy_header(const Directives& policy, const std::vector<std::string>& script_nonces,
                          const std::vector<std::string>& script_hashes,
                          const std::vector<std::string>& style_nonces = {},
                          const std::vector<std::string>& style_hashes = {});

// The configured content security policy (directive -> sources), in this process's order.
const Directives& configured_policy();

// serve_asset() with the asset source and the policy given.
AssetResponse serve_asset_from(const AssetSource& source, const Directives& policy, std::string_view uri);

}  // namespace vistrel::context
