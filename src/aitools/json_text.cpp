/*
 * Finds JSON values by byte position without building them. skip_json_value and scan_object call
 * each other to step over nested arrays and objects, and scan_json_object records each root-level
 * member's key and value bounds. Keys are views of the text unless they need decoding, which goes
 * to the reader and into the scan's own storage. The other helpers read a line's indentation, join
 * text around a replacement, and print a value with a given indent unit so that spliced text can
 * match the file's layout.
 */
#include "aitools/json_text.hpp"

#include "common/json.hpp"

namespace vistrel::aitools {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::size_t skip_ws(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_ws(text[pos])) ++pos;
    return pos;
}

// Just after the quote that closes the string whose opening quote is at `open`.
std::optional<std::size_t> string_end(std::string_view text, std::size_t open) {
    // A backslash steps over the byte after it, so an escaped quote never ends the string; the
    // escape itself is not checked here. For `"a\"b"` at 0, i goes 1, 2 (the backslash, jumping to
    // 4), 4, and the quote at 5 gives 6. A string with no closing quote gives nullopt.
    std::size_t i = open + 1;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (c == '"') return i + 1;
        ++i;
    }
    return std::nullopt;
}

void write_indent(std::string& out, std::string_view unit, int depth) {
    for (int i = 0; i < depth; ++i) out += unit;
}

// Members are written in the order the Json object iterates them, one per line at depth+1 units.
// An empty object or array stays `{}` or `[]`, and a scalar comes out in to_json's form without a
// line break, so the caller decides what follows.
void write_pretty(std::string& out, const Json& value, std::string_view unit, int depth) {
    if (value.is_object()) {
        const auto& members = value.get_ref<const Json::object_t&>();
        if (members.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (const auto& m : members) {
            if (!first) out += ",\n";
            first = false;
            write_indent(out, unit, depth + 1);
            append_json_string(out, m.first);
            out += ": ";
            write_pretty(out, m.second, unit, depth + 1);
        }
        out += '\n';
        write_indent(out, unit, depth);
        out += '}';
    } else if (value.is_array()) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ",\n";
            first = false;
            write_indent(out, unit, depth + 1);
            write_pretty(out, element, unit, depth + 1);
        }
        out += '\n';
        write_indent(out, unit, depth);
        out += ']';
    } else if (value.is_string()) {
        append_json_string(out, value.get_ref<const std::string&>());
    } else {
        out += to_json(value);
    }
}

}  // namespace

namespace {

// The scan; members are recorded only when asked for (skipping a nested value needs none).
std::optional<std::size_t> scan_object(std::string_view text, std::size_t open,
                                       std::vector<JsonMemberSpan>* out, DecodedKeys* decoded) {
    // Returns the position of the closing brace itself, not just past it; skip_json_value adds the
    // one. After a comma the loop requires another key, so a trailing comma before '}' gives
    // nullopt.
    std::size_t pos = skip_ws(text, open + 1);
    if (pos < text.size() && text[pos] == '}') return pos;
    for (;;) {
        JsonMemberSpan member;
        member.key_start = pos;
        const bool record = out != nullptr;
        if (pos >= text.size() || text[pos] != '"') return std::nullopt;
        auto key_end = string_end(text, pos);
        if (!key_end) return std::nullopt;
        std::string_view raw = text.substr(pos + 1, *key_end - pos - 2);
        bool plain = true;
        for (char c : raw) {
            // A key with no backslash, no control byte and no byte of 0x80 or above reads as its
            // own bytes. Any other key goes to the reader, which both checks and decodes it, even
            // when nothing is recorded.
            if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80) {
                plain = false;
                break;
            }
        }
        if (plain) {
            if (record) member.key = raw;  // nothing to unescape: the common case, without the reader
        } else {
            auto key = parse_json(text.substr(pos, *key_end - pos));
            if (!key || !key->is_string()) return std::nullopt;
            if (record) {
                // The deque is created at the first decoded key. A deque's emplace_back leaves
                // earlier strings where they are, so views into them stay valid as more keys are
                // added. decoded is dereferenced only when recording, which is when the caller
                // passes it.
                if (!*decoded) *decoded = std::make_unique<std::deque<std::string>>();
                member.key = (*decoded)->emplace_back(key->get<std::string>());
            }
        }
        pos = skip_ws(text, *key_end);
        if (pos >= text.size() || text[pos] != ':') return std::nullopt;
        pos = skip_ws(text, pos + 1);
        member.value_start = pos;
        auto value_end = skip_json_value(text, pos);
        if (!value_end) return std::nullopt;
        member.value_end = *value_end;
        if (record) out->push_back(member);
        pos = skip_ws(text, *value_end);
        if (pos >= text.size()) return std::nullopt;
        if (text[pos] == ',') {
            pos = skip_ws(text, pos + 1);
            continue;
        }
        if (text[pos] == '}') return pos;
        return std::nullopt;
    }
}

}  // namespace

