/*
 * Keeps the table of open chat sessions behind one mutex that each method holds only for its own
 * map access, so session() hands out a shared reference that stays usable after a later close or
 * replacement. A caller takes next_serial() before an open starts, and put() and close() then
 * compare that serial with the stored entry's.
 */
#include "plim/connections.hpp"

#include "plim/errors.hpp"

namespace vistrel::plim {

std::expected<std::shared_ptr<const ChatSession>, std::string> Connections::session(
    std::string_view connection) const {
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(std::string(connection));
    if (it == m_sessions.end()) return std::unexpected(std::string(errors::chat_not_connected));
    return it->second.session;
}

std::uint32_t Connections::next_serial() {
    std::lock_guard lock(m_mutex);
    // Pre-increment, so the first serial answered is 1, never the initial 0.
    return ++m_serial;
}

bool Connections::put(std::string connection, std::shared_ptr<const ChatSession> session,
                      std::uint32_t serial) {
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(connection);
    // Each open puts its own serial once: no entry holds an equal one.
    if (it != m_sessions.end() && it->second.serial > serial) return false;  // mutate: skip (said above)
    m_sessions.insert_or_assign(std::move(connection), Entry{std::move(session), serial});
    return true;
}

void Connections::close(std::string_view connection, std::optional<std::uint32_t> serial) {
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(std::string(connection));
    if (it == m_sessions.end()) return;
    // A close without a serial removes whatever entry is there; with one, a stale serial (say 3
    // while the entry holds 5) leaves the newer session in place.
    if (serial && it->second.serial != *serial) return;
    m_sessions.erase(it);
}

}  // namespace vistrel::plim
