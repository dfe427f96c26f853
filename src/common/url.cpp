/*
 * Parses absolute URLs into Url records, serialises them back, and matches them against glob
 * patterns. parse first cleans the input, then a single Parser pass reads the scheme, then the
 * authority or file host, then the path segments, then the query and fragment. Each component is
 * percent-encoded with its own set as it is copied. Hosts go through parse_host, which sends
 * bracketed text to the IPv6 parser and numeric-looking domains to the IPv4 parser, and refuses
 * non-ASCII domains. Input with no scheme is rejected, because no base URL is ever taken.
 * UrlPattern splits a pattern into the same eight parts and compares each part it has with
 * glob_match.
 */
#include "common/url.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>

#include "common/text.hpp"
#include "common/try.hpp"

namespace vistrel::url {
namespace {

// Special schemes treat "\" as "/", need a host, have domains parsed and decoded, and encode "'"
// in queries.
constexpr std::string_view special_schemes[] = {"ftp", "file", "http", "https", "ws", "wss"};

bool is_special_scheme(std::string_view s) {
    return std::find(std::begin(special_schemes), std::end(special_schemes), s) != std::end(special_schemes);
}

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Callers check is_hex first; the last branch assumes A..F.
int hex_value(unsigned char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
// ASCII only: bytes of 0x80 and above pass unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
    // Bytes outside printable ASCII are in every set, so each byte of a multi-byte character is
    // escaped on its own: "é" (C3 A9) in a path becomes "%C3%A9".
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery:
            return in_set(c, EncodeSet::Query) || c == '\'';
        case EncodeSet::Path:
            return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                   (c >= '[' && c <= '^') || c == '|';
    }
    return true;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    // Upper-case digits: '"' (0x22) in a query becomes "%22".
    static constexpr char hex_digits[] = "0123456789ABCDEF";
    if (in_set(c, set)) {
        out.push_back('%');
        out.push_back(hex_digits[c >> 4]);
        out.push_back(hex_digits[c & 15]);
    } else {
        out.push_back(static_cast<char>(c));
    }
}

std::string encode(std::string_view s, EncodeSet set) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) append_encoded(out, c, set);
    return out;
}

// ---- hosts ----

