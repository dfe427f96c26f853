#pragma once
// The page's secrets in the desktop keyring (the Secret Service), addressed by the program's
// identifier and a key. Besides plain values it reads values kept in numbered parts.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vistrel::secure_store {

inline constexpr std::string_view parts_marker = "merovant-chunks:";

// One entry as the keyring holds it.
struct Absent {};
using ReadOutcome = std::expected<std::variant<Absent, std::string>, std::string>;

class Keyring {
  public:
    virtual ~Keyring() = default;
    virtual ReadOutcome read(std::string_view user) = 0;
    // Creates or replaces the entry; when several items match it, the value replaces them all.
    virtual std::expected<void, std::string> write(std::string_view user, std::string_view value) = 0;
    // Deleting an entry that does not exist succeeds.
    virtual std::expected<void, std::string> remove(std::string_view user) = 0;
};

// The Secret Service on the session bus, entries with the attributes service = `service` and
// username = the key (the same attributes `secret-tool` takes).
class SecretServiceKeyring : public Keyring {
  public:
    explicit SecretServiceKeyring(std::string service);
    ReadOutcome read(std::string_view user) override;
    std::expected<void, std::string> write(std::string_view user, std::string_view value) override;
    std::expected<void, std::string> remove(std::string_view user) override;

  private:
    std::string m_service;
};

// The part count after the marker, or none when the text is not a count.
std::optional<std::uint64_t> part_count(std::string_view after_marker);

// The command bodies. Each holds the store's one lock for its whole keyring work.
std::expected<std::optional<std::string>, std::string> read_secret(Keyring& keyring, std::string_view key);
std::expected<void, std::string> write_secret(Keyring& keyring, std::string_view key, std::string_view value);
std::expected<void, std::string> delete_secret(Keyring& keyring, std::string_view key);

// A read of one key started before anyone asks: the program starts reading the session's
// record at once, so the page's first question does not wait for the keyring service to be
// activated over D-Bus. Its answer goes once, to the first `read_prefetched` of that key, and
// only when nothing wrote or deleted the key since the read began. Each call replaces the last.
void prefetch_secret(Keyring& keyring, std::string key);
// `read_secret`, answered by the prefetched read when there is one for this key.
std::expected<std::optional<std::string>, std::string> read_prefetched(Keyring& keyring,
                                                                       std::string_view key);

// Sets up, on the calling thread, the keyring client's classes and the bus and socket classes
// its first read meets. GLib's one-time class setup can deadlock when two threads reach related
// classes at the same moment, so the start does this on the main thread before its threads run.
void set_up_client_types();

// The program's keyring: service = the application identifier.
Keyring& default_keyring();

}  // namespace vistrel::secure_store
