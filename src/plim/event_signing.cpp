/*
 * Signs chat events. sign_event fixes created_at and hashes the NIP-01 canonical text with SHA-256
 * to get the id. It signs that id through the session with 32 fresh random auxiliary bytes and
 * builds the JSON in a fixed member order. The vector overload of canonical_event_text forwards to
 * the template, using each string item as it is.
 */
#include "plim/event_signing.hpp"

#include <openssl/sha.h>

#include <chrono>

#include "common/json.hpp"
#include "common/try.hpp"

namespace vistrel::plim {

std::string canonical_event_text(std::string_view pubkey, std::uint64_t created_at, std::uint32_t kind,
                                 const std::vector<std::vector<std::string>>& tags,
                                 std::string_view content) {
    return canonical_event_text(
        pubkey, created_at, kind, tags, [](const std::string& item) -> std::string_view { return item; },
        content);
}

std::uint64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before the epoch gives a negative count, which is clamped to 0 instead of
    // wrapping to a huge unsigned value.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::expected<Json, std::string> sign_event(const ChatSession& session, const UnsignedEvent& event) {
    // created_at is fixed once, so the hashed text and the returned member carry the same value.
    const std::uint64_t created_at = event.created_at.value_or(unix_now());
    const std::string text =
        canonical_event_text(session.public_key(), created_at, event.kind, event.tags, event.content);
    Bytes32 id{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), id.data());

    Bytes32 aux{};
    TRY(random_bytes(aux));
    auto sig = TRY(session.sign(id, aux));

    Json tags = Json::array();
    for (const auto& tag : event.tags) tags.push_back(tag);
    Json signed_event = Json::object();
    signed_event["id"] = hex_of(id);
    signed_event["pubkey"] = session.public_key();
    signed_event["created_at"] = created_at;
    signed_event["kind"] = event.kind;
    signed_event["tags"] = std::move(tags);
    signed_event["content"] = event.content;
    signed_event["sig"] = hex_of(sig);
    return signed_event;
}

}  // namespace vistrel::plim
