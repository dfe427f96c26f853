#include "aitools/toml_text_check.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/text.hpp"
#include "common/try.hpp"

namespace vistrel::aitools {

namespace {

// The reader's test for non-ASCII white space runs into unreachable code for these code points
// (a gap in its generated lookup); it tests every character it meets outside strings and
// comments, and the first one after a line-ending backslash in a multi-line string.
bool breaks_whitespace_test(char32_t c) {
    return (c >= 0xA1 && c <= 0x499) || (c >= 0x2C5E && c <= 0x3057 && c != 0x3000) ||
           (c >= 0xFB26 && c <= 0xFEFE);
}

// What the reader takes for a blank beyond space and tab.
bool readers_wide_blank(char32_t c) {
    return c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200B) || c == 0x202F ||
           c == 0x205F || c == 0x2060 || c == 0x3000 || c == 0xFEFF;
}

// The bytes a plain run stops at: those given, and every byte that is not ASCII.
struct Stops {
    bool at[256] = {};
    constexpr explicit Stops(std::string_view bytes) {
        for (int b = 0x80; b < 256; ++b) at[b] = true;
        for (char c : bytes) at[static_cast<unsigned char>(c)] = true;
    }
};
constexpr Stops header_stops{"\"'#\n"};  // in a table header
constexpr Stops key_stops{"\"'=\n"};     // in the key of a key/value line

using Result = std::expected<void, std::string>;

// Walks the text the way a TOML reader does, far enough to know where statements begin and
// what lies inside strings and comments: it steps over strings (all four kinds), comments, and
// arrays and inline tables that span lines. It judges only what would trip the reader; the
// reader judges the rest afterwards.
class Checker {
  public:
    explicit Checker(std::string_view text) : m_text(text) {}

    Result run() {
        TRY(check_characters());
        if (starts("\xEF\xBB\xBF")) m_pos = 3;  // a byte-order mark, which the reader skips
        while (!at_end()) {
            skip_blanks();
            if (at_end()) break;
            const char c = peek();
            Result step;
            if (c == '#') {
                skip_comment();
            } else if (c == '\n' || c == '\r') {
                ++m_pos;
            } else if (c == '[') {
                step = table_header();
            } else {
                step = key_value();
            }
            TRY(std::move(step));
        }
        return {};
    }

  private:
    std::string_view m_text;
    std::size_t m_pos = 0;

    bool at_end() const { return m_pos >= m_text.size(); }
    char peek(std::size_t ahead = 0) const {
        return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0';
    }
    bool starts(std::string_view s) const { return m_text.substr(m_pos).starts_with(s); }
    bool ascii_here() const { return static_cast<unsigned char>(peek()) < 0x80; }

    std::unexpected<std::string> fail_at(std::string_view what, std::size_t pos) const {
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < pos && i < m_text.size();) {
            if (m_text[i] == '\n') {
                ++line;
                column = 1;
                ++i;
                continue;
            }
            std::size_t len = text::utf8_sequence_length(m_text, i);
            i += len ? len : 1;
            ++column;
        }
        return std::unexpected(std::string(what) + " at line " + std::to_string(line) + " column " +
                               std::to_string(column));
    }

