// Misuses of a plugin's table of operations that must not compile. Each case is compiled on its
// own (-DVISTREL_MISUSE=n, see CMakeLists.txt) and its test looks for the compiler's complaint;
// case 0 is the correct use and must compile.
#include <string>

#include "plugins/operations.hpp"

namespace vistrel::plugins {

struct Rename {
    static constexpr std::string_view name = "rename";
    std::optional<std::string> from;
#if VISTREL_MISUSE == 4
    std::string to;  // plugins read no plain text: an absent argument would have no value
#else
    std::optional<std::string> to;
#endif
#if VISTREL_MISUSE == 2
    // `to` is read from no key.
    static constexpr auto args() { return std::tuple{op_arg("from", &Rename::from)}; }
#elif VISTREL_MISUSE == 3
    // Two members from one key.
    static constexpr auto args() {
        return std::tuple{op_arg("from", &Rename::from), op_arg("from", &Rename::to)};
    }
#else
    static constexpr auto args() {
        return std::tuple{op_arg("from", &Rename::from), op_arg("to", &Rename::to)};
    }
#endif
};

struct Count {
    static constexpr std::string_view name = "count";
};

#if VISTREL_MISUSE == 5
// A second operation under a name the table has.
struct Recount {
    static constexpr std::string_view name = "count";
};
[[maybe_unused]] Operations<Count, Recount> twice;
#endif

void bind_all(Operations<Rename, Count>& ops) {
#if VISTREL_MISUSE == 1
    // A body that takes another operation's arguments.
    ops.bind<Rename>([](fw::Invocation&, const Count&) {});
#else
    ops.bind<Rename>([](fw::Invocation&, const Rename& a) { (void)a.to; });
#endif
    ops.bind<Count>([](fw::Invocation&, const Count&) {});
    (void)read_operation<Rename>(Json::object());
}

}  // namespace vistrel::plugins
