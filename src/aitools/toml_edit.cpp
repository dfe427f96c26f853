#include "aitools/toml_edit.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "aitools/messages.hpp"
#include "aitools/toml_text_check.hpp"
#include "common/try.hpp"

namespace vistrel::aitools {

namespace {

constexpr std::string_view servers_table = "mcp_servers";

// ---------------------------------------------------------------------------------------------
// Reading with the TOML library.

std::atomic<std::size_t> bytes_read_with_the_library{0};

std::expected<toml::table, std::string> read_toml(std::string_view text) {
    // Some malformed texts make the reader fail an assertion instead of reporting an error.
    TRY(check_toml_text(text));
    bytes_read_with_the_library.fetch_add(text.size(), std::memory_order_relaxed);
    toml::parse_result result = toml::parse(text);
    if (!result) {
        const auto& err = result.error();
        std::string out(err.description());
        out += " at line " + std::to_string(err.source().begin.line) + " column " +
               std::to_string(err.source().begin.column);
        return std::unexpected(std::move(out));
    }
    return std::move(result).table();
}

bool toml_equal(const toml::node& a, const toml::node& b);

bool toml_table_equal(const toml::table& a, const toml::table& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
        const toml::node* other = b.get(key.str());
        if (!other || !toml_equal(value, *other)) return false;
    }
    return true;
}

// Structural equality; unlike the library's own, NaN equals NaN, so a file holding nan can be
// checked at all.
bool toml_equal(const toml::node& a, const toml::node& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case toml::node_type::table:
            return toml_table_equal(*a.as_table(), *b.as_table());
        case toml::node_type::array: {
            const auto& x = *a.as_array();
            const auto& y = *b.as_array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!toml_equal(x[i], y[i])) return false;
            }
            return true;
        }
        case toml::node_type::floating_point: {
            double x = a.as_floating_point()->get();
            double y = b.as_floating_point()->get();
            if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
            return x == y;
        }
        case toml::node_type::string:
            return a.as_string()->get() == b.as_string()->get();
        case toml::node_type::integer:
            return a.as_integer()->get() == b.as_integer()->get();
        case toml::node_type::boolean:
            return a.as_boolean()->get() == b.as_boolean()->get();
        case toml::node_type::date:
            return a.as_date()->get() == b.as_date()->get();
        case toml::node_type::time:
            return a.as_time()->get() == b.as_time()->get();
        case toml::node_type::date_time:
            return a.as_date_time()->get() == b.as_date_time()->get();
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------------------------
// The document's layout: which table every header and key/value line belongs to, in the order
// the tables were created, with the byte spans of their lines.

struct Table;

// Keys are views into the text; a quoted key with escapes is decoded into the layout's own
// storage, whose strings never move.
struct Item {
    std::string_view key;
    enum class Kind { Value, Table, Array } kind = Kind::Value;
    Table* table = nullptr;                   // Kind::Table
    std::vector<Table*>* elements = nullptr;  // Kind::Array (array of tables): Layout::arrays
    Item* next = nullptr;                     // the table's next item
};

struct Line {
    std::size_t start = 0;  // the first byte of the line
    std::size_t end = 0;    // after its line end (or the end of the text)
};

using KeyPath = std::vector<std::string_view>;

struct Table {
    // Its items in the order they were made, a list through the layout's item storage: a table
    // of one item (a project's) costs no allocation of its own.
    Item* first = nullptr;
    Item* last = nullptr;
    std::size_t count = 0;
    std::optional<int> position;  // header tables and the root; created tables have none
    bool dotted = false;          // made by dotted keys
    bool header = false;          // has a header line of its own
    // Its path is its parent's and its key: a file of many tables keeps no copy of the path
    // per table. An element of an array of tables has the array's key.
    const Table* parent = nullptr;
    std::string_view key;
    std::size_t depth = 0;
    Line header_line;
    // The key/value lines of its section, a run of Layout::kvs (a section ends at the next
    // header, so its lines are consecutive).
    std::size_t kv_begin = 0;
    std::size_t kv_end = 0;

