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
    // Connects to the session bus; the error is the bus library's text.
    static std::expected<std::unique_ptr<BusThread>, std::string> start();
    ~BusThread();  // stops the thread and closes the connection
    BusThread(const BusThread&) = delete;
    BusThread& operator=(const BusThread&) = delete;

    GDBusConnection* connection() const { return m_connection; }
    // Runs `fn` on the bus thread, later. Async calls made there deliver their replies there.
    void post(std::function<void()> fn);
    // Runs `fn` on the bus thread and waits for it.
    void run(std::function<void()> fn);

  private:
    BusThread() = default;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_connection = nullptr;
    std::thread m_thread;
};

}  // namespace vistrel::bus
