// The bridge's request reader: any request the webview could hand us (address, method,
// headers, body) is refused or read without fault, and one that is read came from our origin
// with our token, by POST, for a command address.
#include <string>
#include <vector>

#include "framework/core/bridge_protocol.hpp"
#include "fuzz_check.hpp"

using namespace vistrel;
using namespace vistrel::fw;

namespace {

constexpr std::string_view page_origin = "vistrel://localhost";
constexpr std::string_view bridge_token = "0123456789abcdef0123456789abcdef";

// Splits at line feeds: the address, the method, then "name: value" headers up to an empty
// line, then the body.
IpcRequest request_of(std::string_view input) {
    IpcRequest request;
    auto take_line = [&] {
        const std::size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        return std::string(line);
    };
    request.uri = take_line();
    request.method = take_line();
    while (!input.empty()) {
        std::string line = take_line();
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
    request.body.assign(input.begin(), input.end());
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    IpcRequest request = request_of(fuzz_text(data, size));
    const std::string method = request.method;
    const std::string uri = request.uri;
    auto call = read_ipc_request(std::move(request), page_origin, bridge_token);
    if (!call) {
        FUZZ_CHECK(call.error().status >= 400, "a refusal is an error status");
        return 0;
    }
    FUZZ_CHECK(method == "POST", "only a POST is read");
    FUZZ_CHECK(uri.starts_with(ipc_prefix), "only a command address is read");
    FUZZ_CHECK(!call->command.empty(), "a read request names its command");
    for (const auto& [name, value] : call->headers)
        FUZZ_CHECK(name != token_header, "the token is not passed on");
    return 0;
}
