#include "computer_use/gate.hpp"

namespace vistrel::computer_use {

void Gate::store(bool signed_in, bool enabled, const std::vector<std::string>& allowed, std::uint64_t epoch) {
    std::lock_guard lock(m_mutex);
    if (epoch < m_epoch) return;  // a late update must not undo a newer one
    m_signed_in = signed_in;
    m_enabled = enabled && signed_in;
    m_allowed = std::set<std::string, std::less<>>(allowed.begin(), allowed.end());
    m_epoch = epoch;
}

std::optional<std::string_view> Gate::check(std::string_view caller_id, std::uint64_t epoch) const {
    std::lock_guard lock(m_mutex);
    if (!m_signed_in) return sign_in_text;
    if (!m_enabled) return off_text;
    if (!m_allowed.contains(caller_id)) return not_allowed_text;
    if (epoch != m_epoch) return off_text;  // decided under a gate that has changed since
    return std::nullopt;
}

Gate& computer_use_gate() {
    static Gate gate;
    return gate;
}

namespace {

Json result(std::string_view text) {
    Json out = Json::object();
    out["text"] = std::string(text);
    out["isError"] = true;
    return out;
}

// The platform's own step checks again: the gate may have changed in between.
Json perform_on_this_platform(const Gate& gate, const ComputerUseRequest& request) {
    if (auto refusal = gate.check(request.caller_id, request.epoch)) return result(*refusal);
    return result(unavailable_text);
}

}  // namespace

Json perform(const Gate& gate, const ComputerUseRequest& request) {
    if (auto refusal = gate.check(request.caller_id, request.epoch)) return result(*refusal);
    return perform_on_this_platform(gate, request);
}

Json permissions() {
    Json out = Json::object();
    out["platform"] = "other";
    out["screenRecording"] = "unavailable";
    out["accessibility"] = "unavailable";
    return out;
}

}  // namespace vistrel::computer_use
