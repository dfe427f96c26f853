/*
 * Opens a chat session with the platform. It reads the bootstrap, starts the open workflow and
 * polls it until it ends. A view token is taken from a workflow answer, or else from the reveal
 * call. Chat keys are derived from that token, and the result counts only if their public key
 * matches the workflow's state. The token is stripped from the state before it is returned.
 * open_and_store takes a serial before opening and hands the session to Connections under it.
 */
#include "plim/chat_open.hpp"

#include <thread>

#include "common/text.hpp"
#include "common/try.hpp"
#include "plim/errors.hpp"

namespace vistrel::plim {
namespace {

constexpr std::string_view view_token = "temporary_view_token";
constexpr int max_search_depth = 4;

std::string err(std::string_view code) { return std::string(code); }

class SteadyClock final : public OpenClock {
  public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

// The credential text, wiped over its whole allocation whichever way the flow ends.
class Credential {
  public:
    Credential() = default;
    Credential(const Credential&) = delete;
    Credential& operator=(const Credential&) = delete;
    ~Credential() { wipe(m_text); }
    bool known() const { return m_known; }
    const std::string& text() const { return m_text; }
    // An empty optional changes nothing. Otherwise the old text and the moved-from source are both
    // wiped, so only m_text holds the value.
    void take(std::optional<std::string> found) {
        if (!found) return;
        wipe(m_text);
        m_text = std::move(*found);
        m_known = true;
        wipe(*found);
    }

  private:
    std::string m_text;
    bool m_known = false;
};

// A missing or non-boolean flag counts as not terminal, so polling goes on.
bool is_terminal(const Json& answer) {
    const Json* terminal = json_find(answer, "is_terminal");
    return terminal != nullptr && terminal->is_boolean() && terminal->get<bool>();
}

std::string workflow_url(const PlatformClient& client, std::string_view workflow_id) {
    return client.api_base() + "/api/workflows/" + path_segment(workflow_id);
}

// Sends a request and reads its JSON answer: a transport failure is the client's text as it
// is, a failed answer begins with `context`.
std::expected<Json, std::string> exchange(PlatformClient& client, const HttpRequest& request,
                                          std::string_view context) {
    auto answer = TRY(client.send(request));
    return read_platform_json(answer, context);
}

}  // namespace

OpenClock& steady_open_clock() {
    static SteadyClock clock;
    return clock;
}

// Depth-first over objects only, so arrays are not searched. This level's member is checked before
// any child. Null or empty-string members count as absent and the search goes deeper. Depth grows
// by one per level, and objects past 4 are skipped.
const Json* find_json_key(const Json& value, std::string_view key, int depth) {
    if (depth > max_search_depth || !value.is_object()) return nullptr;
    if (const Json* member = json_find(value, key);
        member != nullptr && !member->is_null() &&
        !(member->is_string() && member->get_ref<const std::string&>().empty())) {
        return member;
    }
    for (const auto& [name, child] : value.items()) {
        (void)name;
        if (const Json* found = find_json_key(child, key, depth + 1)) return found;
    }
    return nullptr;
}

std::optional<std::string> usable_credential(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    // Text beginning with "[VAULT:" is not taken as a credential.
    if (text.empty() || text.starts_with("[VAULT:")) return std::nullopt;
    return text;
}

const Json* find_revealed_token(const Json& revealed) {
    if (!revealed.is_object()) return nullptr;
    for (const auto& [name, value] : revealed.items()) {
        const std::string_view n = name;
        // The bare key, or a key ending in "." plus it: "step.temporary_view_token" matches,
        // "xtemporary_view_token" does not. The first match in item order wins.
        if (n == view_token || (n.size() > view_token.size() && n.ends_with(view_token) &&
                                n[n.size() - view_token.size() - 1] == '.')) {
            return &value;
        }
    }
    return nullptr;
}

void strip_view_token(Json& value) {
    if (value.is_array()) {
        for (Json& element : value) strip_view_token(element);
        return;
    }
    if (!value.is_object()) return;
    // The member's place goes to the object's last member; the others keep their order. Every
    // copy of the member goes (a duplicated key must not let one through).
    using Members = Json::object_t::Container;
    Members& members = value.get_ref<Json::object_t&>();
    // Example: members [a, token, b, c] become [a, c, b]. The loop runs again until no copy is
    // left, and then the remaining values are searched recursively.
    for (;;) {
        std::size_t at = members.size();
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].first == view_token) {
                at = i;
                break;
            }
        }
        if (at == members.size()) break;
        Members rebuilt;
        rebuilt.reserve(members.size() - 1);
        const std::size_t last = members.size() - 1;
        for (std::size_t i = 0; i < last; ++i) {
            auto& source = i == at ? members[last] : members[i];
            rebuilt.emplace_back(source.first, std::move(source.second));
        }
        members.swap(rebuilt);
    }
    for (auto& member : members) strip_view_token(member.second);
}

// A whitespace-only name is dropped. Any other name is returned untrimmed.
std::optional<std::string> non_blank_text(const std::optional<std::string>& text) {
    if (!text || text::trim(*text).empty()) return std::nullopt;
    return text;
}