    // Keys are looked up once per header and dotted key: an index keeps a file of many
    // tables (one per project) from costing the square of their number. Most tables hold a
    // few items and are searched directly. The index is a flat table of item numbers by the
    // key's hash, so a table of many items costs no allocation per item.
    Item* find(std::string_view key) {
        if (!index) {
            for (Item* item = first; item; item = item->next)
                if (item->key == key) return item;
            return nullptr;
        }
        const std::vector<Item*>& slots = *index;
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = std::hash<std::string_view>{}(key)&mask;; i = (i + 1) & mask) {
            if (!slots[i]) return nullptr;
            if (slots[i]->key == key) return slots[i];
        }
    }
    // `item` lives in the layout's item storage.
    Item& add(Item& item) {
        (last ? last->next : first) = &item;
        last = &item;
        ++count;
        if (index && index->size() >= 2 * count) {
            place(item);
        } else if (count > searched_directly) {
            if (!index) index = std::make_unique<std::vector<Item*>>();
            index->assign(std::bit_ceil(4 * count), nullptr);
            for (Item* i = first; i; i = i->next) place(*i);
        }
        return item;
    }

    // Whether its path begins with `prefix`.
    bool under(std::span<const std::string_view> prefix) const {
        if (depth < prefix.size()) return false;
        const Table* t = this;
        while (t->depth > prefix.size()) t = t->parent;
        for (; t->depth > 0; t = t->parent) {
            if (t->key != prefix[t->depth - 1]) return false;
        }
        return true;
    }

  private:
    static constexpr std::size_t searched_directly = 8;
    // Only the few tables of many items have one; the others stay small.
    std::unique_ptr<std::vector<Item*>> index;

    void place(Item& item) {
        std::vector<Item*>& slots = *index;
        const std::size_t mask = slots.size() - 1;
        std::size_t i = std::hash<std::string_view>{}(item.key) & mask;
        while (slots[i]) i = (i + 1) & mask;
        slots[i] = &item;
    }
};

struct KeyValueLine {
    Line line;
    const Table* section = nullptr;  // the table of the header above it (or the root)
    std::size_t keys_begin = 0;      // its key as written, dotted parts apart: a run of
    std::size_t keys_end = 0;        // Layout::kv_keys
};

struct Layout {
    std::deque<Table> tables;      // the first is the root
    std::vector<Table*> sections;  // by position: the root, then every header in text order
    std::vector<KeyValueLine> kvs;
    std::vector<std::string_view> kv_keys;
    std::deque<std::string> decoded_keys;    // quoted keys with escapes
    std::deque<std::vector<Table*>> arrays;  // the elements of each array of tables
    std::deque<Item> items;                  // the items of all tables
    std::size_t body_start = 0;              // after a byte-order mark

    std::span<const std::string_view> keys(const KeyValueLine& kv) const {
        return std::span(kv_keys).subspan(kv.keys_begin, kv.keys_end - kv.keys_begin);
    }
    // Whether the line's full path (its section's, then its keys) begins with `prefix`.
    bool under(const KeyValueLine& kv, std::span<const std::string_view> prefix) const {
        const std::size_t head = kv.section->depth;
        const auto own = keys(kv);
        if (head + own.size() < prefix.size()) return false;
        if (!kv.section->under(prefix.first(std::min(head, prefix.size())))) return false;
        for (std::size_t i = head; i < prefix.size(); ++i) {
            if (own[i - head] != prefix[i]) return false;
        }
        return true;
    }
};

// How often `byte` occurs in `text`; memchr skips the bytes between at its own pace.
std::size_t count_bytes(std::string_view text, char byte) {
    std::size_t count = 0;
    const char* at = text.data();
    const char* const end = at + text.size();
    while (const auto* found =
               static_cast<const char*>(std::memchr(at, byte, static_cast<std::size_t>(end - at)))) {
        ++count;
        at = found + 1;
    }
    return count;
}

class Scanner {
  public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    std::optional<Layout> run() {
        Layout layout;
        m_layout = &layout;
        Table& root = layout.tables.emplace_back();
        root.position = 0;
        layout.sections.push_back(&root);
        Table* current = &root;
        if (m_text.starts_with("\xEF\xBB\xBF")) m_pos = 3;
        // Room for as many key/value pairs as the text has equals signs (each pair has one):
        // growing these lists step by step costs more than counting, and the bound stays close
        // enough that the allocator can reuse the room from one edit to the next.
        const std::size_t pairs = count_bytes(m_text, '=');
        layout.kvs.reserve(pairs);      // mutate: skip (only spares reallocations)
        layout.kv_keys.reserve(pairs);  // mutate: skip (only spares reallocations)
        layout.body_start = m_pos;
        while (m_pos < m_text.size()) {
            std::size_t line_start = m_pos;
            skip_blanks();
            if (m_pos >= m_text.size()) break;
            char c = m_text[m_pos];
            if (c == '#') {
                skip_comment();
                if (!line_end()) return std::nullopt;
            } else if (c == '\n' || c == '\r') {
                if (!line_end()) return std::nullopt;
            } else if (c == '[') {
                current = header(line_start);
                if (!current) return std::nullopt;
            } else {
                if (!key_value(line_start, *current)) return std::nullopt;
            }
        }
        return layout;
    }

