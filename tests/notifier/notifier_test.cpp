/*
 * Tests the notifier against a FakeServer: a notification service registered on a bus run by its
 * own BusThread, which answers GetCapabilities with the capabilities each test picks and records
 * every Notify call, numbering notifications the way a real server does. Each test calls show,
 * polls with eventually until the server has recorded the expected calls, then emits
 * NotificationClosed or ActionInvoked signals and checks what the notifier forgets and what it
 * reports through the FakeApp. The short sleeps give the server's reply, which carries the
 * notification's number, or an emitted signal time to reach the notifier before the next step
 * depends on it.
 */
#include "notifier/notifier.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/bus/bus_thread.hpp"
#include "support/fake_app.hpp"
#include "support/wait_limit.hpp"

namespace vistrel::notifier {
namespace {

// A notification server on the test's private bus that records every Notify call.
class FakeServer {
  public:
    // One recorded Notify call; icon, hints and timeout are read but not kept.
    struct Call {
        std::string app_name, summary, body;
        guint32 replaces_id;
        std::vector<std::string> actions;
    };

    explicit FakeServer(std::vector<std::string> caps) : m_caps(std::move(caps)) {
        // value() throws if the bus thread cannot start, which fails the test at once.
        m_bus = std::move(bus::BusThread::start().value());
        m_bus->run([this] {
            static const char* xml =
                "<node><interface name='org.freedesktop.Notifications'>"
                "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
                "<method name='Notify'><arg type='s'/><arg type='u'/><arg type='s'/><arg type='s'/><arg type='s'/>"
                "<arg type='as'/><arg type='a{sv}'/><arg type='i'/><arg type='u' direction='out'/></method>"
                "</interface></node>";
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
            static const GDBusInterfaceVTable vtable = {&FakeServer::on_call, nullptr, nullptr, {}};
            // Only method calls are handled: the vtable has no property getter or setter.
            g_dbus_connection_register_object(m_bus->connection(), "/org/freedesktop/Notifications",
                                              info->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(info);
            // Claims the service name the notifier calls, so its calls reach this object; the
            // reply is only freed.
            GVariant* r = g_dbus_connection_call_sync(
                m_bus->connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (r) g_variant_unref(r);
        });
    }

    // m_calls is touched only on the bus thread, so the copy is made there.
    std::vector<Call> calls() {
        std::vector<Call> copy;
        m_bus->run([&] { copy = m_calls; });
        return copy;
    }

    void emit(const char* signal, GVariant* params) {
        m_bus->run([&] {
            // A null destination broadcasts the signal; the flush makes sure it has left before
            // run returns.
            g_dbus_connection_emit_signal(m_bus->connection(), nullptr, "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", signal, params, nullptr);
            g_dbus_connection_flush_sync(m_bus->connection(), nullptr, nullptr);
        });
    }

  private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeServer*>(data);
        // Every method other than GetCapabilities is taken to be Notify.
        if (std::string_view(method) == "GetCapabilities") {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
            for (const auto& c : self->m_caps) g_variant_builder_add(&b, "s", c.c_str());
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &b));
            return;
        }
        Call call;
        const gchar *app, *icon, *summary, *body;
        GVariantIter* actions;
        GVariant* hints;
        gint32 timeout;
        // The &s strings point into params, so they are copied into the Call before the handler
        // returns; the actions iterator and hints are freed here.
        g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &call.replaces_id, &icon, &summary, &body,
                      &actions, &hints, &timeout);
        call.app_name = app;
        call.summary = summary;
        call.body = body;
        const gchar* a;
        while (g_variant_iter_next(actions, "&s", &a)) call.actions.emplace_back(a);
        g_variant_iter_free(actions);
        g_variant_unref(hints);
        self->m_calls.push_back(call);
        // Like a real server: a replacement keeps the number of the one it replaces.
        const guint32 number = call.replaces_id ? call.replaces_id : ++self->m_next;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", number));
    }

    std::vector<std::string> m_caps;
    std::unique_ptr<bus::BusThread> m_bus;
    std::vector<Call> m_calls;  // bus thread only
    guint32 m_next = 0;         // bus thread only
};

