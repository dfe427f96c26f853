#include "common/bus/bus_thread.hpp"

#include <future>

namespace vistrel::bus {

std::expected<std::unique_ptr<BusThread>, std::string> BusThread::start() {
    std::unique_ptr<BusThread> bus(new BusThread());
    bus->m_context = g_main_context_new();
    bus->m_loop = g_main_loop_new(bus->m_context, FALSE);
    std::promise<std::string> ready;
    auto ready_future = ready.get_future();
    BusThread* self = bus.get();
    bus->m_thread = std::thread([self, &ready] {
        g_main_context_push_thread_default(self->m_context);
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address) {
            self->m_connection = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(address);
        }
        if (!self->m_connection) {
            std::string text = error ? error->message : "no session bus";
            if (error) g_error_free(error);
            g_main_context_pop_thread_default(self->m_context);
            ready.set_value(text);
            return;
        }
        g_dbus_connection_set_exit_on_close(self->m_connection, FALSE);
        ready.set_value("");
        g_main_loop_run(self->m_loop);
        g_dbus_connection_close_sync(self->m_connection, nullptr, nullptr);
        g_main_context_pop_thread_default(self->m_context);
    });
    std::string error = ready_future.get();
    if (!error.empty()) return std::unexpected(error);
    return bus;
}

BusThread::~BusThread() {
    if (m_loop) {
        // Quit from inside the loop so a quit that comes before the loop runs is not lost.
        post([loop = m_loop] { g_main_loop_quit(loop); });
    }
    if (m_thread.joinable()) m_thread.join();
    if (m_connection) g_object_unref(m_connection);
    if (m_loop) g_main_loop_unref(m_loop);
    if (m_context) g_main_context_unref(m_context);
}

void BusThread::post(std::function<void()> fn) {
    // Always through the loop (never run in place by the caller, as invoking could).
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, m_context);
    g_source_unref(source);
}

void BusThread::run(std::function<void()> fn) {
    if (std::this_thread::get_id() == m_thread.get_id()) {
        fn();
        return;
    }
    std::promise<void> done;
    post([&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace vistrel::bus
