#pragma once
// A plugin's operations as a table, like the program's own commands: one struct per operation
// with its name and its arguments as typed members, each bound to its JSON key. A body takes its
// operation's struct, so an argument that does not exist or is read as another kind does not
// compile, and a member bound to no key, or two members bound to one key, do not compile either.
//
//   struct SetTheme {
//       static constexpr std::string_view name = "set_theme";
//       std::optional<std::string> label, value;
//       static constexpr auto args() { return std::tuple{op_arg("label", &SetTheme::label), ...}; }
//   };
//   operations.bind<SetTheme>([](Invocation& inv, const SetTheme& a) { ... });
//
// Plugin arguments are forgiving, as the page's plugin wrappers send them: an argument that is
// absent or of another kind reads as none (a `Json` member: null).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/aggregate.hpp"
#include "common/json.hpp"
#include "framework/core/invocation.hpp"
#include "framework/core/operation_args.hpp"
#include "framework/core/plugin.hpp"

namespace vistrel::fw {

// The answer of an operation the table lists but this platform does not do.
inline constexpr std::string_view not_supported_text = "not supported on this platform";

template <class Op, class T>
struct OpArg {
    std::string_view key;
    T Op::*member;
};
template <class Op, class T>
constexpr OpArg<Op, T> op_arg(std::string_view key, T Op::*member) {
    return {key, member};
}

// An operation's name as a template argument, for operations that differ only in their name.
template <std::size_t N>
struct OpName {
    char text[N]{};
    constexpr OpName(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT: implicit by design
    constexpr std::string_view view() const { return {text, N - 1}; }
};

namespace detail {

template <class T>
inline constexpr bool no_reader = false;

template <class T>
void read_arg(const Json& args, std::string_view key, T& out) {
    if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        out = string_arg(args, key);
    } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
        out = bool_arg(args, key);
    } else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) {
        out = u64_arg(args, key);
    } else if constexpr (std::is_same_v<T, Json>) {
        const Json* v = json_find(args, key);
        out = v ? *v : Json(nullptr);
    } else {
        static_assert(no_reader<T>, "an operation's argument has a type that plugins do not read");
    }
}

// The same, but a `Json` member takes the value over instead of copying it.
template <class T>
void take_arg(Json& args, std::string_view key, T& out) {
    if constexpr (std::is_same_v<T, Json>) {
        Json* v = json_find(args, key);
        out = v ? std::move(*v) : Json(nullptr);
    } else {
        read_arg(args, key, out);
    }
}

template <std::size_t N>
constexpr bool each_once(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i)  // mutate: skip (a round past the end compares nothing)
        for (std::size_t j = i + 1; j < N; ++j)
            if (names[i] == names[j]) return false;
    return true;
}

template <class Op>
constexpr auto op_args() {
    if constexpr (requires { Op::args(); }) {
        return Op::args();
    } else {
        return std::tuple<>{};
    }
}

}  // namespace detail

// The arguments of operation Op, read from a call's JSON arguments.
template <class Op>
Op read_operation(const Json& args) {
    static_assert(aggregate::binds_each_member_once<Op>(detail::op_args<Op>()),
                  "each member of an operation's struct must be bound to exactly one JSON key");
    Op op{};
    std::apply([&](const auto&... a) { (detail::read_arg(args, a.key, op.*(a.member)), ...); },
               detail::op_args<Op>());
    return op;
}

// The same, taking the `Json` members over from `args`: for an operation that declares
// `takes_arguments` (its body reads nothing of the call's arguments but its struct), so that a
// large argument is not copied on the GTK thread.
template <class Op>
Op take_operation(Json& args) {
    Op op{};
    std::apply([&](const auto&... a) { (detail::take_arg(args, a.key, op.*(a.member)), ...); },
               detail::op_args<Op>());
    return op;
}

// The operations of one plugin and their bodies. An operation without a body answers
// `not_supported_text`; a name that is none of them is left to the bridge ("not found"). A body
// takes the call and its arguments, and the call's scopes when it needs them.
template <class... Ops>
class Operations {
  public:
    // The plugin's operations, as the page names them: what a plugin's `operations()` gives.
    static constexpr std::array<std::string_view, sizeof...(Ops)> names{Ops::name...};
    static_assert(detail::each_once(names), "two operations of one plugin have the same name");

    // A body may take its arguments as `Op&` to move what it hands on out of them.
    template <class Op>
    using Body = std::function<void(Invocation& inv, Op& args, const Scopes& scopes)>;

    template <class Op, class F>
    requires std::is_invocable_v<const F&, Invocation&, Op&, const Scopes&>
    void bind(F body) { std::get<Body<Op>>(m_bodies) = std::move(body); }

    template <class Op, class F>
    requires std::is_invocable_v<const F&, Invocation&, Op&>
    void bind(F body) {
        bind<Op>([body = std::move(body)](Invocation& inv, Op& a, const Scopes&) { body(inv, a); });
    }

    bool handle(std::string_view command, Invocation& inv, const Scopes& scopes) const {
        return ((command == Ops::name && (run<Ops>(inv, scopes), true)) || ...);
    }

  private:
    template <class Op>
    void run(Invocation& inv, const Scopes& scopes) const {
        const Body<Op>& body = std::get<Body<Op>>(m_bodies);
        if (!body) return inv.responder->reject(std::string(not_supported_text));
        Json* args = std::get_if<Json>(&inv.payload);
        if constexpr (requires { Op::takes_arguments; }) {
            if (args && args->is_object()) {
                Op op = take_operation<Op>(*args);
                body(inv, op, scopes);
                return;
            }
        }
        Op op = read_operation<Op>(args_of(inv));
        body(inv, op, scopes);
    }

    std::tuple<Body<Ops>...> m_bodies;
};

// A plugin whose commands are exactly the operations of its table `Table` (an Operations<…>): it
// answers those and lists those. The maker binds the bodies into `m_operations`.
template <class Table>
class OperationsPlugin : public Plugin {
  public:
    bool handle(std::string_view command, Invocation& inv, const Scopes& scopes) final {
        return m_operations.handle(command, inv, scopes);
    }
    std::span<const std::string_view> operations() const final { return Table::names; }

  protected:
    OperationsPlugin() = default;
    explicit OperationsPlugin(Table operations) : m_operations(std::move(operations)) {}

    Table m_operations;
};

}  // namespace vistrel::fw
