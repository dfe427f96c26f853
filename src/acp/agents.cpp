/*
 * Runs the page's agent commands. start finds the engine row, resolves and checks the folder, and
 * spawns the launcher with all three streams piped and in its own process group. It then stores
 * the session under a fresh random handle in the shared session map and starts two detached
 * threads that read its output. send_line and stop find a session by handle under the session lock
 * and act on its shared cells once that lock is released. stop takes the session out of the map
 * first, so a second stop for the same handle returns at once.
 */
#include "acp/agents.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "common/os.hpp"
#include "common/random.hpp"
#include "common/search_path.hpp"
#include "common/text.hpp"
#include "common/try.hpp"
#include "framework/core/app_handle.hpp"

namespace vistrel::acp {

namespace {

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// The template with each "{}" replaced by the next value, in order.
std::unexpected<std::string> fail(std::string_view templ, std::initializer_list<std::string_view> values) {
    std::string out;
    auto value = values.begin();
    for (std::size_t i = 0; i < templ.size(); ++i) {
        // Placeholders without a value stay literal, and surplus values are dropped: "Couldn't
        // start {}: {}" with only {"Codex"} gives "Couldn't start Codex: {}".
        if (templ.compare(i, 2, "{}") == 0 && value != values.end()) {
            out += *value++;
            // Steps over the '}' of the pair just replaced.
            ++i;
        } else {
            out += templ[i];
        }
    }
    return std::unexpected(std::move(out));
}

std::expected<std::string, std::string> random_handle() {
    // Twelve random bytes written as hex give the 24-character handle the header promises; a
    // failing random source is returned as the error.
    unsigned char bytes[12];
    TRY(fill_random(bytes, sizeof bytes));
    return text::to_hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::optional<std::string> canonical_folder(const std::string& cwd) {
    // c_str() would cut the path at an embedded NUL and resolve a different folder, so such a path
    // is refused.
    if (cwd.find('\0') != std::string::npos) return std::nullopt;
    // realpath fails for a path that doesn't exist and resolves links and relative parts; its
    // malloc'd result is freed by the unique_ptr.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(cwd.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

// Ends an agent that we started but could not hand to a session.
void abandon(process::Child& child) { terminate_agent_child(child); }

}  // namespace

const std::vector<AcpEngine>& engine_table() {
    // Built once; the views point at string literals, so the rows live as long as the program.
    static const std::vector<AcpEngine> table = {
        {"claude-code",
         "Claude Code",
         "npx",
         {"-y", "@agentclientprotocol/claude-agent-acp@0.89.1"},
         "claude"},
        {"codex", "Codex", "npx", {"-y", "@agentclientprotocol/codex-acp@2.2.2"}, "codex"},
        {"cursor", "Cursor", "cursor-agent", {"acp"}, "cursor-agent"},
    };
    return table;
}

Json engines() {
    const SearchPath folders = tool_search_path();
    Json list = Json::array();
    for (const auto& e : engine_table()) {
        Json item = Json::object();
        item["id"] = e.id;
        item["label"] = e.label;
        // For the npx engines, "launchable" can be true while "installed" is false, because each
        // key checks a different program.
        item["installed"] = find_executable(folders, e.own_program).has_value();
        item["launchable"] = find_executable(folders, e.launcher).has_value();
        list.push_back(std::move(item));
    }
    return list;
}

std::expected<std::string, std::string> start(fw::AppHandle& app, const std::string& engine,
                                              const std::string& cwd) {
    return start(fw::emitter_of(app), engine, cwd);
}

std::expected<std::string, std::string> start(Emit emit, const std::string& engine, const std::string& cwd) {
    const AcpEngine* row = nullptr;
    for (const auto& e : engine_table())
        if (e.id == engine) row = &e;
    if (!row) return fail(errors::unknown_engine);

    auto folder = canonical_folder(cwd);
    if (!folder) return fail(errors::no_folder);
    struct stat st {};
    // realpath also accepts files, so this check tells a file apart from a folder.
    if (::stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(errors::not_a_folder);

    const SearchPath search = tool_search_path();
    auto launcher = find_executable(search, row->launcher);
    if (!launcher) return fail(errors::not_installed, {row->launcher});
    auto joined = TRY(join_search_path(search));

    auto session_folder = SessionFolder::open(*folder);
    if (!session_folder) return fail(errors::cannot_start, {row->label, session_folder.error()});

    process::SpawnOptions options;
    options.program = *launcher;
    for (auto a : row->launcher_args) options.args.emplace_back(a);
    options.cwd = *folder;
    options.env = {{"PATH", joined}};
    options.stdin_mode = process::Stdio::Pipe;
    options.stdout_mode = process::Stdio::Pipe;
    options.stderr_mode = process::Stdio::Pipe;
    // A group of its own, so that stopping reaches the adapter a package runner starts for us.
    options.new_process_group = true;
    auto spawned = process::spawn(options);
    if (!spawned) return fail(errors::cannot_start, {row->label, spawned.error()});
    process::Child child = std::move(*spawned);

    // Room for a large prompt, so a send rarely has to queue behind an agent that is busy.
    (void)os::check([&] { return ::fcntl(child.stdin_fd(), F_SETPIPE_SZ, 1 << 20); });  // mutate: skip
    os::Fd out_fd = child.take_stdout();
    os::Fd err_fd = child.take_stderr();
    // The cells are shared by the map entry, the stdout reader and stop, so whichever of them
    // finishes last releases them.
    auto stdin_cell = std::make_shared<StdinCell>(child.take_stdin());
    auto child_cell = std::make_shared<ChildCell>(std::move(child));

    std::string handle;
    {
        auto locked = lock_agent_sessions();
        // Handles of running sessions stay distinct.
        do {
            auto drawn = random_handle();
            if (!drawn) {
                // The session lock is released before the child's mutex is taken, so this path
                // never holds both.
                locked.lock.unlock();
                std::lock_guard child_lock(child_cell->mutex);
                abandon(child_cell->child);
                return std::unexpected(drawn.error());
            }
            handle = std::move(*drawn);
        } while (locked.sessions.contains(handle));
        // Registered before the readers start, so that they and stop can already find it by
        // handle.
        locked.sessions.emplace(handle, AgentSession{stdin_cell, child_cell});
    }

    auto tail = std::make_shared<StderrTail>();
    StdoutReader reader{
        handle,     std::move(out_fd), std::make_shared<const SessionFolder>(std::move(*session_folder)),
        stdin_cell, child_cell,        std::move(emit),
        tail};
    try {
        // A thread that cannot start drops the descriptor it was given, closing it.
        std::thread(pump_agent_stderr, std::move(err_fd), tail).detach();
        std::thread(pump_agent_stdout, std::move(reader)).detach();
    } catch (const std::system_error& e) {
        // Without its readers the session could never end: undo it whole.
        (void)remove_agent_session(handle);
        {
            std::lock_guard child_lock(child_cell->mutex);
            abandon(child_cell->child);
        }
        return fail(errors::cannot_start, {row->label, os::error_text(e.code().value())});
    }
    return handle;
}

std::expected<void, std::string> send(const std::string& handle, const Json& message) {
    return send_line(handle, agent_message_line(message));
}

std::expected<void, std::string> send_line(const std::string& handle, std::string line) {
    std::shared_ptr<StdinCell> cell;
    {
        auto locked = lock_agent_sessions();
        auto it = locked.sessions.find(handle);
        // The cell is copied out so the write below happens after the session lock is released.
        if (it == locked.sessions.end()) return fail(errors::session_ended);
        cell = it->second.stdin_cell;
    }
    // WhenFull::Fail returns an error when the pipe is full instead of blocking the main thread.
    return cell->write_line(std::move(line), WhenFull::Fail);
}

void stop(const std::string& handle) {
    auto session = remove_agent_session(handle);
    if (!session) return;
    // Marked stopped before the agent is ended, so anything watching the child can tell a
    // requested stop from an exit.
    mark_stopped(*session->child_cell);
    // What still waits for the agent is dropped, and a reply waiting for room gives up.
    session->stdin_cell->close();
    std::lock_guard lock(session->child_cell->mutex);
    terminate_agent_child(session->child_cell->child);
}

std::vector<std::string> running() {
    std::vector<std::string> handles;
    {
        auto locked = lock_agent_sessions();
        handles.reserve(locked.sessions.size());  // mutate: skip (only spares reallocations)
        for (const auto& [handle, session] : locked.sessions) handles.push_back(handle);
    }
    // Sorting happens after the lock is dropped, so the lock covers only the copy.
    std::ranges::sort(handles);
    return handles;
}

}  // namespace vistrel::acp