  private:
    std::string_view m_text;
    std::size_t m_pos = 0;
    Layout* m_layout = nullptr;
    int m_depth = 0;
    KeyPath m_header_keys;  // reused for every header
    KeyPath m_inline_keys;  // keys inside inline tables, only checked

    bool at(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }
    void skip_blanks() {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t')) ++m_pos;
    }
    void skip_comment() {
        while (m_pos < m_text.size() && m_text[m_pos] != '\n' && m_text[m_pos] != '\r') ++m_pos;
    }
    // A line end or the end of the text.
    bool line_end() {
        if (m_pos >= m_text.size()) return true;
        if (m_text[m_pos] == '\n') {
            ++m_pos;
            return true;
        }
        if (m_text.substr(m_pos).starts_with("\r\n")) {
            m_pos += 2;
            return true;
        }
        return false;
    }
    // Blanks, an optional comment, then the line end.
    bool rest_of_line() {
        skip_blanks();
        if (at('#')) skip_comment();
        return line_end();
    }
    // White space, line ends and comments, as they may stand inside an array.
    void skip_trivia() {
        for (;;) {
            skip_blanks();
            if (at('#')) skip_comment();
            if (at('\n')) {
                ++m_pos;
            } else if (m_text.substr(m_pos).starts_with("\r\n")) {
                m_pos += 2;
            } else {
                return;
            }
        }
    }

    static bool bare_key_char(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    }

    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::optional<std::string_view> simple_key() {
        if (at('"')) {
            ++m_pos;
            // Most quoted keys (a project's folder) hold no escape: a view of the text.
            const std::size_t open = m_pos;
            const char* from = m_text.data() + open;
            if (const auto* close = static_cast<const char*>(std::memchr(from, '"', m_text.size() - open))) {
                const auto length = static_cast<std::size_t>(close - from);
                if (!std::memchr(from, '\\', length) && !std::memchr(from, '\n', length)) {
                    m_pos = open + length + 1;
                    return m_text.substr(open, length);
                }
            }
            std::string out;
            while (m_pos < m_text.size() && m_text[m_pos] != '"') {
                char c = m_text[m_pos];
                if (c == '\n') return std::nullopt;
                if (c != '\\') {
                    out += c;
                    ++m_pos;
                    continue;
                }
                if (m_pos + 1 >= m_text.size()) return std::nullopt;
                char e = m_text[m_pos + 1];
                m_pos += 2;
                switch (e) {
                    case 'b':
                        out += '\b';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'n':
                        out += '\n';
                        break;
                    case 'f':
                        out += '\f';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 'e':
                        out += '\x1b';
                        break;
                    case '"':
                        out += '"';
                        break;
                    case '\\':
                        out += '\\';
                        break;
                    case 'u':
                    case 'U':
                    case 'x': {
                        std::size_t n = e == 'u' ? 4 : e == 'U' ? 8 : 2;
                        if (m_pos + n > m_text.size()) return std::nullopt;
                        std::uint32_t cp = 0;
                        for (std::size_t i = 0; i < n; ++i) {
                            char h = m_text[m_pos + i];
                            int v = h >= '0' && h <= '9'   ? h - '0'
                                    : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                    : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                           : -1;
                            if (v < 0) return std::nullopt;
                            cp = cp * 16 + static_cast<std::uint32_t>(v);
                        }
                        m_pos += n;
                        append_utf8(out, cp);
                        break;
                    }
                    default:
                        return std::nullopt;
                }
            }
            if (!at('"')) return std::nullopt;
            ++m_pos;
            return std::string_view(m_layout->decoded_keys.emplace_back(std::move(out)));
        }
        if (at('\'')) {
            std::size_t close = m_text.find('\'', m_pos + 1);
            if (close == std::string_view::npos) return std::nullopt;
            std::string_view out = m_text.substr(m_pos + 1, close - m_pos - 1);
            if (out.find('\n') != std::string_view::npos) return std::nullopt;
            m_pos = close + 1;
            return out;
        }
        std::size_t start = m_pos;
        while (m_pos < m_text.size() && bare_key_char(m_text[m_pos])) ++m_pos;
        if (m_pos == start) return std::nullopt;
        return m_text.substr(start, m_pos - start);
    }

