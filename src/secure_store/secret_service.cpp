// The Secret Service through libsecret. Items are found by attributes only (not by schema
// name), so entries made by other clients with the same attributes are the same entries.
#include <libsecret/secret.h>

#include <memory>
#include <vector>

#include "common/text.hpp"
#include "common/try.hpp"
#include "secure_store/secure_store.hpp"

namespace vistrel::secure_store {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.merovant.vistrel.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,  // mutate: skip (reserved, unread)
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

bool unreachable(const GError* e) {
    if (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR) return true;
    return e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED;
}

std::string error_text(GError* e) {
    // An error the service answered carries its D-Bus name before its message; the person reads
    // the message.
    if (e) g_dbus_error_strip_remote_error(e);
    std::string detail = e && e->message ? e->message : "unknown error";
    std::string text = (e && unreachable(e) ? "Couldn't access platform secure storage: "
                                            : "Platform secure storage failure: ") +
                       detail;
    if (e) g_error_free(e);
    return text;
}

struct HashTableDeleter {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ObjectDeleter {
    void operator()(gpointer o) const { g_object_unref(o); }
};

std::unique_ptr<GHashTable, HashTableDeleter> attributes(const std::string& service, std::string_view user) {
    GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(t, g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(t, g_strdup("username"), g_strndup(user.data(), user.size()));
    return std::unique_ptr<GHashTable, HashTableDeleter>(t);
}

// The items of one entry, unlocked and with their secrets loaded.
struct Items {
    std::unique_ptr<SecretService, ObjectDeleter> service;
    std::vector<std::unique_ptr<SecretItem, ObjectDeleter>> items;
};

std::expected<Items, std::string> find(const std::string& service_name, std::string_view user) {
    // The attributes travel as C strings: a key with U+0000 in it would address the entry of the
    // part before it.
    if (user.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("Platform secure storage failure: the key contains U+0000"));
    GError* error = nullptr;
    Items found;
    found.service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!found.service) return std::unexpected(error_text(error));
    auto attrs = attributes(service_name, user);
    GList* list = secret_service_search_sync(
        found.service.get(), schema(), attrs.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error);
    if (error) return std::unexpected(error_text(error));
    for (GList* l = list; l; l = l->next) found.items.emplace_back(static_cast<SecretItem*>(l->data));
    g_list_free(list);
    for (auto& item : found.items)
        if (secret_item_get_locked(item.get()))
            return std::unexpected(
                std::string("Couldn't access platform secure storage: the keyring stays locked"));
    return found;
}

std::string ambiguous(const Items& found) {
    std::string names;
    for (const auto& item : found.items) {
        if (!names.empty()) names += ", ";
        names += g_dbus_proxy_get_object_path(G_DBUS_PROXY(item.get()));
    }
    return "Entry is matched by " + std::to_string(found.items.size()) + " credentials: " + names;
}

}  // namespace

void set_up_client_types() {
    const GType types[] = {
        SECRET_TYPE_SERVICE,      SECRET_TYPE_COLLECTION,
        SECRET_TYPE_ITEM,         SECRET_TYPE_PROMPT,
        G_TYPE_DBUS_CONNECTION,   G_TYPE_DBUS_PROXY,
        G_TYPE_DBUS_MESSAGE,      G_TYPE_SOCKET,
        G_TYPE_SOCKET_ADDRESS,    G_TYPE_UNIX_SOCKET_ADDRESS,
        G_TYPE_SOCKET_CONNECTION, G_TYPE_UNIX_CONNECTION,
        G_TYPE_SOCKET_CLIENT,     G_TYPE_UNIX_CREDENTIALS_MESSAGE,
    };
    // Static types keep their classes once set up: the reference is only the way to set them up.
    for (GType type : types) g_type_class_unref(g_type_class_ref(type));
}

SecretServiceKeyring::SecretServiceKeyring(std::string service) : m_service(std::move(service)) {}

ReadOutcome SecretServiceKeyring::read(std::string_view user) {
    auto found = TRY(find(m_service, user));
    if (found.items.empty()) return Absent{};
    if (found.items.size() > 1) return std::unexpected(ambiguous(found));
    std::unique_ptr<SecretValue, decltype(&secret_value_unref)> value(
        secret_item_get_secret(found.items[0].get()), &secret_value_unref);
    if (!value)
        return std::unexpected(std::string("Platform secure storage failure: the secret was not loaded"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string text(bytes, length);
    if (!text::is_valid_utf8(text)) return std::unexpected(std::string("Data is not UTF-8 encoded"));
    return text;
}

std::expected<void, std::string> SecretServiceKeyring::write(std::string_view user, std::string_view value) {
    auto found = TRY(find(m_service, user));
    GError* error = nullptr;
    // Items that another client added beside ours make the entry unreadable; the new value
    // replaces them all, so a new sign-in can be stored without anyone cleaning up by hand.
    if (found.items.size() > 1) {
        for (auto& item : found.items)
            if (!secret_item_delete_sync(item.get(), nullptr, &error))
                return std::unexpected(error_text(error));
        found.items.clear();  // mutate: skip (more than one goes to the store below all the same)
    }
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    gboolean ok;
    if (found.items.size() == 1) {
        ok = secret_item_set_secret_sync(found.items[0].get(), secret, nullptr, &error);
    } else {
        auto attrs = attributes(m_service, user);
        std::string label = std::string(user) + "@" + m_service;
        ok = secret_service_store_sync(found.service.get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                       label.c_str(), secret, nullptr, &error);
    }
    secret_value_unref(secret);
    if (!ok) return std::unexpected(error_text(error));
    return {};
}

std::expected<void, std::string> SecretServiceKeyring::remove(std::string_view user) {
    auto found = TRY(find(m_service, user));
    if (found.items.empty()) return {};
    if (found.items.size() > 1) return std::unexpected(ambiguous(found));
    GError* error = nullptr;
    if (!secret_item_delete_sync(found.items[0].get(), nullptr, &error))
        return std::unexpected(error_text(error));
    return {};
}

}  // namespace vistrel::secure_store