    // The code point at the position (the text is valid UTF-8 by then).
    char32_t code_point() const {
        const auto b = [&](std::size_t i) { return static_cast<unsigned char>(peek(i)); };
        const unsigned char lead = b(0);
        if (lead < 0x80) return lead;
        if (lead < 0xE0) return (char32_t(lead & 0x1F) << 6) | (b(1) & 0x3F);
        if (lead < 0xF0) return (char32_t(lead & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        return (char32_t(lead & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
               (b(3) & 0x3F);  // mutate: skip (every four-byte character lies past what is tested)
    }
    void next_char() {
        std::size_t len = text::utf8_sequence_length(m_text, m_pos);
        m_pos += len ? len : 1;
    }

    // Valid UTF-8, and no control character but tab and line ends (a carriage return only
    // before a line feed): TOML allows none anywhere, not even in comments or strings.
    Result check_characters() const {
        for (std::size_t i = 0; i < m_text.size();) {
            // Most of a file is printable ASCII: eight bytes at a time while every one of them
            // is, then one byte or sequence at a time.
            while (i + 8 <= m_text.size() && printable_ascii(m_text.data() + i)) i += 8;
            if (i == m_text.size()) break;
            const auto byte = static_cast<unsigned char>(m_text[i]);
            if (byte >= 0x80) {
                std::size_t len = text::utf8_sequence_length(m_text, i);
                if (len == 0) return fail_at("invalid UTF-8", i);
                i += len;
                continue;
            }
            const bool control = byte < 0x20 || byte == 0x7F;
            const bool allowed = byte == '\t' || byte == '\n' ||
                                 (byte == '\r' && i + 1 < m_text.size() && m_text[i + 1] == '\n');
            if (control && !allowed) {
                char name[32];
                std::snprintf(name, sizeof name, "control character U+%04X", byte);
                return fail_at(name, i);
            }
            ++i;
        }
        return {};
    }

    // Whether all eight bytes are printable ASCII (0x20 to 0x7E).
    static bool printable_ascii(const char* bytes) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
        std::uint64_t word;
        std::memcpy(&word, bytes, 8);
        if (word & highs) return false;
        // With every byte below 0x80, a byte below 0x20 borrows into its own high bit here, and
        // so does a zero byte, which a byte equal to 0x7F becomes in `del`.
        const std::uint64_t below_space = (word - 0x20 * ones) & ~word & highs;
        const std::uint64_t del = word ^ (0x7F * ones);
        return (below_space | ((del - ones) & ~del & highs)) == 0;
    }

    // Outside strings and comments TOML is ASCII (keys, numbers, punctuation).
    Result plain_char() {
        if (!ascii_here()) return fail_at("a character that is not ASCII outside a string or comment", m_pos);
        ++m_pos;
        return {};
    }

    // Steps over ASCII up to the next stop: most of a header or key is plain, and a byte at a
    // time through the general steps costs several tests each.
    void skip_plain(const Stops& stops) {
        while (m_pos < m_text.size() && !stops.at[static_cast<unsigned char>(m_text[m_pos])]) ++m_pos;
    }

    static bool bare_key_char(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    }

    void skip_blanks() {
        while (!at_end() && (peek() == ' ' || peek() == '\t')) ++m_pos;
    }
    // The text is valid UTF-8 by then, and no byte of a longer sequence is a line feed.
    void skip_comment() {
        const void* lf = std::memchr(m_text.data() + m_pos, '\n', m_text.size() - m_pos);
        m_pos = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - m_text.data()) : m_text.size();
    }

    // After a backslash in a basic string: an escape is ASCII.
    Result escape() {
        ++m_pos;
        if (!at_end() && !ascii_here()) return fail_at("an escape that is not ASCII", m_pos);
        if (!at_end()) ++m_pos;
        return {};
    }

    // From an opening quote to just after the closing one; stops at a line end (an error the
    // reader reports) without taking it.
    Result single_line_string() {
        const char quote = peek();
        ++m_pos;
        // Most strings hold no escape: their end is the next quote when no line feed and (in a
        // basic string) no backslash comes before it.
        const char* from = m_text.data() + m_pos;
        if (const auto* close = static_cast<const char*>(std::memchr(from, quote, m_text.size() - m_pos))) {
            const auto length = static_cast<std::size_t>(close - from);
            if (!std::memchr(from, '\n', length) && (quote == '\'' || !std::memchr(from, '\\', length))) {
                m_pos += length + 1;
                return {};
            }
        }
        // Byte by byte: no byte of a longer sequence is a quote, a backslash or a line feed.
        while (!at_end() && peek() != quote && peek() != '\n') {
            if (quote == '"' && peek() == '\\' && peek(1) != '\n') {
                TRY(escape());
                continue;
            }
            ++m_pos;
        }
        if (!at_end() && peek() == quote) ++m_pos;
        return {};
    }

    // From the three opening quotes to after the closing run: the first run of three or more
    // quotes ends it (up to two of them belong to the content).
    Result multi_line_string() {
        const char quote = peek();
        m_pos += 3;
        while (!at_end()) {
            if (quote == '"' && peek() == '\\') {
                TRY(line_ending_backslash());
                continue;
            }
            if (peek() == quote) {
                std::size_t run = 0;
                while (peek(run) == quote) ++run;
                m_pos += run;
                if (run >= 3) return {};
                continue;
            }
            ++m_pos;  // as in a single-line string
        }
        return {};
    }

    // A backslash in a multi-line basic string: an escape, or (followed by blanks and a line
    // end) the start of white space the reader skips up to the next other character.
    Result line_ending_backslash() {
        std::size_t after = m_pos + 1;
        while (after < m_text.size() && (m_text[after] == ' ' || m_text[after] == '\t')) ++after;
        const bool line_ending = after < m_text.size() && (m_text[after] == '\n' || m_text[after] == '\r');
        // A blank after the backslash is no escape; the reader reads on through the blanks to
        // find the line end and tests what it finds there.
        if (!line_ending && after > m_pos + 1)
            return fail_at("a backslash followed by blanks that do not end the line", m_pos);
        if (!line_ending) return escape();
        m_pos = after;
        // The reader skips white space, its own wider idea of it included, testing each
        // character until one is not white space.
        while (!at_end()) {
            if (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') {
                ++m_pos;
                continue;
            }
            if (ascii_here()) break;
            const char32_t c = code_point();
            if (breaks_whitespace_test(c))
                return fail_at("a character the TOML reader cannot take after a line-ending backslash",
                               m_pos);
            if (!readers_wide_blank(c)) break;
            next_char();
        }
        return {};
    }

    // The reader takes three quotes for a multi-line string wherever a string may begin, keys
    // included (and only then refuses it there).
    Result any_string() {
        if (starts(R"(""")") || starts("'''")) return multi_line_string();
        return single_line_string();
    }

    // "[" or "[[", then the first key must start like a key (or the header be empty, which the
    // reader reports itself).
    Result table_header() {
        ++m_pos;
        if (peek() == '[') ++m_pos;
        skip_blanks();
        const char c = peek();
        if (!at_end() && !bare_key_char(c) && c != '"' && c != '\'' && c != ']')
            return fail_at("a table header must start with a key", m_pos);
        while (!at_end() && peek() != '\n') {
            skip_plain(header_stops);
            if (at_end() || peek() == '\n') break;
            Result step;
            if (peek() == '"' || peek() == '\'')
                step = any_string();
            else if (peek() == '#')
                skip_comment();
            else if (ascii_here())
                ++m_pos;
            else
                step = plain_char();
            TRY(std::move(step));
        }
        return {};
    }

    // A key, "=" and a value; the value may span lines inside strings, arrays and inline tables.
    Result key_value() {
        while (!at_end() && peek() != '=' && peek() != '\n') {
            skip_plain(key_stops);
            if (at_end() || peek() == '=' || peek() == '\n') break;
            if (peek() != '"' && peek() != '\'' && ascii_here()) {
                ++m_pos;
                continue;
            }
            TRY(peek() == '"' || peek() == '\'' ? any_string() : plain_char());
        }
        if (at_end() || peek() != '=') return {};
        ++m_pos;
        return value();
    }

    static bool terminates_word(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']' || c == '}' ||
               c == '#';
    }

    // After "=": a value, which arrays and inline tables nest. What the reader expects next
    // decides what a quote means: where a value or a key begins it opens a string; anywhere
    // else it is part of a bare word (a number, a date, a misspelt keyword), which the reader
    // reads up to the next separator, testing each character on the way.
    Result value() {
        enum class Next { Value, Key, AfterKey, After } next = Next::Value;
        std::string open;  // the brackets and braces not yet closed, innermost last
        while (!at_end()) {
            const char c = peek();
            Result step;
            if (c == ' ' || c == '\t' || c == '\r') {
                ++m_pos;
                continue;
            }
            if (c == '\n') {
                if (open.empty()) return {};
                ++m_pos;
                continue;
            }
            if (c == '#') {
                skip_comment();
                continue;
            }
            if (c == ']' || c == '}') {
                // The reader takes a brace where an array expects a value for a value.
                if (!open.empty() && open.back() != (c == ']' ? '[' : '{'))
                    return fail_at("a closing bracket that does not match", m_pos);
                if (open.empty()) return plain_char();
                open.pop_back();
                ++m_pos;
                next = Next::After;
                continue;
            }
            if (c == ',' && !open.empty()) {
                ++m_pos;
                next = open.back() == '{' ? Next::Key : Next::Value;
                continue;
            }
            switch (next) {
                case Next::Value:
                    if (c == '[' || c == '{') {
                        open.push_back(c);
                        ++m_pos;
                        next = c == '{' ? Next::Key : Next::Value;
                        continue;
                    }
                    if (c == '"' || c == '\'') {
                        step = any_string();
                    } else {
                        while (!at_end() && !terminates_word(peek()) && ascii_here()) ++m_pos;
                        if (!at_end() && !terminates_word(peek())) step = plain_char();
                    }
                    next = Next::After;
                    break;
                case Next::Key:
                    step = c == '"' || c == '\'' ? any_string() : plain_char();
                    while (step && !at_end() && bare_key_char(peek())) step = plain_char();
                    next = Next::AfterKey;
                    break;
                case Next::AfterKey:
                    if (c == '.' || c == '=') {
                        ++m_pos;
                        next = c == '.' ? Next::Key : Next::Value;
                    } else {
                        step = plain_char();
                    }
                    break;
                case Next::After:
                    step = plain_char();
                    break;
            }
            TRY(std::move(step));
        }
        return {};
    }
};

}  // namespace

std::expected<void, std::string> check_toml_text(std::string_view text) { return Checker(text).run(); }

}  // namespace vistrel::aitools
