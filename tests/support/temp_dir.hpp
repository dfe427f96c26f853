#pragma once
// Folders a test makes for itself, in the temporary folder (TMPDIR). Under ctest that is the test
// program's own room, which goes when the program ends, however it ended (tests/support/in_room.sh).
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vistrel::testing {

// A new, empty folder "<prefix>-XXXXXX" (mode 0700) in the temporary folder.
inline std::filesystem::path make_temp_dir(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a folder like " + pattern);
    return pattern;
}

}  // namespace vistrel::testing
