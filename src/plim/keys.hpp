#pragma once
// The key material of one chat connection, its derivation from the credential the platform
// reveals, and the secp256k1 operations it is used for. The secret never leaves this object.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vistrel::plim {

using Bytes32 = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// Fills `out` from the operating system's random source; the error is its "(os error n)" text.
std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out);

// Overwrites the whole allocation of a text that held a secret with zeros.
void wipe(std::string& secret);

class ChatSession {
  public:
    ChatSession(const ChatSession&) = delete;
    ChatSession& operator=(const ChatSession&) = delete;
    ~ChatSession();  // wipes the secret scalar and the conversation key

    // The BIP-340 x-only public key as 64 lower-case hexadecimal digits.
    const std::string& public_key() const { return m_public_key; }
    // The NIP-44 v2 conversation key of the key pair with its own public key.
    const Bytes32& conversation_key() const { return m_conversation_key; }

    // BIP-340 signature of `message` with the auxiliary bytes `aux`; fails only in the
    // negligible cases where the nonce or s comes out invalid.
    std::expected<Signature, std::string> sign(std::span<const std::uint8_t> message,
                                               const Bytes32& aux) const;

  private:
    friend std::expected<std::shared_ptr<ChatSession>, std::string> derive_chat_keys(std::string_view);
    ChatSession() = default;

    std::string m_public_key;
    std::array<unsigned char, 96> m_keypair{};  // the library's key pair: secret scalar and point
    Bytes32 m_conversation_key{};
};

// Derives a session from the credential text: 64 hexadecimal digits, optionally surrounded by
// white space. Errors "private_key_invalid" and "public_key_invalid".
std::expected<std::shared_ptr<ChatSession>, std::string> derive_chat_keys(std::string_view credential);

// The x coordinate of secret·lift_x(public_x): the unhashed ECDH secret NIP-44 starts from.
// Errors "private_key_invalid" (0 or not below n) and "public_key_invalid" (no such point).
std::expected<Bytes32, std::string> shared_x(const Bytes32& secret, const Bytes32& public_x);

// BIP-340 verification of a signature over `message` for an x-only public key.
bool bip340_verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> public_x);

// Hexadecimal decoding (either case) of exactly out.size() bytes; false on any other input.
bool decode_hex(std::string_view hex, std::span<std::uint8_t> out);
// Lower-case hexadecimal text of raw bytes.
std::string hex_of(std::span<const std::uint8_t> bytes);

}  // namespace vistrel::plim
