/*
 * Parses JSON text into ordered Json values with a hand-written recursive-descent reader, and
 * writes Json back out as text. parse_json builds a Reader over the text, and read_document goes
 * through read_value to the array, object, string and number readers. All of these advance one
 * shared cursor, m_pos, and stop at the first error. Each failure goes through fail_at, which
 * stores a single JsonError with a line and column, and every reader returns false so the error
 * unwinds to read_document. The remaining functions work on finished values: compact and indented
 * output, string quoting, member lookup and order-insensitive comparison.
 */
#include "common/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "common/text.hpp"

namespace vistrel {

std::string JsonError::to_string() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// Holds the cursor and the one error of a single parse, and is used once per call of parse_json.
// It keeps references to the text and the options, so both must outlive it.
class Reader {
  public:
    Reader(std::string_view text, const JsonReadOptions& options) : m_text(text), m_options(options) {}

    // Whitespace is allowed around the single top-level value but nothing else. For example, "1 2"
    // reads 1 and then fails with trailing characters at the 2. Empty or blank text fails in
    // read_value with EOF.
    std::expected<Json, JsonError> read_document() {
        skip_ws();
        Json value;
        if (!read_value(value, 0)) return std::unexpected(m_error);
        skip_ws();
        if (m_pos != m_text.size()) {
            fail("trailing characters");
            return std::unexpected(m_error);
        }
        return value;
    }

  private:
    std::string_view m_text;
    const JsonReadOptions& m_options;
    std::size_t m_pos = 0;
    JsonError m_error;

