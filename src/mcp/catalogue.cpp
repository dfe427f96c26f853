// The tools offered to AI tools. Titles, descriptions and schemas are what the AI tool reads
// to decide what to call, so their wording and member order are part of the product.
#include <optional>
#include <string>
#include <utility>

#include "mcp/protocol.hpp"

namespace vistrel::mcp {

namespace {

// The members a parameter schema may have; they are always written in this order.
struct Param {
    std::string_view type;
    std::optional<Json> enum_values;
    std::optional<std::int64_t> minimum;
    std::optional<std::int64_t> min_length;
    std::optional<std::int64_t> maximum;
    std::optional<std::int64_t> max_length;
    std::optional<Json> default_value;
    std::optional<std::string_view> description;
};

Json param(const Param& p) {
    Json out = Json::object();
    out["type"] = std::string(p.type);
    if (p.enum_values) out["enum"] = *p.enum_values;
    if (p.minimum) out["minimum"] = *p.minimum;
    if (p.min_length) out["minLength"] = *p.min_length;
    if (p.maximum) out["maximum"] = *p.maximum;
    if (p.max_length) out["maxLength"] = *p.max_length;
    if (p.default_value) out["default"] = *p.default_value;
    if (p.description) out["description"] = std::string(*p.description);
    return out;
}

Json annotations(bool read_only, bool destructive, bool idempotent, bool open_world) {
    Json out = Json::object();
    out["readOnlyHint"] = read_only;
    out["destructiveHint"] = destructive;
    out["idempotentHint"] = idempotent;
    out["openWorldHint"] = open_world;
    return out;
}

Json tool(std::string_view name, std::string_view title, std::string_view description, Json input_schema,
          Json tool_annotations) {
    Json out = Json::object();
    out["name"] = std::string(name);
    out["title"] = std::string(title);
    out["description"] = std::string(description);
    out["inputSchema"] = std::move(input_schema);
    out["annotations"] = std::move(tool_annotations);
    return out;
}

// Builds an object from (name, value) pairs in the order given.
Json props(std::initializer_list<std::pair<std::string_view, Json>> members) {
    Json out = Json::object();
    for (const auto& [name, value] : members) out[std::string(name)] = value;
    return out;
}

Json text_param(std::optional<std::string_view> description = std::nullopt) {
    return param({.type = "string", .description = description});
}

Json strings(std::initializer_list<std::string_view> values) {
    Json out = Json::array();
    for (auto v : values) out.push_back(std::string(v));
    return out;
}

Json build_catalogue() {
    Json tools = Json::array();
    tools.push_back(
        tool("whoami", "Who and where",
             "Who these calls act as (the person signed in to Merovant Vistrel) and the organization this "
             "tool was allowed for. Every other tool acts in that organization. Also reports computer_use: "
             "whether Computer use is on, and whether this tool may use this computer.",
             object_input_schema(Json::object(), {}), read_only_annotations()));
    tools.push_back(tool(
        "list_waiting_decisions", "Decisions waiting for me",
        "Decisions in Merovant waiting for the person (approvals, founder decisions, failures to resolve), "
        "newest "
        "first, with the choices each one offers. Read-only: answering happens only in the app. Set "
        "include_others to "
        "also see decisions addressed to someone else in the organization.",
        object_input_schema(props({{"include_others", param({.type = "boolean", .default_value = false})},
                                   {"limit", limit_parameter(50, 20)}}),
                            {}),
        read_only_annotations()));
    tools.push_back(
        tool("get_decision", "One decision",
             "Everything about one waiting decision: what is being decided, why, the facts and links, the "
             "recommended action and what each choice does. Use the id from list_waiting_decisions. If "
             "it's no longer waiting, says so (it was answered or withdrawn).",
             object_input_schema(props({{"decision_id", text_param("The decision's id (envelope uuid).")}}),
                                 {"decision_id"}),
             read_only_annotations()));
    tools.push_back(
        tool("list_recent_runs", "Recent workflow runs",
             "Recent workflow runs in the organization, newest first: id, workflow type, state, whether it "
             "finished and "
             "how. Filter by status, by a workflow type prefix (e.g. \"virtual.\" for the organization's own "
             "workflows) or "
             "by how far back to look.",
             object_input_schema(
                 props({{"status", param({.type = "string",
                                          .enum_values = strings({"all", "running", "success", "failed"}),
                                          .default_value = "all"})},
                        {"workflow_type_prefix", text_param("Only workflow types starting with this.")},
                        {"since_hours",
                         param({.type = "integer", .minimum = 1, .maximum = 168, .default_value = 24})},
                        {"limit", limit_parameter(50, 20)}}),
                 {}),
             read_only_annotations()));
    tools.push_back(
        tool("get_run", "One workflow run",
             "One workflow run by id: type, current state, whether it finished and how, and its output "
             "(long values shortened, secrets left out).",
             object_input_schema(props({{"run_id", text_param("The run's workflow id.")}}), {"run_id"}),
             read_only_annotations()));
    tools.push_back(
        tool("list_coding_sessions", "Coding sessions",
             "The person's coding sessions in Merovant (the chats where Merovant plans and delivers code "
             "changes), most recently active first, plus the agent sessions running now.",
             object_input_schema(props({{"limit", limit_parameter(50, 20)}}), {}), read_only_annotations()));
    tools.push_back(
        tool("list_apps", "Apps",
             "The organization's apps (sign-in apps and hosted sites): name, kind, address and ids.",
             object_input_schema(Json::object(), {}), read_only_annotations()));
    tools.push_back(
        tool("search", "Search",
             "Search what the Vistrel's search (\u2318K) finds in the organization: decisions, agent "
             "sessions, coding sessions and chats, apps and tickets. Returns matches with their kind and "
             "id; pass kind and id to open_in_app to show one.",
             object_input_schema(props({{"query", param({.type = "string", .min_length = 1})},
                                        {"limit", limit_parameter(30, 10)}}),
                                 {"query"}),
             read_only_annotations()));
    tools.push_back(tool(
        "open_in_app", "Show in Merovant Vistrel",
        "Brings the Merovant Vistrel window forward on that item, so the person can see it: a decision, an "
        "agent "
        "session, a chat or coding session, an app, or a section (overview, decisions, activity, workflows, "
        "agents, "
        "coding, apps, runners, connections, organization). Only navigates; changes nothing.",
        object_input_schema(
            props(
                {{"kind", param({.type = "string",
                                 .enum_values = strings({"decision", "session", "chat", "app", "section"})})},
                 {"id", text_param("The item's id (for a section: its name).")}}),
            {"kind", "id"}),
        annotations(false, false, true, false)));
    tools.push_back(tool(
        "request_approval", "Ask the person to decide",
        "Puts a waiting decision in front of the person: opens it in the app and sends a desktop "
        "notification, with "
        "an optional short message saying why you're asking. It never approves or denies anything; the "
        "person answers "
        "in the app. Call get_decision later to see whether it was answered.",
        object_input_schema(
            props({{"decision_id", text_param()},
                   {"message", param({.type = "string",
                                      .max_length = 280,
                                      .description = "One or two sentences shown with the notification."})}}),
            {"decision_id"}),
        annotations(false, false, false, false)));
    tools.push_back(tool(
        "computer_screenshot", "See the screen",
        "A picture of this computer's screen, or of one display. Works only when the person has turned "
        "Computer use "
        "on for this tool. Coordinates in later calls are pixels of a screen named here.",
        object_input_schema(
            props(
                {{"screen", param({.type = "integer",
                                   .description =
                                       "A display id from a previous screenshot. Omit for every screen."})}}),
            {}),
        computer_use_annotations()));
    Json counts = Json::array({1, 2});
    tools.push_back(tool(
        "computer_click", "Click",
        "Clicks at a point on this computer. Left button and a single click unless you say otherwise. One or "
        "two "
        "clicks. Needs Computer use on for this tool.",
        object_input_schema(
            props({{"x", param({.type = "number"})},
                   {"y", param({.type = "number"})},
                   {"screen", param({.type = "integer",
                                     .description = "A display id. Omit for the screen under the pointer."})},
                   {"button", param({.type = "string", .enum_values = strings({"left", "right"})})},
                   {"count", param({.type = "integer", .enum_values = counts})}}),
            {"x", "y"}),
        computer_use_annotations()));
    tools.push_back(
        tool("computer_type", "Type",
             "Types text into whatever is focused on this computer. A newline is the Enter key. At most "
             "2000 characters. Needs Computer use on for this tool.",
             object_input_schema(
                 props({{"text", param({.type = "string", .min_length = 1, .max_length = 2000})}}), {"text"}),
             computer_use_annotations()));
    Json flag = param({.type = "boolean"});
    tools.push_back(
        tool("computer_key", "Press a key",
             "Presses one key, with optional command, shift, option and control. The key is a letter, a "
             "digit, enter, tab, escape, space, left, right, up, down, backspace or delete. Needs Computer "
             "use on for this tool.",
             object_input_schema(props({{"key", text_param()},
                                        {"command", flag},
                                        {"shift", flag},
                                        {"option", flag},
                                        {"control", flag}}),
                                 {"key"}),
             computer_use_annotations()));
    tools.push_back(
        tool("computer_scroll", "Scroll",
             "Scrolls at a point on this computer. Positive dy moves the content down. Each delta is "
             "limited to -20..20. Needs Computer use on for this tool.",
             object_input_schema(props({{"x", param({.type = "number"})},
                                        {"y", param({.type = "number"})},
                                        {"screen", param({.type = "integer"})},
                                        {"dx", param({.type = "integer"})},
                                        {"dy", param({.type = "integer"})}}),
                                 {"x", "y", "dx", "dy"}),
             computer_use_annotations()));
    return tools;
}

}  // namespace

Json object_input_schema(Json properties, const std::vector<std::string_view>& required) {
    Json names = Json::array();
    for (auto name : required) names.push_back(std::string(name));
    Json out = Json::object();
    out["type"] = "object";
    out["properties"] = std::move(properties);
    out["required"] = std::move(names);
    out["additionalProperties"] = false;
    return out;
}

Json limit_parameter(std::int64_t maximum, std::int64_t default_value) {
    return param({.type = "integer",
                  .minimum = 1,
                  .maximum = maximum,
                  .default_value = default_value,
                  .description = "How many to return at most."});
}

Json read_only_annotations() { return annotations(true, false, true, false); }
Json computer_use_annotations() { return annotations(false, false, false, true); }

Json build_tool_list() {
    static const Json catalogue = build_catalogue();
    return catalogue;
}

}  // namespace vistrel::mcp
