#include "plim/nip44.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "common/text.hpp"
#include "common/try.hpp"
#include "plim/errors.hpp"

namespace vistrel::plim::nip44 {
namespace {

constexpr std::string_view salt = "nip44-v2";
constexpr std::uint8_t version = 2;
constexpr std::size_t nonce_size = 32;
constexpr std::size_t mac_size = 32;

std::string err(std::string_view code) { return std::string(code); }

// Algorithms are fetched once and each thread keeps its own contexts: in the library's current
// version, fetching and creating them costs more than a whole 1 KiB encryption.
EVP_KDF* hkdf() {
    static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return kdf;
}
EVP_MAC* hmac() {
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}
EVP_CIPHER* chacha20_cipher() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
    return cipher;
}

struct ThreadContexts {
    EVP_KDF_CTX* kdf = hkdf() != nullptr ? EVP_KDF_CTX_new(hkdf()) : nullptr;
    EVP_MAC_CTX* mac = hmac() != nullptr ? EVP_MAC_CTX_new(hmac()) : nullptr;
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    ThreadContexts() = default;
    ThreadContexts(const ThreadContexts&) = delete;  // mutate: skip (only keeps a copy from compiling)
    ThreadContexts& operator=(const ThreadContexts&) = delete;
    ~ThreadContexts() {
        EVP_KDF_CTX_free(kdf);
        EVP_MAC_CTX_free(mac);
        EVP_CIPHER_CTX_free(cipher);
    }
};

ThreadContexts& contexts() {
    thread_local ThreadContexts ctx;
    return ctx;
}

bool hkdf_run(int mode, std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt_or_info,
              std::span<std::uint8_t> out) {
    EVP_KDF_CTX* ctx = contexts().kdf;
    if (ctx == nullptr) return false;
    EVP_KDF_CTX_reset(ctx);
    OSSL_PARAM params[5];  // mutate: skip (room for one more is never written)
    int n = 0;
    params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()),
                                                    key.size());
    params[n++] = OSSL_PARAM_construct_octet_string(
        mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY ? OSSL_KDF_PARAM_SALT : OSSL_KDF_PARAM_INFO,
        const_cast<std::uint8_t*>(salt_or_info.data()), salt_or_info.size());
    params[n] = OSSL_PARAM_construct_end();
    const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
    EVP_KDF_CTX_reset(ctx);  // drops the copy of the key the context kept
    return ok;
}

// ChaCha20 (32-bit block counter from 0, 96-bit nonce) as a key stream over `data`, in place.
bool chacha20(const MessageKeys& keys, std::span<std::uint8_t> data) {
    // The cipher's 16-byte IV is the little-endian block counter followed by the nonce.
    std::uint8_t iv[16] = {};
    std::memcpy(iv + 4, keys.chacha_nonce.data(), keys.chacha_nonce.size());
    EVP_CIPHER_CTX* ctx = contexts().cipher;
    if (ctx == nullptr || chacha20_cipher() == nullptr) return false;
    int len = 0;
    const bool ok =
        EVP_EncryptInit_ex2(ctx, chacha20_cipher(), keys.chacha_key.data(), iv, nullptr) == 1 &&
        EVP_EncryptUpdate(ctx, data.data(), &len, data.data(), static_cast<int>(data.size())) == 1;
    EVP_CIPHER_CTX_reset(ctx);  // wipes the key schedule
    return ok;
}

// HMAC-SHA256 over nonce ‖ ciphertext; false only when the library fails.
bool mac(const MessageKeys& keys, const std::uint8_t* nonce, std::span<const std::uint8_t> ciphertext,
         std::uint8_t out[mac_size]) {
    EVP_MAC_CTX* ctx = contexts().mac;
    if (ctx == nullptr) return false;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_end(),
    };
    std::size_t len = 0;
    return EVP_MAC_init(ctx, keys.hmac_key.data(), keys.hmac_key.size(), params) == 1 &&
           EVP_MAC_update(ctx, nonce, nonce_size) == 1 &&
           EVP_MAC_update(ctx, ciphertext.data(), ciphertext.size()) == 1 &&
           EVP_MAC_final(ctx, out, &len, mac_size) == 1 && len == mac_size;
}

// The value of each Base64 character of the standard alphabet; every other byte maps to 0x40,
// so OR-ing the values of a run of characters tells at once whether one of them was not Base64.
constexpr std::array<std::uint8_t, 256> base64_values = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(0x40);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}();

