#include "plim/keys.hpp"

#include <openssl/crypto.h>
#include <secp256k1.h>
#include <secp256k1_ecdh.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include <cstring>

#include "common/random.hpp"
#include "common/text.hpp"
#include "plim/errors.hpp"
#include "plim/nip44.hpp"

namespace vistrel::plim {
namespace {

static_assert(sizeof(secp256k1_keypair) == sizeof(std::array<unsigned char, 96>));

// One context for the process: it is only read after creation, which the library allows from
// any number of threads. Randomised once against side channels of the signing tables.
const secp256k1_context* context() {
    static secp256k1_context* ctx = [] {
        secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        Bytes32 seed{};
        // Without a seed the context still works, only without the extra blinding.
        if (random_bytes(seed) && !secp256k1_context_randomize(c, seed.data())) {
            seed.fill(0);
        }
        OPENSSL_cleanse(seed.data(), seed.size());
        return c;
    }();
    return ctx;
}

// NIP-44 takes the shared x coordinate itself, not the library's default hash of the point.
int copy_shared_x(unsigned char* output, const unsigned char* x32, const unsigned char*, void*) {
    std::memcpy(output, x32, 32);
    return 1;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Wipes a fixed buffer when it goes out of scope, whichever way the function leaves.
struct WipeOnExit {
    void* buffer;
    std::size_t size;
    ~WipeOnExit() { OPENSSL_cleanse(buffer, size); }
};

}  // namespace

std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out) {
    return fill_random(out.data(), out.size());
}

void wipe(std::string& secret) {
    // data() reaches the whole buffer, also the unused capacity and the small-string storage.
    OPENSSL_cleanse(secret.data(), secret.capacity());
    secret.clear();
}

bool decode_hex(std::string_view hex, std::span<std::uint8_t> out) {
    if (hex.size() != out.size() * 2) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = hex_value(hex[2 * i]);
        int lo = hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

std::string hex_of(std::span<const std::uint8_t> bytes) {
    return text::to_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

ChatSession::~ChatSession() {
    OPENSSL_cleanse(m_keypair.data(), m_keypair.size());
    OPENSSL_cleanse(m_conversation_key.data(), m_conversation_key.size());
}

std::expected<Signature, std::string> ChatSession::sign(std::span<const std::uint8_t> message,
                                                        const Bytes32& aux) const {
    secp256k1_keypair keypair;
    // Both copies between the two go by the library's size.
    static_assert(sizeof keypair.data == sizeof m_keypair);
    std::memcpy(keypair.data, m_keypair.data(), sizeof keypair.data);
    WipeOnExit wipe_copy{keypair.data, sizeof keypair.data};
    secp256k1_schnorrsig_extraparams params = SECP256K1_SCHNORRSIG_EXTRAPARAMS_INIT;
    params.ndata = const_cast<std::uint8_t*>(aux.data());
    Signature sig{};
    if (!secp256k1_schnorrsig_sign_custom(context(), sig.data(), message.data(), message.size(), &keypair,
                                          &params)) {
        return std::unexpected(std::string(errors::signature_error));
    }
    return sig;
}

std::expected<Bytes32, std::string> shared_x(const Bytes32& secret, const Bytes32& public_x) {
    if (!secp256k1_ec_seckey_verify(context(), secret.data())) {
        return std::unexpected(std::string(errors::private_key_invalid));
    }
    // The BIP-340 lift: the point with this x and an even y, i.e. the compressed form 0x02 || x.
    unsigned char compressed[33];
    compressed[0] = 0x02;
    std::memcpy(compressed + 1, public_x.data(), 32);
    secp256k1_pubkey point;
    if (!secp256k1_ec_pubkey_parse(context(), &point, compressed, sizeof compressed)) {
        return std::unexpected(std::string(errors::public_key_invalid));
    }
    Bytes32 shared{};
    if (!secp256k1_ecdh(context(), shared.data(), &point, secret.data(), copy_shared_x, nullptr)) {
        return std::unexpected(std::string(errors::private_key_invalid));
    }
    return shared;
}

bool bip340_verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> public_x) {
    if (signature.size() != 64 || public_x.size() != 32) return false;
    secp256k1_xonly_pubkey key;
    if (!secp256k1_xonly_pubkey_parse(context(), &key, public_x.data())) return false;
    return secp256k1_schnorrsig_verify(context(), signature.data(), message.data(), message.size(), &key) ==
           1;
}

std::expected<std::shared_ptr<ChatSession>, std::string> derive_chat_keys(std::string_view credential) {
    // Only ASCII hexadecimal digits can survive the checks below, and no non-ASCII character
    // lower-cases to one, so an ASCII lower-casing decides exactly as a full Unicode one would.
    std::string lowered(text::trim(credential));
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    Bytes32 secret{};
    WipeOnExit wipe_secret{secret.data(), secret.size()};
    const bool decoded = decode_hex(lowered, secret);
    wipe(lowered);
    if (!decoded) return std::unexpected(std::string(errors::private_key_invalid));

    std::shared_ptr<ChatSession> session(new ChatSession());
    secp256k1_keypair keypair;
    WipeOnExit wipe_keypair{keypair.data, sizeof keypair.data};
    if (!secp256k1_keypair_create(context(), &keypair, secret.data())) {
        return std::unexpected(std::string(errors::private_key_invalid));
    }
    // The library keeps the secret as given and negates it while signing when the point's y
    // is odd, which is the even-y normalisation of x-only keys.
    std::memcpy(session->m_keypair.data(), keypair.data, sizeof keypair.data);
    secp256k1_xonly_pubkey xonly;
    Bytes32 public_x{};
    if (!secp256k1_keypair_xonly_pub(context(), &xonly, nullptr, &keypair) ||
        !secp256k1_xonly_pubkey_serialize(context(), public_x.data(), &xonly)) {
        return std::unexpected(std::string(errors::public_key_invalid));
    }
    session->m_public_key = hex_of(public_x);

    auto conversation = nip44::conversation_key(secret, public_x);
    if (!conversation) return std::unexpected(conversation.error());
    session->m_conversation_key = *conversation;
    OPENSSL_cleanse(conversation->data(), conversation->size());
    return session;
}

}  // namespace vistrel::plim
