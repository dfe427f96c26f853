#pragma once
// Text helpers shared by every area.
#include <cstddef>
#include <string>
#include <string_view>

namespace vistrel::text {

bool is_valid_utf8(std::string_view bytes);
// Length of the well-formed UTF-8 sequence that starts at `bytes[pos]`, or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos);
// Invalid sequences become U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(std::string_view bytes);
// Trims Unicode White_Space from both ends / the start / the end.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// The first `max_chars` code points of valid UTF-8 text.
std::string_view truncate_chars(std::string_view s, std::size_t max_chars);
std::size_t count_chars(std::string_view s);
std::string to_hex(std::string_view bytes);  // lower case

}  // namespace vistrel::text
