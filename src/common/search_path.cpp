/*
 * Builds the ordered list of folders searched for tools, and finds executables in it.
 * tool_search_path joins the PATH entries, the fixed tool folders (which test hooks may replace)
 * and folders under the home directory, then drops every folder that same_folder finds equal to an
 * earlier one. find_executable returns the first regular file with an execute bit, and
 * join_search_path writes the list back in PATH form.
 */
#include "common/search_path.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "common/test_hooks.hpp"

namespace vistrel {

namespace {

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// Components for the equality rule: a leading "/" is a root component, empty pieces vanish, and
// "." is dropped except as the first component of a relative path.
std::vector<std::string_view> components(std::string_view p) {
    std::vector<std::string_view> out;
    if (!p.empty() && p[0] == '/') out.emplace_back("/");
    for (auto piece : path_pieces(p)) {
        // `out` is empty only before the first component of a relative path.
        if (piece != "." || out.empty()) out.push_back(piece);
    }
    return out;
}

}  // namespace

std::vector<std::string> fixed_tool_folders() {
    if (auto folders = test_hooks()->fixed_tool_folders()) return *folders;
    return {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};
}

SearchPathInputs SearchPathInputs::from_process() {
    return {env_value("PATH"), env_value("HOME"), env_value("USERPROFILE"), fixed_tool_folders()};
}

std::vector<std::string_view> path_pieces(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    // The loop runs until i passes the end, so the last piece is included. Empty pieces are
    // skipped: "a//b/" gives "a" and "b", and "/" gives nothing.
    while (i <= path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > i) out.push_back(path.substr(i, slash - i));
        i = slash + 1;
    }
    return out;
}

std::string join_path(std::string_view base, std::string_view name) {
    // An empty base or an absolute name gives the name alone. A base ending in "/" gets no second
    // slash. out.back() is safe because base is not empty at this point.
    if (base.empty() || (!name.empty() && name[0] == '/')) return std::string(name);
    std::string out(base);
    if (out.back() != '/') out += '/';
    out += name;
    return out;
}

// Compares text only, with no file system access and no link resolution: "/usr/bin" equals
// "/usr/bin/", but not a link that points to it.
bool same_folder(std::string_view a, std::string_view b) { return a == b || components(a) == components(b); }

SearchPath tool_search_path() { return tool_search_path(SearchPathInputs::from_process()); }

SearchPath tool_search_path(const SearchPathInputs& inputs) {
    std::vector<std::string> all;
    // Empty entries are kept: "a::b" gives "a", "" and "b". An empty folder later makes join_path
    // return the bare name, which is looked up relative to the working directory. An unset PATH
    // adds nothing.
    if (inputs.path) {
        std::string_view rest = *inputs.path;
        for (;;) {
            auto colon = rest.find(':');
            all.emplace_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const auto& f : inputs.fixed_folders) all.push_back(f);
    // USERPROFILE is used only when HOME is unset, not when HOME is empty. An empty HOME makes
    // these relative folders.
    const std::optional<std::string>& base = inputs.home ? inputs.home : inputs.userprofile;
    if (base) {
        for (const char* rel :
             {".local/bin", "bin", "Library/pnpm", ".npm-global/bin", ".cargo/bin", "go/bin"})
            all.push_back(join_path(*base, rel));
    }
    SearchPath kept;
    // The first occurrence of each folder is kept, so PATH order wins. For example,
    // "/usr/bin:/usr/bin/" keeps "/usr/bin" once and also drops the fixed "/usr/bin".
    for (auto& folder : all) {
        bool duplicate = false;
        for (const auto& k : kept) {
            if (same_folder(k, folder)) {
                duplicate = true;
                break;
            }
        }
        if (!duplicate) kept.push_back(std::move(folder));
    }
    return kept;
}

std::optional<std::string> executable_in_folder(std::string_view folder, std::string_view name) {
    std::string candidate = join_path(folder, name);
    // A NUL byte would cut the C string, so stat would check a different path; such names are
    // rejected.
    if (candidate.find('\0') != std::string::npos) return std::nullopt;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0) return std::nullopt;
    // stat follows links. Any execute bit, whether owner, group or other, is enough; whether this
    // user may run the file is not checked.
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return std::nullopt;
    return candidate;
}

std::optional<std::string> find_on_process_path(std::string_view name) {
    SearchPathInputs inputs;
    // Only PATH is read from the environment here; HOME and USERPROFILE are not.
    if (const char* path = std::getenv("PATH")) inputs.path = path;
    return find_executable(tool_search_path(inputs), name);
}

std::optional<std::string> find_executable(const SearchPath& folders, std::string_view name) {
    for (const auto& folder : folders)
        if (auto found = executable_in_folder(folder, name)) return found;
    return std::nullopt;
}

std::expected<std::string, std::string> join_search_path(const SearchPath& folders) {
    std::string out;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        // A folder that contains ':' cannot be written in PATH form, so the whole join fails. An
        // empty list gives "".
        if (folders[i].find(':') != std::string::npos)
            return std::unexpected(std::string(path_separator_error));
        if (i) out += ':';
        out += folders[i];
    }
    return out;
}

}  // namespace vistrel
