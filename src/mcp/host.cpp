#include "mcp/host.hpp"

#include <poll.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "common/log.hpp"
#include "framework/core/app_handle.hpp"
#include "mcp/replies.hpp"

namespace vistrel::mcp {

// One call's reply: at most one value, then closed.
struct CallHost::Channel {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Json> value;
    bool closed = false;

    void send_and_close(std::optional<Json> v) {
        {
            std::lock_guard lock(mutex);
            if (!closed) value = std::move(v);
            closed = true;
        }
        changed.notify_all();
    }
    std::optional<Json> receive_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex);
        changed.wait_until(lock, deadline, [&] { return closed; });
        return std::move(value);
    }
    // Whether it was closed by `deadline`.
    bool closed_by(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex);
        return changed.wait_until(lock, deadline, [&] { return closed; });
    }
};

Json mcp_call_payload(std::uint64_t id, const Request& request, const std::optional<std::string>& program) {
    return mcp_call_payload(id, Request(request), program);
}

Json mcp_call_payload(std::uint64_t id, Request&& request, const std::optional<std::string>& program) {
    Json client = Json::object();
    client["name"] = std::move(request.client.name);
    client["version"] = request.client.version ? Json(std::move(*request.client.version)) : Json(nullptr);
    Json out = Json::object();
    out["id"] = id;
    out["client"] = std::move(client);
    out["program"] = program ? Json(*program) : Json(nullptr);
    out["tool"] = std::move(request.tool);
    out["arguments"] = std::move(request.arguments);
    return out;
}

void CallHost::deliver_result(std::uint64_t id, std::string text, bool is_error,
                              std::optional<std::string> image_png) {
    std::lock_guard lock(m_pending_mutex);
    auto it = m_pending.find(id);
    if (it == m_pending.end()) return;
    if (is_error || (image_png && image_png->empty())) image_png.reset();
    it->second->send_and_close(tool_reply_json(std::move(text), is_error, std::move(image_png)));
    m_pending.erase(it);
}

std::size_t CallHost::pending_count() const {
    std::lock_guard lock(m_pending_mutex);
    return m_pending.size();
}

void CallHost::forget(std::uint64_t id) {
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard lock(m_pending_mutex);
        auto it = m_pending.find(id);
        if (it == m_pending.end()) return;
        channel = std::move(it->second);
        m_pending.erase(it);
    }
    channel->send_and_close(std::nullopt);
}

bool CallHost::wait_ready(const fw::AppHandle& app) const {
    const auto start = std::chrono::steady_clock::now();
    while (!m_ready.load() || !app.listened(call_event)) {
        // Past the limit or at its very instant: no test can tell the two apart.
        if (std::chrono::steady_clock::now() - start > m_timings.ready_limit) return false;  // mutate: skip
        std::this_thread::sleep_for(m_timings.ready_step);
    }
    return true;
}

namespace {

// The relay has closed its end of the connection (a relay never closes only its sending side).
bool relay_gone(const os::Fd& socket) {
    pollfd p{socket.get(), 0, 0};
    auto polled = os::poll(std::span(&p, 1), 0);
    return polled && *polled > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace

std::optional<Json> CallHost::answer(fw::AppHandle& app, Request taken,
                                     const std::optional<std::string>& program, std::optional<pid_t> pid,
                                     const os::Fd& socket, std::chrono::steady_clock::duration waited) {
    Request request = std::move(taken);
    if (!wait_ready(app)) return error_reply_json(still_starting_text);
    if (relay_gone(socket)) return std::nullopt;
    const auto answer_limit =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(m_timings.answer_limit);
    // A call that waited out the whole limit already is not handed to the page at all.
    if (waited >= answer_limit) return error_reply_json(answer_timeout_text);
    const std::uint64_t id = m_next_call_id.fetch_add(1);
    if (log_enabled(LogLevel::Debug))
        log_debug(host_log_target, "mcp: " + request.tool + " from pid " +
                                       (pid ? "Some(" + std::to_string(*pid) + ")" : std::string("None")));

    auto channel = std::make_shared<Channel>();
    {
        std::lock_guard lock(m_pending_mutex);
        auto [it, inserted] = m_pending.try_emplace(id, channel);
        if (!inserted) {
            it->second->send_and_close(std::nullopt);
            it->second = channel;
        }
    }
    // Counted before the call is sent: a page that goes away from here on may have had it.
    const std::uint64_t gone_before = app.listeners_gone(call_event);
    try {
        app.emit(call_event, mcp_call_payload(id, std::move(request), program));
    } catch (...) {
        forget(id);
        return error_reply_json(could_not_take_text);
    }
    // A page that reloads (or navigates away) takes the calls it had with it and will never
    // answer them. They end now; they are not sent again, as the page may have run them already.
    const auto deadline = std::chrono::steady_clock::now() + (answer_limit - waited);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (channel->closed_by(std::min(deadline, now + m_timings.ready_step))) break;
        if (app.listeners_gone(call_event) != gone_before) {
            forget(id);
            if (auto value = channel->receive_until(now)) return std::move(*value);  // answered just before
            return error_reply_json(page_reloaded_text);
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    auto value = channel->receive_until(std::chrono::steady_clock::now());
    if (!value) {
        forget(id);
        return error_reply_json(answer_timeout_text);
    }
    return std::move(*value);
}

void CallHost::serve(fw::AppHandle& app, const std::optional<std::string>& program, std::optional<pid_t> pid,
                     os::Fd socket) {
    auto line = read_json_line(socket.get(), std::chrono::steady_clock::now() + m_timings.request_limit);
    if (!line) return;
    serve_line(app, program, pid, socket, std::move(*line), std::chrono::steady_clock::now());
}

void CallHost::serve_line(fw::AppHandle& app, const std::optional<std::string>& program,
                          std::optional<pid_t> pid, const os::Fd& socket, std::string line,
                          std::chrono::steady_clock::time_point received) {
    auto reply = reply_to(app, program, pid, socket, std::move(line), received);
    if (reply)
        (void)write_json_line(socket.get(), *reply, std::chrono::steady_clock::now() + m_timings.write_limit);
}

std::optional<Json> CallHost::reply_to(fw::AppHandle& app, const std::optional<std::string>& program,
                                       std::optional<pid_t> pid, const os::Fd& socket, std::string line,
                                       std::chrono::steady_clock::time_point received) {
    const auto waited =
        std::max(std::chrono::steady_clock::now() - received, std::chrono::steady_clock::duration::zero());
    auto request = read_request(line);
    std::string().swap(line);
    if (!request) return error_reply_json(unreadable_request_text);
    return answer(app, std::move(*request), program, pid, socket, waited);
}

CallHost& call_host() {
    // Never destroyed: the listener and its connection threads are detached and use it until the
    // process ends, also while the process's static objects are being destroyed.
    static CallHost* const host = new CallHost;
    return *host;
}

}  // namespace vistrel::mcp
