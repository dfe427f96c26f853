#pragma once
// The declared shape of a command's result, as the command contract states it for the web
// interface: a small type language, so that a table entry names its result in one line.
//
//   using Result = shape::Object<shape::Field<"id", shape::String>, shape::Field<"tool",
//   shape::Nullable<shape::String>>>;
//
// describe<S>() gives the contract's form ("string", {"nullable": ...}, {"object": {...}});
// matches<S>(value) tells whether a value has that shape (the command tests use it to keep the
// declarations honest).
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace vistrel::cmd::shape {

// A text usable as a template argument (a field name).
template <std::size_t N>
struct Text {
    char chars[N]{};
    constexpr Text(const char (&text)[N]) { std::copy_n(text, N, chars); }
    constexpr std::string_view view() const { return {chars, N - 1}; }
};

struct Null {};
struct String {};
struct Number {};
struct Boolean {};
struct Any {};  // any JSON; also what a result without a declaration is
template <class S>
struct Array {};
template <class S>
struct Nullable {};
template <Text Name, class S>
struct Field {};
template <class... Fields>
struct Object {};

template <class S>
struct Describe;

template <class S>
Json describe() {
    return Describe<S>::json();
}

template <class S>
bool matches(const Json& value) {
    return Describe<S>::matches(value);
}

template <>
struct Describe<Null> {
    static Json json() { return "null"; }
    static bool matches(const Json& v) { return v.is_null(); }
};
template <>
struct Describe<String> {
    static Json json() { return "string"; }
    static bool matches(const Json& v) { return v.is_string(); }
};
template <>
struct Describe<Number> {
    static Json json() { return "number"; }
    static bool matches(const Json& v) { return v.is_number(); }
};
template <>
struct Describe<Boolean> {
    static Json json() { return "boolean"; }
    static bool matches(const Json& v) { return v.is_boolean(); }
};
template <>
struct Describe<Any> {
    static Json json() { return "json"; }
    static bool matches(const Json&) { return true; }
};
template <class S>
struct Describe<Array<S>> {
    static Json json() { return Json{{"array", describe<S>()}}; }
    static bool matches(const Json& v) { return v.is_array() && std::ranges::all_of(v, shape::matches<S>); }
};
template <class S>
struct Describe<Nullable<S>> {
    static Json json() { return Json{{"nullable", describe<S>()}}; }
    static bool matches(const Json& v) { return v.is_null() || shape::matches<S>(v); }
};
template <class... Fields>
struct Describe<Object<Fields...>> {
    static Json json() {
        Json fields = Json::object();
        (add(fields, Fields{}), ...);
        return Json{{"object", std::move(fields)}};
    }
    // Every declared field is there with its shape, and nothing else.
    static bool matches(const Json& v) {
        return v.is_object() && v.size() == sizeof...(Fields) && (has(v, Fields{}) && ...);
    }

  private:
    template <Text Name, class S>
    static void add(Json& fields, Field<Name, S>) {
        fields[std::string(Name.view())] = describe<S>();
    }
    template <Text Name, class S>
    static bool has(const Json& v, Field<Name, S>) {
        const Json* member = json_find(v, Name.view());
        return member && shape::matches<S>(*member);
    }
};

}  // namespace vistrel::cmd::shape