bool forbidden_host_char(unsigned char c) {
    // Bytes that may not appear anywhere in a host, including opaque hosts of non-special schemes.
    switch (c) {
        case 0:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

bool forbidden_domain_char(unsigned char c) {
    // This check runs after percent decoding, so "%25" decodes to "%" and is rejected, as is a raw
    // "%" left by an undecodable escape such as "%zz".
    return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// An IPv4 number part: decimal, "0x" hexadecimal or leading-zero octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    // An empty part, as between two dots, is not a number.
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    // A bare "0x" (or a lone prefix) reads as zero; a single "0" stays decimal, because both
    // prefixes need two bytes.
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    for (unsigned char c : s) {
        int d;
        if (radix == 16 && is_hex(c))
            d = hex_value(c);
        else if (radix == 10 && is_digit(c))
            d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            d = c - '0';
        else
            return std::nullopt;
        // Saturating keeps the multiplication from overflowing 64 bits and still leaves the value
        // above the largest limit parse_ipv4 allows (2^32).
        v = v * radix + d;
        if (v > 0xFFFFFFFFFFull) v = 0xFFFFFFFFFFull;  // saturate: anything this large is out of range
    }
    return v;
}

// Always returns at least one part: "" gives one empty part, and "a..b" gives "a", "", "b".
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

bool ends_in_a_number(std::string_view domain) {
    auto parts = split(domain, '.');
    // A single trailing dot is ignored: "1.2.3.4." tests "4". A lone "." leaves an empty last
    // part, which is not a number.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](unsigned char c) { return is_digit(c); }))
        return true;
    // Hex and octal parts count too, so "0x1f" routes the domain to the IPv4 parser, while "foo"
    // does not.
    return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = parse_ipv4_number(p);
        if (!n) return std::unexpected("invalid IPv4 address");
        numbers.push_back(*n);
    }
    // Every part except the last must fit in one byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::unexpected("invalid IPv4 address");
    // The last part fills the bytes the others left: limit is 256^(5 - parts), so one part may
    // reach 2^32 - 1 and four parts only 255.
    std::uint64_t limit = 1;
    for (std::size_t i = numbers.size(); i < 5; ++i) limit *= 256;
    if (numbers.back() >= limit) return std::unexpected("invalid IPv4 address");
    std::uint64_t ip = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ip += numbers[i] << (8 * (3 - i));
    return std::to_string((ip >> 24) & 255) + "." + std::to_string((ip >> 16) & 255) + "." +
           std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
}

std::expected<std::string, std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    const auto fail = [] { return std::unexpected(std::string("invalid IPv6 address")); };
    auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
    // A leading "::" leaves piece 0 empty and marks compression from piece 1.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail();
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return fail();
        // A ':' at the start of a piece means the previous one was consumed as a separator, so
        // this is the second half of "::"; only one is allowed.
        if (at(p) == ':') {
            if (compress != -1) return fail();
            ++p;
            compress = ++piece;
            continue;
        }
        int value = 0, length = 0;
        // At most four hex digits per piece; a fifth leaves a digit here that the separator check
        // rejects.
        while (length < 4 && at(p) != -1 && is_hex(static_cast<unsigned char>(at(p)))) {
            value = value * 16 + hex_value(static_cast<unsigned char>(at(p)));
            ++p;
            ++length;
        }
        // A dot after hex digits means an embedded IPv4 address: the digits are rewound and read
        // again as decimal. Two pieces must still be free, hence piece may not exceed 6.
        if (at(p) == '.') {
            if (length == 0) return fail();
            p -= length;
            if (piece > 6) return fail();
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return fail();
                }
                if (at(p) == -1 || !is_digit(static_cast<unsigned char>(at(p)))) return fail();
                while (at(p) != -1 && is_digit(static_cast<unsigned char>(at(p)))) {
                    int number = at(p) - '0';
                    // A number that starts with 0 and has more digits, such as "01", is rejected.
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return fail();
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return fail();
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return fail();
            break;
        }
        // A single ':' separates pieces but may not end the input, so "1:" fails while "1::" is
        // accepted.
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return fail();
        } else if (at(p) != -1) {
            return fail();
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    // Moves the pieces written after "::" to the end. For "1::2", compress is 2 and piece 3, so
    // one swap moves the 2 from index 2 to index 7, giving 1,0,0,0,0,0,0,2.
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail();
    }
    // Serialize, compressing the first longest run of two or more zero pieces.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (best == i) {
            // After a piece the ':' is already written, so one more gives "::"; at the start both
            // are needed.
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buf[8];
        // Lower-case hex with no leading zeros: 0x00AB is written as "ab".
        auto r = std::to_chars(buf, buf + sizeof buf, address[i], 16);
        out.append(buf, r.ptr);
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
    // Bracketed text is always treated as IPv6, whatever the scheme.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return std::unexpected("invalid IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // Non-special hosts stay opaque: only forbidden characters are refused, and controls and
    // non-ASCII bytes are escaped.
    if (!special) {
        for (unsigned char c : input)
            if (forbidden_host_char(c)) return std::unexpected("invalid host character");
        return encode(input, EncodeSet::C0Control);
    }
    // Special hosts are percent-decoded, any bad UTF-8 is replaced, and the result is lower-cased
    // in ASCII.
    std::string domain = text::utf8_lossy(percent_decode(input));
    std::string ascii;
    ascii.reserve(domain.size());
    for (unsigned char c : domain) {
        if (c >= 0x80) return std::unexpected("international domain names are not supported");
        ascii.push_back(lower(static_cast<char>(c)));
    }
    if (ascii.empty()) return std::unexpected("empty host");
    for (unsigned char c : ascii)
        if (forbidden_domain_char(c)) return std::unexpected("invalid domain character");
    if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
    return ascii;
}

// ---- paths ----

bool is_windows_drive_letter(std::string_view s, bool normalized) {
    // With normalized set only "C:" counts; otherwise "C|" does too.
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || (!normalized && s[1] == '|'));
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Dot segments also match their percent-encoded forms, in either case, such as "%2E".
bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Walks one cleaned input once. Each step stores its component into m_url or m_segments and calls
// the next step, ending in finish, which builds the path and returns the record. A Parser is used
// for one run.
class Parser {
  public:
    explicit Parser(std::string_view input) : m_in(input) {}

