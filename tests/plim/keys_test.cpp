/*
 * Checks how a chat credential becomes a session. derive_chat_keys accepts exactly 64 hex digits
 * in either case, with white space only around them, naming a scalar from 1 to n - 1, and the
 * session it gives exposes a public key, a conversation key and signing. The file also checks wipe
 * and the Connections table. Serial numbers decide which open or close wins when they arrive out
 * of order, and a session that has been looked up stays usable after its connection closes.
 */
#include "plim/keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "plim/connections.hpp"
#include "plim/nip44.hpp"
#include "test_keys.hpp"

namespace vistrel::plim {
namespace {

// Vector 1 of BIP-340.
constexpr std::string_view secret_hex = testing::secret;
constexpr std::string_view public_hex = testing::pub;
// n is the order of the secp256k1 group, so the valid secrets run from 1 to n - 1.
constexpr std::string_view order_n = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
constexpr std::string_view order_n_minus_1 =
    "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";

struct CredentialCase {
    std::string name;
    std::string credential;
    bool valid;
};

TEST(DeriveChatKeys, AcceptsOnly64HexDigitsInRange) {
    const std::string hex(secret_hex);
    std::string upper = hex;
    // toupper takes unsigned char values, so each char is cast first to avoid passing a negative
    // argument.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only leading and trailing white space is stripped, including Unicode spaces such as U+3000,
    // U+00A0 and U+2029. A blank inside, a 0x prefix or a length other than 64 fails, as do 0, n
    // and any value above n.
    const std::vector<CredentialCase> cases = {
        {"plain", hex, true},
        {"blanks and line ends around", "  \t" + hex + "\r\n ", true},
        {"unicode white space around", "\u3000\u00a0" + hex + "\u2029", true},
        {"upper case", upper, true},
        {"n - 1", std::string(order_n_minus_1), true},
        {"empty", "", false},
        {"odd count", hex.substr(1), false},
        {"31 bytes", hex.substr(2), false},
        {"33 bytes", hex + "00", false},
        {"not hex", "zz" + hex.substr(2), false},
        {"prefixed", "0x" + hex.substr(2), false},
        {"blank inside", hex.substr(0, 32) + " " + hex.substr(32, 31), false},
        {"zero", std::string(64, '0'), false},
        {"n", std::string(order_n), false},
        {"all ones", std::string(64, 'f'), false},
    };
    for (const auto& c : cases) {
        auto session = derive_chat_keys(c.credential);
        EXPECT_EQ(session.has_value(), c.valid) << c.name;
        // Every rejection, whatever its cause, must report private_key_invalid.
        if (!c.valid && !session) {
            EXPECT_EQ(session.error(), "private_key_invalid") << c.name;
        }
    }
    EXPECT_EQ((*derive_chat_keys(upper))->public_key(), public_hex);
}

TEST(DeriveChatKeys, NegatedSecretGivesTheSameKeysAndVerifyingSignatures) {
    // d and n - d share the x-only public key; both must sign for it.
    auto a = derive_chat_keys(secret_hex);
    auto b = derive_chat_keys("481eae9d7512d595408ea77f630b0c3757c7c6d77693c5e5184d85887ea57152");
    ASSERT_TRUE(a && b);
    EXPECT_EQ((*a)->public_key(), (*b)->public_key());
    EXPECT_EQ((*a)->conversation_key(), (*b)->conversation_key());
    // Bytes32{7} sets only the first byte to 7 and zeroes the rest.
    const Bytes32 message{7}, aux{9};
    Bytes32 pub{};
    ASSERT_TRUE(decode_hex((*a)->public_key(), pub));
    // Both sessions' signatures must verify under the single x-only public key.
    for (const auto& session : {*a, *b}) {
        auto sig = session->sign(message, aux);
        ASSERT_TRUE(sig.has_value());
        EXPECT_TRUE(bip340_verify(*sig, message, pub));
    }
}

TEST(DeriveChatKeys, ConversationKeyIsTheKeyPairWithItself) {
    auto session = derive_chat_keys(secret_hex);
    ASSERT_TRUE(session.has_value());
    Bytes32 secret{}, pub{};
    ASSERT_TRUE(decode_hex(secret_hex, secret));
    ASSERT_TRUE(decode_hex(public_hex, pub));
    // The session's conversation key must equal nip44::conversation_key of its own secret and its
    // own public key.
    auto expected = nip44::conversation_key(secret, pub);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ((*session)->conversation_key(), *expected);
}

TEST(Wipe, OverwritesTheWholeBuffer) {
    for (std::size_t length : {5u, 15u, 64u, 300u}) {
        std::string secret(length, 'k');
        // Reserving extra room makes the capacity exceed the size, so wipe must zero the whole
        // allocation and not only the text, and must leave the string empty.
        secret.reserve(length + 40);
        const char* data = secret.data();
        const std::size_t capacity = secret.capacity();
        wipe(secret);
        EXPECT_TRUE(secret.empty());
        for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(data[i], '\0') << length << " at " << i;
    }
}

TEST(Connections, LookUpCloseAndReplace) {
    Connections connections;
    EXPECT_EQ(connections.session("a").error(), "chat_not_connected");
    auto first = derive_chat_keys(secret_hex);
    auto second = derive_chat_keys(order_n_minus_1);
    ASSERT_TRUE(first && second);
    // next_serial numbers each open, and put returns true when it stores the session.
    EXPECT_TRUE(connections.put("a", *first, connections.next_serial()));
    EXPECT_EQ((*connections.session("a"))->public_key(), public_hex);
    EXPECT_EQ(connections.session("A").error(), "chat_not_connected");  // ids are compared byte for byte

    EXPECT_TRUE(connections.put("a", *second, connections.next_serial()));
    EXPECT_EQ((*connections.session("a"))->public_key(), (*second)->public_key());

    // Closing without a serial removes whatever is stored, and closing an id that was never opened
    // is allowed.
    connections.close("a");
    connections.close("never-opened");
    EXPECT_EQ(connections.session("a").error(), "chat_not_connected");
}

// The page closes one object's session and opens the same id through another; the first
// object's close may arrive after the second open, and two opens may finish out of order.
TEST(Connections, ACloseOrAnOpenThatComesLateLeavesTheNewerSession) {
    enum class Close { None, First, Second, Any };
    struct Case {
        const char* name;
        bool first_stores_last;
        Close close;
        bool second_left;
    };
    const Case cases[] = {
        {"a late close of the first open", false, Close::First, true},
        {"the close of the open that is stored", false, Close::Second, false},
        {"a close naming no open", false, Close::Any, false},
        {"the first open storing last", true, Close::None, true},
        {"the first open storing last, then its close", true, Close::First, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connections connections;
        // Serials are drawn in order, so second is the newer one. put keeps the newer serial and
        // refuses an older one, and close with a serial removes only a session stored under that
        // same serial.
        const auto first = connections.next_serial();
        const auto second = connections.next_serial();
        auto first_keys = *derive_chat_keys(secret_hex);
        auto second_keys = *derive_chat_keys(order_n_minus_1);
        if (c.first_stores_last) {
            EXPECT_TRUE(connections.put("a", second_keys, second));
            // The older open, arriving last, is refused.
            EXPECT_FALSE(connections.put("a", first_keys, first));
        } else {
            EXPECT_TRUE(connections.put("a", first_keys, first));
            EXPECT_TRUE(connections.put("a", second_keys, second));
        }
        if (c.close == Close::First) connections.close("a", first);
        if (c.close == Close::Second) connections.close("a", second);
        // A close without a serial removes whatever is stored.
        if (c.close == Close::Any) connections.close("a");
        auto session = connections.session("a");
        if (c.second_left) {
            ASSERT_TRUE(session.has_value());
            EXPECT_EQ((*session)->public_key(), second_keys->public_key());
        } else {
            EXPECT_EQ(session.error(), "chat_not_connected");
        }
    }
}

TEST(Connections, ACommandKeepsItsSessionWhenTheConnectionCloses) {
    Connections connections;
    connections.put("c", *derive_chat_keys(secret_hex), connections.next_serial());
    // held keeps its own reference to the session, so removing the entry on another thread must
    // not end it; the close is joined before the checks.
    auto held = connections.session("c");
    ASSERT_TRUE(held.has_value());
    std::thread closer([&] { connections.close("c"); });
    closer.join();
    EXPECT_EQ(connections.session("c").error(), "chat_not_connected");
    const Bytes32 message{1}, aux{2};
    auto sig = (*held)->sign(message, aux);
    ASSERT_TRUE(sig.has_value());
    Bytes32 pub{};
    ASSERT_TRUE(decode_hex(public_hex, pub));
    EXPECT_TRUE(bip340_verify(*sig, message, pub));
}

}  // namespace
}  // namespace vistrel::plim
