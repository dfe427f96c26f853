#include "aitools/json_check.hpp"

#include <cstddef>
#include <vector>

#include "common/text.hpp"

namespace vistrel::aitools {

namespace {

constexpr std::size_t max_depth = 128;  // as the reader's default

class Checker {
  public:
    explicit Checker(std::string_view text) : m_text(text) {}

    JsonCheck run() {
        skip_ws();
        if (!value()) return m_result;
        skip_ws();
        return m_pos == m_text.size() ? JsonCheck::Valid : JsonCheck::Invalid;
    }

  private:
    std::string_view m_text;
    std::size_t m_pos = 0;
    // Stays Invalid unless unsure() sets it; run returns it only after value has failed, so a
    // well-formed text never reads it.
    JsonCheck m_result = JsonCheck::Invalid;
    // What each open container still expects; arrays and objects alike.
    std::vector<char> m_stack;

    bool invalid() {
        m_result = JsonCheck::Invalid;
        return false;
    }
    bool unsure() {
        m_result = JsonCheck::Unsure;
        return false;
    }
    bool at_end() const { return m_pos >= m_text.size(); }
    void skip_ws() {
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++m_pos;
        }
    }
    // Compares from the position, and substr clamps at the end, so a cut-off literal such as "nul"
    // fails as Invalid; on failure the position is not moved.
    bool word(std::string_view w) {
        if (m_text.substr(m_pos, w.size()) != w) return invalid();
        m_pos += w.size();
        return true;
    }

    static bool hex(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    // Called with the position on the opening quote. Plain ASCII runs are skipped in the tight
    // loop; quotes, backslashes, control bytes and bytes from 0x80 up are handled one at a time
    // below.
    bool string() {
        ++m_pos;
        for (;;) {
            while (m_pos < m_text.size()) {
                unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++m_pos;
            }
            if (at_end()) return invalid();
            unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c < 0x20) return invalid();
            // A byte from 0x80 up must begin a whole UTF-8 sequence; a length of 0 from the helper
            // makes the text Invalid.
            if (c >= 0x80) {
                std::size_t n = text::utf8_sequence_length(m_text, m_pos);
                if (n == 0) return invalid();
                m_pos += n;
                continue;
            }
            ++m_pos;
            if (at_end()) return invalid();
            char e = m_text[m_pos++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    break;
                case 'u': {
                    if (m_pos + 4 > m_text.size()) return invalid();
                    for (int i = 0; i < 4; ++i) {
                        if (!hex(m_text[m_pos + i])) return invalid();
                    }
                    char lead = m_text[m_pos];
                    if (lead == 'd' || lead == 'D') return unsure();  // surrogates: the reader decides
                    m_pos += 4;
                    break;
                }
                default:
                    return invalid();
            }
        }
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // Called only when the current byte is '-' or a digit, so the first read is in range. Follows
    // JSON's grammar: "01", "1." and "1e" are Invalid, while "-0" is valid.
    bool number() {
        std::size_t start = m_pos;
        if (m_text[m_pos] == '-') ++m_pos;
        if (at_end()) return invalid();
        if (m_text[m_pos] == '0') {
            ++m_pos;
            if (!at_end() && digit(m_text[m_pos])) return invalid();
        } else if (digit(m_text[m_pos])) {
            while (!at_end() && digit(m_text[m_pos])) ++m_pos;
        } else {
            return invalid();
        }
        if (!at_end() && m_text[m_pos] == '.') {
            ++m_pos;
            if (at_end() || !digit(m_text[m_pos])) return invalid();
            while (!at_end() && digit(m_text[m_pos])) ++m_pos;
        }
        // Counts exponent digits as written: "1e99" passes, while "1e100" and even "1e007" give
        // Unsure.
        std::size_t exponent_digits = 0;
        if (!at_end() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            ++m_pos;
            if (!at_end() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) ++m_pos;
            if (at_end() || !digit(m_text[m_pos])) return invalid();
            while (!at_end() && digit(m_text[m_pos])) ++m_pos, ++exponent_digits;
        }
        // Only a number this long or with an exponent this large can leave the range of a double.
        if (m_pos - start > 300 || exponent_digits >= 3) return unsure();
        return true;
    }

    // One value, containers walked with an explicit stack.
    bool value() {
        for (;;) {
            if (at_end()) return invalid();
            char c = m_text[m_pos];
            bool opened = false;
            if (c == '{' || c == '[') {
                // Allows 128 open containers at once; the 129th opener makes the text Invalid.
                if (m_stack.size() + 1 > max_depth) return invalid();
                m_stack.push_back(c);
                ++m_pos;
                skip_ws();
                if (at_end()) return invalid();
                char close = c == '{' ? '}' : ']';
                // An empty container closes at once and falls through to the after-value loop just
                // as a scalar would.
                if (m_text[m_pos] == close) {
                    ++m_pos;
                    m_stack.pop_back();
                } else {
                    opened = true;
                    if (c == '{' && !key()) return false;
                }
            } else if (c == '"') {
                if (!string()) return false;
            } else if (c == 'n') {
                if (!word("null")) return false;
            } else if (c == 't') {
                if (!word("true")) return false;
            } else if (c == 'f') {
                if (!word("false")) return false;
            } else if (c == '-' || digit(c)) {
                if (!number()) return false;
            } else {
                return invalid();
            }
            if (opened) continue;  // read the first element or member value
            // After a value: close containers or move to the next element.
            for (;;) {
                // Returns only when the outermost value is complete; run then requires that
                // nothing but whitespace follows.
                if (m_stack.empty()) return true;
                skip_ws();
                if (at_end()) return invalid();
                char close = m_stack.back() == '{' ? '}' : ']';
                char n = m_text[m_pos++];
                if (n == close) {
                    m_stack.pop_back();
                    continue;
                }
                if (n != ',') return invalid();
                skip_ws();
                if (at_end()) return invalid();
                // For "[1,]": after 1 the comma is read, the whitespace is skipped, and the ']'
                // seen here makes the text Invalid.
                if (m_text[m_pos] == close) return invalid();  // trailing comma
                if (m_stack.back() == '{' && !key()) return false;
                break;
            }
        }
    }

    // A member's key and colon; leaves the position at its value.
    bool key() {
        skip_ws();
        if (at_end() || m_text[m_pos] != '"') return invalid();
        if (!string()) return false;
        skip_ws();
        if (at_end() || m_text[m_pos] != ':') return invalid();
        ++m_pos;
        skip_ws();
        return true;
    }
};

}  // namespace

// A fresh Checker for each call, so no position, stack or verdict carries over from one text to
// the next.
JsonCheck check_json(std::string_view text) { return Checker(text).run(); }

}  // namespace vistrel::aitools
