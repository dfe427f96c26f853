#pragma once
// Opening the platform's chat for one connection: bootstrap, start of the open workflow,
// polling until it ends, the credential (from the answers or an explicit reveal), its check
// against the workflow's public key, and the connection's session.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "plim/connections.hpp"
#include "plim/keys.hpp"
#include "plim/platform_http.hpp"

namespace vistrel::plim {

// The clock the open flow waits on; tests replace it to cover the deadline without waiting.
class OpenClock {
  public:
    virtual ~OpenClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};
OpenClock& steady_open_clock();

struct OpenTimings {
    std::chrono::milliseconds poll_interval{700};
    std::chrono::milliseconds deadline{75'000};  // counted from the start answer
};

inline constexpr int start_wait_ms = 20'000;

// The caller's arguments; the token is only borrowed, so no copy of it outlives the call.
struct OpenRequest {
    std::string_view client_key;
    std::string_view token;
    std::optional<std::string> display_name;
};

struct OpenedChat {
    std::shared_ptr<const ChatSession> session;
    Json answer;  // {public_key, bootstrap, state_data}
};

// Runs the flow and derives the session; stores nothing.
std::expected<OpenedChat, std::string> open_chat(const PlatformEndpoints& endpoints,
                                                 const OpenRequest& request, OpenClock& clock,
                                                 OpenTimings timings = {});

// open_chat, then the session replaces any earlier one of `connection` that did not start later;
// the answer adds "session", the serial a close names to end this session and no other. On
// failure (or "chat_open_superseded" when a later open of the id stored first) the table is
// left as it was.
std::expected<Json, std::string> open_and_store(Connections& connections, std::string connection,
                                                const PlatformEndpoints& endpoints,
                                                const OpenRequest& request, OpenClock& clock,
                                                OpenTimings timings = {});

// The helpers of the flow, exposed for their tests.

// The value of the first member `key` whose value is neither null nor "", searching the object
// itself first, then its member values in order, down to four levels (arrays not entered).
const Json* find_json_key(const Json& value, std::string_view key, int depth = 0);
// A non-empty string not beginning with "[VAULT:".
std::optional<std::string> usable_credential(const Json* value);
// The first member of the reveal's "revealed" object named "temporary_view_token" or ending
// in ".temporary_view_token".
const Json* find_revealed_token(const Json& revealed);
// Removes every "temporary_view_token" member at any depth, arrays included; the object's last
// member takes the freed position.
void strip_view_token(Json& value);
// The text unchanged when it is not blank.
std::optional<std::string> non_blank_text(const std::optional<std::string>& text);

}  // namespace vistrel::plim
