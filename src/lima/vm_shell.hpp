#pragma once
// The one road into the agents VM: a bash script run through `limactl shell`.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel::lima {

// Runs `script` with bash inside the agents VM, feeding `input` on its standard input when
// given, and returns its standard output; or one line of error text for the person.
std::expected<std::string, std::string> run_in_vm(std::string_view script, std::optional<std::string> input,
                                                  std::chrono::milliseconds limit);

// The error text of a failed script: the last meaningful line of its error output.
std::string vm_error_text(std::string_view err);

}  // namespace vistrel::lima
