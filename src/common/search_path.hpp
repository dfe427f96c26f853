#pragma once
// The folders searched for outside programs (limactl, az, npx, AI tools' command-line programs)
// and the PATH given to the programs we start: the process's PATH entries, then fixed system
// and per-user folders, so a program in ~/.local/bin is found even when a desktop session's
// PATH leaves that folder out. Built anew at every use; folders are raw bytes.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

using SearchPath = std::vector<std::string>;

// What the search path is built from; `from_process` reads PATH, HOME and USERPROFILE.
struct SearchPathInputs {
    std::optional<std::string> path;
    std::optional<std::string> home;
    std::optional<std::string> userprofile;
    std::vector<std::string> fixed_folders;  // the system folders appended after PATH
    static SearchPathInputs from_process();
};

// "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin" (tests can replace them, see test_hooks.hpp).
std::vector<std::string> fixed_tool_folders();

SearchPath tool_search_path();
SearchPath tool_search_path(const SearchPathInputs& inputs);

// The first folder holding `name` as a regular file with an execute bit (links followed; the
// path is returned as built, not resolved).
std::optional<std::string> find_executable(const SearchPath& folders, std::string_view name);
std::optional<std::string> executable_in_folder(std::string_view folder, std::string_view name);

// `name` looked up on this process's own PATH alone (no fixed or per-user folders), for the
// system's own programs such as "du" or "xdg-open".
std::optional<std::string> find_on_process_path(std::string_view name);

inline constexpr std::string_view path_separator_error = "path segment contains separator `:`";
// The folders joined with ":"; fails with `path_separator_error` when a folder holds ":".
std::expected<std::string, std::string> join_search_path(const SearchPath& folders);

// `base` joined with `name`: the name alone for an empty base, no doubled "/", and a name
// starting with "/" replaces the base.
std::string join_path(std::string_view base, std::string_view name);
// The non-empty pieces of a path between its "/" separators, in order ("." and ".." included).
std::vector<std::string_view> path_pieces(std::string_view path);
// Equal as byte strings or as sequences of path components (nothing resolved on disk).
bool same_folder(std::string_view a, std::string_view b);

}  // namespace vistrel
