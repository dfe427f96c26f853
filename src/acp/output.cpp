#include "acp/output.hpp"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "common/os.hpp"
#include "common/process.hpp"
#include "common/text.hpp"

namespace vistrel::acp {

void StderrTail::push(std::string_view line) {
    std::string cut(text::truncate_chars(line, max_chars));
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(cut));
    while (m_lines.size() > max_lines) m_lines.pop_front();
}

std::string StderrTail::joined() const {
    std::lock_guard lock(m_mutex);
    std::string out;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (i) out += '\n';
        out += m_lines[i];
    }
    return out;
}

void StderrTail::finish() {
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_finished_cv.notify_all();
}

bool StderrTail::wait_finished(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_finished_cv.wait_for(lock, limit, [&] { return m_finished; });
}

void read_agent_lines(os::Fd fd, const std::function<void(std::string_view)>& on_line) {
    process::LineSplitter splitter(max_agent_line_bytes);
    bool valid = true;
    auto deliver = [&](std::string_view line) {
        if (!valid) return;
        if (!text::is_valid_utf8(line)) {
            valid = false;
            return;
        }
        on_line(line);
    };
    char buf[65536];  // mutate: skip (its size changes only how many reads it takes)
    for (;;) {
        auto n = os::read(fd.get(), buf);
        if (!n) break;  // a read error ends the stream
        if (*n == 0) {
            splitter.finish(deliver);
            break;
        }
        if (valid) {
            splitter.feed(std::string_view(buf, *n), deliver);
        }
        // Once invalid, the rest is drained unread.
    }
}

namespace {

Json reply_for(const Json& request, const std::expected<Json, std::string>& outcome) {
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = *json_find(request, "id");
    if (outcome) {
        reply["result"] = *outcome;
    } else {
        Json error = Json::object();
        error["code"] = -32602;
        error["message"] = outcome.error();
        reply["error"] = std::move(error);
    }
    return reply;
}

Json message_payload(const std::string& handle, Json message) {
    Json payload = Json::object();
    payload["handle"] = handle;
    payload["message"] = std::move(message);
    return payload;
}

// Collects the exit status without holding the child cell while the agent runs on, so that
// stopping the session is never held up by this wait. A stopped agent's exit has no code.
std::optional<int> wait_for_exit(ChildCell& cell) {
    auto pause = std::chrono::milliseconds(1);  // mutate: skip (a poll's pace)
    for (;;) {
        {
            std::lock_guard lock(cell.mutex);
            if (auto status = cell.child.try_wait()) return cell.stopped ? std::nullopt : status->code;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));  // mutate: skip (a poll's pace)
    }
}

}  // namespace

void pump_agent_stdout(StdoutReader r) {
    read_agent_lines(std::move(r.fd), [&](std::string_view line) {
        auto parsed = parse_json(line);
        if (!parsed) return;
        if (!is_file_request(*parsed)) {
            r.emit(message_event, message_payload(r.handle, std::move(*parsed)));
            return;
        }
        auto outcome = serve_file_request(*r.folder, *parsed);
        const bool ok = outcome.has_value();
        (void)write_agent_message(*r.stdin_cell, reply_for(*parsed, outcome), WhenFull::Wait);
        Json params = Json::object();
        params["request"] = std::move(*parsed);
        params["ok"] = ok;
        Json report = Json::object();
        report["jsonrpc"] = "2.0";
        report["method"] = "_vistrel/fs";
        report["params"] = std::move(params);
        r.emit(message_event, message_payload(r.handle, std::move(report)));
    });

    const std::optional<int> code = wait_for_exit(*r.child_cell);
    // An agent that dies usually says why on its error output just before; that last line must
    // not lose the race between the two readers. A grandchild that keeps the error output open
    // only delays the exit report by this bound.
    r.tail->wait_finished(std::chrono::seconds(2));
    (void)remove_agent_session(r.handle);
    Json payload = Json::object();
    payload["handle"] = r.handle;
    payload["code"] = code ? Json(*code) : Json(nullptr);
    payload["stderr_tail"] = r.tail->joined();
    r.emit(exit_event, payload);
}

void pump_agent_stderr(os::Fd fd, std::shared_ptr<StderrTail> tail) {
    read_agent_lines(std::move(fd), [&](std::string_view line) { tail->push(line); });
    tail->finish();
}

}  // namespace vistrel::acp
