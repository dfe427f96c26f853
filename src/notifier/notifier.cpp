/*
 * Shows desktop notifications through the freedesktop Notifications service, on a session bus
 * whose thread starts with the first show. show hands each notification to that thread, which asks
 * the server once whether bodies are markup and then calls Notify. The numbers the server returns
 * are kept in m_shown and m_by_id, so a later notification with the same id replaces the shown one
 * and a click can be traced back to its id. Bus signals drive the click event and forget closed
 * notifications. One Notifier per process comes from notifier_for, and the plugin's operations
 * reach it.
 */
#include "notifier/notifier.hpp"

#include <gio/gio.h>

#include "common/bus/bus_thread.hpp"
#include "common/log.hpp"
#include "framework/core/invocation.hpp"
#include "framework/core/operations.hpp"

namespace vistrel::notifier {
namespace {

constexpr const char* bus_name = "org.freedesktop.Notifications";
constexpr const char* bus_path = "/org/freedesktop/Notifications";
constexpr const char* bus_interface = "org.freedesktop.Notifications";
constexpr std::string_view log_target = "merovant_vistrel_lib::notifier";

}  // namespace

Notifier::Notifier(fw::AppHandle& app) : m_app(app) {}

// The subscription passes `this` to its callback, so it is removed before the bus is released;
// without a bus there is nothing to remove.
Notifier::~Notifier() {
    std::lock_guard lock(m_mutex);
    if (m_bus && m_subscription) {
        m_bus->run([this] { g_dbus_connection_signal_unsubscribe(m_bus->connection(), m_subscription); });
    }
    m_bus.reset();
}

// The length is passed, so the view need not end in a NUL; "a<b & c" becomes "a&lt;b &amp; c",
// which a markup server shows as typed.
std::string Notifier::escape_markup(std::string_view text) {
    gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    std::string out(escaped);
    g_free(escaped);
    return out;
}

// m_bus_failed makes a failed start final: it is logged once, and every later show returns without
// a bus. The subscription takes every signal of the service, and on_signal picks out the two it
// handles.
void Notifier::ensure_bus() {
    if (m_bus || m_bus_failed) return;
    auto bus = bus::BusThread::start();
    if (!bus) {
        m_bus_failed = true;
        log_warn(log_target, "notifications: no session bus: " + bus.error());
        return;
    }
    m_bus = std::move(*bus);
    m_bus->run([this] {
        m_subscription = g_dbus_connection_signal_subscribe(
            m_bus->connection(), bus_name, bus_interface, nullptr, bus_path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
               GVariant* parameters,
               gpointer self) { static_cast<Notifier*>(self)->on_signal(signal, parameters); },
            this, nullptr);
    });
}

// The mutex covers only ensure_bus; the work is posted with its strings moved in, so the caller
// returns at once.
void Notifier::show(std::string id, std::string title, std::string body) {
    std::lock_guard lock(m_mutex);
    ensure_bus();
    if (!m_bus) return;
    m_bus->post([this, id = std::move(id), title = std::move(title), body = std::move(body)]() mutable {
        if (m_body_markup) {
            send(std::move(id), std::move(title), std::move(body));
            return;
        }
        // Whether the server renders markup in bodies decides how the body is sent; asked once.
        struct Pending {
            Notifier* self;
            std::string id, title, body;
        };
        // Pending carries the strings across the asynchronous call, and the callback's unique_ptr
        // owns it again. The call waits at most 5000 ms.
        g_dbus_connection_call(
            m_bus->connection(), bus_name, bus_path, bus_interface, "GetCapabilities", nullptr,
            G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                if (!reply) return;  // no server: nothing is shown, and nothing is reported
                bool markup = false;
                GVariantIter* caps = nullptr;
                const gchar* cap = nullptr;
                g_variant_get(reply, "(as)", &caps);
                while (g_variant_iter_next(caps, "&s", &cap))
                    markup = markup || std::string_view(cap) == "body-markup";
                g_variant_iter_free(caps);
                g_variant_unref(reply);
                // Stored only on a successful answer, so after a failed query the next show asks
                // again.
                p->self->m_body_markup = markup;
                p->self->send(std::move(p->id), std::move(p->title), std::move(p->body));
            },
            new Pending{this, std::move(id), std::move(title), std::move(body)});
    });
}

void Notifier::send(std::string id, std::string title, std::string body) {
    // While the server has not yet numbered the last notification of this id, a newer one waits
    // for that number (so it can replace it); only the newest waiting one is kept.
    if (!id.empty()) {
        // An empty id is never tracked, so it never waits. Example: three shows with id "a" in
        // quick succession: the first is sent, the second waits, the third overwrites it, and the
        // third is sent once the first is numbered.
        auto [it, fresh] = m_in_flight.try_emplace(id);
        if (!fresh) {
            it->second = Waiting{std::move(title), std::move(body)};
            return;
        }
    }
    // Escaping makes a markup server show the body as plain text; other servers get it unchanged.
    if (m_body_markup.value_or(false)) body = escape_markup(body);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions come in key and label pairs, and "default" is the key on_signal treats as a click.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // 0 asks for a new notification. The number of the one still shown for this id asks the server
    // to replace it. An empty id always sends 0.
    guint32 replaces = 0;
    if (auto it = m_by_id.find(id); !id.empty() && it != m_by_id.end()) replaces = it->second;
    GVariant* params = g_variant_new("(susssasa{sv}i)", notification_app_name.data(), replaces, "",
                                     title.c_str(), body.c_str(), &actions, &hints, -1);
    struct Pending {
        Notifier* self;
        std::string id;
    };
    g_dbus_connection_call(
        m_bus->connection(), bus_name, bus_path, bus_interface, "Notify", params, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> p(static_cast<Pending*>(data));
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            // A failed Notify still reaches settled, without a number, so a notification waiting
            // on this id is still sent.
            std::optional<std::uint32_t> server_id;
            if (reply) {
                guint32 number = 0;
                g_variant_get(reply, "(u)", &number);
                g_variant_unref(reply);
                server_id = number;
            }
            p->self->settled(std::move(p->id), server_id);
        },
        new Pending{this, std::move(id)});
}

