// The updater's minisign check. The first byte picks what the rest is: a public key file, or a
// signature file for a fixed package under a fixed key (a key made for this target only; its
// secret half is not kept). A signature that passes must carry the trusted comment it was made
// with: no change to a signature file may change what it vouches for.
#include "plugins/minisign.hpp"

#include "fuzz_check.hpp"

using namespace vistrel::plugins;

namespace {

constexpr std::string_view public_key =
    "untrusted comment: minisign public key 8ACCD7FD94336B5F\n"
    "RWRfazOU/dfMissT/s7OIQtMRyZqihDSP2+1cj6rUWwM2GT828Vfqj9i\n";
constexpr std::string_view signed_package = "the signed package";
constexpr std::string_view signed_comment = "version:0.1.70\tplatform:linux-x86_64";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest = fuzz_text(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        (void)parse_minisign_public_key(rest);
        (void)base64_decode(rest);
        return 0;
    }
    static const MinisignPublicKey key = *parse_minisign_public_key(public_key);
    auto comment = minisign_verify(key, rest, signed_package);
    if (comment) FUZZ_CHECK(*comment == signed_comment, "a passing signature vouches for what was signed");
    return 0;
}