    // Appends the parts of a dotted key to `path`.
    bool key_path(KeyPath& path) {
        for (;;) {
            skip_blanks();
            auto key = simple_key();
            if (!key) return false;
            path.push_back(*key);
            skip_blanks();
            if (!at('.')) return true;
            ++m_pos;
        }
    }

    // Just after the closing delimiter of a multi-line string: the first run of at least three
    // quotes (the last three close it; up to two more belong to the content).
    bool multi_line_string(char quote, bool escapes) {
        m_pos += 3;
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (escapes && c == '\\') {
                m_pos += 2;
                continue;
            }
            if (c == quote) {
                std::size_t run = 0;
                while (m_pos + run < m_text.size() && m_text[m_pos + run] == quote) ++run;
                m_pos += run;
                if (run >= 3) return run <= 5;
                continue;
            }
            ++m_pos;
        }
        return false;
    }

    bool value() {
        if (m_pos >= m_text.size()) return false;
        if (++m_depth > 256) return false;
        bool ok = value_inner();
        --m_depth;
        return ok;
    }

    bool value_inner() {
        std::string_view rest = m_text.substr(m_pos);
        if (rest.starts_with("\"\"\"")) return multi_line_string('"', true);
        if (rest.starts_with("'''")) return multi_line_string('\'', false);
        char c = m_text[m_pos];
        if (c == '"' || c == '\'') {
            ++m_pos;
            // As for a quoted key: most strings end at the next quote.
            const char* from = m_text.data() + m_pos;
            if (const auto* close = static_cast<const char*>(std::memchr(from, c, m_text.size() - m_pos))) {
                const auto length = static_cast<std::size_t>(close - from);
                if (!std::memchr(from, '\n', length) && (c == '\'' || !std::memchr(from, '\\', length))) {
                    m_pos += length + 1;
                    return true;
                }
            }
            while (m_pos < m_text.size() && m_text[m_pos] != c) {
                if (m_text[m_pos] == '\n') return false;
                m_pos += (c == '"' && m_text[m_pos] == '\\') ? 2 : 1;
            }
            if (m_pos >= m_text.size()) return false;
            ++m_pos;
            return true;
        }
        if (c == '[') {
            ++m_pos;
            for (;;) {
                skip_trivia();
                if (at(']')) {
                    ++m_pos;
                    return true;
                }
                if (!value()) return false;
                skip_trivia();
                if (at(',')) {
                    ++m_pos;
                    continue;
                }
                if (at(']')) {
                    ++m_pos;
                    return true;
                }
                return false;
            }
        }
        if (c == '{') {
            ++m_pos;
            skip_trivia();
            if (at('}')) {
                ++m_pos;
                return true;
            }
            for (;;) {
                m_inline_keys.clear();
                if (!key_path(m_inline_keys)) return false;
                skip_blanks();
                if (!at('=')) return false;
                ++m_pos;
                skip_blanks();
                if (!value()) return false;
                skip_trivia();
                if (at(',')) {
                    ++m_pos;
                    skip_trivia();
                    if (at('}')) {  // a trailing comma, as newer TOML allows
                        ++m_pos;
                        return true;
                    }
                    continue;
                }
                if (at('}')) {
                    ++m_pos;
                    return true;
                }
                return false;
            }
        }
        // Numbers, booleans, dates and times. A date may be followed by a blank and a time.
        std::size_t start = m_pos;
        auto scalar_end = [&] {
            while (m_pos < m_text.size()) {
                char d = m_text[m_pos];
                if (d == ' ' || d == '\t' || d == ',' || d == ']' || d == '}' || d == '#' || d == '\n' ||
                    d == '\r')
                    break;
                ++m_pos;
            }
        };
        scalar_end();
        if (m_pos == start) return false;
        std::string_view word = m_text.substr(start, m_pos - start);
        bool is_date = word.size() == 10 && word[4] == '-' && word[7] == '-';
        if (is_date && m_pos + 1 < m_text.size() && m_text[m_pos] == ' ' && m_text[m_pos + 1] >= '0' &&
            m_text[m_pos + 1] <= '9') {
            ++m_pos;
            scalar_end();
        }
        return true;
    }

    Item& add(Table& table, Item item) { return table.add(m_layout->items.emplace_back(item)); }

    Table& new_table(const Table& parent, std::string_view key) {
        Table& t = m_layout->tables.emplace_back();
        t.parent = &parent;
        t.key = key;
        t.depth = parent.depth + 1;
        return t;
    }

    Table* header(std::size_t line_start) {
        bool array = m_text.substr(m_pos).starts_with("[[");
        m_pos += array ? 2 : 1;
        KeyPath& path = m_header_keys;
        path.clear();
        if (!key_path(path)) return nullptr;
        skip_blanks();
        if (array) {
            if (!m_text.substr(m_pos).starts_with("]]")) return nullptr;
            m_pos += 2;
        } else {
            if (!at(']')) return nullptr;
            ++m_pos;
        }
        if (!rest_of_line()) return nullptr;

        Table* parent = &m_layout->tables.front();
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            Item* item = parent->find(path[i]);
            if (!item) {
                Table& t = new_table(*parent, path[i]);
                add(*parent, {path[i], Item::Kind::Table, &t, nullptr});
                parent = &t;
            } else if (item->kind == Item::Kind::Table) {
                parent = item->table;
            } else if (item->kind == Item::Kind::Array && !item->elements->empty()) {
                parent = item->elements->back();
            } else {
                return nullptr;
            }
        }
        const std::string_view last = path.back();
        Item* item = parent->find(last);
        Table* table = nullptr;
        if (array) {
            if (!item) {
                item = &add(*parent, {last, Item::Kind::Array, nullptr, &m_layout->arrays.emplace_back()});
            } else if (item->kind != Item::Kind::Array) {
                return nullptr;
            }
            table = &new_table(*parent, last);
            item->elements->push_back(table);
        } else if (!item) {
            table = &new_table(*parent, last);
            add(*parent, {last, Item::Kind::Table, table, nullptr});
        } else if (item->kind == Item::Kind::Table && !item->table->header) {
            table = item->table;
        } else {
            return nullptr;
        }
        table->header = true;
        table->position = static_cast<int>(m_layout->sections.size());
        table->header_line = {line_start, m_pos};
        table->kv_begin = table->kv_end = m_layout->kvs.size();
        m_layout->sections.push_back(table);
        return table;
    }

    bool key_value(std::size_t line_start, Table& current) {
        const std::size_t keys_begin = m_layout->kv_keys.size();
        if (!key_path(m_layout->kv_keys)) return false;
        if (!at('=')) return false;
        ++m_pos;
        skip_blanks();
        if (!value()) return false;
        if (!rest_of_line()) return false;

        const std::size_t keys_end = m_layout->kv_keys.size();
        Table* table = &current;
        for (std::size_t i = keys_begin; i + 1 < keys_end; ++i) {
            const std::string_view key = m_layout->kv_keys[i];
            Item* item = table->find(key);
            if (!item) {
                Table& t = new_table(*table, key);
                t.dotted = true;
                add(*table, {key, Item::Kind::Table, &t, nullptr});
                table = &t;
            } else if (item->kind == Item::Kind::Table) {
                table = item->table;
            } else {
                return false;
            }
        }
        add(*table, {m_layout->kv_keys[keys_end - 1], Item::Kind::Value, nullptr, nullptr});
        m_layout->kvs.push_back({{line_start, m_pos}, &current, keys_begin, keys_end});
        current.kv_end = m_layout->kvs.size();
        return true;
    }
};

