/*
 * Fills a buffer from getrandom, looping because one call can return fewer bytes than asked;
 * os::call retries interruptions, and a size of 0 makes no call.
 */
#include "common/random.hpp"

#include <sys/random.h>

#include "common/os.hpp"

namespace vistrel {

std::expected<void, std::string> fill_random(void* out, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    std::size_t got = 0;
    while (got < size) {
        auto n = os::call([&] { return ::getrandom(bytes + got, size - got, 0); });
        if (!n) return std::unexpected(n.error().text());
        got += static_cast<std::size_t>(*n);
    }
    return {};
}

}  // namespace vistrel
