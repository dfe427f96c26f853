#pragma once
// Local coding agents over ACP, as the page's commands see them: the engines we know, starting
// an agent in a folder, writing a message to it and stopping it. None of these waits for the
// agent; they run on the main thread.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "acp/output.hpp"
#include "common/json.hpp"

namespace vistrel::fw {
class AppHandle;
}

namespace vistrel::acp {

struct AcpEngine {
    std::string_view id;
    std::string_view label;
    std::string_view launcher;  // the program started, found on the tool search path
    std::vector<std::string_view> launcher_args;
    std::string_view own_program;  // its presence is what "installed" means
};

const std::vector<AcpEngine>& engine_table();

// [{id, label, installed, launchable}] in table order.
Json engines();

// The new session's handle: 24 lower-case hexadecimal characters.
std::expected<std::string, std::string> start(fw::AppHandle& app, const std::string& engine,
                                              const std::string& cwd);
std::expected<std::string, std::string> start(Emit emit, const std::string& engine, const std::string& cwd);

std::expected<void, std::string> send(const std::string& handle, const Json& message);
// The same for a message already written out as its line (agent_message_line), taken over: a
// large message is written out off the main thread, and only handed over here.
std::expected<void, std::string> send_line(const std::string& handle, std::string line);

// Removes the session and ends its agent; an unknown handle is fine.
void stop(const std::string& handle);

// The handles of the agents still running, sorted. A page that was reloaded reads them to end
// the agents it no longer knows.
std::vector<std::string> running();

namespace errors {
inline constexpr std::string_view unknown_engine = "Unknown engine";
inline constexpr std::string_view no_folder = "That folder doesn't exist.";
inline constexpr std::string_view not_a_folder = "Choose a folder, not a file.";
inline constexpr std::string_view not_installed = "{} isn't installed on this computer.";
inline constexpr std::string_view cannot_start = "Couldn't start {}: {}";
inline constexpr std::string_view session_ended = "This session has ended.";
}  // namespace errors

}  // namespace vistrel::acp
