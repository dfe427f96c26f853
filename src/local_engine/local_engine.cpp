/*
 * Reports which local tools can run agents: it looks up limactl and each agent program on the tool
 * search path, runs them with time limits to read their versions and the VM listing, and builds
 * one JSON status object. Every query goes through run_tool_captured, so a missing program, a
 * failed run or a time-out becomes a null field rather than an error. listed_vm picks the agents
 * VM out of the listing, and engine_tool pairs a path with its version.
 */
#include "local_engine/local_engine.hpp"

#include "common/process.hpp"
#include "common/search_path.hpp"
#include "common/text.hpp"
#include "lima/runner.hpp"

namespace vistrel::local_engine {

using namespace std::chrono_literals;

std::optional<std::string> run_tool_captured(const std::string& program, const std::vector<std::string>& args,
                                             std::chrono::milliseconds limit) {
    process::RunOptions run;
    run.spawn.program = program;
    run.spawn.args = args;
    run.spawn.stdin_mode = process::Stdio::Null;
    run.spawn.stderr_mode = process::Stdio::Null;
    // A group of its own, so that a query cut off at its limit leaves none of its children behind.
    run.spawn.new_process_group = true;
    run.poll_interval = 25ms;
    run.time_limit = limit;
    auto result = process::run(run);
    // Spawn failure, time-out and a non-zero exit all give the same empty result, so callers
    // cannot tell them apart.
    if (!result || result->timed_out || !result->status.success()) return std::nullopt;
    // Output that is not valid UTF-8 is dropped whole rather than decoded lossily.
    if (!text::is_valid_utf8(result->out)) return std::nullopt;
    return std::move(result->out);
}

std::optional<std::string> tool_version(const std::string& program, std::chrono::milliseconds limit) {
    auto out = run_tool_captured(program, {"--version"}, limit);
    if (!out) return std::nullopt;
    std::string_view rest = *out;
    // Returns the first line with visible text; for output "\n  foo bar\n" the blank first line is
    // skipped and "foo bar" comes back.
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        std::string_view trimmed = text::trim(line);
        // The cut counts characters, not bytes, so a multibyte character is never split.
        if (!trimmed.empty()) return std::string(text::truncate_chars(trimmed, 80));
        if (nl == std::string_view::npos) break;
        rest = rest.substr(nl + 1);
    }
    return std::nullopt;
}

namespace {

// Each call spawns the program once, with tool_version's default limit of three seconds.
Json engine_tool(const std::string& path) {
    Json tool = Json::object();
    // The path may hold bytes that are not UTF-8, so it is decoded lossily.
    tool["path"] = text::utf8_lossy(path);
    auto version = tool_version(path);
    tool["version"] = version ? Json(*version) : Json(nullptr);
    return tool;
}

// The listing has one JSON object per line; the first object whose name is the agents VM wins, and
// null means none matched.
Json listed_vm(std::string_view listing) {
    std::size_t start = 0;
    while (start < listing.size()) {
        auto nl = listing.find('\n', start);
        std::string_view line =
            listing.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // The next start is set before any check, so each `continue` moves on to the next line.
        start = nl == std::string_view::npos ? listing.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto parsed = parse_json(line);
        if (!parsed || !parsed->is_object()) continue;
        const Json* name = json_find(*parsed, "name");
        if (!name || !name->is_string() || name->get_ref<const std::string&>() != lima::AGENTS_VM_NAME)
            continue;
        auto text_or_null = [&](std::string_view key) -> Json {
            const Json* v = json_find(*parsed, key);
            return v && v->is_string() ? *v : Json(nullptr);
        };
        // A non-negative signed integer such as 4 becomes unsigned 4; negative numbers, fractions
        // and other types become null.
        auto unsigned_or_null = [&](std::string_view key) -> Json {
            const Json* v = json_find(*parsed, key);
            if (v && v->is_number_unsigned()) return *v;
            if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0)
                return Json(v->get<std::uint64_t>());
            return nullptr;
        };
        Json vm = Json::object();
        vm["name"] = std::string(lima::AGENTS_VM_NAME);
        const Json* status = json_find(*parsed, "status");
        vm["status"] = status && status->is_string() ? *status : Json("Unknown");
        vm["arch"] = text_or_null("arch");
        vm["cpus"] = unsigned_or_null("cpus");
        vm["memory_bytes"] = unsigned_or_null("memory");
        return vm;
    }
    return nullptr;
}

struct AgentProgram {
    const char* id;
    const char* label;
    const char* program;
};

// One other_engines entry per row, in this order.
constexpr AgentProgram agent_programs[] = {
    {"claude-code", "Claude Code", "claude"},
    {"codex", "Codex", "codex"},
    {"cursor", "Cursor", "cursor-agent"},
    {"goose", "goose", "goose"},
};

}  // namespace

Json local_engine_status_job() {
    auto search = tool_search_path();
    Json lima = nullptr;
    Json vm = nullptr;
    if (auto limactl = find_executable(search, "limactl")) {
        // A listing that fails or takes longer than five seconds leaves vm null, while lima is
        // still reported.
        if (auto listing = run_tool_captured(*limactl, {"list", "--json"}, 5s)) vm = listed_vm(*listing);
        lima = engine_tool(*limactl);
    }
    Json engines = Json::array();
    for (const auto& row : agent_programs) {
        Json engine = Json::object();
        engine["id"] = row.id;
        engine["label"] = row.label;
        auto found = find_executable(search, row.program);
        engine["tool"] = found ? engine_tool(*found) : Json(nullptr);
        engines.push_back(std::move(engine));
    }
    Json status = Json::object();
    // These three values are fixed literals, not read from the machine.
    status["os"] = "linux";
    status["arch"] = "x86_64";
    status["needs_vm"] = false;
    status["lima"] = lima;
    status["vm"] = vm;
    status["other_engines"] = engines;
    return status;
}

}  // namespace vistrel::local_engine
