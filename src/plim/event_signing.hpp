#pragma once
// Nostr events signed with a connection's key: the NIP-01 id over the canonical text and a
// BIP-340 signature with fresh auxiliary randomness.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "plim/keys.hpp"

namespace vistrel::plim {

// An event to sign, as the page gives it; a missing created_at means now.
struct UnsignedEvent {
    std::uint32_t kind = 0;
    std::string content;
    std::vector<std::vector<std::string>> tags;
    std::optional<std::uint64_t> created_at;
};

// The compact JSON array [0,pubkey,created_at,kind,tags,content] whose SHA-256 is the event id,
// with the minimal string escapes of NIP-01. `tags` is a list of lists whose items `text_of`
// gives as text: events we sign and events we check are held in different forms.
template <class Tags, class TextOf>
std::string canonical_event_text(std::string_view pubkey, std::uint64_t created_at, std::uint64_t kind,
                                 const Tags& tags, TextOf text_of, std::string_view content) {
    std::string out;
    out.reserve(160 + content.size());  // mutate: skip (only spares reallocations)
    out += "[0,";
    append_json_string(out, pubkey);
    out.push_back(',');
    out += std::to_string(created_at);
    out.push_back(',');
    out += std::to_string(kind);
    out += ",[";
    bool first_tag = true;
    for (const auto& tag : tags) {
        if (!first_tag) out.push_back(',');
        first_tag = false;
        out.push_back('[');
        bool first_item = true;
        for (const auto& item : tag) {
            if (!first_item) out.push_back(',');
            first_item = false;
            append_json_string(out, text_of(item));
        }
        out.push_back(']');
    }
    out += "],";
    append_json_string(out, content);
    out.push_back(']');
    return out;
}

std::string canonical_event_text(std::string_view pubkey, std::uint64_t created_at, std::uint32_t kind,
                                 const std::vector<std::vector<std::string>>& tags, std::string_view content);

// The current wall-clock time in whole seconds since the epoch (0 before it).
std::uint64_t unix_now();

// The signed event {id, pubkey, created_at, kind, tags, content, sig}, in that member order.
// Errors: the random source's text, "signature error".
std::expected<Json, std::string> sign_event(const ChatSession& session, const UnsignedEvent& event);

}  // namespace vistrel::plim
