/*
 * Works out where each supported AI tool keeps its configuration, whether the tool looks
 * installed, and how the entry under entry_key relates to the running executable.
 * collect_ai_tool_statuses resolves the environment and the executable once, then calls
 * ai_tool_status for each tool. That function derives the config path, reads the file through
 * read_config_text (regular files only, size cap, UTF-8 check), extracts the entry with
 * read_server_entry (TOML for Codex, a JSON root view before any whole-file parse otherwise) and
 * grades it with classify_link. A file that cannot be read or parsed becomes an Unreadable status
 * with its message, never a failure of the whole list.
 */
#include "aitools/tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "aitools/json_check.hpp"
#include "aitools/messages.hpp"
#include "aitools/toml_edit.hpp"
#include "common/os.hpp"
#include "common/search_path.hpp"
#include "common/text.hpp"
#include "common/try.hpp"
#include "common/xdg.hpp"

namespace vistrel::aitools {

namespace fs = std::filesystem;

namespace {

// Per tool: the stable id, the display name, and the key under which its configuration file lists
// servers.
struct ToolRow {
    std::string_view id;
    std::string_view name;
    std::string_view servers;
};

// Indexed by the AiTool value through row(), so the rows must stay in the enum's declaration
// order.
constexpr std::array<ToolRow, 5> rows = {{
    {"claude-code", "Claude Code", "mcpServers"},
    {"claude-desktop", "Claude Desktop", "mcpServers"},
    {"cursor", "Cursor", "mcpServers"},
    {"codex", "Codex", "mcp_servers"},
    {"vscode", "VS Code", "servers"},
}};

// Precondition: tool is one of the five enumerators; no bounds check is made.
const ToolRow& row(AiTool tool) { return rows[static_cast<std::size_t>(tool)]; }

// Keeps an unset variable (nullopt) apart from one set to an empty string, which the environment
// fields record as given.
std::optional<std::string> env_raw(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// The text module's check, run only on the stretches that are not ASCII: configuration files
// are mostly ASCII and can be megabytes long. A valid text splits at every ASCII byte into
// valid pieces, so checking the non-ASCII runs alone is the same check.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // Eight bytes at a time only saves time: a bound moved either way gives the same answer
        // (a word with a byte past the end stops the scan at the end all the same).
        while (i + 8 <= n) {  // mutate: skip (said above)
            // memcpy reads the eight bytes without any alignment requirement; the mask tests the
            // high bit of every byte, so one non-ASCII byte ends the word loop and the byte loop
            // finds it.
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
        if (i >= n) break;
        // The run of bytes at or above 0x80 is taken whole, so a multi-byte sequence is never cut
        // in two: for "a\xC3\xA9b" only "\xC3\xA9" is checked.
        std::size_t start = i;
        while (i < n && static_cast<unsigned char>(s[i]) >= 0x80) ++i;
        if (!text::is_valid_utf8(s.substr(start, i - start))) return false;
    }
    return true;
}

// stat follows symbolic links, so a dangling link counts as absent, and so does any other stat
// failure such as a permission error.
bool path_exists(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// The last name of a path the way a path library sees it: trailing "/" and "." parts do not
// count, and a path that ends in ".." (or is only "/", "." or empty) has none.
std::optional<std::string_view> final_name(std::string_view path) {
    std::optional<std::string_view> last;
    std::size_t i = 0;
    // Runs to i == size so a trailing empty part is visited too: "/usr/bin/" yields parts "",
    // "usr", "bin", "" and the name "bin"; "a/.." yields none.
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (!part.empty() && part != ".") last = part;
        i = j + 1;
    }
    if (last && *last == "..") return std::nullopt;
    return last;
}

// Keeps the first place and the last value of a key given twice, in every object of the tree,
// which is how the tools themselves read such a file.
void fold_duplicate_keys(Json& value) {
    if (value.is_array()) {
        for (auto& element : value) fold_duplicate_keys(element);
        return;
    }
    if (!value.is_object()) return;
    // The ordered map searches on every insert; work on its vector directly.
    using Members = Json::object_t::Container;
    // The members in their insertion order; their values are folded first so nested objects are
    // handled before this one.
    Members& members = value.get_ref<Json::object_t&>();
    for (auto& m : members) fold_duplicate_keys(m.second);
    // Fewer than two members cannot repeat a key.
    if (members.size() < 2) return;
    if (members.size() <= 16) {
        // Small objects, by far the most common: compare pairwise instead of building a table.
        bool duplicates = false;
        for (std::size_t i = 1; i < members.size() && !duplicates; ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (members[i].first == members[j].first) {
                    duplicates = true;
                    break;
                }
            }
        }
        // A duplicate found here falls through to the general path below, which does the folding.
        if (!duplicates) return;
    }
    // Maps each key to the index of its first occurrence; the views point into the members' own
    // keys, which stay in place until members is replaced.
    std::unordered_map<std::string_view, std::size_t> first;
    first.reserve(members.size());
    bool duplicates = false;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (!first.emplace(members[i].first, i).second) duplicates = true;
    }
    if (!duplicates) return;
    std::vector<bool> keep(members.size(), false);
    // Each later copy's value is moved onto the first occurrence, so the last value wins in the
    // first place: {"a":1,"b":2,"a":3} gives keep = [true, true, false] and {"a":3,"b":2}.
    for (std::size_t i = 0; i < members.size(); ++i) {
        std::size_t at = first.find(members[i].first)->second;
        if (at == i) {
            keep[i] = true;
        } else {
            members[at].second = std::move(members[i].second);
        }
    }
    Members folded;
    // One survivor per distinct key, so first.size() is the exact final size.
    folded.reserve(first.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (keep[i]) folded.emplace_back(members[i].first, std::move(members[i].second));
    }
    first.clear();  // mutate: skip (not read again; emptied before the keys it points into go)
    members = std::move(folded);
}

}  // namespace

