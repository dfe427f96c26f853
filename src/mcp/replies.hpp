#pragma once
// The sentences an AI tool receives when a forwarded call does not get the page's answer.
// They are shown to people as they are, so the relay, the host and their tests share them.
#include <string_view>

namespace vistrel::mcp {

// Relay side. "{}" is the system's error text.
inline constexpr std::string_view kCouldNotStartText =
    "Merovant Vistrel isn't running and couldn't be started ({}). Open it and try again.";
inline constexpr std::string_view kNotReadyInTimeText =
    "Merovant Vistrel isn't running. It was started, but didn't get ready in time; open it, sign in, and try "
    "again.";
inline constexpr std::string_view kLostConnectionText = "Lost the connection to Merovant Vistrel.";
inline constexpr std::string_view kNoAnswerText =
    "Merovant Vistrel closed the connection without answering. It may have quit.";
inline constexpr std::string_view kEmptyAnswerText = "Merovant Vistrel sent an empty answer.";
// The desktop instance took the call but never answered, not even with its own time-out.
inline constexpr std::string_view kNoAnswerInTimeText =
    "Merovant Vistrel took the request but never answered. It may have stopped responding; quit and reopen "
    "it, "
    "then try again.";

// Host side.
inline constexpr std::string_view kUnreadableRequestText = "Merovant Vistrel couldn't read the request.";
inline constexpr std::string_view kStillStartingText =
    "Merovant Vistrel is still starting. Try again in a moment.";
inline constexpr std::string_view kCouldNotTakeText = "Merovant Vistrel couldn't take the request.";
inline constexpr std::string_view kAnswerTimeoutText =
    "Merovant Vistrel didn't answer in time. If it asked you to allow this tool, answer there and try again.";

}  // namespace vistrel::mcp
