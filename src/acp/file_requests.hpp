#pragma once
// The agent's requests to read and write text files, served by us and confined to the folder
// its session was started in.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/os.hpp"

namespace vistrel::acp {

// The session folder: its canonical path and a handle on it, so every file is opened beneath
// that very folder whatever happens to the paths around it.
class SessionFolder {
  public:
    static std::expected<SessionFolder, std::string> open(const std::string& canonical_path);
    SessionFolder(SessionFolder&& other) noexcept = default;
    SessionFolder& operator=(SessionFolder&&) = delete;
    const std::string& path() const { return m_path; }
    int fd() const { return m_fd.get(); }

  private:
    SessionFolder(std::string path, os::Fd fd) : m_path(std::move(path)), m_fd(std::move(fd)) {}
    std::string m_path;
    os::Fd m_fd;
};

// An object whose "method" starts with "fs/" and that has an "id" (any value).
bool is_file_request(const Json& message);

// The result for the reply ({"content": ...} or null), or the error text for the agent.
std::expected<Json, std::string> serve_file_request(const SessionFolder& folder, const Json& request);

// The text's lines ("\n" ends a line, a "\r" before it is dropped, no empty line after a final
// "\n"), after skipping `skip` of them.
std::vector<std::string_view> collect_lines_skipping(std::string_view text, std::size_t skip);

// Files larger than this are refused rather than read into memory whole.
inline constexpr std::size_t max_read_bytes = 64u << 20;

// Error texts the agent receives.
namespace fs_errors {
inline constexpr std::string_view path_required = "path is required";
inline constexpr std::string_view not_absolute = "path must be absolute, without ..";
inline constexpr std::string_view bad_path = "bad path";
inline constexpr std::string_view outside = "outside the session folder";
inline constexpr std::string_view not_supported = "Not supported";
inline constexpr std::string_view not_utf8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view not_regular = "not a regular file";
inline constexpr std::string_view too_large = "file is too large (over 64 MiB)";
}  // namespace fs_errors

}  // namespace vistrel::acp
