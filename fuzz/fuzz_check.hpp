#pragma once
// What the fuzz targets share: a failed property stops the run with a message, so libFuzzer
// keeps the input that broke it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition, what)                                               \
    do {                                                                          \
        if (!(condition)) {                                                       \
            std::fprintf(stderr, "property failed: %s (%s)\n", what, #condition); \
            std::abort();                                                         \
        }                                                                         \
    } while (false)

inline std::string_view fuzz_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}
