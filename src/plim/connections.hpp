#pragma once
// The open chat connections of the web interface: connection id -> the session holding its keys.
// One lock, held for the map access alone; every command works on its own reference, so a
// close or a replacement never disturbs a signature or decryption already under way.
//
// Each open takes a serial number when it starts, and its session keeps it. The page may close
// one object's session and open the same id through another; the serial lets a late close name
// the session it owns, and keeps an open that started earlier but finished later from replacing
// the newer one.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "plim/keys.hpp"

namespace vistrel::plim {

class Connections {
  public:
    // A new reference to the session of `connection`, or "chat_not_connected".
    std::expected<std::shared_ptr<const ChatSession>, std::string> session(std::string_view connection) const;

    // The serial of an open about to start; every call answers a larger one.
    std::uint32_t next_serial();

    // Stores `session` under `connection`, replacing (and releasing) an earlier one, unless the
    // entry there came from an open that started later (a larger serial): then nothing changes
    // and false is answered.
    bool put(std::string connection, std::shared_ptr<const ChatSession> session, std::uint32_t serial);

    // Removes the entry of `connection` if there is one and, when `serial` is given, it is the
    // entry of that open; the session is wiped once the last command using it lets go.
    void close(std::string_view connection, std::optional<std::uint32_t> serial = std::nullopt);

  private:
    struct Entry {
        std::shared_ptr<const ChatSession> session;
        std::uint32_t serial;
    };
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_sessions;
    std::uint32_t m_serial = 0;
};

}  // namespace vistrel::plim
