#pragma once
// Checking a file against a minisign signature with a known public key: the key id, the
// signature over the exact bytes (pre-hashed with BLAKE2b-512 for the "ED" form), and the
// signature over the trusted comment.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel::plugins {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The public key file's text (an untrusted comment line, then the base64 key line), or the base64
// of that whole text (as the configuration carries it).
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// `signature`: the .minisig file's text, or the base64 of it. Returns the trusted comment.
std::expected<std::string, std::string> minisign_verify(const MinisignPublicKey& key,
                                                        std::string_view signature, std::string_view data);

// Strict standard base64 (padding required, no white space); nullopt when malformed.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vistrel::plugins
