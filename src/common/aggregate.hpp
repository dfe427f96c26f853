#pragma once
// How many members an aggregate has: the most values it can be initialised from. The tables of
// commands and plugin operations use it to check, while compiling, that every member of an
// entry's struct is bound to a key.
#include <cstddef>

namespace vistrel::aggregate {

namespace detail {
struct AnyValue {
    template <class T>
    operator T() const;
};
}  // namespace detail

template <class T, class... Values>
constexpr std::size_t member_count() {
    if constexpr (requires { T{Values{}..., detail::AnyValue{}}; }) {
        return member_count<T, Values..., detail::AnyValue>();
    } else {
        return sizeof...(Values);
    }
}

}  // namespace vistrel::aggregate
