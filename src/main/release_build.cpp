// A release build: nothing installed, so nothing can redirect the program.
#include "main/build_hooks.hpp"

namespace vistrel {

fw::InvokeHandler install_build_hooks() { return {}; }

}  // namespace vistrel
