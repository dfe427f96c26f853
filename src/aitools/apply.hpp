#pragma once
// Writing a configuration file: a backup of the file as read first, then the new text under a
// temporary name moved into place, once the file is checked to be still what was read; the file
// that was read is looked at again afterwards, since a program that had it open may write into
// it still. For Claude Code with its own "claude" program, that program is asked to add or remove
// the entry, and the file is edited when it fails.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aitools/tools.hpp"
#include "common/json.hpp"

namespace vistrel::aitools {

struct ToolApplyResult {
    AiTool tool;
    bool changed = false;
    std::optional<std::string> backup_path;
    std::string how;
};
Json to_json_value(const ToolApplyResult& result);

// The file name followed by ".bak", next to the path (also when the path is a symbolic link).
std::filesystem::path backup_path_for(const std::filesystem::path& path);
std::optional<std::string> write_error_message(const std::optional<std::string>& error,
                                               const std::filesystem::path& path);

// The lock that keeps two applies to one file apart, named by the file's real path, in the
// "locks" folder of the program's data folder; nothing without a data folder (the apply is then
// refused).
std::optional<std::filesystem::path> apply_lock_path(const std::filesystem::path& real);

// Whether the file behind `fd` holds exactly `text`, read from its start (the descriptor's
// position is left as it is).
bool file_holds(int fd, std::string_view text);

// How often the file is read and planned again when another program keeps changing it.
inline constexpr int replace_rounds = 5;
// How long a file read empty is watched, after the replace, for the text a program saving it in
// place writes next; the poll's interval where the kernel cannot watch it.
inline constexpr std::chrono::milliseconds held_file_watch{500};
inline constexpr std::chrono::milliseconds held_file_poll{5};

inline constexpr std::chrono::seconds claude_cli_time_limit{30};
inline constexpr std::chrono::milliseconds claude_cli_poll{100};
// Runs the program with separate arguments (no shell), the null device on all three streams,
// the tool search path as PATH and CLAUDE_CONFIG_DIR when set; success is exit status 0.
std::expected<void, std::string> run_claude_cli(const std::filesystem::path& program,
                                                const ToolEnvironment& env,
                                                const std::vector<std::string>& args,
                                                std::chrono::milliseconds time_limit = claude_cli_time_limit);

std::vector<std::string> claude_add_args(std::string_view executable);
std::vector<std::string> claude_remove_args();

// The whole command: environment, tool, executable, then the apply below.
std::expected<ToolApplyResult, std::string> apply_ai_tool_config(std::string_view id, bool connect);
std::expected<ToolApplyResult, std::string> apply_ai_tool_config_with(
    const ToolEnvironment& env, AiTool tool, std::string_view executable, bool connect,
    std::chrono::milliseconds cli_time_limit = claude_cli_time_limit);

}  // namespace vistrel::aitools
