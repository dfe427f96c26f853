/*
 * Turns each line from an AI tool into JSON-RPC 2.0 outcomes and builds the answers the mode
 * writes back. outcomes_of_line parses a line, collapses repeated keys and passes each message, or
 * each element of a batch, to handle_rpc_request. handle_rpc_request answers ping, initialize and
 * tools/list at once and turns a valid tools/call into a ForwardedCall. The ClientSlot filled by
 * initialize is shared across those calls, so later calls carry the client's name. RelayOutput
 * serializes every answer onto one line, and call_reply_from_json and tool_result turn the desktop
 * instance's reply into an MCP tool result.
 */
#include "mcp/protocol.hpp"

#include <unistd.h>

#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/os.hpp"
#include "common/text.hpp"
#include "mcp/replies.hpp"

namespace vistrel::mcp {

// Sent as "instructions" in every initialize result, so the AI tool reads it before calling any
// tool.
const std::string_view server_instructions =
    "Merovant, through the Merovant Vistrel app on this computer, as the person signed in there. Every call "
    "acts "
    "in the organization the person allowed when they connected this tool (call whoami to see it). The first "
    "call "
    "asks the person in the app to allow this tool. Nothing here can approve or deny a decision: "
    "request_approval "
    "only puts a decision in front of the person, who answers it in the app. Use open_in_app to show the "
    "person "
    "something on their screen. Computer use (seeing the screen and acting on it) is separate. It works only "
    "when "
    "the person has turned it on in Settings \u2192 Computer use and turned it on for this tool. If a "
    "computer-use "
    "call is refused, say that sentence to the person. Do not keep retrying the same call. Do not use "
    "computer use "
    "to approve or deny a decision. request_approval only puts the decision in front of the person.";

// The id is taken by value and moved in, so callers pass a copy when they still need it.
Json rpc_result_response(Json id, Json result) {
    Json out = Json::object();
    out["jsonrpc"] = "2.0";
    out["id"] = std::move(id);
    out["result"] = std::move(result);
    return out;
}

// A null id is used when the request's own id is missing, unusable or could not be read.
Json rpc_error_response(Json id, int code, std::string_view message) {
    Json error = Json::object();
    error["code"] = code;
    error["message"] = std::string(message);
    Json out = Json::object();
    out["jsonrpc"] = "2.0";
    out["id"] = std::move(id);
    out["error"] = std::move(error);
    return out;
}

// Before any initialize has been handled, the slot is empty and calls are attributed to
// unknown_client with no version.
ClientInfo caller_client_info(const ClientSlot& client) {
    if (client) return *client;
    return ClientInfo{std::string(unknown_client), std::nullopt};
}

// Entries whose "name" is missing or not a string are skipped rather than rejected; a match must
// be exact, so an empty name never matches.
bool is_listed_tool(const Json& tools, std::string_view name) {
    if (!tools.is_array()) return false;  // mutate: skip (the list is built in, an array)
    for (const auto& tool : tools) {
        const Json* n = json_find(tool, "name");
        if (n && n->is_string() && n->get_ref<const std::string&>() == name) return true;
    }
    return false;
}

// A first pass only looks for a repeat and stops at the first one, so objects without duplicates
// are never rebuilt. For example, {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
void collapse_duplicate_keys(Json& value) {
    if (value.is_array()) {
        for (auto& item : value) collapse_duplicate_keys(item);
        return;
    }
    if (!value.is_object()) return;
    auto& members = value.get_ref<Json::object_t&>();
    if (members.size() > 1) {
        // The views point into the keys of members, which this pass does not change.
        std::unordered_map<std::string_view, std::size_t> first_at;
        first_at.reserve(members.size());
        bool any = false;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (!first_at.emplace(members.begin()[static_cast<std::ptrdiff_t>(i)].first, i).second) {
                any = true;
                break;
            }
        }
        if (any) {
            // The indexes from the first pass are positions in members, but the second pass needs
            // positions in kept.
            first_at.clear();
            Json::object_t kept;
            kept.reserve(members.size());  // no reallocation, so the key views below stay valid
            for (auto& member : members) {
                auto found = first_at.find(member.first);
                if (found == first_at.end()) {
                    kept.emplace_back(member.first, std::move(member.second));
                    // The view points at kept's copy of the key, which the reserve above keeps in
                    // place.
                    first_at.emplace(kept.back().first, kept.size() - 1);
                } else {
                    // A later duplicate replaces the value at the first occurrence's position, so
                    // the last value wins and the first position stays.
                    kept.begin()[static_cast<std::ptrdiff_t>(found->second)].second =
                        std::move(member.second);
                }
            }
            members = std::move(kept);
        }
    }
    // Recursion runs after collapsing, so only the surviving values are visited.
    for (auto& member : members) collapse_duplicate_keys(member.second);
}

