#pragma once
// Desktop entries that start this program: the handler of the URL scheme and the entry that
// starts it at login. Outside programs run without a shell, with argument lists.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::deeplink {

// One argument of an Exec= line: double-quoted with ", `, $ and \ escaped inside, "%" doubled,
// then escaped as a desktop-entry string value (so a backslash is written twice more).
std::string exec_argument(std::string_view arg);

// Runs `argv` (argv[0] looked up in PATH) and waits; an error names the program and what
// went wrong, with the last line of its error output.
std::expected<void, std::string> run_program(const std::vector<std::string>& argv);

struct HandlerEntry {
    std::filesystem::path applications_dir;  // $XDG_DATA_HOME/applications
    std::string file_name;                   // "merovant-vistrel-handler.desktop"
    std::string product_name;                // "Merovant Vistrel"
    std::string executable;
    std::string scheme;                   // "merovant-vistrel"
    std::filesystem::path mimeapps_list;  // $XDG_CONFIG_HOME/mimeapps.list, where xdg-mime records defaults
};

// The entry's text: the program takes the link as its only argument.
std::string handler_entry_text(const HandlerEntry& entry);

// Whether the desktop already has exactly this registration: the entry's file with this text,
// the folder's desktop database naming it for x-scheme-handler/{scheme}, and the user's
// defaults choosing it first.
bool handler_registered(const HandlerEntry& entry);

// Unless handler_registered(): writes the entry (through a temporary file), updates the
// folder's desktop database and makes the entry the default handler of
// x-scheme-handler/{scheme}. Checking first spares every start the two outside programs.
std::expected<void, std::string> register_handler(const HandlerEntry& entry);

}  // namespace vistrel::deeplink
