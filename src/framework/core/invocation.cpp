/*
 * Answers each request once: deliver takes the callback out under the lock and calls it after
 * unlocking. Whichever of resolve, resolve_bytes, reject or reject_value comes first is delivered,
 * and later calls find the callback empty. The destructor rejects with dropped_text when nothing
 * was sent.
 */
#include "framework/core/invocation.hpp"

namespace vistrel::fw {

Responder::~Responder() {
    if (m_deliver) {
        Answer a;
        a.kind = Answer::Kind::Error;
        a.value = std::string(dropped_text);
        m_deliver(std::move(a));
    }
}

void Responder::deliver(Answer answer) {
    std::function<void(Answer)> fn;
    {
        std::lock_guard lock(m_mutex);
        fn = std::move(m_deliver);
        m_deliver = nullptr;
    }
    if (fn) fn(std::move(answer));
}

void Responder::resolve(Json value) {
    Answer a;
    a.value = std::move(value);
    deliver(std::move(a));
}

void Responder::resolve_bytes(std::vector<std::uint8_t> bytes) {
    Answer a;
    a.kind = Answer::Kind::Bytes;
    a.bytes = std::move(bytes);
    deliver(std::move(a));
}

void Responder::reject(std::string error) { reject_value(Json(std::move(error))); }

void Responder::reject_value(Json error) {
    Answer a;
    a.kind = Answer::Kind::Error;
    a.value = std::move(error);
    deliver(std::move(a));
}

bool Responder::answered() const {
    std::lock_guard lock(m_mutex);
    return !m_deliver;
}

const std::string* Invocation::header(std::string_view name) const {
    // A linear scan in list order, so when a name appears twice the first one wins.
    for (const auto& [k, v] : headers) {
        if (k == name) return &v;
    }
    return nullptr;
}

}  // namespace vistrel::fw