std::string_view tool_id(AiTool tool) { return row(tool).id; }
std::string_view tool_name(AiTool tool) { return row(tool).name; }
std::string_view servers_key(AiTool tool) { return row(tool).servers; }

// These strings are the "link" values in to_json_value; the return after the switch covers a value
// outside the enumerators.
std::string_view link_state_text(LinkState state) {
    switch (state) {
        case LinkState::Absent:
            return "absent";
        case LinkState::Connected:
            return "connected";
        case LinkState::OtherCopy:
            return "other_copy";
        case LinkState::Foreign:
            return "foreign";
        case LinkState::Unreadable:
            return "unreadable";
    }
    return "absent";
}

// Absent optionals become JSON null rather than missing keys, so every status object carries the
// same seven keys.
Json to_json_value(const ToolStatus& s) {
    Json out = Json::object();
    out["id"] = std::string(tool_id(s.tool));
    out["name"] = std::string(tool_name(s.tool));
    out["found"] = s.found ? Json(*s.found) : Json(nullptr);
    out["config_path"] = s.config_path;
    out["link"] = std::string(link_state_text(s.link));
    out["command"] = s.command ? Json(*s.command) : Json(nullptr);
    out["problem"] = s.problem ? Json(*s.problem) : Json(nullptr);
    return out;
}

std::string path_text(const fs::path& path) { return text::utf8_lossy(path.native()); }

std::expected<ToolEnvironment, std::string> load_tool_environment() {
    ToolEnvironment env;
    auto home = xdg::home_dir();
    if (!home) return std::unexpected(std::string(msg::no_home));
    env.home = *home;
    const char* xdg_config = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME counts only when absolute; an empty or relative value falls back to the
    // home's .config directory.
    if (xdg_config && *xdg_config == '/') {
        env.config_dir = xdg_config;
    } else {
        auto again = xdg::home_dir();
        if (!again) return std::unexpected(std::string(msg::no_config));
        env.config_dir = *again / ".config";
    }
    env.claude_config_dir = env_raw("CLAUDE_CONFIG_DIR");
    env.codex_home = env_raw("CODEX_HOME");
    // Not finding the claude executable is no error; claude_cli simply stays empty.
    if (auto found = find_executable(tool_search_path(), "claude")) env.claude_cli = fs::path(*found);
    return env;
}