    std::expected<Url, std::string> run() {
        std::size_t p = 0;
        // scheme
        if (p >= m_in.size() || !is_alpha(static_cast<unsigned char>(m_in[p])))
            return std::unexpected("relative URL without a base");
        while (p < m_in.size()) {
            unsigned char c = static_cast<unsigned char>(m_in[p]);
            if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                m_url.scheme.push_back(lower(static_cast<char>(c)));
                ++p;
                continue;
            }
            break;
        }
        if (p >= m_in.size() || m_in[p] != ':') return std::unexpected("relative URL without a base");
        ++p;
        m_special = is_special_scheme(m_url.scheme);
        // file is special but has its own host rules, so it is checked before the general special
        // branch.
        if (m_url.scheme == "file") return file(p);
        if (m_special) {
            while (p < m_in.size() && (m_in[p] == '/' || m_in[p] == '\\')) ++p;
            return authority(p);
        }
        // For non-special schemes, "//" starts an authority and "/" starts a path. Anything else
        // is an opaque path, so "mailto:a@b" has the path "a@b".
        if (p < m_in.size() && m_in[p] == '/') {
            if (p + 1 < m_in.size() && m_in[p + 1] == '/') return authority(p + 2);
            return path_start(p);
        }
        return opaque_path(p);
    }

  private:
    bool ends_component(char c) const { return c == '/' || c == '?' || c == '#' || (m_special && c == '\\'); }

    std::expected<Url, std::string> authority(std::size_t p) {
        std::size_t end = p;
        while (end < m_in.size() && !ends_component(m_in[end])) ++end;
        std::string_view auth = m_in.substr(p, end - p);
        std::size_t at = auth.rfind('@');
        if (at != std::string_view::npos) {
            std::string_view cred = auth.substr(0, at);
            std::size_t colon = cred.find(':');
            m_url.username = encode(cred.substr(0, colon), EncodeSet::Userinfo);
            if (colon != std::string_view::npos)
                m_url.password = encode(cred.substr(colon + 1), EncodeSet::Userinfo);
            auth = auth.substr(at + 1);
            if (auth.empty()) return std::unexpected("missing host");
        }
        // host, then an optional port after the last ":" outside brackets
        std::size_t colon = std::string_view::npos;
        bool in_brackets = false;
        for (std::size_t i = 0; i < auth.size(); ++i) {
            if (auth[i] == '[')
                in_brackets = true;
            else if (auth[i] == ']')
                in_brackets = false;
            else if (auth[i] == ':' && !in_brackets) {
                colon = i;
                break;
            }
        }
        std::string_view host = auth.substr(0, colon);
        if (host.empty()) {
            if (m_special || colon != std::string_view::npos) return std::unexpected("empty host");
        }
        if (host.empty()) {
            m_url.host = "";
        } else {
            auto h = TRY(parse_host(host, m_special));
            m_url.host = std::move(h);
        }
        if (colon != std::string_view::npos) {
            std::string_view port = auth.substr(colon + 1);
            if (!port.empty()) {
                // Leading zeros are allowed ("0080" is 80). A port equal to the scheme's default
                // is dropped, and so is an empty port after the ':'.
                std::uint32_t n = 0;
                for (unsigned char c : port) {
                    if (!is_digit(c)) return std::unexpected("invalid port number");
                    n = n * 10 + (c - '0');
                    if (n > 65535) return std::unexpected("invalid port number");
                }
                if (default_port(m_url.scheme) != n) m_url.port = static_cast<std::uint16_t>(n);
            }
        }
        return path_start(end);
    }

    // File URLs always have a host, empty unless one is named.
    std::expected<Url, std::string> file(std::size_t p) {
        m_url.host = "";
        if (p < m_in.size() && (m_in[p] == '/' || m_in[p] == '\\')) {
            ++p;
            if (p < m_in.size() && (m_in[p] == '/' || m_in[p] == '\\')) {
                ++p;
                std::size_t end = p;
                while (end < m_in.size() && !ends_component(m_in[end])) ++end;
                std::string_view buffer = m_in.substr(p, end - p);
                if (is_windows_drive_letter(buffer, false)) return path(p);
                if (!buffer.empty()) {
                    std::string h = TRY(parse_host(buffer, true));
                    m_url.host = (h == "localhost") ? std::string() : std::move(h);
                }
                return path_start(end);
            }
        }
        return path(p);
    }

    std::expected<Url, std::string> path_start(std::size_t p) {
        // Special URLs always have a path, since path runs even at the end of input. A non-special
        // URL with nothing, '?' or '#' after its authority keeps an empty path.
        if (m_special) {
            if (p < m_in.size() && (m_in[p] == '/' || m_in[p] == '\\')) ++p;
            return path(p);
        }
        if (p >= m_in.size()) return finish(p);
        if (m_in[p] == '?' || m_in[p] == '#') return finish(p);
        if (m_in[p] == '/') ++p;
        return path(p);
    }

    void shorten() {
        // A lone drive letter in a file URL stays, so ".." cannot climb above "C:".
        if (m_url.scheme == "file" && m_segments.size() == 1 && is_windows_drive_letter(m_segments[0], true))
            return;
        if (!m_segments.empty()) m_segments.pop_back();
    }

    std::expected<Url, std::string> path(std::size_t p) {
        std::string buffer;
        for (;;) {
            const bool at_end = p >= m_in.size();
            const char c = at_end ? '\0' : m_in[p];
            if (at_end || c == '/' || (m_special && c == '\\') || c == '?' || c == '#') {
                const bool slash = !at_end && (c == '/' || (m_special && c == '\\'));
                if (double_dot(buffer)) {
                    shorten();
                    if (!slash) m_segments.emplace_back();
                } else if (single_dot(buffer)) {
                    if (!slash) m_segments.emplace_back();
                } else {
                    if (m_url.scheme == "file" && m_segments.empty() &&
                        is_windows_drive_letter(buffer, false)) {
                        // Only the first segment of a file URL is normalised, from "C|" to "C:".
                        buffer[1] = ':';
                    }
                    // An empty buffer still becomes a segment, so "/a//b" keeps its double slash.
                    m_segments.push_back(std::move(buffer));
                }
                buffer.clear();
                if (!slash) return finish(p);
                ++p;
                continue;
            }
            append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
            ++p;
        }
    }

    std::expected<Url, std::string> opaque_path(std::size_t p) {
        // An opaque path is kept as one string: it is not split into segments and dot segments are
        // not removed.
        m_url.opaque_path = true;
        std::size_t end = p;
        while (end < m_in.size() && m_in[end] != '?' && m_in[end] != '#') ++end;
        m_url.path = encode(m_in.substr(p, end - p), EncodeSet::C0Control);
        return finish(end);
    }

    // The query and the fragment, from `p` (at "?", "#" or the end).
    std::expected<Url, std::string> finish(std::size_t p) {
        // Each segment is prefixed with "/"; no segments give an empty path.
        if (!m_url.opaque_path) {
            std::string joined;
            for (const auto& s : m_segments) joined.append("/").append(s);
            m_url.path = std::move(joined);
        }
        if (p < m_in.size() && m_in[p] == '?') {
            std::size_t end = m_in.find('#', p + 1);
            if (end == std::string_view::npos) end = m_in.size();
            // The query runs to the first '#'; special schemes also escape "'".
            m_url.query = encode(m_in.substr(p + 1, end - p - 1),
                                 m_special ? EncodeSet::SpecialQuery : EncodeSet::Query);
            p = end;
        }
        if (p < m_in.size() && m_in[p] == '#')
            m_url.fragment = encode(m_in.substr(p + 1), EncodeSet::Fragment);
        return m_url;
    }

    std::string_view m_in;
    Url m_url;
    bool m_special = false;
    std::vector<std::string> m_segments;
};

