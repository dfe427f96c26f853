/*
 * Implements the event and resources plugins and the bookkeeping behind them. `EventHub` keeps
 * listeners in a mutex-guarded map keyed by rising ids. It builds each listener's callback data as
 * a head plus the payload's JSON text. It can also hold payloads of chosen events until a listener
 * appears, and the listen operation then replays them to the new listener's window. `ChannelIndex`
 * numbers each channel's messages from 0, and the end marker carries the count, so the page can
 * reorder and close them. Both plugins read their arguments through `Operations` tables and answer
 * every call through the invocation's responder, by rejecting with a message or resolving.
 */
#include "framework/core/events.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "framework/core/app_handle.hpp"
#include "framework/core/bridge_protocol.hpp"
#include "framework/core/operations.hpp"
#include "framework/core/resources.hpp"

namespace vistrel::fw {
namespace {

// This is the prefix the page's `Channel.toJSON` writes before the id; `channel_id_of` strips it.
constexpr std::string_view channel_prefix = "__CHANNEL__:";

// Returns a pointer into `args` when `key` holds a string, else nullptr. Nothing is copied, so the
// pointer is good only while `args` lives.
const std::string* text_member(const Json& args, std::string_view key) {
    const Json* v = json_find(args, key);
    return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// The operation's {event} when it is there and a valid name; otherwise answers the error itself
// and returns nullptr.
const std::string* event_name(Invocation& inv, const std::optional<std::string>& event) {
    if (!event) {
        inv.responder->reject("command " + inv.command + " missing required key event");
        return nullptr;
    }
    if (!valid_event_name(*event)) {
        inv.responder->reject("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
        return nullptr;
    }
    // The pointer is into the operation's own argument struct, so it stays valid for the rest of
    // that handler only.
    return &*event;
}

// `handler` is the page's `transformCallback` id. It is stored as given and sent back as the
// callback id of each delivery.
struct Listen {
    static constexpr std::string_view name = "listen";
    std::optional<std::string> event;
    std::optional<std::uint64_t> handler;  // the page's callback
    static constexpr auto args() {
        return std::tuple{op_arg("event", &Listen::event), op_arg("handler", &Listen::handler)};
    }
};

// `eventId` is read as 64 bits and narrowed to the hub's 32-bit ids when used.
struct Unlisten {
    static constexpr std::string_view name = "unlisten";
    std::optional<std::string> event;
    std::optional<std::uint64_t> event_id;
    static constexpr auto args() {
        return std::tuple{op_arg("event", &Unlisten::event), op_arg("eventId", &Unlisten::event_id)};
    }
};

struct Emit {
    static constexpr std::string_view name = "emit";
    static constexpr bool takes_arguments = true;  // the payload is handed on, not copied
    std::optional<std::string> event;
    Json payload;
    static constexpr auto args() {
        return std::tuple{op_arg("event", &Emit::event), op_arg("payload", &Emit::payload)};
    }
};

struct EmitTo {
    static constexpr std::string_view name = "emit_to";
    static constexpr bool takes_arguments = true;  // the payload is handed on, not copied
    std::optional<std::string> event;
    Json payload;
    Json target;  // a window label, or {label}; none: every window
    static constexpr auto args() {
        return std::tuple{op_arg("event", &EmitTo::event), op_arg("payload", &EmitTo::payload),
                          op_arg("target", &EmitTo::target)};
    }
};

using EventOperations = Operations<Listen, Unlisten, Emit, EmitTo>;

// The table is built per plugin because its bodies capture the hub by reference, so the hub must
// outlive the returned table.
EventOperations event_operations(EventHub& hub) {
    EventOperations ops;
    ops.bind<Listen>([&hub](Invocation& inv, const Listen& a) {
        const std::string* event = event_name(inv, a.event);
        if (!event) return;
        // The handler is checked only after the event name, so a call missing both reports the
        // event.
        if (!a.handler) return inv.responder->reject("command listen missing required key handler");
        // Adding the listener first lets the replayed emits below find it.
        inv.responder->resolve(hub.listen(inv.window_label, *event, *a.handler));
        // What was sent while nobody listened goes to this listener's page now.
        for (const std::string& text : hub.take_held(*event)) {
            // `take_held` has already emptied the queue, so a kept text that does not parse is
            // dropped for good. The rest go only to this window, oldest first.
            if (auto payload = parse_json(text)) inv.app->emit_to(inv.window_label, *event, *payload);
        }
    });
    ops.bind<Unlisten>([&hub](Invocation& inv, const Unlisten& a) {
        const std::string* event = event_name(inv, a.event);
        if (!event) return;
        if (!a.event_id) return inv.responder->reject("command unlisten missing required key eventId");
        // Unlistening twice is harmless: the page's unlisten functions may run more than once.
        hub.unlisten(*event, static_cast<std::uint32_t>(*a.event_id));
        // The answer is null whether or not a listener was removed, since `unlisten`'s result is
        // ignored.
        inv.responder->resolve_null();
    });
    ops.bind<Emit>([](Invocation& inv, Emit& a) {
        const std::string* event = event_name(inv, a.event);
        if (!event) return;
        // Emits to every window, moving the payload out of the parsed arguments rather than
        // copying it.
        inv.app->emit(*event, std::move(a.payload));
        inv.responder->resolve_null();
    });
    ops.bind<EmitTo>([](Invocation& inv, EmitTo& a) {
        const std::string* event = event_name(inv, a.event);
        if (!event) return;
        // A plain-string target is the label itself, and an object's string `label` member is
        // used. Anything else, null included, emits to every window. Example: `"main"` and
        // `{"label":"main"}` both reach only main.
        const std::string* label =
            a.target.is_string() ? a.target.get_ptr<const std::string*>() : text_member(a.target, "label");
        if (label) {
            inv.app->emit_to(*label, *event, std::move(a.payload));
        } else {
            inv.app->emit(*event, std::move(a.payload));
        }
        inv.responder->resolve_null();
    });
    return ops;
}

struct Close {
    static constexpr std::string_view name = "close";
    std::optional<std::uint64_t> rid;
    static constexpr auto args() { return std::tuple{op_arg("rid", &Close::rid)}; }
};

using ResourcesOperations = Operations<Close>;

const ResourcesOperations& resources_operations() {
    // The table is built once on first use, under the language's thread-safe static
    // initialisation, since `Close` needs no state; every `ResourcesPlugin` shares it.
    static const ResourcesOperations ops = [] {
        ResourcesOperations o;
        o.bind<Close>([](Invocation& inv, const Close& a) {
            // An rid above `UINT32_MAX` gets the same message as a missing one, because resource
            // ids are 32 bits.
            if (!a.rid || *a.rid > UINT32_MAX)
                return inv.responder->reject("command close missing required key rid");
            // `close` answers false for an unknown id, and that becomes a rejection naming the
            // rid.
            if (!inv.app->resources().close(static_cast<std::uint32_t>(*a.rid)))
                return inv.responder->reject("resource id " + std::to_string(*a.rid) + " is invalid");
            inv.responder->resolve_null();
        });
        return o;
    }();
    return ops;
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
    // Ids start at 1 and rise, so map order is registration order and deliveries go out in it.
    std::uint32_t id = m_next_id++;
    m_listeners.emplace(id, Listener{std::string(webview), std::string(event), handler});
    return id;
}

bool EventHub::unlisten(std::string_view event, std::uint32_t event_id) {
    std::lock_guard lock(m_mutex);
    auto it = m_listeners.find(event_id);
    // Both the id and the event must match, so an id given with another event name leaves the
    // listener in place and returns false.
    if (it == m_listeners.end() || it->second.event != event) return false;
    m_listeners.erase(it);
    return true;
}

void EventHub::forget_webview(std::string_view webview) {
    std::lock_guard lock(m_mutex);
    // Each event is counted once per page, however many listeners it had. A page with two
    // listeners of `a` and one of `b` adds 1 to `a` and 1 to `b`. The views point into listeners
    // that are erased only after counting.
    std::set<std::string_view> gone;
    for (const auto& [id, l] : m_listeners)
        if (l.webview == webview && gone.insert(l.event).second) ++m_gone[l.event];
    std::erase_if(m_listeners, [&](const auto& item) { return item.second.webview == webview; });
}

std::vector<EventHub::Delivery> EventHub::deliveries(std::string_view event, const Json& payload,
                                                     std::optional<std::string_view> only_webview) const {
    return deliveries_of_text(event, to_json(payload), only_webview);
}

std::vector<EventHub::Delivery> EventHub::deliveries_of_text(
    std::string_view event, std::string_view payload_json,
    std::optional<std::string_view> only_webview) const {
    std::lock_guard lock(m_mutex);
    return deliveries_locked(event, payload_json, only_webview);
}

bool EventHub::listened(std::string_view event) const {
    std::lock_guard lock(m_mutex);
    return std::ranges::any_of(m_listeners, [&](const auto& item) { return item.second.event == event; });
}

// An event never forgotten answers 0.
std::uint64_t EventHub::listeners_gone(std::string_view event) const {
    std::lock_guard lock(m_mutex);
    auto it = m_gone.find(event);
    return it == m_gone.end() ? 0 : it->second;
}

void EventHub::hold_until_listened(std::string event) {
    std::lock_guard lock(m_mutex);
    // `try_emplace` keeps an existing queue, so marking an event twice loses no held payloads.
    m_held.try_emplace(std::move(event));
}

std::vector<EventHub::Delivery> EventHub::deliveries_or_hold(std::string_view event,
                                                             std::string_view payload_json) {
    std::lock_guard lock(m_mutex);
    auto out = deliveries_locked(event, payload_json, std::nullopt);
    auto held = m_held.find(event);
    // A payload is kept only when no listener at all was found and the event was marked. Past
    // `held_limit` the oldest is dropped, so a 33rd held payload evicts the first.
    if (out.empty() && held != m_held.end()) {
        held->second.emplace_back(payload_json);
        if (held->second.size() > held_limit) held->second.pop_front();
    }
    return out;
}

std::vector<std::string> EventHub::take_held(std::string_view event) {
    std::lock_guard lock(m_mutex);
    auto held = m_held.find(event);
    if (held == m_held.end()) return {};
    std::vector<std::string> out(std::make_move_iterator(held->second.begin()),
                                 std::make_move_iterator(held->second.end()));
    // The entry is cleared, not erased, so the event stays held for later emits.
    held->second.clear();
    return out;
}

std::vector<EventHub::Delivery> EventHub::deliveries_locked(
    std::string_view event, std::string_view payload_json,
    std::optional<std::string_view> only_webview) const {
    std::vector<Delivery> out;
    for (Target& t : targets_locked(event, only_webview)) {
        // Each target's head is moved into its callback and the payload text appended once. For
        // event `a`, id 3 and payload `5`, the data becomes `{"event":"a","id":3,"payload":5}`.
        PageCallback callback{t.handler, std::move(t.head)};
        callback.data.reserve(callback.data.size() + payload_json.size() + 1);  // mutate: skip (room only)
        callback.data += payload_json;
        callback.data += '}';
        out.push_back({std::move(t.webview), std::move(callback)});
    }
    return out;
}

std::vector<EventHub::Target> EventHub::targets(std::string_view event,
                                                std::optional<std::string_view> only_webview) const {
    std::lock_guard lock(m_mutex);
    return targets_locked(event, only_webview);
}

std::vector<EventHub::Target> EventHub::targets_locked(std::string_view event,
                                                       std::optional<std::string_view> only_webview) const {
    std::vector<Target> out;
    for (const auto& [id, l] : m_listeners) {
        if (l.event != event) continue;
        if (only_webview && l.webview != *only_webview) continue;
        // {"event": ..., "id": ..., "payload": ...}, as page_callback would write it.
        out.push_back(
            {l.webview, l.handler,
             "{\"event\":" + to_json(Json(l.event)) + ",\"id\":" + std::to_string(id) + ",\"payload\":"});
    }
    return out;
}

PageCallback ChannelIndex::message(std::uint64_t channel, const Json& message) {
    std::uint64_t index;
    {
        std::lock_guard lock(m_mutex);
        // Indices start at 0 per channel and are taken under the lock, so concurrent senders get
        // distinct indices. The page still relies on them arriving in a fillable order.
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
        // The end carries the number of messages sent, and the page waits until that many were
        // delivered before dropping the channel. Two messages (0, 1) give end index 2, and a
        // channel with none gives 0. The counter is erased, so a reused id starts again at 0.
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
    // Trailing characters, an empty id, or one too large for 64 bits all give nullopt. So
    // `"__CHANNEL__:42"` gives 42, while `"__CHANNEL__:4x"` and `"__CHANNEL__:"` give nothing.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return id;
}

// `Table` is defined here so the header can hold the operations table behind a forward
// declaration.
struct EventPlugin::Table : EventOperations {};

EventPlugin::EventPlugin(EventHub& hub)
    : m_operations(std::make_unique<const Table>(Table{event_operations(hub)})) {}
EventPlugin::~EventPlugin() = default;

bool EventPlugin::handle(std::string_view command, Invocation& inv, const Scopes& scopes) {
    return m_operations->handle(command, inv, scopes);
}

std::span<const std::string_view> EventPlugin::operations() const { return Table::names; }

// Every call goes through the one shared static table.
bool ResourcesPlugin::handle(std::string_view command, Invocation& inv, const Scopes& scopes) {
    return resources_operations().handle(command, inv, scopes);
}

std::span<const std::string_view> ResourcesPlugin::operations() const { return ResourcesOperations::names; }

}  // namespace vistrel::fw
