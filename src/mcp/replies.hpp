#pragma once
// The sentences an AI tool receives when a forwarded call does not get the page's answer.
// They are shown to people as they are, so the relay, the host and their tests share them.
#include <string_view>

namespace vistrel::mcp {

// Relay side. "{}" is the system's error text.
inline constexpr std::string_view could_not_start_text =
    "Merovant Vistrel isn't running and couldn't be started ({}). Open it and try again.";
inline constexpr std::string_view not_ready_in_time_text =
    "Merovant Vistrel isn't running. It was started, but didn't get ready in time; open it, sign in, and try "
    "again.";
inline constexpr std::string_view lost_connection_text = "Lost the connection to Merovant Vistrel.";
inline constexpr std::string_view no_answer_text =
    "Merovant Vistrel closed the connection without answering. It may have quit.";
inline constexpr std::string_view empty_answer_text = "Merovant Vistrel sent an empty answer.";
// The desktop instance took the call but never answered, not even with its own time-out.
inline constexpr std::string_view no_answer_in_time_text =
    "Merovant Vistrel took the request but never answered. It may have stopped responding; quit and reopen "
    "it, "
    "then try again.";

// Host side.
inline constexpr std::string_view unreadable_request_text = "Merovant Vistrel couldn't read the request.";
inline constexpr std::string_view still_starting_text =
    "Merovant Vistrel is still starting. Try again in a moment.";
inline constexpr std::string_view could_not_take_text = "Merovant Vistrel couldn't take the request.";
inline constexpr std::string_view answer_timeout_text =
    "Merovant Vistrel didn't answer in time. If it asked you to allow this tool, answer there and try again.";
inline constexpr std::string_view page_reloaded_text =
    "The Merovant Vistrel window reloaded before it answered. Try again.";

}  // namespace vistrel::mcp
