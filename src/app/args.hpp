#pragma once
// Reading a command's arguments from the request into its struct, one reader per argument kind.
// The texts of argument errors are fixed: the page shows them and tests match them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/command_spec.hpp"
#include "common/json.hpp"
#include "framework/core/invocation.hpp"

namespace vistrel::cmd {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_key_reason(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload_reason(std::string_view command, std::string_view key);

// The JSON reader's messages for a value of the wrong type or out of range:
// "invalid type: string \"x\", expected u32", "invalid value: integer `-1`, expected u32".
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);

// Readers of one JSON value (already found under its key); the error is the reason text.
template <class T>
using Read = std::expected<T, std::string>;

Read<std::string> read_text(const Json& v);
Read<std::uint32_t> read_u32(const Json& v);
Read<std::uint64_t> read_u64(const Json& v);
Read<std::int64_t> read_i64(const Json& v);
Read<double> read_f64(const Json& v);
Read<bool> read_bool(const Json& v);
Read<std::vector<std::string>> read_texts(const Json& v);
Read<shell::TrayItem> read_tray_item(const Json& v);
Read<std::vector<shell::TrayItem>> read_tray_items(const Json& v);
Read<plim::UnsignedEvent> read_unsigned_event(const Json& v);
Read<computer_use::ComputerUseRequest> read_computer_use_request(const Json& v);

namespace detail {

// The reader of an argument member's type.
template <class T>
Read<T> read_member(const Json& v) {
    constexpr ArgKind kind = kind_of<T>;
    if constexpr (kind == ArgKind::Text) return read_text(v);
    if constexpr (kind == ArgKind::U32) return read_u32(v);
    if constexpr (kind == ArgKind::U64) return read_u64(v);
    if constexpr (kind == ArgKind::Bool) return read_bool(v);
    if constexpr (kind == ArgKind::Texts) return read_texts(v);
    if constexpr (kind == ArgKind::Value) return v;
    if constexpr (kind == ArgKind::TrayItems) return read_tray_items(v);
    if constexpr (kind == ArgKind::Event) return read_unsigned_event(v);
    if constexpr (kind == ArgKind::ComputerUse) return read_computer_use_request(v);
}

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

// Reads one argument into `out`; false (with `error` set) when it cannot be read.
template <class C, class T>
bool read_arg(const Arg<C, T>& a, const Json* args, C& out, std::string& error) {
    if (!args) {
        error = invalid_args_text(C::name, a.key, bytes_payload_reason(C::name, a.key));
        return false;
    }
    const Json* v = json_find(*args, a.key);
    Read<T> value;
    if constexpr (is_optional<T>) {
        // Absent and null both mean none.
        if (!v || v->is_null()) return true;
        auto inner = read_member<typename T::value_type>(*v);
        value = inner ? Read<T>(std::move(*inner)) : std::unexpected(std::move(inner.error()));
    } else {
        if (!v) {
            error = invalid_args_text(C::name, a.key, missing_key_reason(C::name, a.key));
            return false;
        }
        value = read_member<T>(*v);
    }
    if (!value) {
        error = invalid_args_text(C::name, a.key, value.error());
        return false;
    }
    out.*a.member = std::move(*value);
    return true;
}

}  // namespace detail

// The arguments of one call of command C, read in the table's order. The first argument that
// cannot be read gives the whole argument error text and nothing after it is read. A command
// that takes the raw body gets the body (nullptr when the call carried JSON) and its header.
template <class C>
std::expected<C, std::string> read_args(const fw::Invocation& inv) {
    C out{};
    if constexpr (TakesRawBody<C>) {
        out.body = inv.raw_body();
        out.header = inv.header(C::raw_body_header);
    } else {
        const Json* args = inv.json_args();
        std::string error;
        const bool ok = std::apply(
            [&](const auto&... a) { return (detail::read_arg(a, args, out, error) && ...); }, args_of<C>());
        if (!ok) return std::unexpected(std::move(error));
    }
    return out;
}

}  // namespace vistrel::cmd
