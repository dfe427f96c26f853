// The published BIP-340 and NIP-44 version 2 vectors, read from the shared folder at run time.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "plim/keys.hpp"
#include "plim/nip44.hpp"

namespace vistrel::plim {
namespace {

// A file that cannot be read only records a test failure and returns an empty string, which then
// fails to parse further on.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Takes the vector's hex length over two as the byte count; decode failures are recorded but do
// not stop the test.
std::vector<std::uint8_t> bytes(std::string_view hex) {
    std::vector<std::uint8_t> out(hex.size() / 2);
    EXPECT_TRUE(decode_hex(hex, out)) << hex;
    return out;
}

Bytes32 b32(std::string_view hex) {
    Bytes32 out{};
    EXPECT_TRUE(decode_hex(hex, out)) << hex;
    return out;
}

// The vector text is lowered before it is compared with public_key and hex_of, so its letter case
// does not matter.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Long messages are compared by SHA-256 digest in hex instead of by their full text.
std::string sha256_hex(std::string_view data) {
    Bytes32 digest{};
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
    return hex_of(digest);
}

// The file is parsed once, on first use, and only its "v2" section is kept; a failed parse leaves
// an empty Json, so the loops below find nothing.
const Json& nip44_vectors() {
    static const Json doc = [] {
        auto parsed = parse_json(read_file(std::string(VISTREL_VECTORS_DIR) + "/nip44.vectors.json"));
        EXPECT_TRUE(parsed.has_value());
        return parsed ? (*parsed)["v2"] : Json();
    }();
    return doc;
}

// CSV columns: index, secret key, public key, aux random, message, signature, expected result and
// comment. Rows with a secret also check the derived key and the exact signature; every row checks
// verification.
TEST(Bip340Vectors, EverySigningAndVerificationCase) {
    std::istringstream csv(read_file(std::string(VISTREL_VECTORS_DIR) + "/bip340-test-vectors.csv"));
    std::string line;
    std::getline(csv, line);  // header
    int cases = 0;
    while (std::getline(csv, line)) {
        // Strips a CR left by CRLF line endings, so the last field compares exactly.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> f;
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, ',')) f.push_back(field);
        while (f.size() < 8) f.emplace_back();
        const std::string& index = f[0];
        const std::string &secret = f[1], &pub = f[2], &aux = f[3], &msg = f[4], &sig = f[5];
        const bool expected = f[6] == "TRUE";
        SCOPED_TRACE("vector " + index + " " + f[7]);
        ++cases;

        if (!secret.empty()) {
            auto session = derive_chat_keys(secret);
            ASSERT_TRUE(session.has_value());
            EXPECT_EQ((*session)->public_key(), lower(pub));
            auto made = (*session)->sign(bytes(msg), b32(aux));
            ASSERT_TRUE(made.has_value());
            EXPECT_EQ(hex_of(*made), lower(sig));
        }
        EXPECT_EQ(bip340_verify(bytes(sig), bytes(msg), bytes(pub)), expected);
    }
    // Pins the row count, so a shortened file fails even when every row read passes.
    EXPECT_EQ(cases, 19);
}

TEST(Nip44Vectors, ConversationKeys) {
    for (const Json& v : nip44_vectors()["valid"]["get_conversation_key"]) {
        auto key =
            nip44::conversation_key(b32(v["sec1"].get<std::string>()), b32(v["pub2"].get<std::string>()));
        ASSERT_TRUE(key.has_value()) << v.dump();
        EXPECT_EQ(hex_of(*key), v["conversation_key"].get<std::string>());
    }
    // The invalid cases give secrets or public keys for which no conversation key may be made.
    for (const Json& v : nip44_vectors()["invalid"]["get_conversation_key"]) {
        auto key =
            nip44::conversation_key(b32(v["sec1"].get<std::string>()), b32(v["pub2"].get<std::string>()));
        EXPECT_FALSE(key.has_value()) << v["note"];
    }
}

// All message-key cases share the one conversation key of the section.
TEST(Nip44Vectors, MessageKeys) {
    const Json& section = nip44_vectors()["valid"]["get_message_keys"];
    const Bytes32 conversation = b32(section["conversation_key"].get<std::string>());
    for (const Json& v : section["keys"]) {
        auto keys = nip44::message_keys(conversation, b32(v["nonce"].get<std::string>()));
        ASSERT_TRUE(keys.has_value());
        EXPECT_EQ(hex_of(keys->chacha_key), v["chacha_key"].get<std::string>());
        EXPECT_EQ(hex_of(keys->chacha_nonce), v["chacha_nonce"].get<std::string>());
        EXPECT_EQ(hex_of(keys->hmac_key), v["hmac_key"].get<std::string>());
    }
}

