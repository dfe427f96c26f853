#pragma once
// What this build adds to the program before it runs. A release build adds nothing. A test
// build installs the test hooks its environment asks for (the VISTREL_TEST_* variables) and the
// commands that end-to-end tests use. CMake compiles exactly one of release_build.cpp and
// test_build.cpp into the program.
#include "framework/core/builder.hpp"

namespace vistrel {

// Installs this build's test hooks (none in a release build) and returns the commands it adds,
// answered before the program's own dispatcher sees them (false: not one of them).
fw::InvokeHandler install_build_hooks();

}  // namespace vistrel