std::optional<ScannedObject> scan_json_object(std::string_view text, std::size_t open) {
    ScannedObject object;
    auto close = scan_object(text, open, &object.members, &object.decoded_keys);
    if (!close) return std::nullopt;
    object.close = *close;
    return object;
}

std::optional<std::size_t> skip_json_value(std::string_view text, std::size_t start) {
    if (start >= text.size()) return std::nullopt;
    char c = text[start];
    if (c == '"') return string_end(text, start);
    if (c == '[') {
        std::size_t pos = skip_ws(text, start + 1);
        if (pos < text.size() && text[pos] == ']') return pos + 1;
        for (;;) {
            auto end = skip_json_value(text, pos);
            if (!end) return std::nullopt;
            pos = skip_ws(text, *end);
            if (pos >= text.size()) return std::nullopt;
            if (text[pos] == ',') {
                pos = skip_ws(text, pos + 1);
                continue;
            }
            if (text[pos] == ']') return pos + 1;
            return std::nullopt;
        }
    }
    if (c == '{') {
        auto close = scan_object(text, start, nullptr, nullptr);
        if (!close) return std::nullopt;
        return *close + 1;
    }
    // Any other start is taken as a scalar token that runs to whitespace, a comma or a closing
    // bracket, and its letters are not checked. For `12, ` at 0 it returns 2. A start on one of
    // those stop bytes gives an empty run and nullopt.
    std::size_t pos = start;
    while (pos < text.size() && !is_ws(text[pos]) && text[pos] != ',' && text[pos] != ']' && text[pos] != '}')
        ++pos;
    if (pos == start) return std::nullopt;
    return pos;
}

// For the text `{\n  "a"` and position 4 (the key's quote), the bytes after the line feed at 1 are
// two spaces, and those come back. A key on the first line has no line feed before it, so the
// layout counts as one-line.
std::optional<std::string> line_indent_before(std::string_view text, std::size_t position) {
    std::string_view before = text.substr(0, position);
    std::size_t lf = before.rfind('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    std::string_view run = before.substr(lf + 1);
    for (char c : run) {
        if (c != ' ' && c != '\t') return std::nullopt;
    }
    return std::string(run);
}

// A missing indent stays missing, so a one-line file keeps getting one-line pieces.
std::optional<std::string> indent_plus_unit(const std::optional<std::string>& indent, std::string_view unit) {
    if (!indent) return std::nullopt;
    return *indent + std::string(unit);
}

std::string member_separator(const std::optional<std::string>& indent) {
    if (!indent) return " ";
    return "\n" + *indent;
}

// Requires start <= end <= text.size(). With start equal to end it only inserts.
std::string splice_text(std::string_view text, std::size_t start, std::size_t end,
                        std::string_view replacement) {
    std::string out;
    out.reserve(text.size() - (end - start) + replacement.size());
    out.append(text.substr(0, start));
    out.append(replacement);
    out.append(text.substr(end));
    return out;
}

std::string pretty_json_with_unit(const Json& value, std::string_view unit) {
    std::string out;
    write_pretty(out, value, unit, 0);
    return out;
}

}  // namespace vistrel::aitools