// Polls `condition` until it holds: the bound is time, not a count of turns, which a busy
// machine makes far longer than their sleep.
template <class F>
bool eventually(F condition) {
    // The last check after the deadline gives a condition that became true during the final sleep
    // its chance.
    const auto deadline = std::chrono::steady_clock::now() + vistrel::testing::wait_limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

TEST(Notifier, ANotificationWithTheIdOfOneStillShownReplacesIt) {
    FakeServer server({"actions", "body"});
    testing::FakeApp app;
    Notifier n(app);
    n.show("decisions-summary", "4 new decisions", "From Ana <and> Bo & Cy");
    ASSERT_TRUE(eventually([&] { return server.calls().size() == 1; }));
    // If the second summary were sent before number 1 came back, the notifier would have nothing
    // to replace and would send 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the number reaches the notifier
    n.show("decisions-summary", "5 new decisions", "From Ana, Bo, Cy, Di and others");
    n.show("test", "Merovant Vistrel", "");
    ASSERT_TRUE(eventually([&] { return server.calls().size() == 3; }));
    auto calls = server.calls();
    EXPECT_EQ(calls[0].replaces_id, 0u);
    EXPECT_EQ(calls[1].replaces_id, 1u);  // the summary replaces the summary still shown
    EXPECT_EQ(calls[2].replaces_id, 0u);  // another id stacks
    for (const auto& c : calls) {
        EXPECT_EQ(c.app_name, "Merovant Vistrel");
        EXPECT_EQ(c.actions, (std::vector<std::string>{"default", "Open"}));
    }
    EXPECT_EQ(calls[0].summary, "4 new decisions");
    EXPECT_EQ(calls[0].body, "From Ana <and> Bo & Cy");  // plain-text server: sent as is
    EXPECT_EQ(calls[1].summary, "5 new decisions");

    // Once closed, the next one of that id is a new notification; a replaced one still opens.
    server.emit("NotificationClosed", g_variant_new("(uu)", 1u, 2u));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    n.show("decisions-summary", "6 new decisions", "");
    ASSERT_TRUE(eventually([&] { return server.calls().size() == 4; }));
    EXPECT_EQ(server.calls()[3].replaces_id, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.emit("ActionInvoked", g_variant_new("(us)", 3u, "default"));
    ASSERT_TRUE(eventually([&] { return !app.events().empty(); }));
    EXPECT_EQ(app.events()[0].payload, Json("decisions-summary"));
}

// An empty id is never matched, even against an earlier empty id that is still shown.
TEST(Notifier, NotificationsWithoutAnIdNeverReplace) {
    FakeServer server({"actions", "body"});
    testing::FakeApp app;
    Notifier n(app);
    n.show("", "a", "");
    ASSERT_TRUE(eventually([&] { return server.calls().size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    n.show("", "b", "");
    ASSERT_TRUE(eventually([&] { return server.calls().size() == 2; }));
    EXPECT_EQ(server.calls()[1].replaces_id, 0u);
}

// The first show goes out; the next two arrive before it is answered, and only the newest, "3
// new", follows, replacing number 1. "2 new" never reaches the server.
TEST(Notifier, ABurstOfOneIdShowsTheNewestInPlaceOfTheFirst) {
    FakeServer server({"actions", "body"});
    testing::FakeApp app;
    Notifier n(app);
    n.show("attention:brief", "While you were away", "1 new");
    n.show("attention:brief", "While you were away", "2 new");
    n.show("attention:brief", "While you were away", "3 new");
    ASSERT_TRUE(eventually([&] { return server.calls().size() == 2; }));
    // This waits to make sure no third call follows.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto calls = server.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].body, "1 new");
    EXPECT_EQ(calls[1].body, "3 new");
    EXPECT_EQ(calls[1].replaces_id, 1u);
}

TEST(Notifier, EscapesBodiesForAMarkupServer) {
    // With body-markup listed, the body is escaped and the summary is sent unchanged.
    FakeServer server({"actions", "body", "body-markup"});
    testing::FakeApp app;
    Notifier n(app);
    n.show("x", "<i>title</i>", "<b>a & b</b>");
    ASSERT_TRUE(eventually([&] { return server.calls().size() == 1; }));
    EXPECT_EQ(server.calls()[0].summary, "<i>title</i>");
    EXPECT_EQ(server.calls()[0].body, "&lt;b&gt;a &amp; b&lt;/b&gt;");
}

TEST(Notifier, AClickBringsTheWindowAndNamesTheNotification) {
    FakeServer server({"actions", "body"});
    testing::FakeApp app;
    Notifier n(app);
    // These get numbers 1 and 2.
    n.show("attention:42", "Needs you", "text");
    n.show("plim:app:chan:msg", "Ana \xc2\xb7 Chat", "hi");
    ASSERT_TRUE(eventually([&] { return server.calls().size() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the reply reaches the notifier

    // An action other than "default" and an unknown number 99 are both ignored; only the default
    // action on 2 is reported.
    server.emit("ActionInvoked", g_variant_new("(us)", 2u, "other"));
    server.emit("ActionInvoked", g_variant_new("(us)", 99u, "default"));
    server.emit("ActionInvoked", g_variant_new("(us)", 2u, "default"));
    ASSERT_TRUE(eventually([&] { return !app.events().empty(); }));
    // This gives the ignored signals time to arrive, so a stray event would show in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].name, "notification://clicked");
    EXPECT_EQ(app.events()[0].payload, Json("plim:app:chan:msg"));
    EXPECT_EQ(app.show_calls(), 1);

    // Once closed, its id is forgotten.
    server.emit("NotificationClosed", g_variant_new("(uu)", 1u, 2u));
    server.emit("ActionInvoked", g_variant_new("(us)", 1u, "default"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(app.events().size(), 1u);
}

// No FakeServer runs here, so no notification service answers; the sleep gives any failure time to
// show up as an event.
TEST(Notifier, WithoutAServerNothingHappensAndNothingFails) {
    testing::FakeApp app;
    Notifier n(app);
    n.show("test", "Merovant Vistrel", "Notifications are working.");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(app.events().empty());
}

TEST(Notifier, MarkupEscapeTable) {
    // The five characters <, >, &, " and ' each become their entity, and other text passes through
    // unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"a<b>c", "a&lt;b&gt;c"},
        {"x & y", "x &amp; y"},
        {"\"q\" 'a'", "&quot;q&quot; &apos;a&apos;"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Notifier::escape_markup(in), out);
}

}  // namespace
}  // namespace vistrel::notifier
