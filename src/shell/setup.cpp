#include "shell/setup.hpp"

namespace vistrel::shell {

std::expected<void, std::string> setup_app(fw::AppHandle&, const std::vector<std::string>&) { return {}; }

}  // namespace vistrel::shell
