#pragma once
// How a command body meets the dispatcher. The dispatcher matches the name, reads the JSON
// arguments into the command's struct (app/command_table.hpp; all JSON handling of arguments
// lives there) and hands it to the body, a plain function that returns a value or an error text:
//
//   bodies.bind<AcpStart>([](CallContext& call, const AcpStart& a) -> Result {
//       return acp::start(call.app, a.engine, a.cwd);
//   });
//
// A body takes its command's struct and nothing else, so a misspelt argument or one read as the
// wrong kind does not compile. Each area binds its commands in src/app/commands_<area>.cpp.
#include <any>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/command_table.hpp"
#include "common/json.hpp"

namespace vistrel::fw {
class AppHandle;
}

namespace vistrel::cmd {

// A command's outcome: its JSON value (Json(nullptr) for none), or the error text that the
// page receives as a JSON string.
using Result = std::expected<Json, std::string>;

// What a body gets besides its arguments.
struct CallContext {
    fw::AppHandle& app;  // events, main thread, the main window, managed state
    // For a large call, what its preparation made beside the arguments, off the GTK thread (see
    // dispatcher.cpp); the body may take it over. Null or empty otherwise.
    std::any* prepared = nullptr;
};

// The answer of a command whose body this program does not have: "{name} is not available in this build".
std::string not_available_text(std::string_view name);

// The body of one command.
template <class C>
using Body = std::function<Result(CallContext& call, const C& args)>;
// What a large call's body would otherwise do on the GTK thread in proportion to its arguments,
// done off it while they are prepared; what it returns reaches the body as CallContext::prepared.
template <class C>
using Preparation = std::function<std::any(const C& args)>;

// The body of each command, bound once while the application is built (tests bind their own).
class Bodies {
  public:
    template <class C, class F>
    requires std::is_invocable_r_v<Result, const F&, CallContext&, const C&>
    void bind(F body) { slot<C>() = std::move(body); }

    // Binds the preparation of C (for its large calls only; its body runs either way).
    template <class C, class F>
    requires std::is_invocable_r_v<std::any, const F&, const C&>
    void bind_preparation(F preparation) { std::get<index_of<C>>(m_preparations) = std::move(preparation); }

    // Runs the preparation of C, if one is bound; nothing otherwise.
    template <class C>
    std::any prepare(const C& args) const {
        const Preparation<C>& preparation = std::get<index_of<C>>(m_preparations);
        return preparation ? preparation(args) : std::any();
    }

    // Forgets the body of C: its calls then answer "... is not available in this build".
    template <class C>
    void unbind() {
        slot<C>() = nullptr;
    }

    template <class C>
    bool bound() const {
        return static_cast<bool>(slot<C>());
    }
    // By the command's position in the table.
    bool bound(std::size_t index) const {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return ((I == index && static_cast<bool>(std::get<I>(m_bodies))) || ...);
        }
        (std::make_index_sequence<command_count>{});
    }

    // Runs the body of C; a command without one answers "{name} is not available in this build".
    template <class C>
    Result call(CallContext& call, const C& args) const {
        const Body<C>& body = slot<C>();
        if (!body) return std::unexpected(not_available_text(C::name));
        return body(call, args);
    }

  private:
    template <class List>
    struct Slots;
    template <class... Cs>
    struct Slots<CommandList<Cs...>> {
        using type = std::tuple<Body<Cs>...>;
        using preparations = std::tuple<Preparation<Cs>...>;
    };

    template <class C>
    Body<C>& slot() {
        return std::get<index_of<C>>(m_bodies);
    }
    template <class C>
    const Body<C>& slot() const {
        return std::get<index_of<C>>(m_bodies);
    }

    typename Slots<Commands>::type m_bodies;
    typename Slots<Commands>::preparations m_preparations;
};

}  // namespace vistrel::cmd