    bool fail(const char* message) { return fail_at(message, m_pos); }
    bool fail_at(const char* message, std::size_t pos) {
        std::size_t line = 1, column = 0;
        std::size_t end = std::min(pos + 1, m_text.size());
        for (std::size_t i = 0; i < end; ++i) {
            if (m_text[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        m_error = JsonError{message, line, column};
        return false;
    }

    bool at_end() const { return m_pos >= m_text.size(); }
    char peek() const { return m_text[m_pos]; }

    // Only the four whitespace bytes JSON allows are skipped; a form feed is left in place and
    // later rejected as an unexpected value.
    void skip_ws() {
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++m_pos;
            } else {
                break;
            }
        }
    }

    // Matches the literal byte by byte: "nul" at the end of the text fails with EOF, and "nulx"
    // fails at the x. The byte after the word is not checked here, so "nullx" reads null and then
    // fails as trailing characters, or as a missing comma inside a container.
    bool expect_word(std::string_view word) {
        for (char c : word) {
            if (at_end()) return fail("EOF while parsing a value");
            if (peek() != c) return fail("expected ident");
            ++m_pos;
        }
        return true;
    }

    // The first byte decides the kind of value. depth counts enclosing containers and is raised
    // only when entering an array or object, so a top-level array is at depth 1 and scalars never
    // reach the limit.
    bool read_value(Json& out, std::size_t depth) {
        if (at_end()) return fail("EOF while parsing a value");
        switch (peek()) {
            case 'n':
                if (!expect_word("null")) return false;
                out = nullptr;
                return true;
            case 't':
                if (!expect_word("true")) return false;
                out = true;
                return true;
            case 'f':
                if (!expect_word("false")) return false;
                out = false;
                return true;
            case '"': {
                std::string s;
                if (!read_string(s)) return false;
                out = std::move(s);
                return true;
            }
            case '[':
                return read_array(out, depth + 1);
            case '{':
                return read_object(out, depth + 1);
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return read_number(out);
                return fail("expected value");
        }
    }

    bool read_array(Json& out, std::size_t depth) {
        // With the default max_depth of 128, 128 nested arrays are read and the 129th fails before
        // its bracket is consumed, so the error points at that bracket.
        if (depth > m_options.max_depth) return fail("recursion limit exceeded");
        ++m_pos;  // [
        out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        skip_ws();
        if (at_end()) return fail("EOF while parsing a list");
        if (peek() == ']') {
            ++m_pos;
            return true;
        }
        for (;;) {
            skip_ws();
            // The element is created in the array first and filled in place, so nested values are
            // not copied. items stays valid because out is not reassigned while the loop runs.
            items.emplace_back();
            if (!read_value(items.back(), depth)) return false;
            skip_ws();
            if (at_end()) return fail("EOF while parsing a list");
            char c = peek();
            ++m_pos;
            if (c == ']') return true;
            // The position is moved back to the offending byte, since m_pos was already advanced
            // past it.
            if (c != ',') return fail_at("expected `,` or `]`", m_pos - 1);
            skip_ws();
            // A comma followed by the closer, as in [1,], is rejected here; a comma followed by
            // another comma fails in read_value as expected value.
            if (!at_end() && peek() == ']') return fail("trailing comma");
        }
    }

    bool read_object(Json& out, std::size_t depth) {
        if (depth > m_options.max_depth) return fail("recursion limit exceeded");
        ++m_pos;  // {
        out = Json::object();
        auto& members = out.get_ref<Json::object_t&>();
        const bool reject_dups = m_options.duplicates == DuplicateKeys::Reject;
        skip_ws();
        if (at_end()) return fail("EOF while parsing an object");
        if (peek() == '}') {
            ++m_pos;
            return true;
        }
        for (;;) {
            skip_ws();
            if (at_end()) return fail("EOF while parsing an object");
            // Only string keys are accepted, so {a:1} fails at the a.
            if (peek() != '"') return fail("key must be a string");
            std::string key;
            if (!read_string(key)) return false;
            skip_ws();
            if (at_end()) return fail("EOF while parsing an object");
            if (peek() != ':') return fail("expected `:`");
            ++m_pos;
            skip_ws();
            Json value;
            if (!read_value(value, depth)) return false;
            // Append without the ordered map's search: linear for large objects.
            members.emplace_back(std::move(key), std::move(value));
            skip_ws();
            if (at_end()) return fail("EOF while parsing an object");
            char c = peek();
            ++m_pos;
            if (c == '}') break;
            if (c != ',') return fail_at("expected `,` or `}`", m_pos - 1);
            skip_ws();
            if (!at_end() && peek() == '}') return fail("trailing comma");
        }
        // Duplicates are checked once the object is complete. A nested object's duplicates are
        // therefore reported first, at its own closing brace, and the error here points at this
        // object's closing brace. Example: {"a":1,"a":2} fails with duplicate field `a`.
        if (reject_dups && members.size() > 1) {
            // The members no longer move, so views of their keys stay valid.
            std::unordered_map<std::string_view, char> seen;
            seen.reserve(members.size());
            for (const auto& m : members) {
                if (!seen.emplace(m.first, 0).second) {
                    fail_at("duplicate field", m_pos - 1);
                    // The message is replaced after fail_at so the position is still computed; the
                    // key appears as decoded, with escapes already resolved.
                    m_error.message = "duplicate field `" + m.first + "`";
                    return false;
                }
            }
        }
        return true;
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool read_hex4(unsigned& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return fail("EOF while parsing a string");
            int v = hex_value(peek());
            if (v < 0) return fail("invalid escape");
            // Example: "00e9" accumulates 0, 0, 14, then 14 * 16 + 9 = 233, that is 0xE9.
            out = out * 16 + static_cast<unsigned>(v);
            ++m_pos;
        }
        return true;
    }

    // Encodes a code point as one to four UTF-8 bytes: 0xE9 gives C3 A9, and 0x1F600 gives F0 9F
    // 98 80. Four hex digits or a joined surrogate pair reach at most 0x10FFFF, so the last branch
    // never needs more than four bytes.
    static void append_utf8(std::string& s, unsigned cp) {
        if (cp < 0x80) {
            s.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Expects m_pos on the opening quote and leaves it just past the closing one. Decoded bytes
    // are appended to out, which callers pass in empty.
    bool read_string(std::string& out) {
        ++m_pos;  // opening quote
        for (;;) {
            // Copy the plain run in one go.
            std::size_t run = m_pos;
            while (run < m_text.size()) {
                unsigned char c = static_cast<unsigned char>(m_text[run]);
                // The run stops at any byte that needs attention: the closing quote, an escape, a
                // raw control byte, or the start of a multi-byte UTF-8 sequence, which is handled
                // separately below.
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++run;
            }
            out.append(m_text.substr(m_pos, run - m_pos));
            m_pos = run;
            if (at_end()) return fail("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
            if (c >= 0x80) {
                // A length of zero is taken as a malformed sequence; otherwise the whole sequence
                // is copied unchanged.
                std::size_t n = text::utf8_sequence_length(m_text, m_pos);
                if (n == 0) return fail("invalid unicode code point");
                out.append(m_text.substr(m_pos, n));
                m_pos += n;
                continue;
            }
            // backslash
            ++m_pos;
            if (at_end()) return fail("EOF while parsing a string");
            char e = peek();
            ++m_pos;
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    unsigned cp;
                    if (!read_hex4(cp)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (m_pos + 1 >= m_text.size() || m_text[m_pos] != '\\' || m_text[m_pos + 1] != 'u')
                            return fail("unexpected end of hex escape");
                        m_pos += 2;
                        unsigned low;
                        if (!read_hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return fail("lone leading surrogate in hex escape");
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    // Points at the letter after the backslash, as in \x.
                    return fail_at("invalid escape", m_pos - 1);
            }
        }
    }

    // Checks the grammar first, then converts the matched text. Integers without a fraction or
    // exponent go to int64 when negative and to uint64 otherwise; everything else goes to double.
    // Leading zeros as in 01, a bare minus, and a dot or exponent with no digits after it all
    // fail.
    bool read_number(Json& out) {
        std::size_t start = m_pos;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++m_pos;
        }
        if (at_end()) return fail("EOF while parsing a value");
        if (peek() == '0') {
            ++m_pos;
            if (!at_end() && peek() >= '0' && peek() <= '9') return fail("invalid number");
        } else if (peek() >= '1' && peek() <= '9') {
            while (!at_end() && peek() >= '0' && peek() <= '9') ++m_pos;
        } else {
            return fail("invalid number");
        }
        bool is_float = false;
        if (!at_end() && peek() == '.') {
            is_float = true;
            ++m_pos;
            if (at_end()) return fail("EOF while parsing a value");
            if (!(peek() >= '0' && peek() <= '9')) return fail("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9') ++m_pos;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            ++m_pos;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++m_pos;
            if (at_end()) return fail("EOF while parsing a value");
            if (!(peek() >= '0' && peek() <= '9')) return fail("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9') ++m_pos;
        }
        std::string_view digits = m_text.substr(start, m_pos - start);
        if (!is_float) {
            if (negative) {
                std::int64_t v;
                auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
                if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
                    out = v;
                    return true;
                }
            } else {
                std::uint64_t v;
                auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
                if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
                    out = v;
                    return true;
                }
            }
            // Too large for 64 bits: read as a float, like other readers do.
        }
        // strtod needs a terminated string, hence the copy. Example: 18446744073709551616 is too
        // big for uint64 and becomes the double 1.8446744073709552e19. 1e400 becomes infinity and
        // fails at the number's first byte, while 1e-400 becomes zero and is kept.
        std::string copy(digits);
        char* end = nullptr;
        double d = std::strtod(copy.c_str(), &end);
        if (!std::isfinite(d)) return fail_at("number out of range", start);
        out = d;
        return true;
    }
};

}  // namespace

std::expected<Json, JsonError> parse_json(std::string_view text, JsonReadOptions options) {
    Reader reader(text, options);
    return reader.read_document();
}

std::string to_json(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string to_json_pretty(const Json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (u < 0x20) {
                    out += "\\u00";
                    out.push_back(digits[u >> 4]);
                    out.push_back(digits[u & 0xf]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

// Scans members in order, so lookup cost grows with the object's size.
const Json* json_find(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    for (const auto& member : object.get_ref<const Json::object_t&>()) {
        if (member.first == key) return &member.second;
    }
    return nullptr;
}

// Same scan, but the returned pointer lets the caller change the member's value in place.
Json* json_find(Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    for (auto& member : object.get_ref<Json::object_t&>()) {
        if (member.first == key) return &member.second;
    }
    return nullptr;
}

// Example: {"a":1,"b":[1,2]} equals {"b":[1,2],"a":1}, but [1,2] does not equal [2,1].
bool json_equal_unordered(const Json& a, const Json& b) {
    if (a.is_object() && b.is_object()) {
        const auto& ma = a.get_ref<const Json::object_t&>();
        const auto& mb = b.get_ref<const Json::object_t&>();
        if (ma.size() != mb.size()) return false;
        // Keys of b are indexed once so each key of a is found without a scan; the views point
        // into b, which does not change during the call.
        std::unordered_map<std::string_view, const Json*> index;
        index.reserve(mb.size());
        for (const auto& m : mb) index.emplace(m.first, &m.second);
        if (index.size() != mb.size()) return false;  // duplicate keys on one side
        for (const auto& m : ma) {
            auto it = index.find(m.first);
            if (it == index.end() || !json_equal_unordered(m.second, *it->second)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!json_equal_unordered(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_number() && b.is_number()) return a == b;
    // Scalars, and values of different kinds, fall back to the library's own equality.
    return a == b;
}

}  // namespace vistrel
