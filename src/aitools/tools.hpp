#pragma once
// The AI tools we can connect, where their configuration files are, and how the "merovant"
// entry found in a file relates to the running program. Reads only; never writes a file.
#include <sys/stat.h>

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aitools/json_text.hpp"
#include "common/json.hpp"
#include "common/os.hpp"

namespace vistrel::aitools {

// The order is the order of every list the settings page shows.
enum class AiTool { ClaudeCode, ClaudeDesktop, Cursor, Codex, VsCode };
inline constexpr std::array<AiTool, 5> all_tools = {AiTool::ClaudeCode, AiTool::ClaudeDesktop, AiTool::Cursor,
                                                    AiTool::Codex, AiTool::VsCode};

inline constexpr std::string_view entry_key = "merovant";

std::string_view tool_id(AiTool tool);
std::string_view tool_name(AiTool tool);
// The member (JSON) or table (TOML) that holds the servers: "mcpServers", "servers", "mcp_servers".
std::string_view servers_key(AiTool tool);
inline bool is_toml(AiTool tool) { return tool == AiTool::Codex; }

struct ToolEnvironment {
    std::filesystem::path home;
    std::filesystem::path config_dir;
    std::optional<std::string> claude_config_dir;  // CLAUDE_CONFIG_DIR, as set (empty included)
    std::optional<std::string> codex_home;         // CODEX_HOME, as set
    std::optional<std::filesystem::path> claude_cli;
};

struct ServerEntry {
    std::optional<std::string> command;
    std::vector<std::string> args;
    bool has_url = false;
};

enum class LinkState { Absent, Connected, OtherCopy, Foreign, Unreadable };
std::string_view link_state_text(LinkState state);

struct ToolStatus {
    AiTool tool;
    std::optional<std::string> found;
    std::string config_path;
    LinkState link = LinkState::Absent;
    std::optional<std::string> command;
    std::optional<std::string> problem;
};
Json to_json_value(const ToolStatus& status);

std::expected<ToolEnvironment, std::string> load_tool_environment();
std::expected<AiTool, std::string> parse_ai_tool_id(std::string_view id);
std::expected<std::string, std::string> current_exe_text();
std::expected<void, std::string> check_lasting_exe_path(std::string_view executable);
std::filesystem::path ai_tool_config_path(AiTool tool, const ToolEnvironment& env);

// Paths are bytes; wherever one becomes text, invalid UTF-8 turns into U+FFFD.
std::string path_text(const std::filesystem::path& path);

// A configuration file larger than this is not read.
inline constexpr std::size_t max_config_bytes = 64u * 1024u * 1024u;
// The whole file as UTF-8 text; nullopt when it does not exist; the I/O error's text otherwise.
// Only a regular file of at most `max_config_bytes` is read (never a FIFO or a device).
std::expected<std::optional<std::string>, std::string> read_config_text(const std::filesystem::path& path);
// The same read with the file's status as it was opened, and the file kept open: a writer tells
// later whether another program changed the file since, also after the path was replaced.
struct ConfigFile {
    std::optional<std::string> text;  // nullopt when the file does not exist
    struct stat status {};            // when it exists
    os::Fd fd;                        // when it exists: the file as it was opened for the read
};
std::expected<ConfigFile, std::string> read_config_file(const std::filesystem::path& path);
// Reads the file `file` holds open again from its start, with its status (taken first), as
// read_config_file does.
std::expected<void, std::string> read_config_file_again(ConfigFile& file);

// nullopt when the text holds no entry; the message for the person when it does not parse.
std::expected<std::optional<ServerEntry>, std::string> read_server_entry(AiTool tool, std::string_view text);

LinkState classify_link(const std::optional<ServerEntry>& entry, std::string_view executable);

// What the preview and the apply start from, in this order: the environment, the tool named by
// the id, the running executable's path.
struct ToolCommandStart {
    ToolEnvironment env;
    AiTool tool;
    std::string executable;
};
std::expected<ToolCommandStart, std::string> start_tool_command(std::string_view id);

ToolStatus ai_tool_status(const ToolEnvironment& env, AiTool tool, std::string_view executable);
std::expected<std::vector<ToolStatus>, std::string> collect_ai_tool_statuses();

// --- shared with the plan ----------------------------------------------------------------

// A JSON configuration file read as its tool reads it: a key given twice keeps its first place
// and its last value. The error is the reader's "{message} at line {l} column {c}".
std::expected<Json, std::string> parse_config_json(std::string_view text);
// Whether the text is empty or only Unicode white space.
bool is_blank(std::string_view text);
// The entry as read from an already parsed JSON document, or from the servers object alone.
std::optional<ServerEntry> server_entry_in_json(AiTool tool, const Json& document);
std::optional<ServerEntry> server_entry_in_servers(const Json& servers);

// A JSON configuration text that the reader accepts, seen as its root members' spans, with the
// servers object read as a value. Built without reading the whole file as a value; nullopt when
// that is not possible (the text does not check out, or the servers key is given twice), and
// the caller then reads the whole file.
struct JsonRootView {
    bool root_is_object = false;
    std::vector<JsonMemberSpan> members;       // the root's members in text order
    DecodedKeys decoded_keys;                  // behind their keys that had escapes
    std::optional<std::size_t> servers_index;  // the servers member among them
    std::optional<Json> servers;               // its value, when it is an object
};
std::optional<JsonRootView> view_json_root(AiTool tool, std::string_view text);

}  // namespace vistrel::aitools