// ---------------------------------------------------------------------------------------------
// Edits of the text: spans removed or replaced, applied in one pass.

struct Edit {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string replacement;
};

std::string apply_edits(std::string_view text, std::vector<Edit> edits) {
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
        if (a.start != b.start) return a.start < b.start;
        return (a.end == a.start) && (b.end != b.start);  // an insertion before a removal there
    });
    std::size_t size = text.size();
    for (const auto& e : edits) size += e.replacement.size();
    std::string out;
    out.reserve(size);
    std::size_t cursor = 0;
    for (const auto& e : edits) {
        if (e.start < cursor) continue;  // overlaps are never produced; be safe anyway
        out.append(text.substr(cursor, e.start - cursor));
        out.append(e.replacement);
        cursor = e.end;
    }
    out.append(text.substr(cursor));
    return out;
}

bool blank_line(std::string_view line) {
    for (char c : line) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

// A header's section reaches from its line through its last key/value line. Removing it also
// takes the blank lines right above the header, which only separated it from what came before;
// comments above it stay.
Line section_span(std::string_view text, const Layout& layout, const Table& table, bool with_blank_lines) {
    Line span = table.header_line;
    for (std::size_t k = table.kv_begin; k < table.kv_end; ++k)
        span.end = std::max(span.end, layout.kvs[k].line.end);
    if (!with_blank_lines) return span;
    // Never reach back into the line of an earlier header or key/value pair.
    std::size_t floor = layout.body_start;
    for (const auto& kv : layout.kvs) {
        if (kv.line.end <= span.start) floor = std::max(floor, kv.line.end);
    }
    for (const Table* section : layout.sections) {
        if (section->header && section->header_line.end <= span.start)
            floor = std::max(floor, section->header_line.end);
    }
    while (span.start > floor) {
        std::size_t end = span.start;  // the line above ends with the line feed before `end`
        std::size_t start = floor;
        if (end >= 2) {
            std::size_t lf = text.rfind('\n', end - 2);
            // The floor follows a line feed or a byte-order mark: a line after a line feed found
            // starts there or later.
            if (lf != std::string_view::npos && lf + 1 > start) start = lf + 1;  // mutate: skip (said above)
        }
        if (start >= end || !blank_line(text.substr(start, end - start))) break;
        span.start = start;
    }
    return span;
}

std::string new_entry_text(std::string_view executable) {
    std::string out = "[mcp_servers.merovant]\ncommand = ";
    out += toml_string(executable);
    out += "\nargs = [\"mcp\"]\n";
    return out;
}

// Where the walk over the tables (each table before its sub-tables, items in their order)
// reaches the entry's slot; the entry's table is written right after the last table before
// that point that has a place of its own in the text.
struct WalkState {
    int last = 0;
    bool found = false;
};

void walk(const Table& table, const Table* servers, WalkState& state) {
    if (state.found) return;
    if (!table.dotted && table.position) state.last = *table.position;
    for (const Item* it = table.first; it; it = it->next) {
        const Item& item = *it;
        if (&table == servers && item.key == entry_key) {
            state.found = true;
            return;
        }
        if (item.kind == Item::Kind::Table) {
            walk(*item.table, servers, state);
        } else if (item.kind == Item::Kind::Array) {
            for (const Table* element : *item.elements) walk(*element, servers, state);
        }
        if (state.found) return;
    }
    if (&table == servers) state.found = true;  // no entry yet: it is appended
}

// The lines an edit takes out, as a small document of their own: every removed section from its
// header through its last key/value line, and every single removed key/value line under its
// section's header (the root's need none), in the order of the text.
std::string removed_text(std::string_view text, const Layout& layout,
                         const std::vector<const Table*>& sections_removed,
                         const std::vector<std::size_t>& lines_removed) {
    struct Piece {
        std::size_t at;
        std::string text;
    };
    std::vector<Piece> pieces;
    auto line_of = [&](Line line) {
        std::string out(text.substr(line.start, line.end - line.start));
        if (!out.ends_with('\n')) out += '\n';
        return out;
    };
    for (const Table* section : sections_removed) {
        Line span = section_span(text, layout, *section, false);
        pieces.push_back({span.start, line_of(span)});
    }
    const Table* open = nullptr;
    for (std::size_t k : lines_removed) {
        const KeyValueLine& kv = layout.kvs[k];
        if (kv.section != open) {
            open = kv.section;
            pieces.push_back({kv.line.start, open->header ? line_of(open->header_line) : std::string()});
        }
        pieces.back().text += line_of(kv.line);
    }
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.at < b.at; });
    std::string out;
    for (const auto& piece : pieces) out += piece.text;
    return out;
}

