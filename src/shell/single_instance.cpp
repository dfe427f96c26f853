/*
 * Keeps one running instance per session by owning a name on the D-Bus session bus. acquire starts
 * a bus thread, registers an object with a Handover method, then asks the bus daemon for the name:
 * owning it makes this process First, otherwise the process sends its arguments and working folder
 * to the owner and reports Handed. In the owner, each hand-over goes to m_on_handover under a
 * lock, or queues in m_waiting until deliver_to supplies a target and takes the queue.
 * decide_single_instance and SingleInstancePlugin both drive acquire and end a handing-over
 * process with _exit(0).
 */
#include "shell/single_instance.hpp"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "common/bus/bus_thread.hpp"
#include "common/log.hpp"
#include "context/values.hpp"
#include "deeplink/deep_link_plugin.hpp"
#include "framework/core/app_handle.hpp"

namespace vistrel::shell {
namespace {

constexpr const char* bus_interface = "com.merovant.vistrel.SingleInstance";
constexpr std::string_view log_target = "merovant_vistrel_lib::single_instance";

// Each dot becomes a slash after a leading slash: "a.b" gives "/a/b/SingleInstance".
std::string object_path(std::string_view identifier) {
    std::string path = "/";
    for (char c : identifier) path += c == '.' ? '/' : c;
    return path + "/SingleInstance";
}

// Sends the string as an ay byte array of its exact length, so embedded zero bytes and non-text
// bytes pass through unchanged.
GVariant* bytes_variant(const std::string& s) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s.data(), s.size(), 1);
}

// Reads an ay value back into a string of its n bytes; a null data pointer yields an empty string.
std::string bytes_of(GVariant* v) {
    gsize n = 0;
    auto* data = static_cast<const char*>(g_variant_get_fixed_array(v, &n, 1));
    return std::string(data ? data : "", n);
}

}  // namespace

std::string single_instance_name(std::string_view identifier) {
    return std::string(identifier) + ".SingleInstance";
}

