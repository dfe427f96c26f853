/*
 * Publishes the program's tray icon as a status-notifier item over its own D-Bus connection.
 * StatusNotifierTray::start builds a Bus that holds references to the tray's options and bus name,
 * plus a BusThread. That thread's start callback stores the connection and runs offer, which
 * registers both objects, requests the name, then watches the watcher's name so the item is
 * registered each time a watcher appears. The tray's calls reach item_property, on_item_call and
 * on_menu_call on the bus thread, and user actions go back to the GTK side only through
 * options.post. set_menu and set_tooltip change shared state on the caller's thread and post the
 * matching change signals to the bus thread.
 */
#include "shell/status_notifier.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "common/bus/bus_thread.hpp"
#include "common/log.hpp"
#include "common/try.hpp"
#include "shell/dbus_menu.hpp"

namespace vistrel::shell {
namespace {

// The watcher's name also serves as its interface name in register_with_watcher; item_path and
// menu_path are where offer registers the two objects, and the Menu property hands out menu_path.
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";

// Introspection data for the item; interface_of keeps only the node's first interface, and
// item_property answers each property listed here by name.
const char* item_introspection_xml() {
    return "<node><interface name='org.kde.StatusNotifierItem'>"
           "<property name='Category' type='s' access='read'/>"
           "<property name='Id' type='s' access='read'/>"
           "<property name='Title' type='s' access='read'/>"
           "<property name='Status' type='s' access='read'/>"
           "<property name='WindowId' type='i' access='read'/>"
           "<property name='IconThemePath' type='s' access='read'/>"
           "<property name='Menu' type='o' access='read'/>"
           "<property name='ItemIsMenu' type='b' access='read'/>"
           "<property name='IconName' type='s' access='read'/>"
           "<property name='IconPixmap' type='a(iiay)' access='read'/>"
           "<property name='OverlayIconName' type='s' access='read'/>"
           "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
           "<property name='AttentionIconName' type='s' access='read'/>"
           "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
           "<property name='AttentionMovieName' type='s' access='read'/>"
           "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
           "<method name='ContextMenu'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
           "<method name='Activate'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
           "<method name='SecondaryActivate'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
           "<method name='Scroll'><arg type='i' direction='in'/><arg type='s' direction='in'/></method>"
           "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewAttentionIcon'/>"
           "<signal name='NewOverlayIcon'/><signal name='NewToolTip'/>"
           "<signal name='NewStatus'><arg type='s'/></signal>"
           "</interface></node>";
}

// An empty a(iiay), used for the pixmap properties and the tooltip's image slot, which carry no
// image.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Builds a(iiay) with one (width, height, bytes) entry per icon size, the bytes converted by
// argb_network_order; an empty vector gives an empty array.
GVariant* pixmaps(const std::vector<IconImage>& images) {
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& image : images) {
        auto argb = argb_network_order(image);
        // The fixed array copies the bytes, so the local argb vector may go at the end of each
        // iteration.
        g_variant_builder_add(&out, "(ii@ay)", image.width, image.height,
                              g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    }
    return g_variant_builder_end(&out);
}

// Parses introspection XML and takes its own reference on the first interface, so the parsed node
// can be released at once; the caller unrefs the result.
GDBusInterfaceInfo* interface_of(const char* xml) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    GDBusInterfaceInfo* info = g_dbus_interface_info_ref(node->interfaces[0]);
    g_dbus_node_info_unref(node);
    return info;
}

}  // namespace

// Reorders each 4-byte RGBA pixel into A,R,G,B, so the bytes 10,20,30,255 become 255,10,20,30.
// Trailing bytes that do not make a whole pixel stay zero, since the output is zero-filled at the
// input's size.
std::vector<std::uint8_t> argb_network_order(const IconImage& image) {
    std::vector<std::uint8_t> out(image.rgba.size());
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        out[i] = image.rgba[i + 3];
        out[i + 1] = image.rgba[i];
        out[i + 2] = image.rgba[i + 1];
        out[i + 3] = image.rgba[i + 2];
    }
    return out;
}

// Everything that the bus thread touches. Its callbacks run on that thread only.
struct StatusNotifierTray::Bus {
    // These refer to the owning tray's m_options and m_bus_name; the tray declares m_bus after
    // them, so the Bus is destroyed first and the references stay valid for its whole life.
    const StatusNotifierOptions& options;
    const std::string& bus_name;
    std::unique_ptr<bus::BusThread> thread;
    DbusMenu menu;
    // Guards tooltip, which set_tooltip writes on the caller's thread and item_property reads on
    // the bus thread.
    std::mutex tooltip_mutex;
    std::string tooltip;
    // Bus thread only: the connection, null until made (and for good when it could not be).
    GDBusConnection* connection = nullptr;
    // Ids from registering the two objects and from watching the watcher's name; zero means not
    // made, and the destructor undoes only the non-zero ones.
    guint item_object = 0, menu_object = 0, watch = 0;
    // Bus thread only: whether the watcher took the item, and whether its absence was logged.
    bool shown = false, absence_logged = false;
    // Set once the bus or the offer failed: there is no icon for this run.
    std::atomic<bool> unavailable = false;

