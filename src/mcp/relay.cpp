#include "mcp/relay.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/os.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "mcp/replies.hpp"

namespace vistrel::mcp {

namespace {

std::string fill_in(std::string_view pattern, std::string_view value) {
    const auto at = pattern.find("{}");
    if (at == std::string_view::npos) return std::string(pattern);
    std::string out;
    out.reserve(pattern.size() - 2 + value.size());
    out.append(pattern.substr(0, at)).append(value).append(pattern.substr(at + 2));
    return out;
}

// The room a line keeps for the next once it is over; a longer line's room goes.
constexpr std::size_t kept_line_room = 64 * 1024;

// Reads the input line by line through a buffer of its own, never holding more of a line
// than the caller's limit.
class LineReader {
  public:
    explicit LineReader(int fd) : m_fd(fd), m_buffer(64 * 1024) {}

    // Up to and including the first "\n", at most `limit` bytes. False at the end of input
    // (nothing read, a closed descriptor or a read failure).
    bool read_line(std::string& out, std::size_t limit) {
        out.clear();
        while (out.size() < limit) {
            if (m_pos == m_len && !fill()) return !m_failed && !out.empty();
            std::string_view available(m_buffer.data() + m_pos, m_len - m_pos);
            available = available.substr(0, limit - out.size());
            auto nl = available.find('\n');
            std::size_t take = nl == std::string_view::npos ? available.size() : nl + 1;
            out.append(available.substr(0, take));
            m_pos += take;
            if (nl != std::string_view::npos) break;
        }
        return true;
    }

    // Throws away the rest of the current line, its "\n" included.
    void skip_line() {
        for (;;) {
            if (m_pos == m_len && !fill()) return;
            std::string_view available(m_buffer.data() + m_pos, m_len - m_pos);
            auto nl = available.find('\n');
            if (nl != std::string_view::npos) {
                m_pos += nl + 1;
                return;
            }
            m_pos = m_len;
        }
    }

  private:
    bool fill() {
        if (m_eof) return false;
        m_pos = m_len = 0;
        for (;;) {
            auto n = os::read(m_fd, m_buffer);
            if (n && *n > 0) {
                m_len = *n;
                return true;
            }
            m_eof = true;  // mutate: skip (reading again at the end gives the end again)
            m_failed = !n;
            return false;
        }
    }

    int m_fd;
    std::vector<char> m_buffer;
    std::size_t m_pos = 0, m_len = 0;
    bool m_eof = false, m_failed = false;
};

// True when `bytes` is valid UTF-8 apart from one character cut short at its very end.
bool utf8_cut_at_end(std::string_view bytes) {
    std::size_t continuation = 0;
    while (continuation < 3 && continuation < bytes.size() &&
           (static_cast<unsigned char>(bytes[bytes.size() - 1 - continuation]) & 0xC0) == 0x80)
        ++continuation;
    if (continuation == bytes.size()) return false;
    std::size_t lead_at = bytes.size() - 1 - continuation;
    auto lead = static_cast<unsigned char>(bytes[lead_at]);
    std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                                                        : 0;
    if (length == 0 || continuation + 1 >= length) return false;
    return text::is_valid_utf8(bytes.substr(0, lead_at));
}

// A call thread and whether it has finished, so the loop can release it without blocking.
struct CallThread {
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
};

// What the calls in flight hold together.
class HeldBytes {
  public:
    explicit HeldBytes(std::size_t max) : m_max(max) {}
    // False when `bytes` more would pass the bound (unless nothing is held).
    bool take(std::size_t bytes) {
        std::lock_guard lock(m_mutex);
        if (m_held > 0 && m_held + bytes > m_max) return false;
        m_held += bytes;
        return true;
    }
    void give(std::size_t bytes) {
        std::lock_guard lock(m_mutex);
        m_held -= bytes;
    }

