#include "common/error.hpp"

#include <cerrno>
#include <cstring>

namespace vistrel {

std::string os_error_text(int err) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(err, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace vistrel
