#pragma once
// JSON values for the whole program: objects keep their members in the order of the text,
// and the writer writes them in that order.
//
// The reader is our own rather than nlohmann's: it is strict (RFC 8259 only), bounds nesting,
// can report duplicate keys, and appends object members without searching, so an object with
// 100k members reads in linear time (nlohmann's ordered map searches on every insert).
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vistrel {

using Json = nlohmann::ordered_json;

struct JsonError {
    std::string message;  // "EOF while parsing a value", "trailing characters", ...
    std::size_t line = 0;
    std::size_t column = 0;
    // "{message} at line {line} column {column}"
    std::string to_string() const;
};

enum class DuplicateKeys { Keep, Reject };

struct JsonReadOptions {
    std::size_t max_depth = 128;  // deeper nesting is an error ("recursion limit exceeded")
    DuplicateKeys duplicates = DuplicateKeys::Keep;  // Keep: every member is kept, as written
};

std::expected<Json, JsonError> parse_json(std::string_view text, JsonReadOptions options = {});

// Compact text (no spaces), UTF-8 kept as is; invalid UTF-8 in strings becomes U+FFFD.
std::string to_json(const Json& value);
// Indented text, `indent` spaces per level, "key": value with one blank after the colon.
std::string to_json_pretty(const Json& value, int indent = 2);

// Appends `text` as a quoted JSON string with the fewest escapes: `"` and `\`, the short forms
// \b \t \n \f \r, "\u00xx" (lower case) for the other bytes below 0x20, and every other byte
// as it is (UTF-8 is not checked). Signed chat events are hashed over this text, so the form
// must not change.
void append_json_string(std::string& out, std::string_view text);

// Member lookup that neither allocates nor throws; nullptr when `object` is not an object or
// has no such member. With duplicate keys the first member wins.
const Json* json_find(const Json& object, std::string_view key);
Json* json_find(Json& object, std::string_view key);

// Equality where objects compare as unordered maps and arrays element by element.
bool json_equal_unordered(const Json& a, const Json& b);

}  // namespace vistrel
