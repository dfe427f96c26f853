#include "secure_store/secure_store.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace vistrel::secure_store {
namespace {

// secret-tool is another Secret Service client: what it stores under the same attributes is
// the same entry for us, and the other way round.
std::string secret_tool(const std::string& args, const std::string& input = "") {
    std::string cmd =
        input.empty() ? "secret-tool " + args : "printf '%s' '" + input + "' | secret-tool " + args;
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

int command_status(const std::string& command) {
    int status = std::system((command + " >/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void store_with_tool(const std::string& user, const std::string& value) {
    secret_tool("store --label=t service com.merovant.vistrel username '" + user + "'", value);
}

Keyring& keyring() { return default_keyring(); }

TEST(SecureStore, SetGetDeleteRoundTrip) {
    EXPECT_EQ(read_secret(keyring(), "cognito.session").value(), std::nullopt);
    std::string big(100000, 'x');
    big += "\xc3\xa9 {\"json\": true}";
    for (const std::string& value : {std::string("first"), std::string(""), big}) {
        ASSERT_TRUE(write_secret(keyring(), "cognito.session", value));
        EXPECT_EQ(read_secret(keyring(), "cognito.session").value(), value);
    }
    ASSERT_TRUE(delete_secret(keyring(), "cognito.session"));
    EXPECT_EQ(read_secret(keyring(), "cognito.session").value(), std::nullopt);
    EXPECT_TRUE(delete_secret(keyring(), "cognito.session"));  // missing: still fine
}

TEST(SecureStore, SharesEntriesWithSecretTool) {
    ASSERT_TRUE(write_secret(keyring(), "merovant.runner-token.org1", "tok-123"));
    EXPECT_EQ(secret_tool("lookup service com.merovant.vistrel username merovant.runner-token.org1"),
              "tok-123");
    store_with_tool("from-tool", "made elsewhere");
    EXPECT_EQ(read_secret(keyring(), "from-tool").value(), "made elsewhere");
    // Replacing keeps one entry rather than adding a second: the same item, its label as it was.
    ASSERT_TRUE(write_secret(keyring(), "from-tool", "replaced"));
    EXPECT_EQ(secret_tool("lookup service com.merovant.vistrel username from-tool"), "replaced");
    const std::string items = secret_tool("search --all service com.merovant.vistrel username from-tool");
    EXPECT_NE(items.find("\nlabel = t\n"), std::string::npos) << items;
    EXPECT_EQ(items.find("[/"), items.rfind("[/")) << items;
}

TEST(SecureStore, ReadsValuesKeptInNumberedParts) {
    store_with_tool("parted#0", "ab");
    store_with_tool("parted#1", "cd");
    struct Case {
        std::string stored;
        std::expected<std::optional<std::string>, std::string> read;
    };
    const Case cases[] = {
        {"merovant-chunks:2", std::optional<std::string>{"abcd"}},
        {"merovant-chunks:+2", std::optional<std::string>{"abcd"}},
        {"merovant-chunks:0", std::optional<std::string>{""}},
        {"merovant-chunks:00", std::optional<std::string>{""}},
        {"merovant-chunks:+0", std::optional<std::string>{""}},
        {"merovant-chunks:3", std::unexpected(std::string("credential parted is missing part 2"))},
        {"merovant-chunks:", std::optional<std::string>{"merovant-chunks:"}},
        {"merovant-chunks:+", std::optional<std::string>{"merovant-chunks:+"}},
        {"merovant-chunks:-", std::optional<std::string>{"merovant-chunks:-"}},
        {"merovant-chunks:-2", std::optional<std::string>{"merovant-chunks:-2"}},
        {"merovant-chunks:2 ", std::optional<std::string>{"merovant-chunks:2 "}},
        {"merovant-chunks:x", std::optional<std::string>{"merovant-chunks:x"}},
        {"merovant-chunks:18446744073709551616",
         std::optional<std::string>{"merovant-chunks:18446744073709551616"}},
        {"MEROVANT-CHUNKS:2", std::optional<std::string>{"MEROVANT-CHUNKS:2"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_secret(keyring(), "parted", c.stored));
        EXPECT_EQ(read_secret(keyring(), "parted"), c.read) << c.stored;
    }
    // Deleting or replacing the marker entry leaves the parts alone.
    ASSERT_TRUE(write_secret(keyring(), "parted", "merovant-chunks:2"));
    ASSERT_TRUE(delete_secret(keyring(), "parted"));
    EXPECT_EQ(read_secret(keyring(), "parted#1").value(), "cd");
}

TEST(SecureStore, ReportsTheEntryMatchedTwice) {
    // Two items with the same attributes in different collections.
    store_with_tool("twice", "one");
    secret_tool("store --collection=session --label=t service com.merovant.vistrel username twice", "two");
    auto r = read_secret(keyring(), "twice");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Entry is matched by 2 credentials: ", 0), 0u) << r.error();
    // A new value replaces both: the entry reads again, as one item.
    ASSERT_TRUE(write_secret(keyring(), "twice", "three"));
    EXPECT_EQ(read_secret(keyring(), "twice").value(), "three");
    const std::string items = secret_tool("search --all service com.merovant.vistrel username twice");
    EXPECT_NE(items.find("[/"), std::string::npos) << items;
    EXPECT_EQ(items.find("[/"), items.rfind("[/")) << items;
}

// The keyring's attributes are C strings: a key with U+0000 must not reach the entry of the part
// before it.
TEST(SecureStore, RefusesAKeyWithUPlus0000) {
    ASSERT_TRUE(write_secret(keyring(), "prefix", "kept"));
    const std::string key("prefix\0suffix", 13);
    const std::string refused = "Platform secure storage failure: the key contains U+0000";
    auto read = read_secret(keyring(), key);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), refused);
    auto written = write_secret(keyring(), key, "other");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), refused);
    auto deleted = delete_secret(keyring(), key);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), refused);
    EXPECT_EQ(read_secret(keyring(), "prefix").value(), "kept");
}