SingleInstance::Outcome SingleInstance::acquire(std::string_view identifier,
                                                const std::vector<std::string>& args, const std::string& cwd,
                                                HandoverFn on_handover) {
    Outcome out;
    // Without a session bus the outcome stays Alone, with the bus error as its detail.
    auto bus = bus::BusThread::start();
    if (!bus) {
        out.detail = bus.error();
        return out;
    }
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<SingleInstance> self(new SingleInstance());
    self->m_bus = std::move(*bus);
    self->m_on_handover = std::move(on_handover);
    const std::string name = single_instance_name(identifier);
    const std::string path = object_path(identifier);
    std::string error_text;
    // raw becomes the registration's user data while self keeps ownership; the destructor undoes
    // the registration.
    SingleInstance* raw = self.get();
    // The lambda captures locals by reference, and error_text is read here only after run returns.
    self->m_bus->run([&] {
        GDBusConnection* conn = raw->m_bus->connection();
        // The object exists before the name, so a launch right after us finds it.
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(single_instance_xml, nullptr);
        // Static, because the vtable must stay valid for as long as the registration, well past
        // this lambda.
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer data) {
                auto* owner = static_cast<SingleInstance*>(data);
                // Child 0 is the aay argument list and child 1 the ay folder, in the order the XML
                // declares them.
                GVariant* list = g_variant_get_child_value(params, 0);
                GVariant* dir = g_variant_get_child_value(params, 1);
                std::vector<std::string> received;
                for (gsize i = 0; i < g_variant_n_children(list); ++i) {
                    GVariant* a = g_variant_get_child_value(list, i);
                    received.push_back(bytes_of(a));
                    g_variant_unref(a);
                }
                std::string received_cwd = bytes_of(dir);
                g_variant_unref(list);
                g_variant_unref(dir);
                // Answer first: the later launch may exit as soon as it hears back.
                g_dbus_method_invocation_return_value(invocation, nullptr);
                // This runs on the bus thread, not the GTK thread.
                owner->handover(std::move(received), std::move(received_cwd));
            },
            nullptr,
            nullptr,
            {}};
        GError* error = nullptr;
        // interfaces[0] is the one interface the XML declares.
        raw->m_registration = g_dbus_connection_register_object(conn, path.c_str(), info->interfaces[0],
                                                                &vtable, raw, nullptr, &error);
        g_dbus_node_info_unref(info);
        if (!raw->m_registration) {
            // A failed registration ends acquire with role Alone and this message as detail; self
            // is destroyed with m_registration still 0, so there is nothing to unregister.
            error_text = error->message;
            g_error_free(error);
            return;
        }
    });
    if (!error_text.empty()) {
        out.detail = error_text;
        return out;
    }
    // An owner that is ending as we start can still hold the name and then leave without
    // answering the hand-over: the name is free again, so this launch asks for it once more
    // instead of ending with its arguments lost.
    constexpr int attempts = 3;
    // At most three rounds; each round runs RequestName, then a hand-over when the name has
    // another owner.
    for (int attempt = 1;; ++attempt) {
        guint32 reply_code = 0;
        self->m_bus->run([&] {
            GError* error = nullptr;
            // DO_NOT_QUEUE: either we own it now or someone else does.
            GVariant* reply = g_dbus_connection_call_sync(
                raw->m_bus->connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name.c_str(), 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
            if (!reply) {
                error_text = error->message;
                g_error_free(error);
                return;
            }
            g_variant_get(reply, "(u)", &reply_code);
            g_variant_unref(reply);
        });
        if (!error_text.empty()) {
            out.detail = error_text;
            return out;
        }
        if (reply_code == 1 || reply_code == 4) {  // primary owner, or already ours
            out.role = Role::First;
            out.owner = std::move(self);
            return out;
        }
        // Someone else has it: hand our arguments over and let the caller end.
        bool owner_left = false;
        // Each hand-over reports only its own error, not one left from an earlier round.
        out.detail.clear();
        self->m_bus->run([&] {
            GVariantBuilder list;
            g_variant_builder_init(&list, G_VARIANT_TYPE("aay"));
            for (const auto& a : args) g_variant_builder_add_value(&list, bytes_variant(a));
            GError* error = nullptr;
            // The owner gets 10000 ms to answer; the null reply type means any reply it returns is
            // accepted.
            GVariant* reply = g_dbus_connection_call_sync(
                raw->m_bus->connection(), name.c_str(), path.c_str(), bus_interface, "Handover",
                g_variant_new("(@aay@ay)", g_variant_builder_end(&list), bytes_variant(cwd)), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
            if (reply) g_variant_unref(reply);
            if (error) {
                // Only these three errors count as the owner having gone, which allows another
                // RequestName; any other error ends as Handed with its message.
                owner_left = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
                out.detail = error->message;
                g_error_free(error);
            }
        });
        // Example: with attempts at 3, a third hand-over that again finds the owner gone still
        // reports Handed, carrying that error as detail.
        if (!owner_left || attempt == attempts) {
            out.role = Role::Handed;
            return out;
        }
    }
}

// The target is copied under the lock and called outside it, so a slow callback does not block
// deliver_to; with no target yet, the hand-over is queued.
void SingleInstance::handover(std::vector<std::string> args, std::string cwd) {
    HandoverFn target;
    {
        std::lock_guard lock(m_lock);
        if (!m_on_handover) {
            m_waiting.push_back({std::move(args), std::move(cwd)});
            return;
        }
        target = m_on_handover;
    }
    target(std::move(args), std::move(cwd));
}

// Setting the target and draining the queue happen in one locked step, so each hand-over is either
// returned here or passed to the new target, and none is lost or delivered twice.
std::vector<SingleInstance::Handover> SingleInstance::deliver_to(HandoverFn target) {
    std::lock_guard lock(m_lock);
    m_on_handover = std::move(target);
    return std::exchange(m_waiting, {});
}

SingleInstance::Outcome decide_single_instance() {
    char buf[PATH_MAX];
    // If getcwd fails, the folder sent is empty.
    std::string cwd = ::getcwd(buf, sizeof buf) ? buf : "";
    // The empty HandoverFn keeps later launches queued until the plugin calls deliver_to.
    auto outcome = SingleInstance::acquire(values::identifier, deeplink::own_arguments(), cwd, {});
    // First and Alone outcomes return to the caller; only Handed ends the process here.
    if (outcome.role == SingleInstance::Role::Handed) {
        if (!outcome.detail.empty())
            log_warn(log_target, "single instance: the running instance did not answer: " + outcome.detail);
        // The running instance has the arguments; this launch ends here, before the toolkit.
        // Only the output streams: flushing every stream would wait on a reader of stdin.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    }
    return outcome;
}

SingleInstance::~SingleInstance() {
    // Unregistering runs on the bus thread; there is nothing to undo when no bus or registration
    // exists.
    if (m_bus && m_registration) {
        m_bus->run([this] { g_dbus_connection_unregister_object(m_bus->connection(), m_registration); });
    }
}

SingleInstancePlugin::SingleInstancePlugin(std::vector<std::string> args, Callback callback,
                                           std::function<void()> on_running)
    : m_args(std::move(args)), m_callback(std::move(callback)), m_on_running(std::move(on_running)) {}

SingleInstancePlugin::SingleInstancePlugin(Callback callback, SingleInstance::Outcome decided)
    : m_callback(std::move(callback)), m_decided(std::move(decided)) {}

SingleInstancePlugin::~SingleInstancePlugin() = default;

void SingleInstancePlugin::setup(fw::AppHandle& app) {
    // The decision made earlier is taken over once: m_decided is cleared right after it is moved
    // out.
    if (m_decided) {
        SingleInstance::Outcome outcome = std::move(*m_decided);
        m_decided.reset();
        if (outcome.role == SingleInstance::Role::Alone)
            log_warn(log_target,
                     "single instance: no session bus (" + outcome.detail + "), running on its own");
        // owner is null for Alone, so only a First decision goes on to wire up hand-overs.
        m_owner = std::move(outcome.owner);
        if (!m_owner) return;
        // app is captured by reference and the callback by copy; an empty callback is skipped.
        HandoverFn target = [&app, cb = m_callback](std::vector<std::string> args, std::string dir) {
            if (cb) cb(app, std::move(args), std::move(dir));
        };
        // Launches that came while the application started go to the window once every plugin
        // has set up (the deep links' among them).
        auto waiting = m_owner->deliver_to(target);
        if (!waiting.empty())
            app.run_on_main_thread([target, waiting = std::move(waiting)]() mutable {
                for (auto& w : waiting) target(std::move(w.args), std::move(w.cwd));
            });
        return;
    }
    char buf[PATH_MAX];
    std::string cwd = ::getcwd(buf, sizeof buf) ? buf : "";
    // This path passes the target to acquire, so hand-overs do not queue.
    auto outcome =
        SingleInstance::acquire(values::identifier, m_args, cwd,
                                [&app, cb = m_callback](std::vector<std::string> args, std::string dir) {
                                    if (cb) cb(app, std::move(args), std::move(dir));
                                });
    switch (outcome.role) {
        case SingleInstance::Role::First:
            m_owner = std::move(outcome.owner);
            // on_running runs on both paths that continue the start, First and Alone; the Handed
            // path exits instead.
            if (m_on_running) m_on_running();
            return;
        case SingleInstance::Role::Alone:
            log_warn(log_target,
                     "single instance: no session bus (" + outcome.detail + "), running on its own");
            if (m_on_running) m_on_running();
            return;
        case SingleInstance::Role::Handed:
            if (!outcome.detail.empty())
                log_warn(log_target,
                         "single instance: the running instance did not answer: " + outcome.detail);
            // The running instance has the arguments; this launch ends here, before any window.
            // Only the output streams: flushing every stream would wait on a reader of stdin.
            std::fflush(stdout);
            std::fflush(stderr);
            ::_exit(0);
    }
}

// The working folder is not used.
void on_second_instance(fw::AppHandle& app, const std::vector<std::string>& args, const std::string&) {
    if (auto* links = deeplink::DeepLinkPlugin::instance()) links->handle_cli_arguments(args);
    app.show_main_window();
}

// For a decision already made by decide_single_instance; like the other factory, it sends later
// launches to on_second_instance.
std::unique_ptr<SingleInstancePlugin> make_single_instance_plugin(SingleInstance::Outcome decided) {
    return std::make_unique<SingleInstancePlugin>(
        [](fw::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd) {
            on_second_instance(app, args, cwd);
        },
        std::move(decided));
}

// This plugin decides in its own setup, using the process's own arguments taken from the deep-link
// module.
std::unique_ptr<SingleInstancePlugin> make_single_instance_plugin(std::function<void()> on_running) {
    return std::make_unique<SingleInstancePlugin>(
        deeplink::own_arguments(),
        [](fw::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd) {
            on_second_instance(app, args, cwd);
        },
        std::move(on_running));
}

}  // namespace vistrel::shell
