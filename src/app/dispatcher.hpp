#pragma once
// The dispatcher of the program's own commands (every name that does not begin with "plugin:").
#include <any>
#include <string>
#include <variant>

#include "common/json.hpp"
#include "framework/core/invocation.hpp"

namespace vistrel::cmd {

// Binds every area's command bodies; called once while the application is built.
void init_dispatcher();

// Matches the name (exact, case-sensitive) among the table's commands. For a known name it
// answers (inline) or starts the command's task, and returns true. For an unknown name it
// returns false without answering; the bridge then answers "Command {name} not found".
// Called on the GTK main thread.
bool dispatch_command(fw::Invocation& inv);

// Reads the arguments of a large call of an inline command on the blocking pool (see
// fw::PrepareHandler), so that dispatch_command finds them read; empty for any other call.
std::any prepare_command(const std::string& name, std::variant<Json, fw::RawBody>& payload);

}  // namespace vistrel::cmd
