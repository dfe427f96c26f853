#pragma once
// Checks the tables of commands and plugin operations make while compiling: every member of an
// entry's struct bound to exactly one key.
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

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

// Whether the bindings (a tuple of values with a `key`) bind each of T's members once: as many
// bindings as members, no key twice.
template <class T, class Bindings>
constexpr bool binds_each_member_once(const Bindings& bindings) {
    constexpr std::size_t count = std::tuple_size_v<Bindings>;
    bool distinct = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        const std::string_view keys[count + 1] = {std::get<I>(bindings).key..., {}};
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t j = i + 1; j < count; ++j) distinct = distinct && keys[i] != keys[j];
    }
    (std::make_index_sequence<count>{});
    return distinct && count == member_count<T>();
}

}  // namespace vistrel::aggregate