// Strict Base64 (the library's block decoder skips blanks and ignores stray bits): whole groups
// of four from the standard alphabet, "=" only as the last one or two characters, and the unused
// bits before the padding zero. Anything else is nothing. One table lookup per character and no
// branch on its value, so the check and the decoding cost far less than the decryption they feed.
std::optional<std::vector<std::uint8_t>> strict_base64_decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t groups = text.size() / 4;
    std::vector<std::uint8_t> out(groups * 3);
    std::uint8_t seen = 0;  // mutate: skip (only its 0x40 bit is read)
    for (std::size_t g = 0; g + 1 < groups; ++g) {
        const std::uint8_t a = base64_values[in[4 * g]], b = base64_values[in[4 * g + 1]],
                           c = base64_values[in[4 * g + 2]], d = base64_values[in[4 * g + 3]];
        seen |= a | b | c | d;
        out[3 * g] = static_cast<std::uint8_t>(a << 2 | b >> 4);
        out[3 * g + 1] = static_cast<std::uint8_t>(b << 4 | c >> 2);
        out[3 * g + 2] = static_cast<std::uint8_t>(c << 6 | d);
    }
    // The last group, with "=" standing for zero bits that must not carry anything.
    const unsigned char* last = in + 4 * (groups - 1);
    const std::uint8_t a = base64_values[last[0]], b = base64_values[last[1]];
    const std::uint8_t c = padding == 2 ? 0 : base64_values[last[2]];
    // With padding, d reaches only the last byte, which the padding cuts.
    const std::uint8_t d = padding >= 1 ? 0 : base64_values[last[3]];  // mutate: skip (said above)
    seen |= a | b | c | d;
    if ((seen & 0x40) != 0) return std::nullopt;
    if ((padding == 1 && (c & 0x3) != 0) || (padding == 2 && (b & 0xf) != 0)) return std::nullopt;
    std::uint8_t* tail = out.data() + 3 * (groups - 1);
    tail[0] = static_cast<std::uint8_t>(a << 2 | b >> 4);
    tail[1] = static_cast<std::uint8_t>(b << 4 | c >> 2);
    tail[2] = static_cast<std::uint8_t>(c << 6 | d);
    out.resize(out.size() - padding);
    return out;
}

// A byte buffer that is wiped over its whole allocation when it goes.
struct SecretBuffer {
    std::vector<std::uint8_t> bytes;
    explicit SecretBuffer(std::size_t n) : bytes(n, 0) {}
    ~SecretBuffer() { OPENSSL_cleanse(bytes.data(), bytes.capacity()); }
};

}  // namespace

MessageKeys::~MessageKeys() {
    OPENSSL_cleanse(chacha_key.data(), chacha_key.size());
    OPENSSL_cleanse(chacha_nonce.data(), chacha_nonce.size());
    OPENSSL_cleanse(hmac_key.data(), hmac_key.size());
}

std::expected<Bytes32, std::string> conversation_key(const Bytes32& secret, const Bytes32& public_x) {
    auto shared = shared_x(secret, public_x);
    if (!shared) return std::unexpected(shared.error());
    Bytes32 key{};
    const bool ok = hkdf_run(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, *shared,
                             {reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()}, key);
    OPENSSL_cleanse(shared->data(), shared->size());  // mutate: skip (a wipe no caller can read)
    if (!ok) return std::unexpected(err(errors::public_key_invalid));
    return key;
}

std::size_t padded_len(std::size_t length) {
    if (length <= 32) return 32;
    const std::size_t next_power = std::bit_ceil(length);
    // A power of two is never 257.
    const std::size_t chunk = next_power <= 256 ? 32 : next_power / 8;  // mutate: skip (said above)
    return chunk * ((length - 1) / chunk + 1);
}

std::expected<MessageKeys, std::string> message_keys(const Bytes32& conversation_key, const Bytes32& nonce) {
    std::uint8_t out[76];  // mutate: skip (a longer expand gives the same first 76 bytes)
    MessageKeys keys;
    const bool ok = hkdf_run(EVP_KDF_HKDF_MODE_EXPAND_ONLY, conversation_key, nonce, out);
    if (ok) {
        std::memcpy(keys.chacha_key.data(), out, 32);
        std::memcpy(keys.chacha_nonce.data(), out + 32, 12);
        std::memcpy(keys.hmac_key.data(), out + 44, 32);
    }
    OPENSSL_cleanse(out, sizeof out);
    if (!ok) return std::unexpected(err(errors::nip44_key_invalid));
    return keys;
}

