/*
 * Checks relay events without assuming any member's type. Typed helpers report a missing or
 * ill-typed member as absent, and verify_event answers false for any malformed shape. It then
 * rebuilds the canonical text through the shared template and compares its SHA-256 with the
 * claimed id, and only then checks the BIP-340 signature. verify_events first bounds a batch by
 * count and by an estimate of its text size, so an oversized batch is refused before any hashing.
 */
#include "plim/event_verify.hpp"

#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "plim/event_signing.hpp"
#include "plim/keys.hpp"

namespace vistrel::plim {
namespace {

// The page's numbers are doubles: a count beyond 2^53 - 1 has no exact text the peers share.
constexpr std::uint64_t max_safe_integer = (std::uint64_t{1} << 53) - 1;

const std::string* text_member(const Json& event, std::string_view key) {
    const Json* value = json_find(event, key);
    // A member of any other type counts as missing, so a numeric content fails the event.
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<std::uint64_t> count_member(const Json& event, std::string_view key) {
    const Json* value = json_find(event, key);
    if (!value) return std::nullopt;
    std::uint64_t n = 0;
    // Integers parsed as unsigned or signed are both accepted; a negative one such as -1 is
    // refused rather than cast to 2^64 - 1.
    if (value->is_number_unsigned()) {
        n = value->get<std::uint64_t>();
    } else if (value->is_number_integer()) {
        const auto signed_n = value->get<std::int64_t>();
        if (signed_n < 0) return std::nullopt;
        n = static_cast<std::uint64_t>(signed_n);
    } else {
        return std::nullopt;  // a fraction, a text, anything else
    }
    // For example, 9007199254740992 (2^53) is refused and 9007199254740991 passes.
    if (n > max_safe_integer) return std::nullopt;
    return n;
}

// An empty text passes, so callers check the length first.
bool is_lower_hex(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Lists of lists of texts, else nullptr.
const Json* tags_member(const Json& event) {
    const Json* tags = json_find(event, "tags");
    if (!tags || !tags->is_array()) return nullptr;
    for (const Json& tag : *tags) {
        if (!tag.is_array()) return nullptr;
        for (const Json& item : tag) {
            if (!item.is_string()) return nullptr;
        }
    }
    return tags;
}

// The text an event brings: its content and tag items, and room for its other members.
std::size_t text_size(const Json& event) {
    // Every event, even a non-object, gets 512 bytes of allowance, and each tag and each tag item
    // adds 4 more, so many empty tags still count. For example, content "hi" with one tag
    // ["p","abc"] gives 512+2+4+(4+1)+(4+3) = 530.
    std::size_t bytes = 512;
    if (!event.is_object()) return bytes;
    if (const std::string* content = text_member(event, "content")) bytes += content->size();
    const Json* tags = json_find(event, "tags");
    if (!tags || !tags->is_array()) return bytes;
    for (const Json& tag : *tags) {
        bytes += 4;
        if (!tag.is_array()) continue;
        for (const Json& item : tag)
            bytes += 4 + (item.is_string() ? item.get_ref<const std::string&>().size() : 0);
    }
    return bytes;
}

}  // namespace

bool verify_event(const Json& event) {
    if (!event.is_object()) return false;
    const std::string* id = text_member(event, "id");
    const std::string* pubkey = text_member(event, "pubkey");
    const std::string* sig = text_member(event, "sig");
    const std::string* content = text_member(event, "content");
    const auto created_at = count_member(event, "created_at");
    const auto kind = count_member(event, "kind");
    const Json* tags = tags_member(event);
    if (!id || !pubkey || !sig || !content || !created_at || !kind || !tags) return false;
    // The id and key are compared as texts, so only their lower-case form is theirs.
    if (id->size() != 64 || !is_lower_hex(*id) || pubkey->size() != 64 || !is_lower_hex(*pubkey))
        return false;

    Bytes32 key{};
    Signature signature{};
    Bytes32 claimed{};
    // decode_hex refuses any text that is not exactly twice the target's size in digits, and it
    // accepts either case, so sig may be upper-case.
    if (!decode_hex(*pubkey, key) || !decode_hex(*sig, signature) || !decode_hex(*id, claimed)) return false;

    // The canonical text as a standard JSON writer gives it, which is what the peers hash.
    const std::string text = canonical_event_text(
        *pubkey, *created_at, *kind, *tags,
        [](const Json& item) -> std::string_view { return item.get_ref<const std::string&>(); }, *content);

    Bytes32 hash{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), hash.data());
    // A wrong id fails here, before the costlier signature check.
    if (hash != claimed) return false;
    return bip340_verify(signature, hash, key);
}

std::expected<std::vector<bool>, std::string> verify_events(const Json& events) {
    if (!events.is_array()) return std::unexpected(std::string("events must be a list"));
    // The count is checked first, so an overlong list is refused without walking it.
    if (events.size() > max_verify_events) {
        return std::unexpected(std::string("too many events to check at once (at most 500)"));
    }
    std::size_t bytes = 0;
    for (const Json& event : events) {
        bytes += text_size(event);
        // The running sum stops at the first event that crosses the limit.
        if (bytes > max_verify_bytes) {
            return std::unexpected(std::string("events too large to check at once (at most 4 MiB)"));
        }
    }
    std::vector<bool> results;
    results.reserve(events.size());  // mutate: skip (only spares reallocations)
    for (const Json& event : events) results.push_back(verify_event(event));
    return results;
}

}  // namespace vistrel::plim
