#pragma once
// One command request from the page and its single answer.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.hpp"

namespace vistrel::fw {

class AppHandle;

// The answer the page receives: a JSON value, raw bytes (an ArrayBuffer on the page), or an
// error (the page's promise rejects with it; for our own commands it is a JSON string).
struct Answer {
    enum class Kind { Value, Bytes, Error };
    Kind kind = Kind::Value;
    Json value;                       // Value: the result; Error: the rejection value
    std::vector<std::uint8_t> bytes;  // Bytes
};

// One-shot and thread-safe: the first answer wins and later ones are ignored. A responder that
// is dropped without an answer rejects with dropped_text, so every request ends in one answer.
class Responder {
  public:
    static constexpr std::string_view dropped_text = "the command ended without an answer";

    explicit Responder(std::function<void(Answer)> deliver) : m_deliver(std::move(deliver)) {}
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    void resolve(Json value);
    void resolve_null() { resolve(Json(nullptr)); }
    void resolve_bytes(std::vector<std::uint8_t> bytes);
    void reject(std::string error);  // rejects with the text as a JSON string
    void reject_value(Json error);   // rejects with any JSON value
    bool answered() const;

  private:
    void deliver(Answer answer);
    mutable std::mutex m_mutex;
    std::function<void(Answer)> m_deliver;  // empty once used
};

using RawBody = std::vector<std::uint8_t>;

struct Invocation {
    std::string command;                                       // "secure_get", "plugin:http|fetch"
    std::variant<Json, RawBody> payload = Json::object();      // JSON arguments or a raw body
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string window_label = "main";
    AppHandle* app = nullptr;
    std::shared_ptr<Responder> responder;
    // What the program's preparation made of a large call's arguments on the blocking pool
    // (AppBuilder::prepare_handler); empty for other calls.
    std::any prepared;

    const Json* json_args() const { return std::get_if<Json>(&payload); }
    const RawBody* raw_body() const { return std::get_if<RawBody>(&payload); }
    // The first header of that (lower-case) name, or nullptr.
    const std::string* header(std::string_view name) const;
};

}  // namespace vistrel::fw