std::expected<std::string, std::string> encrypt(const Bytes32& conversation_key, std::string_view plaintext,
                                                const Bytes32& nonce) {
    const std::size_t length = plaintext.size();
    if (length < min_plaintext || length > max_plaintext)
        return std::unexpected(err(errors::nip44_plaintext_length));
    // A payload must open again: decrypting refuses a plaintext that is not UTF-8.
    if (!text::is_valid_utf8(plaintext)) return std::unexpected(err(errors::nip44_plaintext_not_utf8));

    // version ‖ nonce ‖ ciphertext ‖ mac, with the padded plaintext encrypted in place.
    const std::size_t padded = 2 + padded_len(length);
    SecretBuffer raw(1 + nonce_size + padded + mac_size);
    std::uint8_t* body = raw.bytes.data() + 1 + nonce_size;
    body[0] = static_cast<std::uint8_t>(length >> 8);
    body[1] = static_cast<std::uint8_t>(length & 0xff);
    std::memcpy(body + 2, plaintext.data(), length);

    auto keys = TRY(message_keys(conversation_key, nonce));
    if (!chacha20(keys, {body, padded})) return std::unexpected(err(errors::nip44_key_invalid));
    raw.bytes[0] = version;
    std::memcpy(raw.bytes.data() + 1, nonce.data(), nonce_size);
    if (!mac(keys, nonce.data(), {body, padded}, body + padded))
        return std::unexpected(err(errors::nip44_key_invalid));

    // The encoder adds a NUL, which the string's own end would take as well.
    std::string out(4 * ((raw.bytes.size() + 2) / 3) + 1, '\0');  // mutate: skip
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), raw.bytes.data(),
                                        static_cast<int>(raw.bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::expected<std::string, std::string> decrypt(const Bytes32& conversation_key, std::string_view payload) {
    if (payload.empty() || payload.front() == '#')
        return std::unexpected(err(errors::nip44_version_unsupported));
    if (payload.size() < min_payload_chars || payload.size() > max_payload_chars) {
        return std::unexpected(err(errors::nip44_payload_length));
    }
    auto decoded = strict_base64_decode(payload);
    if (!decoded) return std::unexpected(err(errors::nip44_payload_invalid));
    const std::vector<std::uint8_t>& raw = *decoded;
    if (raw[0] != version) return std::unexpected(err(errors::nip44_version_unsupported));

    Bytes32 nonce{};
    std::memcpy(nonce.data(), raw.data() + 1, nonce_size);
    const std::span<const std::uint8_t> ciphertext(raw.data() + 1 + nonce_size,
                                                   raw.size() - 1 - nonce_size - mac_size);
    const std::uint8_t* given_mac = raw.data() + raw.size() - mac_size;

    auto keys = TRY(message_keys(conversation_key, nonce));
    std::uint8_t expected_mac[mac_size];
    if (!mac(keys, nonce.data(), ciphertext, expected_mac) ||
        CRYPTO_memcmp(expected_mac, given_mac, mac_size) != 0)
        return std::unexpected(err(errors::nip44_mac_invalid));

    SecretBuffer padded(ciphertext.size());
    std::memcpy(padded.bytes.data(), ciphertext.data(), ciphertext.size());
    if (!chacha20(keys, padded.bytes)) return std::unexpected(err(errors::nip44_key_invalid));

    const std::size_t length =
        padded.bytes.size() < 2 ? 0 : (std::size_t(padded.bytes[0]) << 8 | padded.bytes[1]);
    if (length == 0 || padded.bytes.size() != 2 + padded_len(length)) {
        return std::unexpected(err(errors::nip44_padding_invalid));
    }
    std::string plaintext(reinterpret_cast<const char*>(padded.bytes.data() + 2), length);
    if (!text::is_valid_utf8(plaintext)) {
        wipe(plaintext);
        return std::unexpected(err(errors::nip44_padding_invalid));
    }
    return plaintext;
}

std::expected<std::string, std::string> encrypt_self(const ChatSession& session, std::string_view plaintext) {
    Bytes32 nonce{};
    TRY(random_bytes(nonce));
    return encrypt(session.conversation_key(), plaintext, nonce);
}

std::expected<std::string, std::string> decrypt_self(const ChatSession& session, std::string_view payload) {
    return decrypt(session.conversation_key(), payload);
}

}  // namespace vistrel::plim::nip44
