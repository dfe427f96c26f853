#pragma once
// A private connection to the session bus whose method calls, signals and replies are handled on
// a thread of its own, so nothing of it waits for the GTK thread (or needs one, in tests).
#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vistrel::bus {

class BusThread {
  public:
    // Connects to the session bus and waits for it; the error is the bus library's text.
    static std::expected<std::unique_ptr<BusThread>, std::string> start();
    // Connects on the bus thread without waiting: work posted meanwhile runs once the connection
    // is made, or has failed. `connected` runs on the bus thread before it, with the connection,
    // or null and the error text; after a failure posted work finds no connection.
    using Connected = std::function<void(GDBusConnection* connection, const std::string& error)>;
    static std::unique_ptr<BusThread> begin(Connected connected);
    ~BusThread();  // stops the thread (a connection still being made is given up) and closes it
    BusThread(const BusThread&) = delete;
    BusThread& operator=(const BusThread&) = delete;

    GDBusConnection* connection() const { return m_connection; }
    // Runs `fn` on the bus thread, later. Async calls made there deliver their replies there.
    void post(std::function<void()> fn);
    // Runs `fn` on the bus thread and waits for it.
    void run(std::function<void()> fn);

  private:
    BusThread() = default;
    // Makes the context, the loop and the thread; `connected` runs once the connection is made
    // or has failed, on the bus thread, before any posted work.
    void launch(Connected connected);
    GMainContext* m_context = nullptr;
    GCancellable* m_cancel = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_connection = nullptr;
    std::thread m_thread;
};

}  // namespace vistrel::bus
