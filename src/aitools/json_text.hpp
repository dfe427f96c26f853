#pragma once
// Small operations on JSON *text*: find an object's members with their byte positions, read a
// member's indentation, splice a replacement in, and write a value in the file's own
// indentation. They let an edit touch only the bytes it has to.
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace vistrel::aitools {

// A key with escapes is decoded into storage of the scan's own that moves with it (its strings
// never move); the others are views of the text. A file of many members thus costs no
// allocation per member.
using DecodedKeys = std::unique_ptr<std::deque<std::string>>;

struct JsonMemberSpan {
    std::string_view key;         // unescaped
    std::size_t key_start = 0;    // the key's opening quote; mutate: skip (the scan sets it first)
    std::size_t value_start = 0;  // the value's first byte
    std::size_t value_end = 0;    // just after the value's last byte
};

struct ScannedObject {
    std::vector<JsonMemberSpan> members;  // in text order
    std::size_t close = 0;                // the closing brace
    DecodedKeys decoded_keys;             // behind the keys that had escapes
};

// `open` is the position of a "{". nullopt when the text there is not a well-formed object.
std::optional<ScannedObject> scan_json_object(std::string_view text, std::size_t open);
std::optional<std::size_t> skip_json_value(std::string_view text, std::size_t start);

// The spaces and tabs between the last line feed before `position` and `position`; nullopt
// when no line feed precedes it or something else stands in between.
std::optional<std::string> line_indent_before(std::string_view text, std::size_t position);
std::optional<std::string> indent_plus_unit(const std::optional<std::string>& indent, std::string_view unit);
// A line feed and the indent, or one space when there is no indent.
std::string member_separator(const std::optional<std::string>& indent);
std::string splice_text(std::string_view text, std::size_t start, std::size_t end,
                        std::string_view replacement);

// The pretty form with `unit` for one level; no line feed after the last bracket.
std::string pretty_json_with_unit(const Json& value, std::string_view unit);

}  // namespace vistrel::aitools
