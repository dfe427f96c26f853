/*
 * Checks the canonical text that event ids are hashed from, and the events sign_event builds from
 * it. The text is a compact JSON array that starts with 0 and the public key and escapes only
 * quotes, backslashes and control characters. A signed event's id must equal the SHA-256 of that
 * text, its signature must verify over the id, and its fields must come in a fixed order. Signing
 * the same event twice gives the same id but different signatures.
 */
#include "plim/event_signing.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "plim/keys.hpp"
#include "test_keys.hpp"

namespace vistrel::plim {
namespace {

using testing::pub;

constexpr std::string_view secret_hex = testing::secret;

using Tags = std::vector<std::vector<std::string>>;

struct CanonicalCase {
    std::string name;
    std::uint64_t created_at;
    std::uint32_t kind;
    Tags tags;
    std::string content;
    std::string expected_tail;  // after "[0,\"{pub}\","
};

TEST(CanonicalEventText, WritesTheCompactArrayWithMinimalEscapes) {
    const std::vector<CanonicalCase> cases = {
        {"no tags", 0, 0, {}, "", R"(0,0,[],""])"},
        {"largest kind", 1700000000, 4294967295u, {}, "hi", R"(1700000000,4294967295,[],"hi"])"},
        {"empty tag", 1, 1, {{}}, "x", R"(1,1,[[]],"x"])"},
        {"tags", 1, 1, {{"e", "abc"}, {"p", ""}}, "", R"(1,1,[["e","abc"],["p",""]],""])"},
        {"escapes",
         5,
         1,
         {},
         "a\nb\"c\\d\x01"
         "e",
         R"(5,1,[],"a\nb\"c\\d\u0001e"])"},
        {"other controls", 5, 1, {}, "\b\t\f\r\x1f", R"(5,1,[],"\b\t\f\r\u001f"])"},
        {"kept as is", 5, 1, {}, "caf\u00e9 / \x7f \U0001F30D", "5,1,[],\"caf\u00e9 / \x7f \U0001F30D\"]"},
        {"escapes in tags", 5, 1, {{"t", "q\"\n"}}, "", R"(5,1,[["t","q\"\n"]],""])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonical_event_text(pub, c.created_at, c.kind, c.tags, c.content),
                  "[0,\"" + std::string(pub) + "\"," + c.expected_tail)
            << c.name;
    }
}

// Recomputes an event id on its own terms, as the hex of the SHA-256 of the canonical text, to
// compare with the id sign_event stored.
std::string id_of(const std::string& text) {
    Bytes32 digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return hex_of(digest);
}

// Decodes sig, id and pubkey into buffers of 64, 32 and 32 bytes and runs BIP-340 verification; a
// field that fails to decode makes the result false before any verification.
bool verifies(const Json& event) {
    std::vector<std::uint8_t> sig(64), id(32), key(32);
    return decode_hex(event["sig"].get<std::string>(), sig) &&
           decode_hex(event["id"].get<std::string>(), id) &&
           decode_hex(event["pubkey"].get<std::string>(), key) && bip340_verify(sig, id, key);
}

TEST(SignEvent, SignedEventHasTheIdOfItsTextAndAFreshSignature) {
    auto session = derive_chat_keys(secret_hex);
    ASSERT_TRUE(session.has_value());
    const UnsignedEvent event{1, "hello", {{"e", "x"}}, 1700000000};
    auto a = sign_event(**session, event);
    auto b = sign_event(**session, event);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(to_json(*a).substr(0, 7), R"({"id":")");
    std::vector<std::string> order;
    for (const auto& [key, value] : a->items()) order.push_back(key);
    EXPECT_EQ(order,
              (std::vector<std::string>{"id", "pubkey", "created_at", "kind", "tags", "content", "sig"}));
    EXPECT_EQ((*a)["id"], id_of(canonical_event_text(pub, 1700000000, 1, event.tags, "hello")));
    EXPECT_EQ((*a)["id"], (*b)["id"]);
    // The two calls must differ here, so each signing must use different auxiliary data even for
    // an identical event.
    EXPECT_NE((*a)["sig"], (*b)["sig"]);
    // 128 hex digits hold the 64 signature bytes.
    EXPECT_EQ((*a)["sig"].get<std::string>().size(), 128u);
    EXPECT_TRUE(verifies(*a));
    EXPECT_TRUE(verifies(*b));
    EXPECT_EQ((*a)["tags"], Json::parse(R"([["e","x"]])"));
}

TEST(SignEvent, MissingCreationTimeIsNowAndZeroStaysZero) {
    auto session = derive_chat_keys(secret_hex);
    ASSERT_TRUE(session.has_value());
    // Reading the clock before and after the call bounds the time sign_event must fill in for a
    // missing created_at.
    const std::uint64_t before = unix_now();
    auto now_event = sign_event(**session, UnsignedEvent{7, "", {}, std::nullopt});
    const std::uint64_t after = unix_now();
    ASSERT_TRUE(now_event.has_value());
    const auto created = (*now_event)["created_at"].get<std::uint64_t>();
    EXPECT_GE(created, before);
    EXPECT_LE(created, after);
    EXPECT_EQ((*now_event)["id"], id_of(canonical_event_text(pub, created, 7, {}, "")));
    EXPECT_TRUE(verifies(*now_event));

    // An explicit 0 must be kept as 0 rather than treated as missing, and empty tags must
    // serialize as an empty JSON array.
    auto zero = sign_event(**session, UnsignedEvent{0, "", {}, 0});
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ((*zero)["created_at"], 0);
    EXPECT_EQ((*zero)["tags"], Json::array());
}

}  // namespace
}  // namespace vistrel::plim
