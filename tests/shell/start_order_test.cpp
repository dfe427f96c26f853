// The real program's first moments on a private session bus with its keyring: the running
// instance begins reading the session record before the toolkit has a display (so before any
// window or page can exist), and a later launch hands its arguments over without one call to
// the keyring.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "fake_watcher.hpp"
#include "probe_process.hpp"
#include "shell/single_instance.hpp"

namespace vistrel::shell {
namespace {

using testing::eventually;
using testing::ProbeProcess;

const std::string program_path = VISTREL_PROGRAM;
constexpr const char* secrets_name = "org.freedesktop.secrets";

std::string stderr_file(const std::string& name) {
    return std::string(getenv("XDG_RUNTIME_DIR")) + "/" + name + ".stderr";
}

// A connection of the test's own for questions to the bus.
class Bus {
  public:
    Bus() : m_bus(std::move(bus::BusThread::start().value())) {}

    // The reply's one string or number as text, or "" when the call fails.
    std::string ask(const char* member, const std::string& name, const char* reply_type) {
        std::string out;
        m_bus->run([&] {
            GVariant* r = g_dbus_connection_call_sync(
                m_bus->connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                member, g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE(reply_type),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (!r) return;
            GVariant* v = g_variant_get_child_value(r, 0);
            out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr)
                                                                 : std::to_string(g_variant_get_uint32(v));
            g_variant_unref(v);
            g_variant_unref(r);
        });
        return out;
    }
    std::string owner(const std::string& name) { return ask("GetNameOwner", name, "(s)"); }
    std::string pid_of(const std::string& name) { return ask("GetConnectionUnixProcessID", name, "(u)"); }

    void ping_keyring() {
        m_bus->run([&] {
            GVariant* r = g_dbus_connection_call_sync(
                m_bus->connection(), secrets_name, "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer",
                "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (r) g_variant_unref(r);
        });
    }

  private:
    std::unique_ptr<bus::BusThread> m_bus;
};

// Every method call to the keyring service from now on, as the bus routes it: to its well-known
// name or straight to its unique name.
class KeyringCalls {
  public:
    explicit KeyringCalls(Bus& bus)
        : m_bus(bus),
          m_monitor({monitor_path(), "--session",
                     std::string("type='method_call',destination='") + secrets_name + "'",
                     "type='method_call',destination='" + keyring_owner(bus) + "'"}) {
        // The monitor gives up its own name as it starts watching.
        ready = m_monitor.wait_for_containing("member=NameLost").has_value();
    }

    // The next call's sender, or nothing when none comes within `limit`.
    std::optional<std::string> next_sender(std::chrono::milliseconds limit = testing::answer_limit) {
        auto call = m_monitor.wait_for("method call ", true, limit);
        if (!call) return std::nullopt;
        auto at = call->find(" sender=");
        if (at == std::string::npos) return std::string();
        at += 8;
        return call->substr(at, call->find(' ', at) - at);
    }

    // The members of every call until now but the marker's: a marker call goes through the bus
    // after them.
    std::vector<std::string> until_now() {
        m_bus.ping_keyring();
        std::vector<std::string> members;
        while (auto call = m_monitor.wait_for("method call ", true)) {
            std::string member = call->substr(call->find("member=") + 7);
            if (member == "Ping") return members;
            members.push_back(member);
        }
        members.push_back("(the marker call never came)");
        return members;
    }

    bool ready = false;

  private:
    static std::string monitor_path() {
        gchar* found = g_find_program_in_path("dbus-monitor");
        std::string path = found ? found : "dbus-monitor";
        g_free(found);
        return path;
    }
    static std::string keyring_owner(Bus& bus) {
        std::string owner;
        eventually([&] { return !(owner = bus.owner(secrets_name)).empty(); });
        return owner;
    }

    Bus& m_bus;
    ProbeProcess m_monitor;
};

// An X display that takes connections and never answers them: a toolkit opening it waits there
// for good, so no window of the program's can exist while it is the program's display.
class SilentDisplay {
  public:
    SilentDisplay() {
        // Abstract sockets are where the X library looks first; a high number stays clear of the
        // virtual displays other tests start.
        for (int n = 4000 + ::getpid() % 1000; n < 6000 && m_fd < 0; ++n) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
            std::memcpy(address.sun_path + 1, path.data(), path.size());
            auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 8) == 0) {
                m_fd = fd;
                name = ":" + std::to_string(n);
            } else {
                ::close(fd);
            }
        }
    }
    ~SilentDisplay() {
        for (int fd : m_taken) ::close(fd);
        if (m_fd >= 0) ::close(m_fd);
    }

