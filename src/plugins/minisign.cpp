/*
 * Checks minisign files with libsodium. parse_minisign_public_key takes the key id and key from
 * the second line of a key file, and minisign_verify checks a signature file against that key.
 * Both accept the file's text or the base64 of the whole file, unwrapped by file_text and split by
 * lines_of. Verification checks the key id, then the signature over the data (over its 64-byte
 * generic hash for "ED"), then the global signature over signature plus trusted comment. It
 * returns the trusted comment only when all three pass.
 */
#include "plugins/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace vistrel::plugins {

std::optional<std::string> base64_decode(std::string_view text) {
    // Called on every decode, since sodium_init may be called more than once.
    if (sodium_init() < 0) return std::nullopt;
    std::string out(text.size() / 4 * 3 + 3, '\0');  // mutate: skip (room only: the length read cuts it)
    std::size_t len = 0;
    const char* end = nullptr;
    // Fails unless every input character is consumed, so trailing text after valid base64 is not
    // ignored.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

namespace {

// Splits on '\n' and drops one trailing '\r' per line. A final newline adds no empty line, so
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

// The text itself when it already is a minisign file, else the decoded base64 of it.
std::optional<std::string> file_text(std::string_view text) {
    // The prefix must start the text exactly; leading spaces send it down the base64 path.
    if (text.starts_with("untrusted comment:")) return std::string(text);
    std::string compact;
    for (char c : text) {
        // Only newlines and spaces are removed; tabs remain and fail the strict decode.
        if (c != '\n' && c != '\r' && c != ' ') compact.push_back(c);
    }
    return base64_decode(compact);
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
    auto file = file_text(text);
    if (!file) return std::unexpected(std::string("the updater's public key is not valid base64"));
    auto lines = lines_of(*file);
    if (lines.size() < 2) return std::unexpected(std::string("the updater's public key is incomplete"));
    auto raw = base64_decode(lines[1]);
    // The 42 bytes are 2 algorithm bytes, 8 key-id bytes and 32 key bytes.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") {
        return std::unexpected(std::string("the updater's public key is not a minisign key"));
    }
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

std::expected<std::string, std::string> minisign_verify(const MinisignPublicKey& key,
                                                        std::string_view signature, std::string_view data) {
    if (sodium_init() < 0) return std::unexpected(std::string("the signature check could not start"));
    auto file = file_text(signature);
    if (!file) return std::unexpected(std::string("the update's signature is not valid base64"));
    auto lines = lines_of(*file);
    // The four lines are: untrusted comment, signature, trusted comment, global signature.
    if (lines.size() < 4 || !lines[2].starts_with("trusted comment: ")) {
        return std::unexpected(std::string("the update's signature is incomplete"));
    }
    auto sig = base64_decode(lines[1]);
    // The 74 bytes are 2 algorithm bytes, 8 key-id bytes and a 64-byte signature.
    if (!sig || sig->size() != 74) return std::unexpected(std::string("the update's signature is malformed"));
    std::string_view algorithm = std::string_view(*sig).substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") {
        return std::unexpected(std::string("the update's signature uses an unknown algorithm"));
    }
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
        return std::unexpected(std::string("the update was signed with another key"));
    }
    const auto* signature_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
    int ok;
    if (algorithm == "ED") {
        // The prehashed form signs the data's 64-byte generic hash rather than the data itself.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        ok = crypto_sign_verify_detached(signature_bytes, digest, sizeof digest, key.key.data());
    } else {
        ok = crypto_sign_verify_detached(signature_bytes, reinterpret_cast<const unsigned char*>(data.data()),
                                         data.size(), key.key.data());
    }
    if (ok != 0) return std::unexpected(std::string("the update's signature does not match its content"));
    std::string_view trusted = lines[2].substr(std::string_view("trusted comment: ").size());
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64)
        return std::unexpected(std::string("the update's signature is malformed"));
    // The global signature covers the 64 signature bytes followed by the trusted comment's text.
    std::string signed_text(reinterpret_cast<const char*>(signature_bytes), 64);
    signed_text += trusted;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_text.data()),
                                    signed_text.size(), key.key.data()) != 0) {
        return std::unexpected(std::string("the update's trusted comment does not match its signature"));
    }
    return std::string(trusted);
}

}  // namespace vistrel::plugins
