// One input line of the "mcp" mode, as the loop hands it on (UTF-8 already checked): every
// answer is one line of JSON, and every forwarded call carries an object of arguments and
// survives the way to the desktop and back.
#include "common/json.hpp"
#include "common/text.hpp"
#include "fuzz_check.hpp"
#include "mcp/ipc.hpp"
#include "mcp/protocol.hpp"

using namespace vistrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line = fuzz_text(data, size);
    if (!text::is_valid_utf8(line)) return 0;  // the loop ends before handling such a line
    mcp::ClientSlot client;
    // Twice, so that an "initialize" in the first pass shapes the calls of the second.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& outcome : mcp::outcomes_of_line(line, client)) {
            if (const Json* answer = std::get_if<Json>(&outcome)) {
                const std::string out = to_json(*answer);
                FUZZ_CHECK(out.find('\n') == std::string::npos, "an answer is one line");
                FUZZ_CHECK(parse_json(out).has_value(), "an answer reads back as JSON");
                FUZZ_CHECK(answer->is_object() && answer->contains("jsonrpc"), "an answer is a response");
            } else if (const auto* call = std::get_if<mcp::ForwardedCall>(&outcome)) {
                FUZZ_CHECK(call->arguments.is_object(), "forwarded arguments are an object");
                FUZZ_CHECK(!call->client.name.empty(), "a forwarded call names its client");
                const mcp::Request request{
                    {call->client.name, call->client.version}, call->tool, call->arguments};
                auto back = mcp::read_request(to_json(mcp::request_json(request)));
                FUZZ_CHECK(back.has_value(), "the desktop reads the forwarded request");
                FUZZ_CHECK(back->tool == call->tool && back->client.name == call->client.name,
                           "the forwarded request keeps its tool and client");
            }
        }
    }
    return 0;
}