std::expected<OpenedChat, std::string> open_chat(const PlatformEndpoints& endpoints,
                                                 const OpenRequest& request, OpenClock& clock,
                                                 OpenTimings timings) {
    auto built = TRY(PlatformClient::build(endpoints));
    PlatformClient& client = built;

    // Bootstrap: is the chat enabled, and which workflow opens it.
    Json bootstrap =
        TRY(exchange(client,
                     HttpRequest(HttpRequest::Method::Get, client.api_base() + "/api/auth/end-user/chat")
                         .query("client_key", request.client_key),
                     errors::ctx_bootstrap));
    const Json* enabled = json_find(bootstrap, "enabled");
    const Json* entry = nullptr;
    if (bootstrap.is_object()) {
        if (const Json* entrypoints = json_find(bootstrap, "entrypoints"))
            entry = json_find(*entrypoints, "open");
    }
    // Anything short of enabled being true and entrypoints.open being a non-empty string is
    // reported as chat_not_enabled.
    if (enabled == nullptr || !enabled->is_boolean() || !enabled->get<bool>() || entry == nullptr ||
        !entry->is_string() || entry->get_ref<const std::string&>().empty()) {
        return std::unexpected(err(errors::chat_not_enabled));
    }

    // Start.
    Json initial_data = Json::object();
    if (auto name = non_blank_text(request.display_name)) initial_data["display_name"] = *name;
    Json start_body = Json::object();
    start_body["workflow_type"] = *entry;
    start_body["initial_data"] = std::move(initial_data);
    start_body["triggered_by"] = "api";
    start_body["wait_ms"] = start_wait_ms;
    Json latest =
        TRY(exchange(client,
                     HttpRequest(HttpRequest::Method::Post, client.api_base() + "/api/workflows/start")
                         .bearer(request.token)
                         .json_content_type()
                         .body(to_json(start_body)),
                     errors::ctx_open));

    std::string workflow_id;
    if (const Json* id = json_find(latest, "workflow_id"); id != nullptr && id->is_string()) {
        workflow_id = id->get<std::string>();
    }
    Credential credential;
    credential.take(usable_credential(find_json_key(latest, view_token)));
    // The deadline counts from the start answer, and it is checked before each sleep, so a request
    // already running can end past it.
    const auto deadline = clock.now() + timings.deadline;

    // Poll until the workflow has ended.
    while (!is_terminal(latest)) {
        if (clock.now() > deadline) return std::unexpected(err(errors::chat_open_timeout));
        // A missing workflow id matters only when polling is needed; a start answer that is
        // already terminal goes on without one.
        if (workflow_id.empty()) return std::unexpected(err(errors::chat_open_no_workflow_id));
        clock.sleep_for(timings.poll_interval);
        latest = TRY(exchange(
            client,
            HttpRequest(HttpRequest::Method::Get, workflow_url(client, workflow_id)).bearer(request.token),
            errors::ctx_open));
        // The first usable token found is kept, and later answers do not replace it.
        if (!credential.known()) credential.take(usable_credential(find_json_key(latest, view_token)));
    }

    Json state_data = nullptr;
    if (const Json* data = json_find(latest, "state_data")) state_data = *data;
    const Json* status = json_find(latest, "terminal_status");
    if (status == nullptr || !status->is_string() || status->get_ref<const std::string&>() != "success") {
        // The failure reason is looked up anywhere inside state_data; without one the error reads
        // "<context>: unknown".
        const Json* reason = find_json_key(state_data, "failure_reason");
        const std::string text =
            reason != nullptr && reason->is_string() ? reason->get<std::string>() : "unknown";
        return std::unexpected(std::string(errors::ctx_open) + ": " + text);
    }

    if (!credential.known()) {
        // The reveal call is made only when no polled answer carried a usable token.
        Json revealed =
            TRY(exchange(client,
                         HttpRequest(HttpRequest::Method::Post, workflow_url(client, workflow_id) + "/reveal")
                             .bearer(request.token),
                         errors::ctx_reveal));
        if (const Json* object = json_find(revealed, "revealed"); object != nullptr && object->is_object()) {
            credential.take(usable_credential(find_revealed_token(*object)));
        }
        if (!credential.known()) return std::unexpected(err(errors::chat_credential_missing));
    }

    auto session = TRY(derive_chat_keys(credential.text()));
    const Json* public_key = find_json_key(state_data, "public_key");
    // A token whose derived public key differs from the workflow's is refused, even though the
    // keys were derived.
    if (public_key == nullptr || !public_key->is_string() ||
        public_key->get_ref<const std::string&>() != session->public_key()) {
        return std::unexpected(err(errors::chat_credential_mismatch));
    }

    // The state can carry the view token, so every copy is removed before it leaves this function.
    strip_view_token(state_data);
    Json answer = Json::object();
    answer["public_key"] = session->public_key();
    answer["bootstrap"] = std::move(bootstrap);
    answer["state_data"] = std::move(state_data);
    return OpenedChat{std::move(session), std::move(answer)};
}

std::expected<Json, std::string> open_and_store(Connections& connections, std::string connection,
                                                const PlatformEndpoints& endpoints,
                                                const OpenRequest& request, OpenClock& clock,
                                                OpenTimings timings) {
    // The serial is taken before the network exchange. When put refuses it, the session is dropped
    // and the result is chat_open_superseded.
    const auto serial = connections.next_serial();
    auto opened = TRY(open_chat(endpoints, request, clock, timings));
    if (!connections.put(std::move(connection), std::move(opened.session), serial)) {
        return std::unexpected(std::string(errors::chat_open_superseded));
    }
    opened.answer["session"] = serial;
    return std::move(opened.answer);
}

}  // namespace vistrel::plim
