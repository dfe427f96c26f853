// The desktop around the program, for in-app tests, on the run's session bus: a notification
// server (org.freedesktop.Notifications) and a tray host (the status-notifier watcher of
// tests/shell, which also sees the launcher badge). It prints one JSON line on standard output
// for every Notify call ({"notify": ...}) and answers these lines of its standard input:
//   click N / close N   the person clicks or closes notification N
//   badges              {"badges": [counts the launcher badge was set to, in order]}
//   menu                {"menu": [the tray menu's entries, "---" for a separator]}
// It prints "ready" once it owns both names.
#include <gio/gio.h>

#include <cstdio>
#include <string>

#include "common/json.hpp"
#include "shell/fake_watcher.hpp"

namespace {

// The object path and interface used both for the served methods and for the emitted signals.
constexpr const char* bus_path = "/org/freedesktop/Notifications";
constexpr const char* bus_interface = "org.freedesktop.Notifications";
// Only these four methods are exported. Notify's inputs are app name, replaces id, icon, summary,
// body, actions, hints and timeout, in the order on_call unpacks them.
constexpr const char* introspection_xml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s'/><arg type='u'/><arg type='s'/><arg type='s'/><arg type='s'/>"
    "<arg type='as'/><arg type='a{sv}'/><arg type='i'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "</interface></node>";

// Shared by on_call and on_input; main sets all of them before the loop runs.
GDBusConnection* g_connection = nullptr;
// The last notification number handed out, so the first new notification gets 1.
guint32 g_next = 0;
vistrel::testing::FakeWatcher* g_watcher = nullptr;

// Returns the text as a JSON string value for the printed lines.
std::string json_text(const char* text) {
    std::string out;
    vistrel::append_json_string(out, text);
    return out;
}

// Any method other than the three named ones is handled as Notify; the exported interface offers
// no others.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    std::string name(method);
    if (name == "GetCapabilities") {
        GVariantBuilder caps;
        g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&caps, "s", "actions");
        g_variant_builder_add(&caps, "s", "body");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
    } else if (name == "CloseNotification") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        const gchar *app, *icon, *summary, *body;
        guint32 replaces = 0;
        GVariantIter* actions;
        GVariant* hints;
        gint32 timeout;
        // The &s strings are borrowed from params without copying. The actions iterator and the
        // hints are owned references, and they are released at once because they are unused.
        g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                      &hints, &timeout);
        g_variant_iter_free(actions);
        g_variant_unref(hints);
        // A non-zero replaces id keeps that number, so an update prints the same number; otherwise
        // the counter advances. Two new calls get 1 and 2, and a later call replacing 1 gets 1 and
        // leaves the counter at 2.
        const guint32 number = replaces ? replaces : ++g_next;
        std::printf("{\"notify\":{\"number\":%u,\"replaces\":%u,\"app\":%s,\"summary\":%s,\"body\":%s}}\n",
                    number, replaces, json_text(app).c_str(), json_text(summary).c_str(),
                    json_text(body).c_str());
        // Flushed after each line so the reading test sees each event as soon as it happens.
        std::fflush(stdout);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", number));
    }
}

// Called on input, hang-up or error on standard input. Each fully read line is one command, and
// unrecognised lines are ignored.
gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer loop) {
    gchar* line = nullptr;
    if ((condition & G_IO_IN) &&
        g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) == G_IO_STATUS_NORMAL) {
        guint32 number = 0;
        // Both signals have no destination, so every listener on the bus receives them; a click
        // invokes the action named default.
        if (std::sscanf(line, "click %u", &number) == 1) {
            g_dbus_connection_emit_signal(g_connection, nullptr, bus_path, bus_interface, "ActionInvoked",
                                          g_variant_new("(us)", number, "default"), nullptr);
        } else if (std::sscanf(line, "close %u", &number) == 1) {
            g_dbus_connection_emit_signal(g_connection, nullptr, bus_path, bus_interface,
                                          "NotificationClosed", g_variant_new("(uu)", number, 2u), nullptr);
        } else if (std::string_view(line).starts_with("badges")) {
            // A badge that is not visible prints null, so a cleared badge still appears in the
            // sequence.
            std::string out = "{\"badges\":[";
            for (const auto& b : g_watcher->badges()) {
                if (out.back() != '[') out += ',';
                out += b.visible ? std::to_string(b.count) : "null";
            }
            std::printf("%s]}\n", out.c_str());
            std::fflush(stdout);
        } else if (std::string_view(line).starts_with("menu")) {
            std::string out = "{\"menu\":[";
            // The list stays empty while no tray item is registered.
            if (g_watcher->item()) {
                for (const auto& e : g_watcher->menu()) {
                    if (out.back() != '[') out += ',';
                    out += json_text(e.text.c_str());
                }
            }
            std::printf("%s]}\n", out.c_str());
            std::fflush(stdout);
        }
        // Pushes any signal just emitted onto the bus before the next line is handled.
        g_dbus_connection_flush_sync(g_connection, nullptr, nullptr);
        g_free(line);
        return TRUE;
    }
    // Reached on hang-up, on error, or on any read that did not return a full line.
    g_main_loop_quit(static_cast<GMainLoop*>(loop));  // standard input ended: the test is done
    return FALSE;
}

}  // namespace

int main() {
    // Lives in main's frame for the whole loop, and the global pointer below refers to it.
    vistrel::testing::FakeWatcher watcher;  // the tray host, from before the program starts
    watcher.watch_badges();
    g_watcher = &watcher;
    GError* error = nullptr;
    g_connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!g_connection) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection_xml, nullptr);
    // Only method calls are handled; the interface has no properties.
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(g_connection, bus_path, info->interfaces[0], &vtable, nullptr, nullptr,
                                      nullptr);
    g_dbus_node_info_unref(info);
    // The synchronous call means "ready" is printed only after the bus has answered the request.
    GVariant* owned = g_dbus_connection_call_sync(
        g_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!owned) {
        std::fprintf(stderr, "could not own the name: %s\n", error->message);
        return 1;
    }
    g_variant_unref(owned);
    std::printf("ready\n");
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // File descriptor 0 is standard input, which carries the commands.
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, loop);
    g_main_loop_run(loop);
    return 0;
}
