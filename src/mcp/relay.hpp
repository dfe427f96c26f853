#pragma once
// The "mcp" mode: a stdio MCP server for one AI tool. It answers the protocol's bookkeeping
// itself and forwards every tool call, on a thread of its own, to the running desktop instance
// over the local connector, starting the desktop program once when none answers.
#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <string>

#include "mcp/ipc.hpp"
#include "mcp/protocol.hpp"

namespace vistrel::mcp {

// Runs until standard input ends, then waits for the calls still being forwarded (their
// answers are written) and returns. The caller then ends the process with status 0.
void run_relay();

// What the loop and its call threads use; tests replace the pieces that reach outside.
struct RelayConfig {
    int in_fd = 0;
    int out_fd = 1;
    std::function<std::expected<os::Fd, std::string>()> connect = connect_mcp_socket;
    // The desktop program to start when no instance answers (our own file by default).
    std::function<std::expected<std::string, std::string>()> program = [] { return proc_exe_path("self"); };
    std::chrono::milliseconds retry_interval{300};
    std::chrono::milliseconds startup_limit{45'000};
    // How long the instance may take to read the call and answer it: a little more than the
    // host's own limits (30 s for the page to get ready, then 300 s for its answer), so a
    // desktop that hangs cannot hold the call for ever.
    std::chrono::milliseconds reply_limit{340'000};
    // What the calls being forwarded may hold together: each its arguments, and at least
    // `min_call_bytes` (its thread, its answer to come). A call past it is answered at once that
    // it could not be taken; the first call in flight is always taken.
    std::size_t max_held_bytes = 32 * 1024 * 1024;
    std::size_t min_call_bytes = 64 * 1024;
};

void run_relay(const RelayConfig& config);

// Whether this relay process has started the desktop program; never set back.
struct AppStarted {
    std::mutex mutex;
    bool started = false;
};

// The reply of the desktop instance for one call, or the sentence that says why there is none.
CallReply exchange_tool_call(const ForwardedCall& call, AppStarted& app_started, const RelayConfig& config);
// The JSON-RPC answer of exchange_tool_call's reply (every failure is an answer too).
Json tool_call_answer(const ForwardedCall& call, AppStarted& app_started, const RelayConfig& config);
// tool_call_answer, then one answer line.
void forward_tool_call(const ForwardedCall& call, RelayOutput& output, AppStarted& app_started,
                       const RelayConfig& config);

}  // namespace vistrel::mcp
