#include "framework/core/events.hpp"

#include <charconv>

#include "framework/core/app_handle.hpp"
#include "framework/core/bridge_protocol.hpp"
#include "framework/core/resources.hpp"

namespace vistrel::fw {
namespace {

constexpr std::string_view channel_prefix = "__CHANNEL__:";

// An unsigned integer member, or nullopt when absent or of another kind.
std::optional<std::uint64_t> unsigned_member(const Json& args, std::string_view key) {
    const Json* v = json_find(args, key);
    if (!v || !v->is_number_unsigned()) return std::nullopt;
    return v->get<std::uint64_t>();
}

const std::string* text_member(const Json& args, std::string_view key) {
    const Json* v = json_find(args, key);
    return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// Reads {event} and checks the name; answers the error itself and returns nullptr.
const std::string* event_name(Invocation& inv, const Json& args) {
    const std::string* event = text_member(args, "event");
    if (!event) {
        inv.responder->reject("command " + inv.command + " missing required key event");
        return nullptr;
    }
    if (!valid_event_name(*event)) {
        inv.responder->reject("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
        return nullptr;
    }
    return event;
}

}  // namespace

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::uint32_t EventHub::listen(std::string_view webview, std::string_view event, std::uint64_t handler) {
    std::lock_guard lock(m_mutex);
    std::uint32_t id = m_next_id++;
    m_listeners.emplace(id, Listener{std::string(webview), std::string(event), handler});
    return id;
}

bool EventHub::unlisten(std::string_view event, std::uint32_t event_id) {
    std::lock_guard lock(m_mutex);
    auto it = m_listeners.find(event_id);
    if (it == m_listeners.end() || it->second.event != event) return false;
    m_listeners.erase(it);
    return true;
}

void EventHub::forget_webview(std::string_view webview) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_listeners, [&](const auto& item) { return item.second.webview == webview; });
}

std::vector<EventHub::Delivery> EventHub::deliveries(std::string_view event, const Json& payload,
                                                     std::optional<std::string_view> only_webview) const {
    std::vector<Delivery> out;
    std::lock_guard lock(m_mutex);
    for (const auto& [id, l] : m_listeners) {
        if (l.event != event) continue;
        if (only_webview && l.webview != *only_webview) continue;
        Json data = Json::object();
        data["event"] = l.event;
        data["id"] = id;
        data["payload"] = payload;
        out.push_back({l.webview, page_callback(l.handler, data)});
    }
    return out;
}

PageCallback ChannelIndex::message(std::uint64_t channel, const Json& message) {
    std::uint64_t index;
    {
        std::lock_guard lock(m_mutex);
        index = m_next[channel]++;
    }
    Json data = Json::object();
    data["index"] = index;
    data["message"] = message;
    return page_callback(channel, data);
}

PageCallback ChannelIndex::end(std::uint64_t channel) {
    std::uint64_t index = 0;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_next.find(channel); it != m_next.end()) {
            index = it->second;
            m_next.erase(it);
        }
    }
    Json data = Json::object();
    data["index"] = index;
    data["end"] = true;
    return page_callback(channel, data);
}

std::optional<std::uint64_t> channel_id_of(const Json& argument) {
    if (!argument.is_string()) return std::nullopt;
    const auto& s = argument.get_ref<const std::string&>();
    if (!s.starts_with(channel_prefix)) return std::nullopt;
    std::string_view digits = std::string_view(s).substr(channel_prefix.size());
    std::uint64_t id = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return id;
}

bool EventPlugin::handle(std::string_view command, Invocation& inv, const Scopes&) {
    static const Json empty = Json::object();
    const Json& args = inv.json_args() ? *inv.json_args() : empty;
    if (command == "listen") {
        const std::string* event = event_name(inv, args);
        if (!event) return true;
        auto handler = unsigned_member(args, "handler");
        if (!handler) {
            inv.responder->reject("command listen missing required key handler");
            return true;
        }
        inv.responder->resolve(m_hub.listen(inv.window_label, *event, *handler));
        return true;
    }
    if (command == "unlisten") {
        const std::string* event = event_name(inv, args);
        if (!event) return true;
        auto id = unsigned_member(args, "eventId");
        if (!id) {
            inv.responder->reject("command unlisten missing required key eventId");
            return true;
        }
        // Unlistening twice is harmless: the page's unlisten functions may run more than once.
        m_hub.unlisten(*event, static_cast<std::uint32_t>(*id));
        inv.responder->resolve_null();
        return true;
    }
    if (command == "emit" || command == "emit_to") {
        const std::string* event = event_name(inv, args);
        if (!event) return true;
        const Json* payload = json_find(args, "payload");
        Json value = payload ? *payload : Json(nullptr);
        if (command == "emit") {
            inv.app->emit(*event, value);
        } else {
            const Json* target = json_find(args, "target");
            const std::string* label = target ? text_member(*target, "label") : nullptr;
            if (target && target->is_string()) label = target->get_ptr<const std::string*>();
            if (label) {
                inv.app->emit_to(*label, *event, value);
            } else {
                inv.app->emit(*event, value);
            }
        }
        inv.responder->resolve_null();
        return true;
    }
    return false;
}

bool ResourcesPlugin::handle(std::string_view command, Invocation& inv, const Scopes&) {
    if (command != "close") return false;
    static const Json empty = Json::object();
    const Json& args = inv.json_args() ? *inv.json_args() : empty;
    auto rid = unsigned_member(args, "rid");
    if (!rid || *rid > UINT32_MAX) {
        inv.responder->reject("command close missing required key rid");
        return true;
    }
    if (!inv.app->resources().close(static_cast<std::uint32_t>(*rid))) {
        inv.responder->reject("resource id " + std::to_string(*rid) + " is invalid");
        return true;
    }
    inv.responder->resolve_null();
    return true;
}

}  // namespace vistrel::fw
