#include "common/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "common/error.hpp"

namespace vistrel {

std::expected<void, std::string> fill_random(void* out, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::getrandom(bytes + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(last_os_error_text());
        got += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace vistrel
