/*
 * Runs a GLib main loop with its own main context on a thread of its own, and makes the
 * session-bus connection there, so everything that connection dispatches runs on that thread.
 * launch builds the context, loop and cancellable; the thread then connects, reports through
 * `connected`, and only then runs the loop, so idle sources posted earlier wait behind that
 * report. post queues closures on the loop and run waits for one. The destructor cancels, queues
 * the quit, joins, and only then frees what the thread used.
 */
#include "common/bus/bus_thread.hpp"

#include <future>

namespace vistrel::bus {

void BusThread::launch(Connected connected) {
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_cancel = g_cancellable_new();
    m_thread = std::thread([this, connected = std::move(connected)] {
        // As thread default, this context receives the replies and signals of async bus calls
        // started on this thread, so they run in this loop.
        g_main_context_push_thread_default(m_context);
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, m_cancel, &error);
        if (address) {
            m_connection = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, m_cancel, &error);
            g_free(address);
        }
        if (m_connection) {
            // With this off, a bus connection that closes never ends the process.
            g_dbus_connection_set_exit_on_close(m_connection, FALSE);
            connected(m_connection, "");
        } else {
            connected(nullptr, error ? error->message : "no session bus");
        }
        if (error) g_error_free(error);
        // Also after a failure the loop runs, so that posted work (which finds no connection) and
        // the stop still have a thread to run on.
        g_main_loop_run(m_loop);
        // Closed here on the bus thread, after the loop has returned and before the context is
        // popped.
        if (m_connection) g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_main_context_pop_thread_default(m_context);
    });
}

std::expected<std::unique_ptr<BusThread>, std::string> BusThread::start() {
    std::unique_ptr<BusThread> bus(new BusThread());
    std::promise<std::string> ready;
    auto ready_future = ready.get_future();
    // The promise is set on the bus thread while start() blocks on its future, so the reference to
    // `ready` stays valid; the connection argument is not needed because m_connection already
    // holds it.
    bus->launch([&ready](GDBusConnection*, const std::string& error) { ready.set_value(error); });
    std::string error = ready_future.get();
    if (!error.empty()) return std::unexpected(error);
    return bus;
}

std::unique_ptr<BusThread> BusThread::begin(Connected connected) {
    std::unique_ptr<BusThread> bus(new BusThread());
    bus->launch(std::move(connected));
    return bus;
}

BusThread::~BusThread() {
    // Cancelling first ends a connect still blocked in the sync calls above, so the join below
    // does not wait for it.
    if (m_cancel) g_cancellable_cancel(m_cancel);
    if (m_loop) {
        // Quit from inside the loop so a quit that comes before the loop runs is not lost.
        post([loop = m_loop] { g_main_loop_quit(loop); });
    }
    // The unrefs come after the join, so the thread never touches a freed loop, context or
    // connection.
    if (m_thread.joinable()) m_thread.join();
    if (m_connection) g_object_unref(m_connection);
    if (m_loop) g_main_loop_unref(m_loop);
    if (m_context) g_main_context_unref(m_context);
    if (m_cancel) g_object_unref(m_cancel);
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
    // After the unref the context holds the only reference; the callback runs once,
    // G_SOURCE_REMOVE destroys the source, and the destroy notify deletes the heap copy of `fn`.
    g_source_attach(source, m_context);
    g_source_unref(source);
}

void BusThread::run(std::function<void()> fn) {
    // On the bus thread itself, waiting for its own loop would never return, so `fn` runs in
    // place.
    if (std::this_thread::get_id() == m_thread.get_id()) {
        fn();
        return;
    }
    std::promise<void> done;
    // Capturing by reference is sound because this call waits for `done` before its locals go.
    post([&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace vistrel::bus