    // Starts with the options' tooltip, so Title and ToolTip answer it before any set_tooltip
    // call.
    Bus(const StatusNotifierOptions& o, const std::string& name)
        : options(o), bus_name(name), tooltip(o.tooltip) {}

    std::string current_tooltip() {
        std::lock_guard lock(tooltip_mutex);
        return tooltip;
    }

    // Sends work to the GTK side; without options.post the work is dropped, and clicks and menu
    // choices then reach nobody.
    void post(std::function<void()> fn) {
        if (options.post) options.post(std::move(fn));
    }

    // Answers one property read from the tray. Title and ToolTip both come from current_tooltip,
    // and a name not listed here answers nullptr.
    GVariant* item_property(std::string_view name) {
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string(options.id.c_str());
        if (name == "Title") return g_variant_new_string(current_tooltip().c_str());
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconThemePath") return g_variant_new_string("");
        if (name == "Menu") return g_variant_new_object_path(menu_path);
        // A left click is ours (it shows the window); the menu opens on the other button.
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "IconName") return g_variant_new_string(options.icon_name.c_str());
        if (name == "IconPixmap") return pixmaps(options.icon_images);
        if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
            return g_variant_new_string("");
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
        // The tooltip struct is (icon name, icon pixmaps, title, description), and only the title
        // slot carries the text.
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), current_tooltip().c_str(), "");
        return nullptr;
    }

    // Activate becomes LeftClick and SecondaryActivate becomes OtherClick, each posted with its
    // own copy of on_icon so the posted work needs nothing from Bus. Every method, known or not,
    // gets an empty success reply.
    void on_item_call(std::string_view method, GDBusMethodInvocation* invocation) {
        if (method == "Activate") {
            post([on_icon = options.on_icon] {
                if (on_icon) on_icon(IconEvent::LeftClick);
            });
        } else if (method == "SecondaryActivate") {
            post([on_icon = options.on_icon] {
                if (on_icon) on_icon(IconEvent::OtherClick);
            });
        }
        // ContextMenu: the tray opens our exported menu itself. Scroll: nothing to scroll.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Hands the call to DbusMenu. A failure becomes an InvalidArgs error with its text; otherwise
    // each clicked id is posted to on_menu in the order given, then the reply is returned.
    void on_menu_call(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        auto answer = menu.call(method, parameters);
        if (!answer) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                       answer.error().c_str());
            return;
        }
        for (auto& id : answer->clicked) {
            post([on_menu = options.on_menu, id] {
                if (on_menu) on_menu(id);
            });
        }
        g_dbus_method_invocation_return_value(invocation, answer->reply);
    }

    // Sends the signal only when a connection exists. Before one, or when none could be made, a
    // floating parameters value is sunk and released so it does not leak, and the signal is lost.
    void emit(const char* path, const char* interface, const char* signal, GVariant* parameters = nullptr) {
        if (!connection) {
            if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
            return;
        }
        g_dbus_connection_emit_signal(connection, nullptr, path, interface, signal, parameters, nullptr);
    }

    // Offers the item on the connection: its objects, its name, then the watch for a watcher.
    // Answers the error text, empty when offered.
    std::string offer() {
        // Static so the tables outlive every registration that points at them; `this` is the user
        // data, so each callback reaches this Bus.
        static const GDBusInterfaceVTable item_vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
               GDBusMethodInvocation* invocation,
               gpointer data) { static_cast<Bus*>(data)->on_item_call(method, invocation); },
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
               gpointer data) { return static_cast<Bus*>(data)->item_property(property); },
            nullptr,
            {}};
        static const GDBusInterfaceVTable menu_vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation,
               gpointer data) { static_cast<Bus*>(data)->on_menu_call(method, parameters, invocation); },
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
               gpointer) { return DbusMenu::property(property); },
            nullptr,
            {}};
        GDBusInterfaceInfo* item_info = interface_of(item_introspection_xml());
        GDBusInterfaceInfo* menu_info = interface_of(DbusMenu::introspection_xml());
        GError* e = nullptr;
        // The menu object is registered only after the item succeeded, and both write into the one
        // error e, so the first failure stops the rest.
        item_object = g_dbus_connection_register_object(connection, item_path, item_info, &item_vtable, this,
                                                        nullptr, &e);
        if (item_object)
            menu_object = g_dbus_connection_register_object(connection, menu_path, menu_info, &menu_vtable,
                                                            this, nullptr, &e);
        g_dbus_interface_info_unref(item_info);
        g_dbus_interface_info_unref(menu_info);
        if (!e) {
            // The watcher asks the item's owner for its properties, so the name comes first.
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", bus_name.c_str(), 4u /* do not queue */),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &e);
            if (reply) g_variant_unref(reply);
        }
        // Any error from registration or RequestName ends the offer with its message; start then
        // marks the tray unavailable and logs it.
        if (e) {
            std::string error = std::string("the tray icon could not be offered: ") + e->message;
            g_error_free(e);
            return error;
        }
        // GLib runs the appeared callback each time a watcher takes the name, so a tray that
        // starts or restarts later gets the item again. While the name has no owner, the vanished
        // callback runs instead.
        watch = g_bus_watch_name_on_connection(
            connection, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
                static_cast<Bus*>(data)->register_with_watcher();
            },
            [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Bus*>(data)->on_watcher_gone(); },
            this, nullptr);
        // Empty text tells start that the offer worked.
        return "";
    }

    // The watcher keeps a list of items; it learns of ours from this call.
    void register_with_watcher() {
        // Asynchronous, so the bus thread is not held while the watcher answers; the reply
        // callback runs back on that thread.
        g_dbus_connection_call(
            connection, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
            g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* self = static_cast<Bus*>(data);
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (reply) {
                    g_variant_unref(reply);
                    // Success resets absence_logged, so the next time the watcher goes away its
                    // absence is logged again.
                    self->shown = true;
                    self->absence_logged = false;
                    log_info(tray_log_target, "tray: the icon is in the desktop's tray");
                    return;
                }
                // A refusal only logs: the item stays offered and is registered again when a
                // watcher next appears.
                log_warn(tray_log_target,
                         std::string("tray: the desktop's tray refused the icon: ") + error->message);
                g_error_free(error);
            },
            this);
    }

    // Logs a missing tray once per stretch without a watcher, however often the vanished callback
    // runs.
    void on_watcher_gone() {
        shown = false;
        if (absence_logged) return;
        absence_logged = true;
        log_warn(tray_log_target,
                 "tray: no tray on this desktop; starting the program again brings its window back");
    }
};