namespace {

// A clientInfo that is not an object counts as absent. A name that is empty after trimming keeps
// the default. The name is cut to client_name_chars, and the version is cut to
// client_version_chars without trimming, so an empty version string is still stored.
ClientInfo client_from_initialize(const Json& params) {
    const Json* record = json_find(params, "clientInfo");
    if (record && !record->is_object()) record = nullptr;
    ClientInfo info{std::string(unknown_client), std::nullopt};
    if (!record) return info;
    if (const Json* name = json_find(*record, "name"); name && name->is_string()) {
        std::string_view trimmed = text::trim(name->get_ref<const std::string&>());
        if (!trimmed.empty()) info.name = std::string(text::truncate_chars(trimmed, client_name_chars));
    }
    if (const Json* version = json_find(*record, "version"); version && version->is_string())
        info.version =
            std::string(text::truncate_chars(version->get_ref<const std::string&>(), client_version_chars));
    return info;
}

// A requested version that is in the supported list is echoed; any other value, or none, gets the
// first entry. "2025-03-26" is echoed, while "1999-01-01" is answered with "2025-06-18". Setting
// listChanged to false tells the client the tool list will not change.
Json initialize_result(const Json& params) {
    std::string_view version = supported_protocol_versions[0];
    if (const Json* asked = json_find(params, "protocolVersion"); asked && asked->is_string()) {
        for (auto known : supported_protocol_versions)
            if (asked->get_ref<const std::string&>() == known) version = known;
    }
    Json tools = Json::object();
    tools["listChanged"] = false;
    Json capabilities = Json::object();
    capabilities["tools"] = std::move(tools);
    Json server = Json::object();
    server["name"] = std::string(server_name);
    server["title"] = std::string(server_title);
    server["version"] = std::string(server_version);
    Json result = Json::object();
    result["protocolVersion"] = std::string(version);
    result["capabilities"] = std::move(capabilities);
    result["serverInfo"] = std::move(server);
    result["instructions"] = std::string(server_instructions);
    return result;
}

// A missing or non-string name becomes "" and is refused as "Unknown tool: ". The catalogue is
// built once and kept for lookups. A missing or null "arguments" becomes an empty object, and any
// other non-object is refused. The arguments are moved out of params rather than copied.
RpcOutcome tools_call(Json id, Json& params, const ClientSlot& client) {
    std::string name;
    if (const Json* n = json_find(params, "name"); n && n->is_string())
        name = n->get_ref<const std::string&>();
    static const Json tools = build_tool_list();
    if (!is_listed_tool(tools, name))
        return rpc_error_response(std::move(id), invalid_params, std::string(unknown_tool_prefix) + name);
    Json arguments = Json::object();
    if (Json* given = json_find(params, "arguments")) {
        if (given->is_object())
            arguments = std::move(*given);
        else if (!given->is_null())
            return rpc_error_response(std::move(id), invalid_params, arguments_not_object_text);
    }
    return ForwardedCall{std::move(id), std::move(name), std::move(arguments), caller_client_info(client)};
}

}  // namespace