// A locked keyring whose unlock prompt is dismissed (the prompter the bus starts finds no
// display): every command answers the text the page shows for a keyring it cannot reach.
TEST(SecureStore, ALockedKeyringGivesTheAccessText) {
    ASSERT_EQ(
        command_status("busctl --user call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus "
                       "UpdateActivationEnvironment 'a{ss}' 2 DISPLAY '' WAYLAND_DISPLAY ''"),
        0);
    ASSERT_TRUE(write_secret(keyring(), "cognito.session", "record"));
    ASSERT_EQ(command_status("busctl --user call org.freedesktop.secrets /org/freedesktop/secrets "
                             "org.freedesktop.Secret.Service Lock ao 1 "
                             "/org/freedesktop/secrets/collection/login"),
              0);
    const std::string locked = "Couldn't access platform secure storage: the keyring stays locked";
    auto read = read_secret(keyring(), "cognito.session");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), locked);
    auto written = write_secret(keyring(), "cognito.session", "new record");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), locked);
    auto deleted = delete_secret(keyring(), "cognito.session");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), locked);
    // A new entry meets the locked collection itself; the keyring's own words follow.
    auto fresh = write_secret(keyring(), "never.stored", "record");
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error().rfind("Couldn't access platform secure storage: ", 0), 0u) << fresh.error();
}

TEST(SecureStore, ConcurrentWritesLeaveOneValue) {
    std::thread a([] { EXPECT_TRUE(write_secret(keyring(), "race", "from a")); });
    std::thread b([] { EXPECT_TRUE(write_secret(keyring(), "race", "from b")); });
    a.join();
    b.join();
    auto v = read_secret(keyring(), "race").value();
    EXPECT_TRUE(v == "from a" || v == "from b");
    EXPECT_EQ(secret_tool("search --all service com.merovant.vistrel username race").find("[/"),
              secret_tool("search --all service com.merovant.vistrel username race").rfind("[/"));
}

// A keyring in memory that counts its reads.
class CountingKeyring : public Keyring {
  public:
    ReadOutcome read(std::string_view user) override {
        ++reads;
        std::lock_guard lock(m_lock);
        auto it = m_values.find(std::string(user));
        if (it == m_values.end()) return Absent{};
        return it->second;
    }
    std::expected<void, std::string> write(std::string_view user, std::string_view value) override {
        std::lock_guard lock(m_lock);
        m_values[std::string(user)] = std::string(value);
        return {};
    }
    std::expected<void, std::string> remove(std::string_view user) override {
        std::lock_guard lock(m_lock);
        m_values.erase(std::string(user));
        return {};
    }
    std::atomic<int> reads = 0;

  private:
    std::mutex m_lock;
    std::map<std::string, std::string> m_values;
};

// The early read runs on a thread of its own that may outlive a test's look: the keyrings it
// reads live as long as the program, as the real one does.
// The count after the marker: decimal digits, a "+" before them at most, within 64 bits.
TEST(PartCount, DecimalDigitsWithin64Bits) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"2", 2},
        {"+2", 2},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-2", std::nullopt},
        {"2a", std::nullopt},
        {"/", std::nullopt},
        {":", std::nullopt},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(part_count(text), count) << text;
}

TEST(SecureStorePrefetch, TheFirstReadOfTheKeyTakesTheEarlyAnswerOnce) {
    static CountingKeyring fake;
    ASSERT_TRUE(fake.write("cognito.session", "record"));
    prefetch_secret(fake, "cognito.session");
    while (fake.reads == 0) std::this_thread::yield();                // the early read
    ASSERT_TRUE(write_secret(fake, "unrelated", "x"));                // keeps the early answer
    EXPECT_EQ(read_prefetched(fake, "other").value(), std::nullopt);  // another key reads on its own
    EXPECT_EQ(read_prefetched(fake, "cognito.session").value(), "record");
    EXPECT_EQ(fake.reads, 2);  // the early read, then "other": the session's record was read once
    EXPECT_EQ(read_prefetched(fake, "cognito.session").value(), "record");
    EXPECT_EQ(fake.reads, 3);  // handed over once; later reads ask the keyring
}

