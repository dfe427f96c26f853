#pragma once
// A unified diff of two texts, in the common form: three lines of context, changes at most six
// unchanged lines apart share a hunk, every line keeps its own line end (LF, CR LF or a lone
// CR), and a last line without one is marked "\ No newline at end of file".
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::aitools {

// Lines with their line ends; a last line without one is a line too.
std::vector<std::string_view> split_lines(std::string_view text);

// "--- {label}" and "+++ {label}", then the hunks; the empty text when nothing differs.
std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view label);

}  // namespace vistrel::aitools
