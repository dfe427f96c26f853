/*
 * Shows what connecting or disconnecting a tool would change, without writing anything. The
 * executable path is checked first, then the config file is read and planned with
 * plan_config_edit, and the planned text is diffed against the current text. The result also gives
 * the backup path when the file exists. For Claude Code with a known CLI, it gives the command
 * line to run.
 */
#include "aitools/preview.hpp"

#include "aitools/apply.hpp"
#include "aitools/plan.hpp"
#include "aitools/unified_diff.hpp"
#include "common/try.hpp"

namespace vistrel::aitools {

namespace {

// Only a space triggers quoting, and quotes already in the text are kept as they are.
std::string quote_if_blank(std::string_view text) {
    if (text.find(' ') == std::string_view::npos) return std::string(text);
    return "\"" + std::string(text) + "\"";
}

}  // namespace

Json to_json_value(const ToolPreview& p) {
    Json out = Json::object();
    out["id"] = std::string(tool_id(p.tool));
    out["config_path"] = p.config_path;
    out["diff"] = p.diff;
    out["changes"] = p.changes;
    out["backup_path"] = p.backup_path ? Json(*p.backup_path) : Json(nullptr);
    out["command"] = p.command ? Json(*p.command) : Json(nullptr);
    return out;
}

std::string claude_command_line(std::string_view claude, std::string_view executable, bool connect) {
    if (connect)
        return quote_if_blank(claude) + " mcp add --scope user " + std::string(entry_key) + " -- " +
               quote_if_blank(executable) + " mcp";
    return quote_if_blank(claude) + " mcp remove --scope user " + std::string(entry_key);
}

std::expected<ToolPreview, std::string> preview_ai_tool_config(const ToolEnvironment& env, AiTool tool,
                                                               std::string_view executable, bool connect) {
    // A refusal here ends the preview before the config file is read.
    TRY(check_lasting_exe_path(executable));
    auto path = ai_tool_config_path(tool, env);
    auto read = TRY(read_config_text(path));
    const bool exists = read.has_value();
    const std::string current = read.value_or(std::string());
    const std::string planned = TRY(plan_config_edit(tool, current, executable, connect));

    ToolPreview preview{.tool = tool, .config_path = path_text(path)};
    // No change when the planned text equals an existing file, or when disconnecting with no file.
    // A missing file with connect counts as a change, diffed from empty text.
    preview.changes = !((exists && planned == current) || (!exists && !connect));
    if (preview.changes) preview.diff = unified_diff(current, planned, preview.config_path);
    // Set whenever the file exists, even when nothing changes.
    if (exists) preview.backup_path = path_text(backup_path_for(path));
    // Only when something changes, since otherwise there is no command to run.
    if (preview.changes && tool == AiTool::ClaudeCode && env.claude_cli)
        preview.command = claude_command_line(path_text(*env.claude_cli), executable, connect);
    return preview;
}

std::expected<ToolPreview, std::string> run_ai_tool_preview(std::string_view id, bool connect) {
    auto start = TRY(start_tool_command(id));
    return preview_ai_tool_config(start.env, start.tool, start.executable, connect);
}

}  // namespace vistrel::aitools
