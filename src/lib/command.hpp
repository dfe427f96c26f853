#pragma once
// How a command body meets the dispatcher. The dispatcher matches the name, reads the JSON
// arguments into the command's struct (lib/command_table.hpp; all JSON handling of arguments
// lives there) and hands it to the body, a plain function that returns a value or an error text:
//
//   bodies.bind<AcpStart>([](CallContext& call, const AcpStart& a) -> Result {
//       return acp::start(call.app, a.engine, a.cwd);
//   });
//
// A body takes its command's struct and nothing else, so a misspelt argument or one read as the
// wrong kind does not compile. Each area binds its commands in src/lib/commands_<area>.cpp.
#include <array>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/json.hpp"
#include "lib/command_table.hpp"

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
};

// The answer of a command whose body this program does not have: "{name} is not available in this build".
std::string not_available_text(std::string_view name);

// The body of each command, bound once while the application is built (tests bind their own).
class Bodies {
  public:
    template <class C, class Body>
    requires std::is_invocable_r_v<Result, const Body&, CallContext&, const C&>
    void bind(Body body) {
        m_bodies[index_of<C>] = [body = std::move(body)](CallContext& call, const void* args) -> Result {
            return body(call, *static_cast<const C*>(args));
        };
    }

    // Forgets the body of C: its calls then answer "... is not available in this build".
    template <class C>
    void unbind() {
        m_bodies[index_of<C>] = nullptr;
    }

    template <class C>
    bool bound() const {
        return bound(index_of<C>);
    }
    // By the command's position in the table.
    bool bound(std::size_t index) const { return static_cast<bool>(m_bodies.at(index)); }

    // Runs the body of C; a command without one answers "{name} is not available in this build".
    template <class C>
    Result call(CallContext& call, const C& args) const {
        const auto& body = m_bodies[index_of<C>];
        if (!body) return std::unexpected(not_available_text(C::name));
        return body(call, &args);
    }

  private:
    std::array<std::function<Result(CallContext&, const void*)>, kCommandCount> m_bodies;
};

}  // namespace vistrel::cmd
