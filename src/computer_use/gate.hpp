#pragma once
// Computer use: the permission gate every action passes, and the actions themselves, which this
// platform does not offer yet. The page keeps the gate in step with the person's sign-in and
// settings; each action names its caller and the gate version it was decided under.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace vistrel::computer_use {

inline constexpr std::string_view off_text =
    "Computer use is off. Turn it on in Settings \u2192 Computer use.";
inline constexpr std::string_view sign_in_text = "Sign in to Merovant Vistrel to use this computer.";
inline constexpr std::string_view not_allowed_text =
    "This tool isn't allowed to use this computer. Turn it on for the tool in Settings \u2192 Computer use.";
inline constexpr std::string_view unavailable_text = "Computer use on this computer is not available yet.";

// What the page asks of an action: who asks, under which gate version, and the action's own
// values (which of them apply depends on the action).
struct ComputerUseRequest {
    std::string action;
    std::string caller_id;    // "callerId"
    std::uint64_t epoch = 0;  // absent gives 0; null is not accepted
    std::optional<std::uint32_t> screen;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::string> button;
    std::optional<std::int64_t> count;
    std::optional<std::string> text;
    std::optional<std::string> key;
    std::optional<bool> command;
    std::optional<bool> shift;
    std::optional<bool> option;
    std::optional<bool> control;
    std::optional<std::int64_t> dx;
    std::optional<std::int64_t> dy;
};

class Gate {
  public:
    // An update older than the stored one (lower epoch) is dropped; an equal one is applied.
    void store(bool signed_in, bool enabled, const std::vector<std::string>& allowed, std::uint64_t epoch);
    // Nothing when the action may go ahead, otherwise the refusal to show.
    std::optional<std::string_view> check(std::string_view caller_id, std::uint64_t epoch) const;

  private:
    mutable std::mutex m_mutex;
    std::set<std::string, std::less<>> m_allowed;
    std::uint64_t m_epoch = 0;
    bool m_signed_in = false;
    bool m_enabled = false;  // kept as enabled and signed in together
};

// The gate of this process; starts closed.
Gate& computer_use_gate();

// {"text", "isError"[, "imagePng"]}: a refusal, or the platform's answer for an allowed action.
Json perform(const Gate& gate, const ComputerUseRequest& request);
// {"platform", "screenRecording", "accessibility"}
Json permissions();

}  // namespace vistrel::computer_use
