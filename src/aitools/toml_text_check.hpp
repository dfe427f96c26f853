#pragma once
// The TOML library we read Codex's file with stops on a failed assertion (or, built without
// assertions, runs on into undefined behaviour) for some malformed texts instead of reporting
// an error: control characters, and a table header whose first key does not start like a key.
// This check runs first and turns those texts into an ordinary parse error. It accepts every
// text that is valid TOML.
#include <expected>
#include <string>
#include <string_view>

namespace vistrel::aitools {

// Nothing when the text may be handed to the TOML reader; otherwise what is wrong, followed by
// " at line {l} column {c}" (1-based, columns counted in characters).
std::expected<void, std::string> check_toml_text(std::string_view text);

}  // namespace vistrel::aitools
