#pragma once
// The open chat connections of the web interface: connection id -> the session holding its keys.
// One lock, held for the map access alone; every command works on its own reference, so a
// close or a replacement never disturbs a signature or decryption already under way.
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "plim/keys.hpp"

namespace vistrel::plim {

class Connections {
  public:
    // A new reference to the session of `connection`, or "chat_not_connected".
    std::expected<std::shared_ptr<const ChatSession>, std::string> session(std::string_view connection) const;

    // Stores `session` under `connection`, replacing (and releasing) an earlier one.
    void put(std::string connection, std::shared_ptr<const ChatSession> session);

    // Removes the entry of `connection` if there is one; the session is wiped once the last
    // command using it lets go.
    void close(std::string_view connection);

  private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<const ChatSession>> m_sessions;
};

}  // namespace vistrel::plim
