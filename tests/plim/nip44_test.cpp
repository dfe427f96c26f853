/*
 * Checks the NIP-44 version 2 layer of a chat session: encrypting to the session's own key and
 * opening the result again, payload sizes by plaintext length, a new payload on every call, and
 * the error each kind of bad input reports. decode64 and encode64 use OpenSSL's base64 block calls
 * to turn a payload into its raw bytes and back, so a test can change one byte or one character
 * and still send well-formed text. The last test rebuilds the MAC with nip44::message_keys, so
 * that a changed payload gets past the MAC check and reaches the plaintext check behind it.
 */
#include "plim/nip44.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "plim/keys.hpp"
#include "test_keys.hpp"

namespace vistrel::plim {
namespace {

constexpr std::string_view secret_hex = testing::secret;
constexpr std::string_view other_hex = testing::other_secret;

// Dereferences the derive result without checking it, so the hex passed in must always derive; the
// default is the shared test secret.
std::shared_ptr<ChatSession> session(std::string_view hex = secret_hex) { return *derive_chat_keys(hex); }

// EVP_DecodeBlock counts every group of four characters as three bytes, including the bytes that
// padding stands for, so one byte is trimmed for each trailing '='. Example: 132 characters ending
// in "=" decode to 99 bytes, and 98 are kept.
std::string decode64(const std::string& text) {
    // The decoder writes three bytes for every four characters, so a buffer as long as the text is
    // always large enough.
    std::string out(text.size(), '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n) - (text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0));
    return out;
}

std::string encode64(const std::string& raw) {
    // Four characters for every started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. Example: 98 bytes give 33 groups, so 132 + 1 = 133.
    std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
    // The returned count leaves out the NUL, so this resize drops it.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Each size is 1 version byte, 32 nonce bytes, 2 length bytes, the padded text and a 32-byte MAC,
// in base64. Example: 1 byte pads to 32, giving 99 bytes and 132 characters; 33 bytes pad to 64,
// giving 131 bytes and 176 characters.
TEST(Nip44Self, PlaintextLengthsAndPayloadSizes) {
    auto s = session();
    struct Case {
        std::string name;
        std::string plaintext;
        std::optional<std::size_t> payload_chars;  // none: rejected
    };
    // The limit counts bytes, not characters: 32768 two-byte characters are one byte too many, and
    // dropping one character brings the string back within the limit.
    std::string accents;
    for (int i = 0; i < 32768; ++i) accents += "\u00e9";  // 65536 bytes
    const std::vector<Case> cases = {
        {"empty", "", std::nullopt},
        {"one byte", "a", 132},
        {"32 bytes", std::string(32, 'a'), 132},
        {"33 bytes", std::string(33, 'a'), 176},
        {"largest", std::string(65535, 'x'), 87472},
        {"one too many", std::string(65536, 'x'), std::nullopt},
        {"counted in UTF-8 bytes", accents, std::nullopt},
        {"multi-byte within bounds", accents.substr(2), 87472},
    };
    // Every payload that is accepted must also decrypt back to the same text.
    for (const auto& c : cases) {
        auto payload = nip44::encrypt_self(*s, c.plaintext);
        ASSERT_EQ(payload.has_value(), c.payload_chars.has_value()) << c.name;
        if (!payload) {
            EXPECT_EQ(payload.error(), "nip44_plaintext_length") << c.name;
            continue;
        }
        EXPECT_EQ(payload->size(), *c.payload_chars) << c.name;
        auto back = nip44::decrypt_self(*s, *payload);
        ASSERT_TRUE(back.has_value()) << c.name << ": " << back.error();
        EXPECT_EQ(*back, c.plaintext) << c.name;
    }
}

// Two encryptions of the same text must give different payloads, and both must still open.
TEST(Nip44Self, FreshNonceEveryTime) {
    auto s = session();
    auto a = nip44::encrypt_self(*s, "same text");
    auto b = nip44::encrypt_self(*s, "same text");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(*nip44::decrypt_self(*s, *a), "same text");
    EXPECT_EQ(*nip44::decrypt_self(*s, *b), "same text");
}

// Each payload is built to pass the earlier checks and fail exactly one, so the expected codes
// show the order: leading version character, length in characters, base64 form, version byte, then
// MAC.
TEST(Nip44Self, DecryptErrorsInTheirOrder) {
    auto s = session();
    const std::string good = *nip44::encrypt_self(*s, "hello there");
    const std::string raw = decode64(good);
    // Makes sure the helpers round-trip, so an altered payload differs only where it was changed.
    ASSERT_EQ(encode64(raw), good);

    // Flips bits in one raw byte and encodes again, which gives valid base64 that carries changed
    // content.
    auto with_byte = [&](std::size_t at, std::uint8_t xor_mask) {
        std::string changed = raw;
        changed[at] = static_cast<char>(changed[at] ^ xor_mask);
        return encode64(changed);
    };
    std::string version_one = raw;
    version_one[0] = 1;
    // Replaces one base64 character directly, which makes text that does not decode.
    auto with_char = [&](std::size_t at, char c) {
        std::string changed = good;
        changed[at] = c;
        return changed;
    };
    std::string bad_char = good;
    bad_char[40] = '!';
    std::string spaced = good;
    spaced[40] = ' ';
    // 98 bytes make 132 characters ending in "="; the last group then carries unused bits.
    const std::string odd_bits = encode64(raw.substr(0, 98));
    // With one '=', the last data character carries two unused low bits, which a canonical
    // encoding leaves at zero; 'B' has value 1 and sets one of them.
    std::string non_canonical = odd_bits;
    non_canonical[non_canonical.size() - 2] = 'B';
    // 97 bytes end in one byte, written as two characters and "=", so the second character has
    // four unused low bits.
    const std::string two_pad = encode64(raw.substr(0, 97));  // ends in "=="
    std::string two_pad_bits = two_pad;
    // The second character before "==" is canonical only when its low four bits are zero, which
    // 'B' never is.
    two_pad_bits[two_pad_bits.size() - 3] = 'B';
    // A well-formed payload made under the other secret's key, so it fails only at this session's
    // MAC check.
    const std::string foreign = *nip44::encrypt_self(*session(other_hex), "hello there");

    struct Case {
        std::string name;
        std::string payload;
        std::string error;
    };
    // two_pad has 132 characters but only 97 bytes; it passes the length and base64 checks and is
    // expected to fail at the MAC.
    const std::vector<Case> cases = {
        {"empty", "", "nip44_version_unsupported"},
        {"hash sign, short", "#x", "nip44_version_unsupported"},
        {"hash sign, long", "#" + good, "nip44_version_unsupported"},
        {"131 characters", good.substr(0, 131), "nip44_payload_length"},
        {"87473 characters", std::string(87473, 'A'), "nip44_payload_length"},
        {"exclamation mark", bad_char, "nip44_payload_invalid"},
        {"white space", spaced, "nip44_payload_invalid"},
        {"padding inside", good.substr(0, 40) + "=" + good.substr(41), "nip44_payload_invalid"},
        {"non-canonical bits", non_canonical, "nip44_payload_invalid"},
        {"non-canonical bits before ==", two_pad_bits, "nip44_payload_invalid"},
        {"= before the end", two_pad.substr(0, 130) + "=A", "nip44_payload_invalid"},
        {"three =", two_pad.substr(0, 129) + "===", "nip44_payload_invalid"},
        {"url-safe -", with_char(40, '-'), "nip44_payload_invalid"},
        {"url-safe _", with_char(40, '_'), "nip44_payload_invalid"},
        {"NUL", with_char(40, '\0'), "nip44_payload_invalid"},
        {"byte above 0x7f", with_char(40, '\xC1'), "nip44_payload_invalid"},
        {"byte 0xff", with_char(good.size() - 1, '\xFF'), "nip44_payload_invalid"},
        {"line feed", with_char(40, '\n'), "nip44_payload_invalid"},
        {"canonical == decodes, then fails its MAC", two_pad, "nip44_mac_invalid"},
        {"version 1", encode64(version_one), "nip44_version_unsupported"},
        {"nonce bit", with_byte(5, 0x01), "nip44_mac_invalid"},
        {"ciphertext bit", with_byte(40, 0x80), "nip44_mac_invalid"},
        {"mac bit", with_byte(raw.size() - 1, 0x01), "nip44_mac_invalid"},
        {"another key", foreign, "nip44_mac_invalid"},
    };
    for (const auto& c : cases) {
        auto plaintext = nip44::decrypt_self(*s, c.payload);
        ASSERT_FALSE(plaintext.has_value()) << c.name;
        EXPECT_EQ(plaintext.error(), c.error) << c.name;
    }
}

// What decrypting would refuse is refused when encrypting, so no payload is made that cannot
// be opened again.
TEST(Nip44Self, PlaintextThatIsNotUtf8IsRefusedWhenEncrypting) {
    auto s = session();
    struct Case {
        const char* name;
        std::string plaintext;
        const char* error;
    };
    // The empty text and the too-long text of 0xff bytes show that the length check runs before
    // the UTF-8 check.
    const std::vector<Case> cases = {
        {"byte 0xff", "ok \xff\xfe", "nip44_plaintext_not_utf8"},
        {"cut multi-byte character", "caf\xc3", "nip44_plaintext_not_utf8"},
        {"overlong slash", "a\xc0\xaf", "nip44_plaintext_not_utf8"},
        {"encoded surrogate", "\xed\xa0\x80", "nip44_plaintext_not_utf8"},
        {"empty: the length comes first", "", "nip44_plaintext_length"},
        {"too long: the length comes first", std::string(65536, '\xff'), "nip44_plaintext_length"},
    };
    for (const auto& c : cases) {
        auto payload = nip44::encrypt_self(*s, c.plaintext);
        ASSERT_FALSE(payload.has_value()) << c.name;
        EXPECT_EQ(payload.error(), c.error) << c.name;
    }
    // The complete two-byte character is accepted, unlike the cut one above.
    EXPECT_EQ(*nip44::decrypt_self(*s, *nip44::encrypt_self(*s, "caf\xc3\xa9")), "caf\xc3\xa9");
}

// A payload from elsewhere whose plaintext is not UTF-8 (its MAC correct) is refused.
TEST(Nip44Self, PlaintextThatIsNotUtf8IsAPaddingErrorWhenDecrypting) {
    auto s = session();
    // A fixed nonce, passed both to encrypt and to message_keys below, so that the test can derive
    // the same HMAC key again.
    const Bytes32 nonce{3};
    std::string raw = decode64(*nip44::encrypt(s->conversation_key(), "ok ab", nonce));
    // version, nonce, two length bytes, then the plaintext: the cipher is a stream, so flipping a
    // ciphertext bit flips the same plaintext bit. Then the MAC is made again over the change.
    constexpr std::size_t text_at = 1 + 32 + 2;
    // Byte 3 of "ok ab" is 'a'; XOR with 'a' ^ 0xff turns it into 0xff in the plaintext.
    raw[text_at + 3] = static_cast<char>(raw[text_at + 3] ^ ('a' ^ '\xff'));
    auto keys = nip44::message_keys(s->conversation_key(), nonce);
    ASSERT_TRUE(keys.has_value());
    // The ciphertext is all that lies between the 33-byte version-and-nonce head and the 32-byte
    // MAC.
    const std::size_t ciphertext_size = raw.size() - 1 - 32 - 32;
    // The HMAC covers the nonce and the ciphertext, starting after the version byte.
    std::string signed_part = raw.substr(1, 32 + ciphertext_size);
    unsigned int mac_size = 0;
    // Writes the new MAC straight over the last 32 bytes of raw.
    ASSERT_NE(::HMAC(EVP_sha256(), keys->hmac_key.data(), 32,
                     reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                     reinterpret_cast<unsigned char*>(raw.data() + raw.size() - 32), &mac_size),
              nullptr);
    ASSERT_EQ(mac_size, 32u);

    // The MAC now matches, so the refusal comes from the plaintext check and is reported as a
    // padding error.
    auto plaintext = nip44::decrypt_self(*s, encode64(raw));
    ASSERT_FALSE(plaintext.has_value());
    EXPECT_EQ(plaintext.error(), "nip44_padding_invalid");
}

}  // namespace
}  // namespace vistrel::plim