// A message without a string method is answered only when it has an id. A notification is dropped
// before dispatch, so an initialize without an id leaves the client slot unchanged. An id that is
// null, a boolean or an object is refused with a null id. Each initialize replaces the recorded
// client.
RpcOutcome handle_rpc_request(Json message, ClientSlot& client) {
    if (!message.is_object()) return rpc_error_response(nullptr, invalid_request, invalid_request_text);
    const Json* id = json_find(message, "id");
    const Json* method = json_find(message, "method");
    if (!method || !method->is_string()) {
        if (!id) return NoAnswer{};
        return rpc_error_response(*id, invalid_request, invalid_request_text);
    }
    if (!id) return NoAnswer{};  // a notification: never answered, never acted on
    if (!id->is_number() && !id->is_string())
        return rpc_error_response(nullptr, invalid_request, invalid_id_text);

    Json params = nullptr;
    // Moving params out of the message is what lets tools_call take the arguments without a copy.
    if (Json* p = json_find(message, "params")) params = std::move(*p);
    const std::string& name = method->get_ref<const std::string&>();
    // ping answers with an empty object and has no effect.
    if (name == "ping") return rpc_result_response(*id, Json::object());
    if (name == "initialize") {
        client = client_from_initialize(params);
        return rpc_result_response(*id, initialize_result(params));
    }
    if (name == "tools/list") {
        Json result = Json::object();
        result["tools"] = build_tool_list();
        return rpc_result_response(*id, std::move(result));
    }
    if (name == "tools/call") return tools_call(*id, params, client);
    return rpc_error_response(*id, method_not_found, std::string(method_not_found_prefix) + name);
}

// Blank lines give nothing. An over-long or unparsable line gives a single error with a null id.
// Batch elements are handled in order against the same slot, so an initialize inside a batch
// applies to the calls after it. Only notifications drop out of the result.
std::vector<RpcOutcome> outcomes_of_line(std::string_view line, ClientSlot& client) {
    std::vector<RpcOutcome> out;
    std::string_view trimmed = text::trim(line);
    if (trimmed.empty()) return out;
    if (trimmed.size() > max_line_bytes) {
        out.emplace_back(rpc_error_response(nullptr, invalid_request, too_large_text));
        return out;
    }
    auto parsed = parse_json(trimmed);
    if (!parsed) {
        out.emplace_back(rpc_error_response(nullptr, parse_error, parse_error_text));
        return out;
    }
    Json message = std::move(*parsed);
    collapse_duplicate_keys(message);
    if (!message.is_array()) {
        auto outcome = handle_rpc_request(std::move(message), client);
        if (!std::holds_alternative<NoAnswer>(outcome)) out.push_back(std::move(outcome));
        return out;
    }
    if (message.empty()) {
        out.emplace_back(rpc_error_response(nullptr, invalid_request, empty_batch_text));
        return out;
    }
    for (auto& element : message) {
        auto outcome = handle_rpc_request(std::move(element), client);
        if (!std::holds_alternative<NoAnswer>(outcome)) out.push_back(std::move(outcome));
    }
    return out;
}

// Serialization happens inside the lock too, so two messages can never be written in a mixed
// order. A message that cannot be serialized is dropped without writing anything.
void RelayOutput::write(const Json& message) {
    std::lock_guard lock(m_mutex);
    std::string line;
    try {
        line = to_json(message);
    } catch (...) {
        return;
    }
    line.push_back('\n');
    // An AI tool that has gone loses the rest of this line.
    (void)os::write_all(m_fd, line);
}

// An error reply never carries an image.
CallReply error_tool_reply(std::string message) { return CallReply{std::move(message), true, std::nullopt}; }

// Each member is applied only when it has the expected type, so a wrongly typed member keeps its
// default. An empty imagePng is ignored, which keeps image_png non-empty.
CallReply call_reply_from_json(const Json& value) {
    CallReply reply{std::string(empty_answer_text), true, std::nullopt};
    if (const Json* text = json_find(value, "text"); text && text->is_string())
        reply.text = text->get_ref<const std::string&>();
    if (const Json* flag = json_find(value, "isError"); flag && flag->is_boolean())
        reply.is_error = flag->get<bool>();
    if (const Json* image = json_find(value, "imagePng");
        image && image->is_string() && !image->get_ref<const std::string&>().empty())
        reply.image_png = image->get_ref<const std::string&>();
    return reply;
}

// An image is attached only to a successful reply; an error reply with an image gets the text
// alone.
Json tool_result(const CallReply& reply) {
    Json content = Json::array();
    Json text_item = Json::object();
    text_item["type"] = "text";
    text_item["text"] = reply.text;
    content.push_back(std::move(text_item));
    if (!reply.is_error && reply.image_png && !reply.image_png->empty()) {
        Json image = Json::object();
        image["type"] = "image";
        image["data"] = *reply.image_png;
        image["mimeType"] = "image/png";
        content.push_back(std::move(image));
    }
    Json result = Json::object();
    result["content"] = std::move(content);
    result["isError"] = reply.is_error;
    return result;
}

}  // namespace vistrel::mcp
