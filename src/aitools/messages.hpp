#pragma once
// Texts the person sees (or the web interface matches) from the AI-tool settings. Kept in one
// place so the code and its tests use the same words.
#include <string_view>

namespace vistrel::aitools::msg {

inline constexpr std::string_view no_home = "No home folder.";
inline constexpr std::string_view no_config = "No config folder.";
inline constexpr std::string_view unknown_tool = "Unknown tool ";  // followed by the id
inline constexpr std::string_view no_proc_exe = "no /proc/self/exe available. Is /proc mounted?";
inline constexpr std::string_view not_lasting =
    "Move Merovant Vistrel to your Applications folder and open it from there first: AI tools need a lasting path to it.";
inline constexpr std::string_view invalid_utf8 = "stream did not contain valid UTF-8";
// A configuration file must be a regular file of a sensible size.
inline constexpr std::string_view not_regular_file = "not a regular file";
inline constexpr std::string_view file_too_large = "file too large (more than 64 MiB)";

// "Couldn't read it as JSON ({reader text}); it may contain comments"
inline constexpr std::string_view json_unreadable_before = "Couldn't read it as JSON (";
inline constexpr std::string_view json_unreadable_after = "); it may contain comments";
inline constexpr std::string_view toml_unreadable = "Couldn't read it as TOML: ";

inline constexpr std::string_view foreign_entry =
    "There's already an \u201cmerovant\u201d entry that isn't this app's. Rename or remove it in that file first; it was left as is.";
inline constexpr std::string_view not_json_object = "The file isn't a JSON object; it was left as is.";
// "“{servers key}” isn't an object; the file was left as is."
inline constexpr std::string_view servers_not_object_after =
    "\u201d isn't an object; the file was left as is.";
inline constexpr std::string_view mcp_servers_not_table =
    "\u201cmcp_servers\u201d isn't a table; the file was left as is.";
// The TOML edit checks its own result before anything is written; this is what a check that
// fails says (it means the file holds something our editor does not understand).
inline constexpr std::string_view toml_edit_unsafe =
    "Couldn't change this TOML file without touching other settings; the file was left as is.";

// The JSON file is written whole only when the entry cannot be spliced into its text, which in
// practice means a key given twice; this is what is said when that would respell a number.
inline constexpr std::string_view json_edit_unsafe =
    "Couldn't change this JSON file without rewriting numbers in its other settings; the file was left as is. Remove the keys it gives twice, or make the change by hand.";

inline constexpr std::string_view up_to_date = "already up to date";
inline constexpr std::string_view edited = "edited ";  // followed by the path
inline constexpr std::string_view how_cli_add = "claude mcp add";
inline constexpr std::string_view how_cli_remove = "claude mcp remove";
inline constexpr std::string_view backup_failed = "Couldn't keep a backup of ";  // "{path}: {error}"
inline constexpr std::string_view write_failed = "Couldn't write ";              // "{path}: {error}"
// "{path} kept changing ...": another program wrote the file each time it was about to be replaced.
inline constexpr std::string_view kept_changing_after =
    " kept changing while this app was updating it; it was left as the other program wrote it. Try again in a moment, or quit the AI tool first.";
// Every apply holds a lock of its own, in the app's data folder, for its file; it does not go on
// without one. "Couldn't lock {path} for this change: ..." followed by what is wrong and what to do.
inline constexpr std::string_view lock_failed = "Couldn't lock ";  // followed by the path
inline constexpr std::string_view lock_failed_after = " for this change: ";
// "the lock folder {folder} can't be used ({error}). ..."
inline constexpr std::string_view lock_folder_before = "the lock folder ";
inline constexpr std::string_view lock_folder_middle = " can't be used (";
inline constexpr std::string_view lock_folder_after =
    "). Make it a folder of your own that you can write to (not a link), then try again.";
// "the lock file {file} isn't a plain file of its own ({reason}). ..."
inline constexpr std::string_view lock_file_before = "the lock file ";
inline constexpr std::string_view lock_file_middle = " isn't a plain file of its own (";
inline constexpr std::string_view lock_file_is_link = "it is a link";
inline constexpr std::string_view lock_file_has_names = "it has other names too";
inline constexpr std::string_view lock_file_not_regular = "it is not a regular file";
inline constexpr std::string_view lock_file_after = "). Remove it, then try again.";
inline constexpr std::string_view no_data_folder =
    "this app has no data folder to keep its lock in. Set HOME, then try again.";
inline constexpr std::string_view cli_too_long = "claude took too long";
inline constexpr std::string_view cli_exited = "claude exited with ";  // followed by the status

}  // namespace vistrel::aitools::msg
