#pragma once
// Facts about this computer and this build that the OS and app plugins report.
#include <optional>
#include <string>

#include "common/json.hpp"

namespace vistrel::plugins {

std::string framework_version();
std::optional<std::string> hostname();
std::string os_version();                 // the kernel release
std::optional<std::string> locale_tag();  // "pt-BR" from LANG=pt_BR.UTF-8; none for C/POSIX
// What the page can read without a command: {arch, platform, os_type, family, version,
// exe_extension, eol}.
Json os_page_values();

}  // namespace vistrel::plugins