// Builds a bus name unique both across processes and within this one: pid 4242 gives the first
// tray the suffix -4242-1 and the next -4242-2.
StatusNotifierTray::StatusNotifierTray(StatusNotifierOptions options) : m_options(std::move(options)) {
    static std::atomic<int> count{0};
    m_bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
}

std::shared_ptr<StatusNotifierTray> StatusNotifierTray::start(StatusNotifierOptions options) {
    // Made with new because the constructor is private and make_shared cannot reach it.
    std::shared_ptr<StatusNotifierTray> tray(new StatusNotifierTray(std::move(options)));
    // The Bus is made only after the tray, so its references point at the tray's own option and
    // name members.
    tray->m_bus = std::make_unique<Bus>(tray->m_options, tray->m_bus_name);
    Bus* bus = tray->m_bus.get();
    // The connection and the offer are made on the bus thread; nothing here waits for the bus.
    bus->thread = bus::BusThread::begin([bus](GDBusConnection* connection, const std::string& failed) {
        // BusThread hands over a null connection with a failure text when no bus could be reached;
        // the offer runs only with a connection.
        bus->connection = connection;
        std::string error = connection ? bus->offer() : failed;
        if (error.empty()) return;
        // Atomic because set_menu reads it on another thread; set_menu calls made before this
        // point still succeed.
        bus->unavailable = true;
        // The window stays reachable without the icon: a second start shows it.
        log_warn(tray_log_target, "tray: running without a tray icon: " + error);
    });
    return tray;
}

// Undoes the watch and both registrations on the bus thread, where they were made, then stops that
// thread. A tray whose thread never began has nothing to undo.
StatusNotifierTray::~StatusNotifierTray() {
    if (!m_bus || !m_bus->thread) return;
    Bus* bus = m_bus.get();
    bus->thread->run([bus] {
        GDBusConnection* connection = bus->connection;
        if (bus->watch) g_bus_unwatch_name(bus->watch);
        if (bus->menu_object) g_dbus_connection_unregister_object(connection, bus->menu_object);
        if (bus->item_object) g_dbus_connection_unregister_object(connection, bus->item_object);
    });
    // Closing the connection releases the name; the watcher drops the item with it.
    bus->thread.reset();
}

// Refuses with no_tray once the offer failed. Otherwise DbusMenu keeps the entries under a new
// revision, and the tray learns of them from LayoutUpdated carrying that revision and 0. A signal
// sent before the connection exists is lost, but the entries stay for the tray to read.
std::expected<void, std::string> StatusNotifierTray::set_menu(const std::vector<MenuEntry>& entries) {
    if (m_bus->unavailable) return std::unexpected(std::string(no_tray));
    std::uint32_t revision = m_bus->menu.replace(entries);
    Bus* bus = m_bus.get();
    bus->thread->post([bus, revision] {
        bus->emit(menu_path, "com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", revision, 0));
    });
    return {};
}

// Stores the text under the mutex, then signals that both Title and ToolTip changed, since
// item_property derives both from this one text.
void StatusNotifierTray::set_tooltip(std::string_view text) {
    {
        std::lock_guard lock(m_bus->tooltip_mutex);
        m_bus->tooltip = std::string(text);
    }
    Bus* bus = m_bus.get();
    bus->thread->post([bus] {
        bus->emit(item_path, item_interface, "NewTitle");
        bus->emit(item_path, item_interface, "NewToolTip");
    });
}

}  // namespace vistrel::shell
