/*
 * Reads typed plugin arguments from a call's JSON object. An absent key, or a value of another
 * kind, gives nullopt. It also builds the shared error text for a missing key.
 */
#pragma once
// Small readers for plugin command arguments. Plugin arguments are not in the dispatcher's
// table, so each plugin reads its own; these keep the error texts alike.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "framework/core/invocation.hpp"

namespace vistrel::fw {

inline const Json& args_of(const Invocation& inv) {
    static const Json empty = Json::object();
    const Json* args = inv.json_args();
    // A raw body or a non-object payload reads as the empty object, so every key is absent.
    return args && args->is_object() ? *args : empty;
}

inline std::optional<std::string> string_arg(const Json& args, std::string_view key) {
    const Json* v = json_find(args, key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

inline std::optional<std::uint64_t> u64_arg(const Json& args, std::string_view key) {
    const Json* v = json_find(args, key);
    if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
    // A signed integer counts only when it is not negative: 5 gives 5, and -1 gives nullopt.
    if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
}

inline std::optional<bool> bool_arg(const Json& args, std::string_view key) {
    const Json* v = json_find(args, key);
    if (v && v->is_boolean()) return v->get<bool>();
    return std::nullopt;
}

inline std::string missing_arg(std::string_view command, std::string_view key) {
    // For command "fetch" and key "url": "invalid args `url` for command `fetch`: command fetch
    // missing required key url".
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
           std::string(command) + " missing required key " + std::string(key);
}

}  // namespace vistrel::fw
