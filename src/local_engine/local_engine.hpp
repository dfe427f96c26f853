#pragma once
// What this computer offers for running agents locally: the VM tool, the agents VM as that tool
// lists it, and the agent programs that are installed. Only looks; never fails.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace vistrel::local_engine {

// Runs a program with stdin and stderr on /dev/null and returns its standard output when it
// exits with 0 within `limit` and prints valid UTF-8; nothing otherwise.
std::optional<std::string> run_tool_captured(const std::string& program, const std::vector<std::string>& args,
                                             std::chrono::milliseconds limit);

// The first non-blank line of `program --version`, trimmed, at most 80 characters.
std::optional<std::string> tool_version(const std::string& program,
                                        std::chrono::milliseconds limit = std::chrono::seconds(3));

// The `local_engine_status` command's result.
Json local_engine_status_job();

}  // namespace vistrel::local_engine