std::expected<AiTool, std::string> parse_ai_tool_id(std::string_view id) {
    for (AiTool tool : all_tools) {
        if (tool_id(tool) == id) return tool;
    }
    // The message ends with the id as given, so the unknown value is shown.
    return std::unexpected(std::string(msg::unknown_tool) + std::string(id));
}

std::expected<std::string, std::string> current_exe_text() {
    auto target = os::current_executable();
    // A missing executable link gets its own message; every other error keeps the OS error's text
    // through TRY.
    if (!target && target.error() == ENOENT) return std::unexpected(std::string(msg::no_proc_exe));
    return text::utf8_lossy(TRY(std::move(target)).native());
}

// A purely textual test on the path string: "/AppTranslocation/" anywhere, or a leading
// "/Volumes/", is refused; nothing on disk is looked at.
std::expected<void, std::string> check_lasting_exe_path(std::string_view executable) {
    if (executable.find("/AppTranslocation/") != std::string_view::npos ||
        executable.starts_with("/Volumes/"))
        return std::unexpected(std::string(msg::not_lasting));
    return {};
}

fs::path ai_tool_config_path(AiTool tool, const ToolEnvironment& env) {
    switch (tool) {
        case AiTool::ClaudeCode:
            // A set CLAUDE_CONFIG_DIR replaces the home even when empty: fs::path("") /
            // ".claude.json" is the relative ".claude.json".
            return (env.claude_config_dir ? fs::path(*env.claude_config_dir) : env.home) / ".claude.json";
        case AiTool::ClaudeDesktop:
            return env.config_dir / "Claude" / "claude_desktop_config.json";
        case AiTool::Cursor:
            return env.home / ".cursor" / "mcp.json";
        case AiTool::Codex:
            // CODEX_HOME, when set, replaces home/.codex as the directory that holds config.toml.
            return (env.codex_home ? fs::path(*env.codex_home) : env.home / ".codex") / "config.toml";
        case AiTool::VsCode:
            return env.config_dir / "Code" / "User" / "mcp.json";
    }
    return {};
}

std::expected<ConfigFile, std::string> read_config_file(const fs::path& path) {
    // Non-blocking, so that a FIFO in the file's place cannot hold the read; only a regular file
    // is read at all, and only up to the cap, so a link to a device cannot exhaust memory.
    auto opened = os::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A missing file is not an error: the result has no text and no descriptor; every other open
    // failure is returned through TRY.
    if (!opened && opened.error() == ENOENT) return ConfigFile{};
    ConfigFile file;
    file.fd = TRY(std::move(opened));
    TRY(read_config_file_again(file));
    return file;
}

std::expected<void, std::string> read_config_file_again(ConfigFile& file) {
    const int fd = file.fd.get();
    // Status is taken before the bytes are read, so it describes the file no later than the text
    // does.
    const struct stat st = TRY(os::fstat(fd));
    if (S_ISDIR(st.st_mode)) return std::unexpected(os::error_text(EISDIR));
    // FIFOs, devices and sockets are refused before any read, so the non-blocking open never leads
    // to reading one.
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(msg::not_regular_file));
    // Rewinds so a second call reads from the start after the first read left the offset at the
    // end.
    TRY(os::call([&] { return ::lseek(fd, 0, SEEK_SET); }));
    auto read = os::read_all(fd, max_config_bytes);
    if (!read && read.error() == EFBIG) return std::unexpected(std::string(msg::file_too_large));
    std::string content = TRY(std::move(read));
    if (!valid_utf8(content)) return std::unexpected(std::string(msg::invalid_utf8));
    // text and status are assigned only after every check passes, so on failure the ConfigFile
    // keeps its earlier contents.
    file.text = std::move(content);
    file.status = st;
    return {};
}

