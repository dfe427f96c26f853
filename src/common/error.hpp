#pragma once
// The one place where operating-system errors become text.
#include <string>

namespace vistrel {

// The C library's description of `err`, a blank and "(os error {err})",
// e.g. "No such file or directory (os error 2)".
std::string os_error_text(int err);

// os_error_text(errno), read at the moment of the call.
std::string last_os_error_text();

}  // namespace vistrel
