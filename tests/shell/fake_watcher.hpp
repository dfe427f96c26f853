/*
 * Plays both sides of the StatusNotifier protocol for tests: the constructor starts a bus thread,
 * exports the watcher object and requests the watcher's well-known name, so a tray that starts
 * afterwards registers with it. Registration fills the item slot that the query helpers read, and
 * those helpers then reach the tray through Properties and dbusmenu calls. Every member is read or
 * written inside m_bus->run or inside callbacks on the bus connection, so test code and D-Bus
 * handlers touch the same state from one place. Call watch_badges and watch_item_signals before
 * the events they should record, because only signals that arrive after subscribing are kept.
 */
#pragma once
// A status-notifier watcher and host on the test's private bus: it takes a tray's registration,
// reads the icon, tooltip and menu the tray exports, clicks the icon and activates entries, as a
// desktop's tray would. Destroying it and making another is a tray that restarts.
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/bus/bus_thread.hpp"

namespace vistrel::testing {

class FakeWatcher {
  public:
    FakeWatcher() {
        m_bus = std::move(bus::BusThread::start().value());
        m_bus->run([this] {
            static const char* xml =
                "<node><interface name='org.kde.StatusNotifierWatcher'>"
                "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
                "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
                "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
                "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
                "<property name='ProtocolVersion' type='i' access='read'/>"
                "</interface></node>";
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
            // Method calls go to on_call and property reads go to on_get; the setter slot is null
            // because every property in the XML is read-only.
            static const GDBusInterfaceVTable vtable = {
                &FakeWatcher::on_call, &FakeWatcher::on_get, nullptr, {}};
            // The handlers get `this` as their data, so they write straight into this watcher's
            // members.
            g_dbus_connection_register_object(m_bus->connection(), "/StatusNotifierWatcher",
                                              info->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(info);
            // RequestName with flag 4 (do not queue, in the D-Bus spec) claims the watcher name;
            // the result code in the reply is never checked.
            GVariant* r = g_dbus_connection_call_sync(
                m_bus->connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (r) g_variant_unref(r);
        });
    }

    // Launcher-entry updates seen on the bus: the entry's URI, its count and whether it shows.
    struct BadgeUpdate {
        std::string uri;
        // Stays 0 when the update carries no "count" of type int64.
        std::int64_t count;
        // Stays false when the update carries no boolean "count-visible".
        bool visible;
    };
    // Matches Update signals from any sender on any path; calling this twice subscribes twice, so
    // each update is then recorded twice.
    void watch_badges() {
        m_bus->run([this] {
            g_dbus_connection_signal_subscribe(
                m_bus->connection(), nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE,
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                   gpointer data) {
                    const gchar* uri = nullptr;
                    GVariant* props = nullptr;
                    // `&s` borrows the URI from params, so it is copied into the BadgeUpdate's
                    // string before params goes away; `@a{sv}` hands back a reference that is
                    // released below.
                    g_variant_get(params, "(&s@a{sv})", &uri, &props);
                    BadgeUpdate u{uri, 0, false};
                    gint64 count = 0;
                    gboolean visible = FALSE;
                    // A lookup writes only when the key exists with the requested type; a count
                    // sent as int32 leaves 0.
                    if (g_variant_lookup(props, "count", "x", &count)) u.count = count;
                    if (g_variant_lookup(props, "count-visible", "b", &visible)) u.visible = visible;
                    g_variant_unref(props);
                    static_cast<FakeWatcher*>(data)->m_badges.push_back(u);
                },
                this, nullptr);
        });
    }
    std::vector<BadgeUpdate> badges() {
        std::vector<BadgeUpdate> out;
        // Copies the list on the bus thread, where the signal callback appends to it.
        m_bus->run([&] { out = m_badges; });
        return out;
    }

    // The registered item's bus name and object path.
    std::optional<std::pair<std::string, std::string>> item() {
        std::optional<std::pair<std::string, std::string>> out;
        m_bus->run([&] { out = m_item; });
        return out;
    }
    // Counts every RegisterStatusNotifierItem call, so a tray that registers again or restarts
    // raises it even when item() still names the same pair.
    int registrations() {
        int out = 0;
        m_bus->run([&] { out = m_registrations; });
        return out;
    }

    // Signals of the item's interfaces seen so far, by name ("NewToolTip", "LayoutUpdated").
    void watch_item_signals() {
        m_bus->run([this] {
            // Subscribes to every signal on the bus and filters by interface in the callback, so
            // one subscription catches both the item's and the menu's signals.
            g_dbus_connection_signal_subscribe(
                m_bus->connection(), nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                [](GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* signal,
                   GVariant*, gpointer data) {
                    std::string_view i(iface);
                    if (i == "org.kde.StatusNotifierItem" || i == "com.canonical.dbusmenu")
                        static_cast<FakeWatcher*>(data)->m_signals.emplace_back(signal);
                },
                this, nullptr);
        });
    }
    int signal_count(const std::string& name) {
        int out = 0;
        m_bus->run([&] {
            // Each exact match adds 1; for example, three recorded "LayoutUpdated" signals give 3.
            for (const auto& s : m_signals) out += s == name;
        });
        return out;
    }

    // The reply, or nullptr; the error's text goes to `last_error`.
    GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                   GVariant* params, const char* reply_type) {
        GVariant* reply = nullptr;
        m_bus->run([&] {
            GError* error = nullptr;
            // The reply must match reply_type; a mismatch gives nullptr plus an error. Calls give
            // up after 5000 ms.
            reply = g_dbus_connection_call_sync(m_bus->connection(), dest.c_str(), path.c_str(), iface,
                                                method, params, G_VARIANT_TYPE(reply_type),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            // On success this resets to empty, so text from an earlier failure is not left behind.
            last_error = error ? error->message : "";
            if (error) g_error_free(error);
        });
        return reply;
    }
    // Overwritten by every call, including the ones made inside item_property, menu, click and
    // activate.
    std::string last_error;

    // A property of the item, or nullptr.
    GVariant* item_property(const char* name) {
        auto it = item();
        if (!it) return nullptr;
        // The value comes back wrapped as (v); the wrapper is unpacked below and then released.
        GVariant* r = call(it->first, it->second, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
        if (!r) return nullptr;
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        g_variant_unref(r);
        return v;
    }

    // The tooltip's title, as a tray shows it on hovering the icon.
    std::string tooltip() {
        GVariant* v = item_property("ToolTip");
        // Also returned when no item is registered or the Get fails.
        if (!v) return "(none)";
        const gchar* title = nullptr;
        // A ToolTip is (sa(iiay)ss); child 2 is the title. It is borrowed, so it is copied before
        // v is released.
        g_variant_get_child(v, 2, "&s", &title);
        std::string out = title;
        g_variant_unref(v);
        return out;
    }

    // The icon's sizes and whether every pixel of each is there.
    std::vector<std::string> icon_sizes() {
        std::vector<std::string> out;
        // IconPixmap is a(iiay): a list of width, height and four bytes per pixel.
        GVariant* v = item_property("IconPixmap");
        if (!v) return out;
        for (gsize i = 0; i < g_variant_n_children(v); ++i) {
            gint32 w = 0, h = 0;
            GVariant* bytes = nullptr;
            g_variant_get_child(v, i, "(ii@ay)", &w, &h, &bytes);
            // A 32x32 icon needs 32*32*4 = 4096 bytes; with 4000 it is listed as "32x32 (short)".
            // The width is cast to gsize before multiplying.
            bool whole = g_variant_n_children(bytes) == static_cast<gsize>(w) * h * 4;
            out.push_back(std::to_string(w) + "x" + std::to_string(h) + (whole ? "" : " (short)"));
            g_variant_unref(bytes);
        }
        g_variant_unref(v);
        return out;
    }

    // A click on the icon with the primary (left) or the middle button.
    void activate(const char* method = "Activate") {
        auto it = item();
        if (!it) return;
        // The point (10,10) is sent as the click position. A failed call is dropped silently, with
        // its text left in last_error.
        GVariant* r = call(it->first, it->second, "org.kde.StatusNotifierItem", method,
                           g_variant_new("(ii)", 10, 10), "()");
        if (r) g_variant_unref(r);
    }

    std::string item_property_string(const char* name) {
        GVariant* v = item_property(name);
        // Marks no item or a failed Get, the same way tooltip does.
        if (!v) return "(none)";
        std::string s = g_variant_get_string(v, nullptr);
        g_variant_unref(v);
        return s;
    }

    struct Entry {
        int id;
        std::string text;  // "---" for a separator
    };
    std::vector<Entry> menu() {
        auto it = item();
        std::string path = item_property_string("Menu");
        // The "(none)" marker fails the object-path check, so a tray with no Menu property gives
        // an empty list.
        if (!it || !g_variant_is_object_path(path.c_str())) return {};
        GVariant* r = call(it->first, path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
        std::vector<Entry> entries;
        if (!r) return entries;
        // The reply is (u(ia{sv}av)): child 1 is the root layout, and the root's child 2 is its
        // list of boxed children.
        GVariant* layout = g_variant_get_child_value(r, 1);
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            // Each child in `av` is boxed in a variant and has to be unboxed before it can be read
            // as (ia{sv}av).
            GVariant* child = g_variant_get_variant(boxed);
            gint32 id = 0;
            GVariant* props = nullptr;
            g_variant_get_child(child, 0, "i", &id);
            props = g_variant_get_child_value(child, 1);
            const gchar* type = nullptr;
            const gchar* label = nullptr;
            // An entry with no "visible" key counts as visible; hidden entries are dropped, so the
            // ids in the result can have gaps.
            bool visible = true;
            g_variant_lookup(props, "type", "&s", &type);
            g_variant_lookup(props, "label", "&s", &label);
            gboolean v;
            if (g_variant_lookup(props, "visible", "b", &v)) visible = v;
            // A missing label shows as an empty string.
            if (visible)
                entries.push_back({id, type && std::string_view(type) == "separator"
                                           ? "---"
                                           : shown_label(label ? label : "")});
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        g_variant_unref(r);
        return entries;
    }

    // False when the tray refused the click (an entry it does not have).
    bool click(int id) {
        auto it = item();
        std::string path = item_property_string("Menu");
        if (!it || !g_variant_is_object_path(path.c_str())) return false;
        GVariant* r = call(it->first, path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u), "()");
        if (r) g_variant_unref(r);
        // Only the pointer is compared after release, so the result tells whether the tray replied
        // without an error.
        return r != nullptr;
    }

    // A label as a menu shows it: "_" marks the next character as the mnemonic, "__" is "_".
    static std::string shown_label(std::string_view label) {
        std::string out;
        for (std::size_t i = 0; i < label.size(); ++i) {
            // "_Open" gives "Open", "a__b" gives "a_b", and a trailing lone "_" is dropped, so
            // "x_" gives "x".
            if (label[i] == '_' && ++i == label.size()) break;
            out += label[i];
        }
        return out;
    }

  private:
    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer data) {
        auto* self = static_cast<FakeWatcher*>(data);
        // Every other method, RegisterStatusNotifierHost included, just gets the empty reply below
        // and changes nothing.
        if (std::string_view(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            // An item names itself by its object path (its bus name is the sender) or by a bus name.
            std::string s = service;
            // "/Item" sent from ":1.42" becomes (":1.42", "/Item"), while ":1.42" on its own
            // becomes (":1.42", "/StatusNotifierItem"). A later registration replaces the earlier
            // one.
            self->m_item = s.starts_with("/") ? std::pair{std::string(sender), s}
                                              : std::pair{s, std::string("/StatusNotifierItem")};
            ++self->m_registrations;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                            GError**, gpointer data) {
        auto* self = static_cast<FakeWatcher*>(data);
        std::string_view p(property);
        if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (p == "ProtocolVersion") return g_variant_new_int32(0);
        // Any other property name falls through to here, which serves
        // RegisteredStatusNotifierItems: an empty list, or just the item's bus name without its
        // path.
        const gchar* none[] = {nullptr};
        const gchar* one[] = {self->m_item ? self->m_item->first.c_str() : nullptr, nullptr};
        return g_variant_new_strv(self->m_item ? one : none, -1);
    }

    std::unique_ptr<bus::BusThread> m_bus;
    // Empty until the first registration, and kept after the tray disappears from the bus.
    std::optional<std::pair<std::string, std::string>> m_item;
    int m_registrations = 0;
    std::vector<std::string> m_signals;
    std::vector<BadgeUpdate> m_badges;
};

// A menu of Open, a separator and Quit reads "menu: [Open] [---] [Quit]".
inline std::string menu_text(FakeWatcher& w) {
    std::string out = "menu:";
    for (const auto& e : w.menu()) out += " [" + e.text + "]";
    return out;
}

inline std::vector<std::string> texts(const std::vector<FakeWatcher::Entry>& menu) {
    std::vector<std::string> out;
    for (const auto& e : menu) out.push_back(e.text);
    return out;
}

// Returns the first match, or -1 when no entry has the text; click then sends -1 to the tray.
inline int id_of(const std::vector<FakeWatcher::Entry>& menu, const std::string& text) {
    for (const auto& e : menu)
        if (e.text == text) return e.id;
    return -1;
}

// Polls `f` until it holds, for up to a minute: a program that starts on a busy machine may take
// many times the usual moment, and the limit only matters when the condition never comes.
template <class F>
inline bool eventually(F f) {
    // Polls every 20 ms, and checks once more after the deadline so that a condition that became
    // true right at the end still counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return f();
}

}  // namespace vistrel::testing
