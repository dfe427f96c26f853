#pragma once
// NIP-44 version 2: conversation keys, message keys, padding, and the payload format.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "plim/keys.hpp"

namespace vistrel::plim::nip44 {

inline constexpr std::size_t min_plaintext = 1;
inline constexpr std::size_t max_plaintext = 65535;
inline constexpr std::size_t min_payload_chars = 132;
inline constexpr std::size_t max_payload_chars = 87472;

// HKDF-SHA256 extract (salt "nip44-v2") of the unhashed ECDH x coordinate. Errors
// "private_key_invalid" and "public_key_invalid".
std::expected<Bytes32, std::string> conversation_key(const Bytes32& secret, const Bytes32& public_x);

// The padded length of a plaintext of `length` bytes (1..65535), without the 2 length bytes.
std::size_t padded_len(std::size_t length);

struct MessageKeys {
    Bytes32 chacha_key{};
    std::array<std::uint8_t, 12> chacha_nonce{};
    Bytes32 hmac_key{};
    MessageKeys() = default;
    MessageKeys(const MessageKeys&) = delete;
    MessageKeys& operator=(const MessageKeys&) = delete;
    MessageKeys(MessageKeys&&) = default;
    ~MessageKeys();  // wiped
};

// HKDF-SHA256 expand of the conversation key with the nonce as info, split 32/12/32.
// Error "nip44_key_invalid".
std::expected<MessageKeys, std::string> message_keys(const Bytes32& conversation_key, const Bytes32& nonce);

// The Base64 payload of `plaintext` under the given nonce. Errors, in this order:
// "nip44_plaintext_length", "nip44_plaintext_not_utf8" (decrypting would refuse the text),
// "nip44_key_invalid".
std::expected<std::string, std::string> encrypt(const Bytes32& conversation_key, std::string_view plaintext,
                                                const Bytes32& nonce);

// The plaintext of a payload. Errors, in the order checked: "nip44_version_unsupported",
// "nip44_payload_length", "nip44_payload_invalid", "nip44_version_unsupported",
// "nip44_key_invalid", "nip44_mac_invalid", "nip44_padding_invalid".
std::expected<std::string, std::string> decrypt(const Bytes32& conversation_key, std::string_view payload);

// To the session's own key with a fresh nonce from the operating system (drawn first, so its
// failure comes before the length check).
std::expected<std::string, std::string> encrypt_self(const ChatSession& session, std::string_view plaintext);
std::expected<std::string, std::string> decrypt_self(const ChatSession& session, std::string_view payload);

}  // namespace vistrel::plim::nip44