void Notifier::on_signal(const gchar* signal, GVariant* parameters) {
    std::string_view name(signal);
    // The type check keeps g_variant_get from reading another shape. Actions on numbers this
    // Notifier did not record, or actions other than "default", are ignored.
    if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 server_id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &server_id, &action);
        auto it = m_shown.find(server_id);
        if (it == m_shown.end() || std::string_view(action) != "default") return;
        std::string id = it->second;
        m_app.show_main_window();
        m_app.emit(clicked_event, Json(id));
    } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 server_id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &server_id, &reason);
        forget(server_id);
    }
}

// The entry is erased before send, so send finds the id fresh and sends instead of queueing again.
void Notifier::settled(std::string id, std::optional<std::uint32_t> server_id) {
    if (server_id) remember(*server_id, id);
    auto it = m_in_flight.find(id);
    if (it == m_in_flight.end()) return;
    std::optional<Waiting> next = std::move(it->second);
    m_in_flight.erase(it);
    if (next) send(std::move(id), std::move(next->title), std::move(next->body));
}

void Notifier::remember(std::uint32_t server_id, std::string id) {
    // A server may answer a replacement with a new number: the old one is gone either way.
    if (auto old = m_by_id.find(id); !id.empty() && old != m_by_id.end() && old->second != server_id)
        m_shown.erase(old->second);
    // An empty id is kept only in m_shown, so a click on it emits an empty id.
    if (!id.empty()) m_by_id[id] = server_id;
    m_shown[server_id] = std::move(id);
}

void Notifier::forget(std::uint32_t server_id) {
    auto it = m_shown.find(server_id);
    if (it == m_shown.end()) return;
    // The id's mapping goes only if it still names this number, so closing a superseded number
    // keeps the link to the newer one.
    if (auto by = m_by_id.find(it->second); by != m_by_id.end() && by->second == server_id) m_by_id.erase(by);
    m_shown.erase(it);
}

namespace {
std::mutex g_notifier_mutex;
std::unique_ptr<Notifier> g_notifier;
}  // namespace

Notifier& notifier_for(fw::AppHandle& app) {
    std::lock_guard lock(g_notifier_mutex);
    // The first caller's AppHandle is kept, and later calls get this Notifier whatever handle they
    // pass.
    if (!g_notifier) g_notifier = std::make_unique<Notifier>(app);
    return *g_notifier;
}

void NotificationPlugin::setup(fw::AppHandle& app) { notifier_for(app); }

namespace {

// An operation without arguments, named N.
template <fw::OpName N>
struct Plain {
    static constexpr std::string_view name = N.view();
};

// Shows {title, body} of its options ("notify" and its older name "show").
template <fw::OpName N>
struct Show {
    static constexpr std::string_view name = N.view();
    Json options;
    static constexpr auto args() { return std::tuple{fw::op_arg("options", &Show::options)}; }
};

using NotificationOperations =
    fw::Operations<Plain<"is_permission_granted">, Plain<"request_permission">, Plain<"permission_state">,
                   Plain<"check_permissions">, Show<"notify">, Show<"show">>;

template <class Op>
void bind_show(NotificationOperations& ops) {
    // The id is empty, so notifications from the page never replace one another. A title or body
    // that string_arg does not give becomes empty text, and the call resolves null even without an
    // app.
    ops.bind<Op>([](fw::Invocation& inv, const Op& a) {
        auto text_of = [&a](std::string_view key) { return fw::string_arg(a.options, key).value_or(""); };
        if (inv.app) notifier_for(*inv.app).show("", text_of("title"), text_of("body"));
        inv.responder->resolve_null();
    });
}

const NotificationOperations& notification_operations() {
    // Built once, on first use. Every permission query answers that permission is granted: true
    // for is_permission_granted, "granted" for the rest.
    static const NotificationOperations ops = [] {
        NotificationOperations o;
        o.bind<Plain<"is_permission_granted">>(
            [](fw::Invocation& inv, const auto&) { inv.responder->resolve(true); });
        const auto granted = [](fw::Invocation& inv, const auto&) { inv.responder->resolve("granted"); };
        o.bind<Plain<"request_permission">>(granted);
        o.bind<Plain<"permission_state">>(granted);
        o.bind<Plain<"check_permissions">>(granted);
        bind_show<Show<"notify">>(o);
        bind_show<Show<"show">>(o);
        return o;
    }();
    return ops;
}

}  // namespace

bool NotificationPlugin::handle(std::string_view command, fw::Invocation& inv, const fw::Scopes& scopes) {
    return notification_operations().handle(command, inv, scopes);
}

std::span<const std::string_view> NotificationPlugin::operations() const {
    return NotificationOperations::names;
}

}  // namespace vistrel::notifier
