#pragma once
// A check that a text is JSON the program's reader accepts, without building the value. Large
// configuration files (a busy ~/.claude.json holds tens of thousands of members) are checked
// whole this way, and only the few members an edit touches are read as values.
#include <string_view>

namespace vistrel::aitools {

enum class JsonCheck {
    Valid,    // the reader accepts it
    Invalid,  // the reader rejects it (ask the reader for its message)
    Unsure,   // a rare form (surrogate escapes, huge numbers) better left to the reader
};

JsonCheck check_json(std::string_view text);

}  // namespace vistrel::aitools
