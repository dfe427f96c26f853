#pragma once
// What the tests ask of a process they did not start themselves (an agent's or a tool's child).
#include <signal.h>
#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vistrel::testing {

// Alive and not a zombie waiting for whoever adopted it.
inline bool process_alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream s;
    s << in.rdbuf();
    const std::string stat = s.str();
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

}  // namespace vistrel::testing
