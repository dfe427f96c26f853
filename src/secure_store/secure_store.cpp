/*
 * Reads, writes and deletes secrets through a Keyring under one process-wide mutex, and keeps at
 * most one prefetched read. prefetch_secret runs read_secret on a detached thread and parks its
 * shared future in the Prefetch record. read_prefetched takes that future once if both key and
 * keyring match, and otherwise reads directly. write_secret and delete_secret drop a parked answer
 * for their key before taking the store lock, so a later read_prefetched reads afresh instead of
 * returning a value from before the change. A value that starts with parts_marker followed by a
 * count is put back together from the entries key#0 up to key#(count-1).
 */
#include "secure_store/secure_store.hpp"

#include <cstdint>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "common/text.hpp"
#include "common/try.hpp"
#include "context/values.hpp"

namespace vistrel::secure_store {
namespace {

// A function-local static is built on first use in a thread-safe way, so every caller on any
// thread shares the same mutex whatever the static initialization order.
std::mutex& store_lock() {
    static std::mutex m;
    return m;
}

using SecretRead = std::expected<std::optional<std::string>, std::string>;

// The prefetched read. Lock order: this lock is never held while waiting for the store's.
struct Prefetch {
    // Guards the three fields below. It is held only long enough to set or swap them, never while
    // the future is being waited on.
    std::mutex lock;
    std::string key;
    Keyring* keyring = nullptr;
    // It is not valid when nothing is parked, either because read_prefetched has taken it or
    // because forget_prefetch has dropped it.
    std::shared_future<SecretRead> answer;
};

Prefetch& prefetch() {
    static Prefetch p;
    return p;
}

// Drops the prefetched answer for a key that is about to change.
void forget_prefetch(std::string_view key) {
    Prefetch& p = prefetch();
    std::lock_guard lock(p.lock);
    // Only the matching key's answer is dropped, whichever keyring it came from; a parked read of
    // another key stays usable.
    if (p.answer.valid() && p.key == key) p.answer = {};
}

}  // namespace

// Accepts decimal digits with at most one leading '+'. For example "+12" and "012" give 12, while
// "", "+", "-3", "1a" and anything above UINT64_MAX give none.
std::optional<std::uint64_t> part_count(std::string_view r) {
    if (r.empty() || r == "+" || r == "-") return std::nullopt;
    if (r.front() == '+') r.remove_prefix(1);
    std::uint64_t n = 0;
    for (char c : r) {
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        // Checks that n*10+d stays within UINT64_MAX before computing it, since n may be at most
        // floor((UINT64_MAX-d)/10).
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::expected<std::optional<std::string>, std::string> read_secret(Keyring& keyring, std::string_view key) {
    // The lock is held across the marker read and every part read, so a write or delete made
    // through this module cannot land between two parts.
    std::lock_guard lock(store_lock());
    auto first = TRY(keyring.read(key));
    if (std::holds_alternative<Absent>(first)) return std::optional<std::string>{};
    std::string value = std::get<std::string>(std::move(first));
    // A value without the marker is returned unchanged.
    if (!std::string_view(value).starts_with(parts_marker))
        return std::optional<std::string>{std::move(value)};
    auto count = part_count(std::string_view(value).substr(parts_marker.size()));
    // If the marker is followed by something that is not a count, the whole stored value, marker
    // included, is the secret.
    if (!count) return std::optional<std::string>{std::move(value)};
    std::string whole;
    // Example: "<marker>3" under key "k" reads "k#0", "k#1" and "k#2" and joins them in that
    // order. A count of 0 yields an empty string rather than none.
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto part = TRY(keyring.read(std::string(key) + "#" + std::to_string(i)));
        // A missing part fails the whole read rather than returning part of the value.
        if (std::holds_alternative<Absent>(part))
            return std::unexpected("credential " + std::string(key) + " is missing part " +
                                   std::to_string(i));
        whole += std::get<std::string>(part);
    }
    return std::optional<std::string>{std::move(whole)};
}

std::expected<void, std::string> write_secret(Keyring& keyring, std::string_view key,
                                              std::string_view value) {
    // The prefetch is dropped before the store lock is taken, so p.lock is never held while
    // waiting on store_lock, which the prefetch thread may hold.
    forget_prefetch(key);
    std::lock_guard lock(store_lock());
    return keyring.write(key, value);
}

std::expected<void, std::string> delete_secret(Keyring& keyring, std::string_view key) {
    forget_prefetch(key);
    std::lock_guard lock(store_lock());
    return keyring.remove(key);
}

void prefetch_secret(Keyring& keyring, std::string key) {
    // The task captures keyring by reference, so the keyring must outlive the detached thread; the
    // static in default_keyring does.
    std::packaged_task<SecretRead()> task([&keyring, key] { return read_secret(keyring, key); });
    Prefetch& p = prefetch();
    {
        std::lock_guard lock(p.lock);
        p.key = std::move(key);
        p.keyring = &keyring;
        // The future is stored before the thread starts, so read_prefetched can find it as soon as
        // this returns. It replaces any earlier parked answer.
        p.answer = task.get_future().share();
    }
    // A thread of its own: the blocking pool may not run yet this early in the start.
    std::thread(std::move(task)).detach();
}

std::expected<std::optional<std::string>, std::string> read_prefetched(Keyring& keyring,
                                                                       std::string_view key) {
    std::shared_future<SecretRead> answer;
    {
        Prefetch& p = prefetch();
        std::lock_guard lock(p.lock);
        // std::exchange empties the slot, so the parked answer serves only the first matching
        // caller.
        if (p.answer.valid() && p.key == key && p.keyring == &keyring) answer = std::exchange(p.answer, {});
    }
    // Waits outside p.lock for the background read. An error from the prefetch is returned as it
    // is and not retried.
    if (answer.valid()) return answer.get();
    return read_secret(keyring, key);
}

Keyring& default_keyring() {
    // Static, so this one instance lives until the program ends and can back the detached prefetch
    // thread.
    static SecretServiceKeyring keyring{std::string(values::identifier)};
    return keyring;
}

}  // namespace vistrel::secure_store
