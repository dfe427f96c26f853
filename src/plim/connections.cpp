#include "plim/connections.hpp"

#include "plim/errors.hpp"

namespace vistrel::plim {

std::expected<std::shared_ptr<const ChatSession>, std::string> Connections::session(
    std::string_view connection) const {
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(std::string(connection));
    if (it == m_sessions.end()) return std::unexpected(std::string(errors::chat_not_connected));
    return it->second;
}

void Connections::put(std::string connection, std::shared_ptr<const ChatSession> session) {
    std::lock_guard lock(m_mutex);
    m_sessions.insert_or_assign(std::move(connection), std::move(session));
}

void Connections::close(std::string_view connection) {
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(std::string(connection));
    if (it != m_sessions.end()) m_sessions.erase(it);
}

}  // namespace vistrel::plim
