// Misuses of the command table that must not compile. Each case is compiled on its own
// (-DVISTREL_MISUSE=n, see CMakeLists.txt) and its test looks for the compiler's complaint;
// case 0 is the correct use and must compile. (A body that asks for an argument its command
// does not have, or reads one as another kind, is a plain member or type error.)
#include <string>

#include "app/command.hpp"
#include "app/command_spec.hpp"

namespace vistrel::cmd {

// A command that is not in the table.
struct Unlisted {
    static constexpr std::string_view name = "unlisted";
    static constexpr Exec exec = Exec::Inline;
    using Result = shape::Null;
    std::string key;
    std::string other;
#if VISTREL_MISUSE == 2
    // `other` is read from no key.
    static constexpr auto args() { return std::tuple{arg("key", &Unlisted::key)}; }
#elif VISTREL_MISUSE == 3
    // Two members from one key.
    static constexpr auto args() {
        return std::tuple{arg("key", &Unlisted::key), arg("key", &Unlisted::other)};
    }
#else
    static constexpr auto args() {
        return std::tuple{arg("key", &Unlisted::key), arg("other", &Unlisted::other)};
    }
#endif
};

struct OddKind {
    static constexpr std::string_view name = "odd_kind";
    static constexpr Exec exec = Exec::Inline;
    using Result = shape::Null;
    float ratio = 0;
    static constexpr auto args() { return std::tuple{arg("ratio", &OddKind::ratio)}; }
};

void misuse(Bodies& bodies) {
#if VISTREL_MISUSE == 0
    bodies.bind<SecureSet>([](CallContext&, const SecureSet& a) -> Result { return Json(a.key + a.value); });
    static_assert(spec_of<Unlisted>().arg_count == 2);
#elif VISTREL_MISUSE == 1
    // A body that takes another command's arguments.
    bodies.bind<SecureGet>([](CallContext&, const SecureSet& a) -> Result { return Json(a.value); });
#elif VISTREL_MISUSE == 2 || VISTREL_MISUSE == 3
    static_assert(spec_of<Unlisted>().arg_count > 0);
#elif VISTREL_MISUSE == 4
    bodies.bind<Unlisted>([](CallContext&, const Unlisted&) -> Result { return Json(nullptr); });
#elif VISTREL_MISUSE == 5
    static_assert(spec_of<OddKind>().arg_count == 1);
#endif
}

}  // namespace vistrel::cmd
