#pragma once
// TRY(expression): the value of a std::expected, or an early return of its error from the
// function around it. The function's own error type must be constructible from the
// expression's (the same type, or os::Error into text):
//
//     std::expected<Config, std::string> load(const std::filesystem::path& path) {
//         std::string text = TRY(read_file(path));
//         return TRY(parse_config(text));
//     }
//
// Errors that need context ("could not read {path}: …") are still written out by hand.
#include <expected>
#include <type_traits>
#include <utility>

namespace vistrel::detail {

// The error on its way out: becomes the std::expected the function returns, whatever its value
// type.
template <typename E>
struct Propagated {
    E error;
    template <typename T, typename Out>
    operator std::expected<T, Out>() && {
        if constexpr (std::is_same_v<Out, E>) {
            return std::unexpected(std::move(error));
        } else {
            return std::unexpected(Out(std::move(error)));
        }
    }
};

template <typename E>
Propagated<std::decay_t<E>> propagate(E&& error) {
    return {std::forward<E>(error)};
}

}  // namespace vistrel::detail

// A GNU statement expression (g++ and clang both have them): the only way for an expression to
// return from the function it sits in.
#define TRY(expression)                                                                  \
    ({                                                                                   \
        auto&& vistrel_try_result_ = (expression);                                       \
        if (!vistrel_try_result_)                                                        \
            return ::vistrel::detail::propagate(std::move(vistrel_try_result_).error()); \
        std::move(vistrel_try_result_).value();                                          \
    })
