#pragma once
// How a command of the table is described: where it runs, its arguments as members of its own
// struct bound to their JSON keys, and what the rest of the program sees of an entry at run time
// (CommandSpec). The entries themselves are in app/command_table.hpp.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "app/result_shape.hpp"
#include "common/aggregate.hpp"
#include "common/json.hpp"
#include "computer_use/gate.hpp"
#include "framework/core/invocation.hpp"
#include "plim/event_signing.hpp"
#include "shell/tray.hpp"

namespace vistrel::cmd {

enum class Exec {
    Inline,        // answered on the GTK thread before dispatch_command returns
    Task,          // a task on the async runtime's workers
    BlockingTask,  // runs on the runtime's blocking pool
};

// The kinds of argument the dispatcher reads, each from one C++ type of an argument member.
enum class ArgKind {
    Text,         // std::string
    U32,          // std::uint32_t
    U64,          // std::uint64_t
    Bool,         // bool
    OptText,      // std::optional<std::string>: null or absent is none
    OptU32,       // std::optional<std::uint32_t>
    OptU64,       // std::optional<std::uint64_t>
    Texts,        // std::vector<std::string>
    Value,        // Json, passed on unchanged
    TrayItems,    // std::vector<shell::TrayItem>
    Event,        // plim::UnsignedEvent
    ComputerUse,  // computer_use::ComputerUseRequest
};

// For static_assert in a template that must not be instantiated.
template <class T>
inline constexpr bool dependent_false = false;

// The kind of an argument member's type; any other type does not compile.
template <class T>
inline constexpr ArgKind kind_of = [] {
    static_assert(dependent_false<T>, "an argument member has a type the dispatcher cannot read");
    return ArgKind::Text;
}();
template <>
inline constexpr ArgKind kind_of<std::string> = ArgKind::Text;
template <>
inline constexpr ArgKind kind_of<std::uint32_t> = ArgKind::U32;
template <>
inline constexpr ArgKind kind_of<std::uint64_t> = ArgKind::U64;
template <>
inline constexpr ArgKind kind_of<bool> = ArgKind::Bool;
template <>
inline constexpr ArgKind kind_of<std::optional<std::string>> = ArgKind::OptText;
template <>
inline constexpr ArgKind kind_of<std::optional<std::uint32_t>> = ArgKind::OptU32;
template <>
inline constexpr ArgKind kind_of<std::optional<std::uint64_t>> = ArgKind::OptU64;
template <>
inline constexpr ArgKind kind_of<std::vector<std::string>> = ArgKind::Texts;
template <>
inline constexpr ArgKind kind_of<Json> = ArgKind::Value;
template <>
inline constexpr ArgKind kind_of<std::vector<shell::TrayItem>> = ArgKind::TrayItems;
template <>
inline constexpr ArgKind kind_of<plim::UnsignedEvent> = ArgKind::Event;
template <>
inline constexpr ArgKind kind_of<computer_use::ComputerUseRequest> = ArgKind::ComputerUse;

// The kind's name in the command contract: "text", "opt_u32", "tray_items", ...
std::string_view kind_name(ArgKind kind);

// One argument: its JSON key and the member of the command's struct it is read into.
template <class C, class T>
struct Arg {
    std::string_view key;
    T C::*member;
    static constexpr ArgKind kind = kind_of<T>;
    using Type = T;
};
template <class C, class T>
constexpr Arg<C, T> arg(std::string_view key, T C::*member) {
    return {key, member};
}

// A command's arguments in reading order (none when its struct declares no args()).
template <class C>
constexpr auto args_of() {
    if constexpr (requires { C::args(); }) {
        return C::args();
    } else {
        return std::tuple<>{};
    }
}

// A command that takes the request's raw body (and one header) instead of JSON arguments.
template <class C>
concept TakesRawBody = requires(C c) {
    { C::raw_body_header } -> std::convertible_to<std::string_view>;
    { c.body } -> std::same_as<const fw::RawBody*&>;
    { c.header } -> std::same_as<const std::string*&>;
};

inline constexpr std::size_t max_args = 4;

struct ArgSpec {
    std::string_view key;
    ArgKind kind = ArgKind::Text;
};

// An entry of the table as the rest of the program sees it at run time.
struct CommandSpec {
    std::string_view name;
    Exec exec = Exec::Inline;
    std::array<ArgSpec, max_args> args{};
    std::uint8_t arg_count = 0;
    bool raw_body = false;       // save_download: the raw request body and one header
    Json (*result)() = nullptr;  // the declared shape of the result, in the contract's form

    constexpr std::span<const ArgSpec> arguments() const { return {args.data(), arg_count}; }
};

namespace detail {

using aggregate::member_count;

template <class C>
constexpr bool each_member_bound_once() {
    constexpr auto args = args_of<C>();
    constexpr std::size_t count = std::tuple_size_v<decltype(args)>;
    if constexpr (TakesRawBody<C>) {
        return count == 0 && member_count<C>() == 2;
    } else {
        return aggregate::binds_each_member_once<C>(args) && count <= max_args;
    }
}

}  // namespace detail

// The run-time entry of command C, checked while compiling: every member of C's struct is read
// from exactly one key, no key twice.
template <class C>
constexpr CommandSpec spec_of() {
    static_assert(detail::each_member_bound_once<C>(),
                  "each member of a command's struct must be bound to exactly one JSON key");
    CommandSpec entry{C::name, C::exec};
    std::apply(
        [&](const auto&... a) {
            ((entry.args[entry.arg_count++] = ArgSpec{a.key, a.kind}), ...);
        },
        args_of<C>());
    entry.raw_body = TakesRawBody<C>;
    entry.result = &shape::describe<typename C::Result>;
    return entry;
}

}  // namespace vistrel::cmd
