#pragma once
// Native events and callback channels as the page receives them.
//
// Events: the page registers a handler with "plugin:event|listen" {event, target, handler}
// and gets an event id; every emit of that name runs the handler with {event, id, payload}.
// Channels: the page passes a Channel as an argument ("__CHANNEL__:<id>"); each message
// travels as {index, message} and the end as {index, end: true}, so the page can put them in
// order whatever happens on the way.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.hpp"
#include "framework/core/bridge_protocol.hpp"
#include "framework/core/plugin.hpp"

namespace vistrel::fw {

// Letters, digits, '-', '/', ':' and '_', at least one character ("mcp://call").
bool valid_event_name(std::string_view name);

// Who listens to what, per webview. Thread-safe.
class EventHub {
  public:
    std::uint32_t listen(std::string_view webview, std::string_view event, std::uint64_t handler);
    // False when no such listener exists.
    bool unlisten(std::string_view event, std::uint32_t event_id);
    // A page that is replaced takes its listeners with it.
    void forget_webview(std::string_view webview);

    struct Delivery {
        std::string webview;
        PageCallback callback;
    };
    // The callbacks that deliver `event`, for every listener (or only those of `only_webview`),
    // in the order the listeners were added. The payload is written out once for all of them.
    std::vector<Delivery> deliveries(std::string_view event, const Json& payload,
                                     std::optional<std::string_view> only_webview = std::nullopt) const;
    // The same with the payload already written out as JSON text (to_json), so that a large
    // payload is written where it was sent, not where it is delivered.
    std::vector<Delivery> deliveries_of_text(
        std::string_view event, std::string_view payload_json,
        std::optional<std::string_view> only_webview = std::nullopt) const;
    // The listeners of `event` (or those of `only_webview`), in the order they were added, each
    // with what its callback's data starts with: the data is `head`, the payload's JSON text and
    // "}". A large payload's text is then shared by every listener instead of copied for each.
    struct Target {
        std::string webview;
        std::uint64_t handler = 0;
        std::string head;
    };
    std::vector<Target> targets(std::string_view event,
                                std::optional<std::string_view> only_webview = std::nullopt) const;

    // Whether any webview listens to `event`.
    bool listened(std::string_view event) const;
    // How many times a page that listened to `event` went away with its listeners
    // (forget_webview): what was sent to it before and not answered yet never will be.
    std::uint64_t listeners_gone(std::string_view event) const;

    // An emit of `event` to every webview that reaches no listener waits until a listener of it
    // is added (the newest `held_limit`): a command handed to the page while it loads or reloads
    // is acted on once the page listens, not lost.
    void hold_until_listened(std::string event);
    static constexpr std::size_t held_limit = 32;
    // deliveries_of_text for an emit to every webview; when none is found for a held event, the
    // payload is kept instead.
    std::vector<Delivery> deliveries_or_hold(std::string_view event, std::string_view payload_json);
    // The payloads (JSON text) kept for `event`, oldest first; they are no longer kept.
    std::vector<std::string> take_held(std::string_view event);

  private:
    std::vector<Delivery> deliveries_locked(std::string_view event, std::string_view payload_json,
                                            std::optional<std::string_view> only_webview) const;
    std::vector<Target> targets_locked(std::string_view event,
                                       std::optional<std::string_view> only_webview) const;
    struct Listener {
        std::string webview;
        std::string event;
        std::uint64_t handler;
    };
    mutable std::mutex m_mutex;
    std::uint32_t m_next_id = 1;
    std::map<std::uint32_t, Listener> m_listeners;  // ordered by id, i.e. by registration
    std::map<std::string, std::deque<std::string>, std::less<>> m_held;  // an entry per held event
    std::map<std::string, std::uint64_t, std::less<>> m_gone;            // listeners_gone, per event
};

// Message numbering of the channels. Thread-safe; the caller sends the callbacks in the order
// it got them.
class ChannelIndex {
  public:
    PageCallback message(std::uint64_t channel, const Json& message);
    PageCallback end(std::uint64_t channel);

  private:
    std::mutex m_mutex;
    std::unordered_map<std::uint64_t, std::uint64_t> m_next;
};

// The channel id inside a Channel argument ("__CHANNEL__:42" -> 42), or nullopt.
std::optional<std::uint64_t> channel_id_of(const Json& argument);

// "event": listen, unlisten, emit, emit_to.
class EventPlugin : public Plugin {
  public:
    explicit EventPlugin(EventHub& hub);
    ~EventPlugin() override;
    std::string_view name() const override { return "event"; }
    bool handle(std::string_view command, Invocation& inv, const Scopes& scopes) override;
    std::span<const std::string_view> operations() const override;

  private:
    struct Table;  // the plugin's operations and their bodies, on the hub
    std::unique_ptr<const Table> m_operations;
};

// "resources": close {rid}.
class ResourcesPlugin : public Plugin {
  public:
    std::string_view name() const override { return "resources"; }
    bool handle(std::string_view command, Invocation& inv, const Scopes& scopes) override;
    std::span<const std::string_view> operations() const override;
};

}  // namespace vistrel::fw