  private:
    std::mutex m_mutex;
    std::size_t m_held = 0;
    const std::size_t m_max;
};

// What a call holds while it is forwarded, by the relay's own measure.
std::size_t call_bytes(const ForwardedCall& call, const RelayConfig& config) {
    std::size_t bytes = call.tool.size() + call.client.name.size();
    try {
        bytes += to_json(call.arguments).size();
    } catch (...) {
        bytes = config.max_held_bytes;
    }
    return std::max(bytes, config.min_call_bytes);
}

void release_finished(std::list<CallThread>& threads) {
    for (auto it = threads.begin(); it != threads.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = threads.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

CallReply exchange_tool_call(const ForwardedCall& call, AppStarted& app_started, const RelayConfig& config) {
    auto connection = config.connect();
    if (!connection) {
        {
            std::lock_guard lock(app_started.mutex);
            if (!app_started.started) {
                auto program = config.program();
                auto started = program ? process::start_detached(*program) : std::unexpected(program.error());
                if (!started) return error_tool_reply(fill_in(could_not_start_text, started.error()));
                app_started.started = true;
            }
        }
        const auto since = std::chrono::steady_clock::now();
        for (;;) {
            if (std::chrono::steady_clock::now() - since >= config.startup_limit)
                return error_tool_reply(std::string(not_ready_in_time_text));
            std::this_thread::sleep_for(config.retry_interval);
            connection = config.connect();
            if (connection) break;
        }
    }
    os::Fd socket = std::move(*connection);
    Request request{Client{call.client.name, call.client.version}, call.tool, call.arguments};
    // An instance that takes neither the request nor its time to answer cannot hold the call.
    const auto deadline = std::chrono::steady_clock::now() + config.reply_limit;
    if (!write_json_line(socket.get(), request_json(request), deadline))
        return error_tool_reply(std::string(lost_connection_text));
    auto line = read_json_line(socket.get(), deadline);
    if (!line)
        return error_tool_reply(
            std::string(line.error() == line_timed_out ? no_answer_in_time_text : no_answer_text));
    auto value = parse_json(*line);
    if (!value) return error_tool_reply(std::string(no_answer_text));
    collapse_duplicate_keys(*value);
    return call_reply_from_json(*value);
}

Json tool_call_answer(const ForwardedCall& call, AppStarted& app_started, const RelayConfig& config) {
    // Every call gets exactly one answer: one that failed on the way in an unforeseen manner is
    // answered as a lost connection, which it is as far as the AI tool can tell.
    try {
        return rpc_result_response(call.id, tool_result(exchange_tool_call(call, app_started, config)));
    } catch (...) {
    }
    return rpc_result_response(call.id, tool_result(error_tool_reply(std::string(lost_connection_text))));
}

void forward_tool_call(const ForwardedCall& call, RelayOutput& output, AppStarted& app_started,
                       const RelayConfig& config) {
    output.write(tool_call_answer(call, app_started, config));
}

void run_relay(const RelayConfig& config) {
    auto output = std::make_shared<RelayOutput>(config.out_fd);
    auto app_started = std::make_shared<AppStarted>();
    auto held = std::make_shared<HeldBytes>(config.max_held_bytes);
    ClientSlot client;
    std::list<CallThread> call_threads;
    LineReader input(config.in_fd);
    std::string line;

    while (input.read_line(line, max_line_bytes + 1)) {
        const bool over_long = line.size() == max_line_bytes + 1 && line.back() != '\n';
        std::vector<RpcOutcome> outcomes;
        if (!text::is_valid_utf8(line)) {
            // A line cut inside a character by the length limit is still just too long.
            if (!over_long || !utf8_cut_at_end(line)) break;
            input.skip_line();
            outcomes.emplace_back(rpc_error_response(nullptr, invalid_request, too_large_text));
        } else {
            if (over_long) input.skip_line();
            outcomes = outcomes_of_line(line, client);
        }
        for (auto& outcome : outcomes) {
            if (auto* answer = std::get_if<Json>(&outcome)) {
                output->write(*answer);
                continue;
            }
            auto* call = std::get_if<ForwardedCall>(&outcome);
            if (!call) continue;
            // Calls that would hold more than the bound with those in flight are not taken, so
            // an AI tool that sends calls faster than they are answered cannot take our memory.
            const std::size_t bytes = call_bytes(*call, config);
            if (!held->take(bytes)) {
                output->write(rpc_result_response(
                    call->id, tool_result(error_tool_reply(std::string(could_not_take_text)))));
                continue;
            }
            auto done = std::make_shared<std::atomic<bool>>(false);
            auto owned = std::make_shared<ForwardedCall>(std::move(*call));
            try {
                std::thread thread(
                    [owned, output, app_started, done, held, holds = bytes, &config]() mutable {
                        try {
                            auto answer = tool_call_answer(*owned, *app_started, config);
                            // The call is over: what it held is free before the answer goes out.
                            owned.reset();
                            held->give(std::exchange(holds, 0));
                            output->write(answer);
                        } catch (...) {
                            // Only building the failure's answer can get here (out of memory): the
                            // others go on.
                        }
                        held->give(holds);
                        done->store(true);
                    });
                call_threads.push_back(CallThread{std::move(done), std::move(thread)});
            } catch (const std::system_error&) {
                // No thread to be had: the call is still answered, on this thread.
                forward_tool_call(*owned, *output, *app_started, config);
                held->give(bytes);
            }
        }
        release_finished(call_threads);
        // A long line's room is not kept for the next one: the AI tool may send nothing more for
        // hours.
        if (line.capacity() > kept_line_room) std::string().swap(line);
    }
    for (auto& entry : call_threads) entry.thread.join();
}

void run_relay() {
    ::signal(SIGPIPE, SIG_IGN);
    run_relay(RelayConfig{});
}

}  // namespace vistrel::mcp
