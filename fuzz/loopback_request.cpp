// The sign-in listener's request matcher: on any request line it decides without fault, and a
// match is a GET of exactly the expected path whose query is the rest of the target.
#include "fuzz_check.hpp"
#include "loopback/loopback.hpp"

using namespace vistrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line = fuzz_text(data, size);
    for (std::string_view expected : {"/auth/callback", "/"}) {
        auto query = loopback::match_request(line, expected);
        if (!query) continue;
        FUZZ_CHECK(line.starts_with("GET "), "only a GET matches");
        const std::string target = std::string(expected) + (query->empty() ? "" : "?" + *query);
        FUZZ_CHECK(line.find(std::string(expected)) != std::string_view::npos, "the path is in the line");
        FUZZ_CHECK(query->empty() || line.find(target) != std::string_view::npos,
                   "the query follows the path");
        FUZZ_CHECK(loopback::match_request(line, std::string(expected) + "x") == std::nullopt,
                   "a longer path does not match");
    }
    return 0;
}
