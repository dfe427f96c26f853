#pragma once
// The two reader threads of a session: standard output (messages to the page, file requests
// served here, and the exit report) and standard error (the tail the exit report carries).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "acp/file_requests.hpp"
#include "acp/sessions.hpp"
#include "common/json.hpp"

namespace vistrel::acp {

inline constexpr std::string_view message_event = "acp://message";
inline constexpr std::string_view exit_event = "acp://exit";

using Emit = std::function<void(std::string_view event, const Json& payload)>;

// The last lines of an agent's error output: at most 20, each cut to 400 characters.
class StderrTail {
  public:
    static constexpr std::size_t max_lines = 20;
    static constexpr std::size_t max_chars = 400;
    void push(std::string_view line);
    std::string joined() const;  // oldest first, separated by "\n"
    // The error output ended (the stderr reader is done).
    void finish();
    // Waits at most `limit` for finish(); true when it came.
    bool wait_finished(std::chrono::milliseconds limit) const;

  private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_finished_cv;
    std::deque<std::string> m_lines;
    bool m_finished = false;
};

struct StdoutReader {
    std::string handle;
    os::Fd fd;
    std::shared_ptr<const SessionFolder> folder;
    std::shared_ptr<StdinCell> stdin_cell;
    std::shared_ptr<ChildCell> child_cell;
    Emit emit;
    std::shared_ptr<StderrTail> tail;
};

// Thread bodies; each closes its read end when its stream ends.
void pump_agent_stdout(StdoutReader reader);
void pump_agent_stderr(os::Fd fd, std::shared_ptr<StderrTail> tail);

// The longest line an agent may write; a longer one is dropped unread, never held whole.
inline constexpr std::size_t max_agent_line_bytes = 16u << 20;

// Calls `on_line` for each line of the stream until it ends, a read fails or a line is not
// UTF-8; after such a line the rest is read and thrown away, so the writer never meets a
// closed pipe. Lines end at "\n" (a "\r" before it is dropped); lines longer than
// max_agent_line_bytes are skipped. Closes `fd`.
void read_agent_lines(os::Fd fd, const std::function<void(std::string_view)>& on_line);

}  // namespace vistrel::acp
