// Drives one chat session from standard input, one JSON request a line, one JSON answer a line,
// so that a reference implementation in another language can check what the session makes:
//   {"op":"open","secret":hex}            -> {"pubkey":hex}
//   {"op":"sign","event":{kind,content,tags,created_at}} -> {"event":{...}}
//   {"op":"encrypt","plaintext":text}     -> {"payload":text}
//   {"op":"decrypt","payload":text}       -> {"plaintext":text}
//   {"op":"verify","events":[...]}        -> {"results":[bool...]} (no session needed)
// Any failure answers {"error":text}.
#include <iostream>
#include <memory>
#include <string>

#include "common/json.hpp"
#include "plim/event_signing.hpp"
#include "plim/event_verify.hpp"
#include "plim/keys.hpp"
#include "plim/nip44.hpp"

using namespace vistrel;

namespace {

// Every failure answer has the same shape, a single "error" field.
Json fail(std::string text) { return Json{{"error", std::move(text)}}; }

// Wraps a result as a single-key object, or turns its error text into a failure answer.
template <class T>
Json answer(const std::string& key, const std::expected<T, std::string>& result) {
    if (!result) return fail(result.error());
    return Json{{key, *result}};
}

// The session is taken by reference, so "open" replaces it for every later line. "verify" runs
// without one, and every other op needs an opened session.
Json handle(const Json& request, std::shared_ptr<plim::ChatSession>& session) {
    const std::string op = request.value("op", "");
    if (op == "open") {
        auto derived = plim::derive_chat_keys(request.value("secret", ""));
        if (!derived) return fail(derived.error());
        session = *derived;
        return Json{{"pubkey", session->public_key()}};
    }
    if (op == "verify") {
        auto results = plim::verify_events(request.at("events"));
        if (!results) return fail(results.error());
        return Json{{"results", *results}};
    }
    if (!session) return fail("chat_not_connected");
    if (op == "sign") {
        const Json& e = request.at("event");
        plim::UnsignedEvent event;
        // "kind" is required and at() throws when it is missing. "content" defaults to empty, and
        // "tags" and "created_at" are optional, so a null created_at keeps the event's default.
        event.kind = e.at("kind").get<std::uint32_t>();
        event.content = e.value("content", "");
        if (e.contains("tags")) event.tags = e.at("tags").get<std::vector<std::vector<std::string>>>();
        if (e.contains("created_at") && !e.at("created_at").is_null())
            event.created_at = e.at("created_at").get<std::uint64_t>();
        return answer("event", plim::sign_event(*session, event));
    }
    if (op == "encrypt")
        return answer("payload", plim::nip44::encrypt_self(*session, request.value("plaintext", "")));
    if (op == "decrypt")
        return answer("plaintext", plim::nip44::decrypt_self(*session, request.value("payload", "")));
    return fail("unknown op " + op);
}

}  // namespace

// A line that does not parse and an op that throws both become error answers, so one bad line
// never ends the loop. Flushing after each answer lets the other side read it before it sends the
// next line.
int main() {
    std::shared_ptr<plim::ChatSession> session;
    std::string line;
    while (std::getline(std::cin, line)) {
        auto request = parse_json(line);
        Json reply;
        if (!request) {
            reply = fail(request.error().to_string());
        } else {
            try {
                reply = handle(*request, session);
            } catch (const std::exception& e) {
                reply = fail(e.what());
            }
        }
        std::cout << to_json(reply) << '\n' << std::flush;
    }
    return 0;
}
