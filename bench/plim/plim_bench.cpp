// Operations per second of the chat session's signing, verification by a peer, and
// self-addressed NIP-44 encryption and decryption, as one JSON line:
//   {"sign":n,"verify":n,"encrypt_1k":n,"decrypt_1k":n,"encrypt_64k":n,"decrypt_64k":n,"cpu_ms":n}
// where cpu_ms is this process's processor time for all of it.
// and on standard error the time of a decryption against an encryption of the same size: the
// two do the same cipher and MAC work, so a ratio well above 1 means the decoding dominates.
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "../support/figures.hpp"
#include "common/json.hpp"
#include "plim/event_signing.hpp"
#include "plim/keys.hpp"
#include "plim/nip44.hpp"

using namespace vistrel;
using Clock = std::chrono::steady_clock;

namespace {

double per_second(const std::function<void()>& op, double seconds) {
    for (int i = 0; i < 50; ++i) op();  // warm up
    long n = 0;
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    Clock::time_point now;
    do {
        for (int i = 0; i < 16; ++i) op();
        n += 16;
        now = Clock::now();
    } while (now < until);
    return n / std::chrono::duration<double>(now - start).count();
}

volatile std::size_t sink;

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::stod(argv[1]) : 1.0;
    auto session =
        *plim::derive_chat_keys("b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfef");
    const plim::UnsignedEvent event{1,
                                    "hello from the benchmark",
                                    {{"e", std::string(64, 'a')}, {"p", std::string(64, 'b')}},
                                    1700000000};
    const Json signed_event = *plim::sign_event(*session, event);

    Json result = Json::object();
    result["sign"] = per_second([&] { sink = plim::sign_event(*session, event)->size(); }, seconds);
    result["verify"] = per_second(
        [&] {
            // What a peer does: recompute the id from the event's fields, then check the signature.
            std::vector<std::vector<std::string>> tags = signed_event["tags"];
            const std::string text = plim::canonical_event_text(
                signed_event["pubkey"].get<std::string>(), signed_event["created_at"].get<std::uint64_t>(),
                signed_event["kind"].get<std::uint32_t>(), tags, signed_event["content"].get<std::string>());
            plim::Bytes32 id{};
            SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), id.data());
            std::vector<std::uint8_t> sig(64), key(32);
            plim::decode_hex(signed_event["sig"].get<std::string>(), sig);
            plim::decode_hex(signed_event["pubkey"].get<std::string>(), key);
            sink = plim::hex_of(id) == signed_event["id"].get<std::string>() &&
                   plim::bip340_verify(sig, id, key);
        },
        seconds);
    for (const auto& [name, size] :
         {std::pair{"1k", std::size_t{1024}}, std::pair{"64k", std::size_t{65535}}}) {
        const std::string plaintext(size, 'm');
        const std::string payload = *plim::nip44::encrypt_self(*session, plaintext);
        result[std::string("encrypt_") + name] =
            per_second([&] { sink = plim::nip44::encrypt_self(*session, plaintext)->size(); }, seconds);
        result[std::string("decrypt_") + name] =
            per_second([&] { sink = plim::nip44::decrypt_self(*session, payload)->size(); }, seconds);
    }
    for (const char* size : {"1k", "64k"}) {
        const double ratio = result[std::string("encrypt_") + size].get<double>() /
                             result[std::string("decrypt_") + size].get<double>();
        std::fprintf(stderr, "decrypt / encrypt time at %s: %.2fx\n", size, ratio);
    }
    result["cpu_ms"] = bench::self_cpu_ms();
    std::printf("%s\n", to_json(result).c_str());
    return 0;
}
