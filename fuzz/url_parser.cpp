// The URL parser: a parsed URL's serialization parses to itself (parse -> serialize -> parse
// is a fixed point), and for the schemes we hand to libcurl, libcurl's own reading of that
// serialization names the same scheme, host and port, so a check made on our reading holds
// for the request libcurl makes. (Websockets go through libsoup, not libcurl.)
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "common/url.hpp"
#include "fuzz_check.hpp"

using namespace vistrel;

namespace {

std::optional<std::string> curl_part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(handle, part, &out, flags) != CURLUE_OK) return std::nullopt;
    std::string text(out);
    curl_free(out);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = url::parse(fuzz_text(data, size));
    if (!parsed) return 0;
    const std::string serialized = parsed->serialize();
    auto again = url::parse(serialized);
    FUZZ_CHECK(again.has_value(), "a serialization parses");
    FUZZ_CHECK(again->serialize() == serialized, "parse -> serialize -> parse is a fixed point");

    const std::string& scheme = parsed->scheme;
    if (scheme != "http" && scheme != "https") return 0;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    // A URL libcurl refuses is never requested; only one it accepts must agree.
    if (curl_url_set(handle.get(), CURLUPART_URL, serialized.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return 0;
    FUZZ_CHECK(curl_part(handle.get(), CURLUPART_SCHEME) == scheme, "libcurl reads the same scheme");
    FUZZ_CHECK(curl_part(handle.get(), CURLUPART_HOST) == parsed->hostname(), "libcurl reads the same host");
    const auto port = parsed->port ? parsed->port : url::default_port(scheme);
    const auto curl_port = curl_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    FUZZ_CHECK(curl_port == (port ? std::optional<std::string>(std::to_string(*port)) : std::nullopt),
               "libcurl reads the same port");
    return 0;
}
