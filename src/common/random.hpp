#pragma once
// Bytes from the operating system's random source.
#include <cstddef>
#include <expected>
#include <string>

namespace vistrel {

// Fills `size` bytes at `out`; the error is the OS error text.
std::expected<void, std::string> fill_random(void* out, std::size_t size);

}  // namespace vistrel