TEST(Nip44Vectors, PaddedLengths) {
    for (const Json& v : nip44_vectors()["valid"]["calc_padded_len"]) {
        EXPECT_EQ(nip44::padded_len(v[0].get<std::size_t>()), v[1].get<std::size_t>()) << v.dump();
    }
}

TEST(Nip44Vectors, EncryptAndDecrypt) {
    for (const Json& v : nip44_vectors()["valid"]["encrypt_decrypt"]) {
        const Bytes32 sec1 = b32(v["sec1"].get<std::string>());
        // The vectors give the second party's secret, so its x-only public key is derived here and
        // fed to conversation_key together with sec1.
        auto self = derive_chat_keys(v["sec2"].get<std::string>());
        ASSERT_TRUE(self.has_value());
        auto conversation = nip44::conversation_key(sec1, b32((*self)->public_key()));
        ASSERT_TRUE(conversation.has_value());
        EXPECT_EQ(hex_of(*conversation), v["conversation_key"].get<std::string>());
        const std::string plaintext = v["plaintext"].get<std::string>();
        // With the vector's fixed nonce the payload must match byte for byte.
        auto payload = nip44::encrypt(*conversation, plaintext, b32(v["nonce"].get<std::string>()));
        ASSERT_TRUE(payload.has_value());
        EXPECT_EQ(*payload, v["payload"].get<std::string>());
        auto back = nip44::decrypt(*conversation, *payload);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, plaintext);
    }
}

TEST(Nip44Vectors, LongMessages) {
    for (const Json& v : nip44_vectors()["valid"]["encrypt_decrypt_long_msg"]) {
        std::string plaintext;
        // The plaintext is the pattern repeated "repeat" times; its digest checks that it was
        // built right before it is used.
        for (int i = 0; i < v["repeat"].get<int>(); ++i) plaintext += v["pattern"].get<std::string>();
        EXPECT_EQ(sha256_hex(plaintext), v["plaintext_sha256"].get<std::string>());
        const Bytes32 conversation = b32(v["conversation_key"].get<std::string>());
        auto payload = nip44::encrypt(conversation, plaintext, b32(v["nonce"].get<std::string>()));
        ASSERT_TRUE(payload.has_value());
        EXPECT_EQ(sha256_hex(*payload), v["payload_sha256"].get<std::string>());
        auto back = nip44::decrypt(conversation, *payload);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, plaintext);
    }
}

TEST(Nip44Vectors, InvalidPlaintextLengths) {
    // Any key works here, since the length is checked before the key is used.
    const Bytes32 key{1};
    for (const Json& v : nip44_vectors()["invalid"]["encrypt_msg_lengths"]) {
        const std::string plaintext(v.get<std::size_t>(), 'a');
        auto payload = nip44::encrypt(key, plaintext, Bytes32{});
        ASSERT_FALSE(payload.has_value()) << plaintext.size();
        EXPECT_EQ(payload.error(), "nip44_plaintext_length");
    }
}

TEST(Nip44Vectors, InvalidPayloads) {
    // Each published reason and the code it is reported with; an empty payload is reported
    // as an unsupported version, which is checked before the length.
    const std::vector<std::pair<std::string, std::string>> codes = {
        {"unknown encryption version", "nip44_version_unsupported"},
        {"invalid base64", "nip44_payload_invalid"},
        {"invalid MAC", "nip44_mac_invalid"},
        {"invalid padding", "nip44_padding_invalid"},
        {"invalid payload length: 0", "nip44_version_unsupported"},
        {"invalid payload length", "nip44_payload_length"},
    };
    for (const Json& v : nip44_vectors()["invalid"]["decrypt"]) {
        const std::string note = v["note"].get<std::string>();
        auto plaintext =
            nip44::decrypt(b32(v["conversation_key"].get<std::string>()), v["payload"].get<std::string>());
        ASSERT_FALSE(plaintext.has_value()) << note;
        std::string expected;
        for (const auto& [prefix, code] : codes) {
            // Prefixes are tried in list order. A prefix ending in '0' matches only the exact
            // note, so "invalid payload length: 0" does not take longer notes with the same start.
            // A note that matches nothing leaves expected empty and fails.
            if (note.starts_with(prefix) && (prefix.back() != '0' || note == prefix)) {
                expected = code;
                break;
            }
        }
        EXPECT_EQ(plaintext.error(), expected) << note;
    }
}

}  // namespace
}  // namespace vistrel::plim
