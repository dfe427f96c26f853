#pragma once
// What connecting or disconnecting a tool would change, shown before anything is written.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "aitools/tools.hpp"
#include "common/json.hpp"

namespace vistrel::aitools {

struct ToolPreview {
    AiTool tool;
    std::string config_path;
    std::string diff;
    bool changes = false;
    std::optional<std::string> backup_path;
    std::optional<std::string> command;  // the claude command line the apply would run instead
};
Json to_json_value(const ToolPreview& preview);

std::expected<ToolPreview, std::string> preview_ai_tool_config(const ToolEnvironment& env, AiTool tool,
                                                               std::string_view executable, bool connect);
// The whole command: environment, tool, executable, then the preview.
std::expected<ToolPreview, std::string> run_ai_tool_preview(std::string_view id, bool connect);

// The line shown for the person: paths with a blank are put in double quotes.
std::string claude_command_line(std::string_view claude, std::string_view executable, bool connect);

}  // namespace vistrel::aitools
