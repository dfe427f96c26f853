#pragma once
// The one bound of every wait for something a test set going (an answer, a thread's work, a
// process's end): it only matters when that never comes, and it is generous because a machine
// busy with other work (a load of several times its cores) may take many times the usual moment.
#include <chrono>

namespace vistrel::testing {

inline constexpr std::chrono::seconds wait_limit{60};

}  // namespace vistrel::testing