// Leading and trailing C0 controls and spaces go, and so does every tab and line break.
std::string clean_input(std::string_view input) {
    std::size_t b = 0, e = input.size();
    while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
    std::string out;
    out.reserve(e - b);
    for (std::size_t i = b; i < e; ++i)
        if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out.push_back(input[i]);
    return text::utf8_lossy(out);
}

}  // namespace

// Only schemes with a default port get one; file and non-special schemes have none.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        // A '%' without two hex digits after it is kept as is: "%4" and "%zz" pass unchanged, and
        // "%41" becomes "A".
        if (input[i] == '%' && i + 2 < input.size() && is_hex(static_cast<unsigned char>(input[i + 1])) &&
            is_hex(static_cast<unsigned char>(input[i + 2]))) {
            out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                            hex_value(static_cast<unsigned char>(input[i + 2]))));
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::serialize() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // Credentials are written only when at least one of them is non-empty.
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
        out += "/.";
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::protocol() const { return scheme + ":"; }
std::string Url::hostname() const { return host.value_or(""); }
std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }
std::string Url::host_and_port() const {
    if (!host) return "";
    return port ? *host + ":" + std::to_string(*port) : *host;
}
std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }
std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

std::string Url::origin() const {
    // A blob URL takes the origin of the URL in its path, but only for http and https; every other
    // scheme, file included, has an opaque "null" origin.
    if (scheme == "blob") {
        auto inner = url::parse(path);
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp")
        return scheme + "://" + host_and_port();
    return "null";
}

std::expected<Url, std::string> parse(std::string_view input) {
    std::string cleaned = clean_input(input);
    return Parser(cleaned).run();
}

// ---- patterns ----

namespace {

// "*" matches any run of characters (also none); "\x" is the character x.
bool glob_match(std::string_view pattern, std::string_view s) {
    std::size_t p = 0, i = 0;
    std::size_t star_p = std::string_view::npos, star_i = 0;
    while (i < s.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star_p = ++p;
            star_i = i;
            continue;
        }
        if (p < pattern.size()) {
            std::size_t lit = p;
            if (pattern[p] == '\\' && p + 1 < pattern.size()) lit = p + 1;
            if (pattern[lit] == s[i]) {
                p = lit + 1;
                ++i;
                continue;
            }
        }
        if (star_p == std::string_view::npos) return false;
        p = star_p;
        i = ++star_i;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

std::expected<UrlPattern, std::string> UrlPattern::parse(std::string_view pattern) {
    UrlPattern out;
    out.m_text = std::string(pattern);
    // The first ':' ends the protocol, which is stored without the ':' and lower-cased, just as
    // Url keeps its scheme.
    std::size_t colon = pattern.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::unexpected("a URL pattern needs a scheme");
    std::string protocol;
    for (char c : pattern.substr(0, colon)) protocol.push_back(lower(c));
    out.m_parts[Protocol] = protocol;
    std::string_view rest = pattern.substr(colon + 1);
    auto cut = [&](char sep) -> std::optional<std::string> {
        std::size_t pos = rest.find(sep);
        if (pos == std::string_view::npos) return std::nullopt;
        std::string tail(rest.substr(pos + 1));
        rest = rest.substr(0, pos);
        return tail;
    };
    // The hash is cut before the search, so a '?' inside the hash stays in the hash. Parts the
    // pattern does not name stay unset and match anything.
    out.m_parts[Hash] = cut('#');
    out.m_parts[Search] = cut('?');
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        if (slash != std::string_view::npos) out.m_parts[Pathname] = std::string(rest.substr(slash));
        std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            std::string_view cred = authority.substr(0, at);
            std::size_t c = cred.find(':');
            out.m_parts[Username] = std::string(cred.substr(0, c));
            if (c != std::string_view::npos) out.m_parts[Password] = std::string(cred.substr(c + 1));
            authority = authority.substr(at + 1);
        }
        // The last ':' after any ']' starts the port, so "[::1]:8080" has port 8080 while "[::1]"
        // has none.
        std::size_t port_colon = authority.rfind(':');
        if (port_colon != std::string_view::npos &&
            authority.find(']', port_colon) == std::string_view::npos) {
            out.m_parts[Port] = std::string(authority.substr(port_colon + 1));
            authority = authority.substr(0, port_colon);
        }
        // Parts are not decoded or encoded, so they must be written in the form the parser stores:
        // "%20" rather than a space in a path.
        std::string host;
        for (char c : authority) host.push_back(lower(c));
        out.m_parts[Hostname] = host;
    } else if (!rest.empty()) {
        out.m_parts[Pathname] = std::string(rest);
    }
    return out;
}

bool UrlPattern::matches(const Url& url) const {
    const std::string values[PartCount] = {
        url.scheme,      url.username, url.password,           url.hostname(),
        url.port_text(), url.path,     url.query.value_or(""), url.fragment.value_or("")};
    for (int i = 0; i < PartCount; ++i) {
        if (m_parts[i] && !glob_match(*m_parts[i], values[i])) return false;
    }
    return true;
}

bool UrlPattern::matches(std::string_view text) const {
    // Text that does not parse as an absolute URL matches no pattern.
    auto u = url::parse(text);
    return u && matches(*u);
}

}  // namespace vistrel::url