std::expected<std::optional<std::string>, std::string> read_config_text(const fs::path& path) {
    ConfigFile file = TRY(read_config_file(path));
    return std::move(file.text);
}

bool is_blank(std::string_view text) { return text::trim(text).empty(); }

// Duplicate keys are folded only after a successful parse; a parse error passes its text through
// unchanged.
std::expected<Json, std::string> parse_config_json(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return std::unexpected(parsed.error().to_string());
    fold_duplicate_keys(*parsed);
    return std::move(*parsed);
}

std::optional<JsonRootView> view_json_root(AiTool tool, std::string_view text) {
    // Only text the checker accepts is scanned, so the scanning below can assume well-formed JSON.
    if (check_json(text) != JsonCheck::Valid) return std::nullopt;
    JsonRootView view;
    std::size_t pos = 0;
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
        ++pos;
    // A root that is not an object gives a view with root_is_object false and no members, not
    // nullopt.
    if (pos >= text.size() || text[pos] != '{') return view;
    auto root = scan_json_object(text, pos);
    // nullopt sends read_server_entry back to a full parse of the file.
    if (!root) return std::nullopt;
    view.root_is_object = true;
    view.members = std::move(root->members);
    view.decoded_keys = std::move(root->decoded_keys);
    for (std::size_t i = 0; i < view.members.size(); ++i) {
        if (view.members[i].key != servers_key(tool)) continue;
        if (view.servers_index) return std::nullopt;  // given twice: the whole file decides
        view.servers_index = i;
    }
    if (view.servers_index) {
        const auto& m = view.members[*view.servers_index];
        // Only an object value is parsed (with duplicate folding); any other value leaves servers
        // empty, which read_server_entry reports as no entry.
        if (text[m.value_start] == '{') {
            auto servers = parse_config_json(text.substr(m.value_start, m.value_end - m.value_start));
            if (!servers) return std::nullopt;
            view.servers = std::move(*servers);
        }
    }
    return view;
}

std::optional<ServerEntry> server_entry_in_json(AiTool tool, const Json& document) {
    const Json* servers = json_find(document, servers_key(tool));
    // A servers member that is missing or not an object means no entry.
    if (!servers || !servers->is_object()) return std::nullopt;
    return server_entry_in_servers(*servers);
}

std::optional<ServerEntry> server_entry_in_servers(const Json& servers) {
    const Json* entry = json_find(servers, entry_key);
    if (!entry) return std::nullopt;
    ServerEntry out;
    // An entry that is not an object gives a ServerEntry with no command, which classify_link
    // grades Foreign.
    if (!entry->is_object()) return out;
    if (const Json* command = json_find(*entry, "command"); command && command->is_string())
        out.command = command->get<std::string>();
    if (const Json* args = json_find(*entry, "args"); args && args->is_array()) {
        for (const auto& a : *args) {
            // Non-string arguments are dropped: ["mcp", 1] reads as ["mcp"].
            if (a.is_string()) out.args.push_back(a.get<std::string>());
        }
    }
    // Any "url" member counts, whatever its value.
    out.has_url = json_find(*entry, "url") != nullptr;
    return out;
}

std::expected<std::optional<ServerEntry>, std::string> read_server_entry(AiTool tool, std::string_view text) {
    // A blank file has no entry and is not an error.
    if (is_blank(text)) return std::optional<ServerEntry>{};
    if (is_toml(tool)) {
        auto entry = toml_server_entry(text);
        if (!entry) return std::unexpected(std::string(msg::toml_unreadable) + entry.error());
        return *entry;
    }
    if (auto view = view_json_root(tool, text)) {
        if (!view->servers) return std::optional<ServerEntry>{};
        return server_entry_in_servers(*view->servers);
    }
    // Reached when the root view was refused; the full parse either yields the document or gives
    // the error with its line and column.
    auto document = parse_config_json(text);
    if (!document) {
        return std::unexpected(std::string(msg::json_unreadable_before) + document.error() +
                               std::string(msg::json_unreadable_after));
    }
    return server_entry_in_json(tool, *document);
}