TEST(SecureStorePrefetch, AChangeOfTheKeyAfterTheEarlyReadWins) {
    struct Case {
        const char* name;
        bool write;  // else delete
        std::optional<std::string> read;
    };
    const Case cases[] = {{"written", true, "new"}, {"deleted", false, std::nullopt}};
    static CountingKeyring fakes[std::size(cases)];
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        CountingKeyring& fake = fakes[i];
        ASSERT_TRUE(fake.write("cognito.session", "old"));
        prefetch_secret(fake, "cognito.session");
        while (fake.reads == 0) std::this_thread::yield();  // the early read saw "old"
        ASSERT_TRUE(c.write ? write_secret(fake, "cognito.session", "new")
                            : delete_secret(fake, "cognito.session"));
        EXPECT_EQ(read_prefetched(fake, "cognito.session").value(), c.read) << c.name;
    }
}

TEST(SecureStorePrefetch, ReadsTheRealKeyring) {
    ASSERT_TRUE(write_secret(keyring(), "cognito.session", "stored before the start"));
    prefetch_secret(keyring(), "cognito.session");
    EXPECT_EQ(read_prefetched(keyring(), "cognito.session").value(), "stored before the start");
    ASSERT_TRUE(delete_secret(keyring(), "cognito.session"));
}

TEST(SecureStoreUnavailable, NoServiceGivesTheAccessText) {
    // A keyring client with no bus to talk to.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    auto r = read_secret(keyring(), "k");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Couldn't access platform secure storage: ", 0), 0u) << r.error();
}

// A Secret Service of our own on a bus of its own, for the failures the real keyring cannot be
// made to give: it opens plain sessions and answers every search with the D-Bus error it is told.
class FailingSecretService {
  public:
    FailingSecretService() {
        m_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(m_bus);  // points the session bus of this process at it
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        GError* error = nullptr;
        m_connection = g_dbus_connection_new_for_address_sync(
            g_test_dbus_get_bus_address(m_bus),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        EXPECT_NE(m_connection, nullptr) << (error ? error->message : "");
        m_info = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.Secret.Service'>"
            "<method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>"
            "<arg type='v' direction='out'/><arg type='o' direction='out'/></method>"
            "<method name='SearchItems'><arg type='a{ss}' direction='in'/>"
            "<arg type='ao' direction='out'/><arg type='ao' direction='out'/></method>"
            "</interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {&FailingSecretService::call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(m_connection, "/org/freedesktop/secrets", m_info->interfaces[0],
                                          &vtable, this, nullptr, nullptr);
        GVariant* owned = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        EXPECT_NE(owned, nullptr);
        if (owned) g_variant_unref(owned);
        g_main_context_pop_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        m_thread = std::thread([loop = m_loop] { g_main_loop_run(loop); });
    }
    ~FailingSecretService() {
        g_main_loop_quit(m_loop);
        m_thread.join();
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
        g_dbus_node_info_unref(m_info);
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
        // The keyring client keeps its bus connection for good: the bus going away must not end
        // the program, and the bus does not wait for that connection to go.
        if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(session, FALSE);
            g_object_unref(session);
        }
        g_test_dbus_stop(m_bus);
        g_object_unref(m_bus);
    }
    void answer_searches_with(std::string error_name) {
        std::lock_guard lock(m_lock);
        m_error_name = std::move(error_name);
    }

  private:
    static void call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_pointer) {
        auto* self = static_cast<FailingSecretService*>(self_pointer);
        if (std::string_view(method) == "OpenSession") {
            const char* algorithm = nullptr;
            g_variant_get(parameters, "(&sv)", &algorithm, nullptr);
            if (std::string_view(algorithm) != "plain") {
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.freedesktop.DBus.Error.NotSupported", "plain only");
                return;
            }
            g_dbus_method_invocation_return_value(
                invocation,
                g_variant_new("(vo)", g_variant_new_string(""), "/org/freedesktop/secrets/session/s1"));
            return;
        }
        std::lock_guard lock(self->m_lock);
        g_dbus_method_invocation_return_dbus_error(invocation, self->m_error_name.c_str(),
                                                   "the search failed");
    }

    GTestDBus* m_bus = nullptr;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_connection = nullptr;
    GDBusNodeInfo* m_info = nullptr;
    std::thread m_thread;
    std::mutex m_lock;
    std::string m_error_name;
};

// A service that fails a request it could serve is a failure of the storage; one that says the
// keyring is locked is storage the program cannot reach.
TEST(SecureStoreFailures, TheServicesOwnErrorsGiveTheirTexts) {
    FailingSecretService service;
    const std::pair<const char*, const char*> cases[] = {
        {"org.freedesktop.Secret.Error.NoSuchObject", "Platform secure storage failure: the search failed"},
        {"org.freedesktop.Secret.Error.IsLocked",
         "Couldn't access platform secure storage: the search failed"},
    };
    for (const auto& [error_name, text] : cases) {
        service.answer_searches_with(error_name);
        auto read = read_secret(keyring(), "cognito.session");
        ASSERT_FALSE(read) << error_name;
        EXPECT_EQ(read.error(), text) << error_name;
    }
}

}  // namespace
}  // namespace vistrel::secure_store
