#pragma once
// The new text of a configuration file for connect or disconnect. JSON files are changed by
// splicing text into the person's own, in its own indentation, and the result is checked
// against an edited model; the model written whole is the fallback. TOML goes through the
// lossless editor in toml_edit.hpp.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "aitools/tools.hpp"
#include "common/json.hpp"

namespace vistrel::aitools {

// The text that should replace `current` (identical when nothing has to change), or the
// refusal for the person.
std::expected<std::string, std::string> plan_config_edit(AiTool tool, std::string_view current,
                                                         std::string_view executable, bool connect);

// The value of the "merovant" entry for a JSON tool.
Json server_entry_value(AiTool tool, std::string_view executable);

// The entry value as text placed after its key: pretty and indented by `base` when there is a
// base, compact otherwise.
std::optional<std::string> render_entry_value(AiTool tool, std::string_view executable, std::string_view unit,
                                              const std::optional<std::string>& base);

// The indentation unit the file already uses (two spaces when it shows none).
std::string detect_indent_unit(std::string_view text);

}  // namespace vistrel::aitools