    // Whether a client has connected by now (its connection stays open and unanswered).
    bool connected() {
        int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) m_taken.push_back(fd);
        return !m_taken.empty();
    }

    std::string name;

  private:
    int m_fd = -1;
    std::vector<int> m_taken;
};

// The program's environment for these launches: the given display and no other.
void use_display(const std::string& name) {
    ::setenv("DISPLAY", name.c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::unsetenv("WAYLAND_DISPLAY");
}

// Owns the single-instance name as a running instance does, and holds every hand-over's answer
// until `answer`.
class HeldOwner {
  public:
    HeldOwner() : m_bus(std::move(bus::BusThread::start().value())) {
        m_bus->run([this] {
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(shell::single_instance_xml, nullptr);
            static const GDBusInterfaceVTable vtable = {
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                   GDBusMethodInvocation* invocation,
                   gpointer self) { static_cast<HeldOwner*>(self)->m_waiting.push_back(invocation); },
                nullptr,
                nullptr,
                {}};
            g_dbus_connection_register_object(m_bus->connection(), "/com/merovant/vistrel/SingleInstance",
                                              info->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(info);
            GVariant* r = g_dbus_connection_call_sync(
                m_bus->connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "com.merovant.vistrel.SingleInstance", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (r) {
                g_variant_get(r, "(u)", &m_request_reply);
                g_variant_unref(r);
            }
        });
    }

    bool owns() const { return m_request_reply == 1; }
    std::size_t waiting() {
        std::size_t n = 0;
        m_bus->run([&] { n = m_waiting.size(); });
        return n;
    }
    void answer() {
        m_bus->run([&] {
            for (GDBusMethodInvocation* i : m_waiting) g_dbus_method_invocation_return_value(i, nullptr);
            m_waiting.clear();
        });
    }

  private:
    std::unique_ptr<bus::BusThread> m_bus;
    std::vector<GDBusMethodInvocation*> m_waiting;  // bus thread only
    guint32 m_request_reply = 0;
};

TEST(StartOrder, TheSessionRecordIsReadBeforeTheToolkitHasADisplay) {
    Bus bus;
    KeyringCalls calls(bus);
    ASSERT_TRUE(calls.ready);
    SilentDisplay display;
    ASSERT_FALSE(display.name.empty());
    use_display(display.name);

    ProbeProcess program({program_path}, stderr_file("read-before-display"));
    // The display never answers, so the toolkit never starts: a read that waited for it (or for
    // a window, or for the page) would never come.
    auto sender = calls.next_sender();
    ASSERT_TRUE(sender) << "no keyring call while the toolkit waits for its display";
    EXPECT_EQ(bus.pid_of(*sender), std::to_string(program.pid()));
    // And the program did go on to the toolkit, which waits there.
    EXPECT_TRUE(eventually([&] { return display.connected(); }));
    EXPECT_FALSE(program.exit_code(std::chrono::milliseconds(0))) << "the program ended";
}

TEST(StartOrder, ALaterLaunchMakesNoKeyringCall) {
    Bus bus;
    KeyringCalls calls(bus);
    ASSERT_TRUE(calls.ready);
    HeldOwner running;
    ASSERT_TRUE(running.owns());
    // Were the launch to go on, it would find no display to go on with.
    SilentDisplay display;
    use_display(display.name);

    ProbeProcess later({program_path, "merovant-vistrel://open/section/decisions"}, stderr_file("later"));
    ASSERT_TRUE(eventually([&] { return running.waiting() == 1; }));
    // The launch waits for the running instance's answer, with its bus connected and every library
    // loaded: a read begun before the decision makes its first call within this time.
    auto early = calls.next_sender(std::chrono::seconds(2));
    EXPECT_FALSE(early) << "a keyring call from " << *early << " before the hand-over was answered";
    running.answer();
    EXPECT_EQ(later.exit_code(), 0);
    EXPECT_EQ(calls.until_now(), std::vector<std::string>{});
    EXPECT_FALSE(display.connected());
}

}  // namespace
}  // namespace vistrel::shell