// The checks run in order and the first match decides. Example: command "/a/bin/tool", args
// ["mcp"], no url, executable "/b/tool" gives OtherCopy: the final names match, the full strings
// differ. Two paths with no final name also count as matching names.
LinkState classify_link(const std::optional<ServerEntry>& entry, std::string_view executable) {
    if (!entry) return LinkState::Absent;
    if (!entry->command) return LinkState::Foreign;
    if (final_name(*entry->command) != final_name(executable)) return LinkState::Foreign;
    if (entry->has_url) return LinkState::Foreign;
    if (entry->args.size() != 1 || entry->args[0] != "mcp") return LinkState::Foreign;
    if (*entry->command == executable) return LinkState::Connected;
    return LinkState::OtherCopy;
}

ToolStatus ai_tool_status(const ToolEnvironment& env, AiTool tool, std::string_view executable) {
    ToolStatus status{.tool = tool};
    fs::path path = ai_tool_config_path(tool, env);
    std::optional<fs::path> found;
    switch (tool) {
        case AiTool::ClaudeCode:
            // Evidence of an install, strongest first: the claude executable on the search path,
            // then the config file, then ~/.claude.
            if (env.claude_cli) {
                found = *env.claude_cli;
            } else if (path_exists(path)) {
                found = path;
            } else if (path_exists(env.home / ".claude")) {
                found = env.home / ".claude";
            }
            break;
        case AiTool::ClaudeDesktop:
            if (path_exists(env.config_dir / "Claude")) found = env.config_dir / "Claude";
            break;
        case AiTool::Cursor:
            if (path_exists(env.home / ".cursor")) found = env.home / ".cursor";
            break;
        case AiTool::Codex:
            // The config file's directory, so a set CODEX_HOME is the directory checked.
            if (path_exists(path.parent_path())) found = path.parent_path();
            break;
        case AiTool::VsCode:
            if (path_exists(env.config_dir / "Code" / "User")) found = env.config_dir / "Code" / "User";
            break;
    }
    if (found) status.found = path_text(*found);
    status.config_path = path_text(path);

    auto text = read_config_text(path);
    if (!text) {
        status.link = LinkState::Unreadable;
        status.problem = text.error();
        return status;
    }
    // A missing file becomes an empty text, which is blank, so the entry is absent.
    auto entry = read_server_entry(tool, text->value_or(std::string()));
    if (!entry) {
        status.link = LinkState::Unreadable;
        status.problem = entry.error();
        return status;
    }
    status.link = classify_link(*entry, executable);
    // The command is reported for every link state that has one, Foreign and OtherCopy included.
    if (*entry && (*entry)->command) status.command = *(*entry)->command;
    return status;
}

std::expected<ToolCommandStart, std::string> start_tool_command(std::string_view id) {
    auto env = TRY(load_tool_environment());
    auto tool = TRY(parse_ai_tool_id(id));
    auto exe = TRY(current_exe_text());
    return ToolCommandStart{std::move(env), tool, std::move(exe)};
}

// The environment and the executable are resolved once for all tools; a failure there fails the
// whole list, while each tool's read problems stay in its own status.
std::expected<std::vector<ToolStatus>, std::string> collect_ai_tool_statuses() {
    auto env = TRY(load_tool_environment());
    auto exe = TRY(current_exe_text());
    std::vector<ToolStatus> out;
    out.reserve(std::size(all_tools));
    for (AiTool tool : all_tools) out.push_back(ai_tool_status(env, tool, exe));
    return out;
}

}  // namespace vistrel::aitools