bool removes_exactly_the_entry(std::string_view text, const Layout& layout,
                               const std::vector<const Table*>& sections_removed,
                               const std::vector<std::size_t>& lines_removed, const toml::table& original) {
    const toml::node* entry = nullptr;
    if (const toml::table* servers = original[servers_table].as_table()) entry = servers->get(entry_key);
    if (sections_removed.empty() && lines_removed.empty()) return entry == nullptr;
    if (!entry) return false;  // mutate: skip (the layout finds the entry only where the reader does)
    auto removed = read_toml(removed_text(text, layout, sections_removed, lines_removed));
    if (!removed || removed->size() != 1) return false;
    const toml::table* servers = removed->get_as<toml::table>(servers_table);
    if (!servers || servers->size() != 1) return false;
    const toml::node* taken = servers->get(entry_key);
    return taken && toml_equal(*taken, *entry);
}

}  // namespace

std::string toml_string(std::string_view value) {
    std::string out = "\"";
    for (unsigned char c : value) {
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
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

namespace {

std::optional<ServerEntry> server_entry_of(const toml::table& doc) {
    const toml::table* servers = doc[servers_table].as_table();
    if (!servers) return std::nullopt;
    const toml::node* node = servers->get(entry_key);
    if (!node) return std::nullopt;
    ServerEntry entry;
    if (const toml::table* table = node->as_table()) {
        if (const auto* command = table->get_as<std::string>("command")) entry.command = command->get();
        if (const auto* args = table->get_as<toml::array>("args")) {
            for (const auto& a : *args) {
                if (const auto* s = a.as_string()) entry.args.push_back(s->get());
            }
        }
        entry.has_url = table->contains("url");
    }
    return entry;
}

std::expected<std::string, std::string> plan_from(std::string_view text, const toml::table& original,
                                                  std::string_view executable, bool connect);

}  // namespace

namespace {

// The entries of the texts read or written last, so that the status shown right after a
// preview or an edit does not read a large file with the TOML library once more. A text is
// known by its size and hash: hashing costs a small part of reading.
class KnownEntries {
  public:
    std::optional<std::optional<ServerEntry>> find(std::string_view text) {
        const Key key{text.size(), std::hash<std::string_view>{}(text)};
        std::lock_guard lock(m_mutex);
        for (const auto& known : m_known) {
            if (known.key == key) return known.entry;
        }
        return std::nullopt;
    }
    void remember(std::string_view text, std::optional<ServerEntry> entry) {
        const Key key{text.size(), std::hash<std::string_view>{}(text)};
        std::lock_guard lock(m_mutex);
        std::erase_if(m_known, [&](const Known& known) { return known.key == key; });
        m_known.push_front({key, std::move(entry)});
        if (m_known.size() > kept_entries) m_known.pop_back();
    }

  private:
    // The file before and after an edit, and a little slack.
    static constexpr std::size_t kept_entries = 4;
    struct Key {
        std::size_t size = 0;
        std::size_t hash = 0;
        bool operator==(const Key&) const = default;
    };
    struct Known {
        Key key;
        std::optional<ServerEntry> entry;
    };
    std::mutex m_mutex;
    std::deque<Known> m_known;  // the newest first
};

KnownEntries& known_entries() {
    static KnownEntries known;
    return known;
}

}  // namespace

std::size_t toml_bytes_read() { return bytes_read_with_the_library.load(std::memory_order_relaxed); }

std::expected<std::optional<ServerEntry>, std::string> toml_server_entry(std::string_view text) {
    if (auto known = known_entries().find(text)) return *known;
    auto doc = TRY(read_toml(text));
    auto entry = server_entry_of(doc);
    known_entries().remember(text, entry);
    return entry;
}

struct TomlConfig::Document {
    toml::table table;
};

TomlConfig::TomlConfig(std::string_view text, std::unique_ptr<Document> document,
                       std::optional<ServerEntry> entry)
    : m_text(text), m_document(std::move(document)), m_entry(std::move(entry)) {}
TomlConfig::TomlConfig(TomlConfig&&) noexcept = default;
TomlConfig& TomlConfig::operator=(TomlConfig&&) noexcept = default;
TomlConfig::~TomlConfig() = default;

std::expected<TomlConfig, std::string> TomlConfig::read(std::string_view text) {
    using Read = std::expected<toml::table, std::string>;
    auto doc = TRY(is_blank(text) ? Read(toml::table{}) : read_toml(text));
    auto entry = server_entry_of(doc);
    known_entries().remember(text, entry);
    return TomlConfig(text, std::make_unique<Document>(Document{std::move(doc)}), std::move(entry));
}

std::expected<std::string, std::string> TomlConfig::plan_edit(std::string_view executable, bool connect) && {
    // A blank text is an empty document: its white space is not kept.
    auto planned = is_blank(m_text) ? (connect ? new_entry_text(executable) : std::string(m_text))
                                    : TRY(plan_from(m_text, m_document->table, executable, connect));
    std::optional<ServerEntry> entry;
    if (connect) entry = ServerEntry{.command = std::string(executable), .args = {"mcp"}};
    known_entries().remember(planned, std::move(entry));
    return planned;
}

namespace {

std::expected<std::string, std::string> plan_from(std::string_view text, const toml::table& original,
                                                  std::string_view executable, bool connect) {
    auto layout = Scanner(text).run();
    if (!layout) return std::unexpected(std::string(msg::toml_edit_unsafe));
    Table& root = layout->tables.front();
    Item* servers_item = root.find(servers_table);
    Table* servers = servers_item && servers_item->kind == Item::Kind::Table ? servers_item->table : nullptr;

    if (servers_item && !servers) {
        // An inline table or an array: a connect would have to rewrite it. A disconnect only
        // gets here when the entry is in it, and saying "nothing to do" would leave it connected.
        const toml::table* inline_servers = original[servers_table].as_table();
        if (connect || (inline_servers && inline_servers->contains(entry_key)))
            return std::unexpected(std::string(msg::mcp_servers_not_table));
        return std::string(text);
    }
    if (!connect && !servers) return std::string(text);

    const std::string_view entry_path[] = {servers_table, entry_key};
    Item* entry_item = servers ? servers->find(entry_key) : nullptr;
    Table* in_place = entry_item && entry_item->kind == Item::Kind::Table && entry_item->table->header
                          ? entry_item->table
                          : nullptr;

    std::vector<Edit> edits;
    std::vector<bool> kv_removed(layout->kvs.size(), false);
    std::vector<const Table*> sections_removed;
    if (connect && in_place) {
        Line replaced = section_span(text, *layout, *in_place, false);
        edits.push_back({replaced.start, replaced.end, new_entry_text(executable)});
        sections_removed.push_back(in_place);
        std::fill(kv_removed.begin() + static_cast<std::ptrdiff_t>(in_place->kv_begin),
                  kv_removed.begin() + static_cast<std::ptrdiff_t>(in_place->kv_end), true);
    }
    for (std::size_t s = 1; s < layout->sections.size(); ++s) {
        const Table* section = layout->sections[s];
        if (section == in_place && connect) continue;
        if (!section->under(entry_path)) continue;
        Line span = section_span(text, *layout, *section, true);
        edits.push_back({span.start, span.end, ""});
        sections_removed.push_back(section);
        std::fill(kv_removed.begin() + static_cast<std::ptrdiff_t>(section->kv_begin),
                  kv_removed.begin() + static_cast<std::ptrdiff_t>(section->kv_end), true);
    }
    std::vector<std::size_t> lines_removed;
    for (std::size_t k = 0; k < layout->kvs.size(); ++k) {
        if (kv_removed[k] || !layout->under(layout->kvs[k], entry_path)) continue;
        kv_removed[k] = true;
        lines_removed.push_back(k);
        edits.push_back({layout->kvs[k].line.start, layout->kvs[k].line.end, ""});
    }

    if (connect && !in_place) {
        WalkState state;
        walk(root, servers, state);
        const Table& after = *layout->sections[static_cast<std::size_t>(state.last)];
        std::size_t at = after.header ? after.header_line.end : layout->body_start;
        bool root_has_values = false;
        for (std::size_t k = after.kv_begin; k < after.kv_end; ++k) {
            if (kv_removed[k]) continue;
            at = std::max(at, layout->kvs[k].line.end);
            root_has_values = true;
        }
        bool first = state.last == 0 && !root_has_values;
        std::string insertion;
        if (at > 0 && at == text.size() && text.back() != '\n') insertion += '\n';
        if (!first) insertion += '\n';
        insertion += new_entry_text(executable);
        edits.push_back({at, at, std::move(insertion)});
    }

    // The text is not read again as a whole: what the edit takes out must be, by the TOML
    // reader's own reading, exactly the old entry, and what it puts in is the new entry's table
    // on lines of its own after the last line of a section.
    if (!removes_exactly_the_entry(text, *layout, sections_removed, lines_removed, original))
        return std::unexpected(std::string(msg::toml_edit_unsafe));
    return apply_edits(text, std::move(edits));
}

}  // namespace

}  // namespace vistrel::aitools
