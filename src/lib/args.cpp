/*
 * Reads the JSON arguments of an IPC command into typed values for its body. read_arguments walks
 * the command's ArgSpec list, looks each key up in the JSON, reads it with the reader for its
 * ArgKind, and stores the result as a Value in an ArgValues. The command body later asks ArgValues
 * for values by key and type, and it aborts the process on any key or type the table did not
 * declare. Each reader returns a Read<T> holding either the value or an error string built by
 * invalid_type or invalid_value. Records may come as a JSON object or as an array in field order;
 * collect_fields maps both forms to slots.
 */
#include "lib/args.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>

#include "common/try.hpp"

namespace vistrel::cmd {

// For example, command "save", key "name" and reason "r" give "invalid args `name` for command
// `save`: r".
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    std::string out = "invalid args `";
    out.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return out;
}

// For example, "command save missing required key name".
std::string missing_key_reason(std::string_view command, std::string_view key) {
    std::string out = "command ";
    out.append(command).append(" missing required key ").append(key);
    return out;
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    std::string out = "command ";
    out.append(command).append(" expected a value for key ").append(key);
    out.append(" but the IPC call used a bytes payload");
    return out;
}

namespace {

// How a value that was not expected is named in the reader's messages.
std::string unexpected(const Json& v) {
    // Numbers are wrapped in backticks around their to_json text; no backticks are added around
    // strings, arrays or objects.
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + to_json(v) + "`";
        case Json::value_t::number_float:
            return "floating point `" + to_json(v) + "`";
        case Json::value_t::string:
            return "string " + to_json(v);
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

template <class T>
Read<T> read_unsigned(const Json& v, std::string_view expected) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(v, expected));
        return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n < 0) return std::unexpected(invalid_value(v, expected));
        // Once n is known to be non-negative, the cast to uint64_t is exact, so the range test is
        // sound.
        if (static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max())
            return std::unexpected(invalid_value(v, expected));
        return static_cast<T>(n);
    }
    return std::unexpected(invalid_type(v, expected));
}

}  // namespace

// Used when the JSON kind is wrong; invalid_value is for the right kind with an unacceptable
// value. For example, true against "u32" gives "invalid type: boolean `true`, expected u32".
std::string invalid_type(const Json& value, std::string_view expected) {
    std::string out = "invalid type: " + unexpected(value) + ", expected ";
    out.append(expected);
    return out;
}

std::string invalid_value(const Json& value, std::string_view expected) {
    std::string out = "invalid value: " + unexpected(value) + ", expected ";
    out.append(expected);
    return out;
}

Read<std::string> read_text(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}

Read<std::uint32_t> read_u32(const Json& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
Read<std::uint64_t> read_u64(const Json& v) { return read_unsigned<std::uint64_t>(v, "u64"); }

// Unsigned values above INT64_MAX, such as 9223372036854775808, are rejected; floats are never
// accepted.
Read<std::int64_t> read_i64(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(invalid_value(v, "i64"));
        return static_cast<std::int64_t>(n);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::unexpected(invalid_type(v, "i64"));
}

// Takes any JSON number, integers included, and converts it to double, so integers above 2^53 can
// lose precision.
Read<double> read_f64(const Json& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.get<double>();
}

Read<bool> read_bool(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

// Stops at the first non-string element and returns its error, which does not give the element's
// index.
Read<std::vector<std::string>> read_texts(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const Json& item : v) {
        auto s = read_text(item);
        if (!s) return std::unexpected(std::move(s.error()));
        out.push_back(std::move(*s));
    }
    return out;
}

namespace {

// The members of a record, given either as an object (unknown keys ignored, a repeated key an
// error) or as an array of its values in field order. A slot stays nullptr when the member is
// absent.
template <std::size_t N>
using Fields = std::array<const Json*, N>;

// For an object, each key is compared with every name, and keys that match no name are skipped;
// min_len is not checked here, so required() reports missing members. For an array, the length
// must lie between min_len and N, and slots past the end stay nullptr. For example, with N = 16
// and min_len = 2, an array of 1 gives "invalid length 1, expected a computer-use request with 2
// to 16 elements"; with min_len == N = 2 the text reads "with 2 elements".
template <std::size_t N>
Read<Fields<N>> collect_fields(const Json& v, const std::array<std::string_view, N>& names,
                               std::size_t min_len, std::string_view what) {
    Fields<N> slots{};
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (std::size_t i = 0; i < N; ++i) {
                if (it.key() != names[i]) continue;
                if (slots[i]) return std::unexpected("duplicate field `" + std::string(names[i]) + "`");
                slots[i] = &it.value();
            }
        }
        return slots;
    }
    if (v.is_array()) {
        if (v.size() < min_len || v.size() > N) {
            std::string expected =
                min_len == N ? std::to_string(N) : std::to_string(min_len) + " to " + std::to_string(N);
            return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected " +
                                   std::string(what) + " with " + expected + " elements");
        }
        for (std::size_t i = 0; i < v.size(); ++i) slots[i] = &v[i];
        return slots;
    }
    return std::unexpected(invalid_type(v, what));
}

// Turns an empty slot into an error such as "missing field `id`"; an explicit null passes here and
// is left to the reader.
Read<const Json*> required(const Json* slot, std::string_view name) {
    if (!slot) return std::unexpected("missing field `" + std::string(name) + "`");
    return slot;
}

// An optional member: absent or null is none.
template <class T, class Reader>
std::expected<std::optional<T>, std::string> optional(const Json* slot, Reader reader) {
    if (!slot || slot->is_null()) return std::optional<T>{};
    auto r = reader(*slot);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
}

}  // namespace

// Both members are required; in the array form that means exactly two elements, id first.
Read<TrayItem> read_tray_item(const Json& v) {
    static constexpr std::array<std::string_view, 2> names = {"id", "label"};
    auto fields = TRY(collect_fields(v, names, 2, "a tray item"));
    auto id_slot = TRY(required(fields[0], "id"));
    auto label_slot = TRY(required(fields[1], "label"));
    auto id = TRY(read_text(*id_slot));
    auto label = TRY(read_text(*label_slot));
    return TrayItem{std::move(id), std::move(label)};
}

// Returns the error of the first bad item, and no partial list.
Read<std::vector<TrayItem>> read_tray_items(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<TrayItem> out;
    out.reserve(v.size());
    for (const Json& item : v) {
        auto entry = TRY(read_tray_item(item));
        out.push_back(std::move(entry));
    }
    return out;
}

namespace {

// Each tag must itself be an array of strings.
Read<std::vector<std::vector<std::string>>> read_tags(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::vector<std::string>> out;
    out.reserve(v.size());
    for (const Json& tag : v) {
        auto texts = TRY(read_texts(tag));
        out.push_back(std::move(texts));
    }
    return out;
}

}  // namespace

Read<UnsignedEvent> read_unsigned_event(const Json& v) {
    static constexpr std::array<std::string_view, 4> names = {"kind", "content", "tags", "created_at"};
    // The array form always carries all four values (the last may be null).
    auto fields = TRY(collect_fields(v, names, 4, "an unsigned event"));
    // kind is required, content missing or null becomes "", missing or null tags leave ev.tags at
    // its default, and created_at stays an optional.
    UnsignedEvent ev;
    auto kind_slot = TRY(required(fields[0], "kind"));
    auto kind = TRY(read_u32(*kind_slot));
    ev.kind = kind;
    auto content = TRY(optional<std::string>(fields[1], read_text));
    ev.content = content.value_or("");
    auto tags = TRY((optional<std::vector<std::vector<std::string>>>(fields[2], read_tags)));
    if (tags) ev.tags = std::move(*tags);
    auto created_at = TRY(optional<std::uint64_t>(fields[3], read_u64));
    ev.created_at = created_at;
    return ev;
}

Read<ComputerUseRequest> read_computer_use_request(const Json& v) {
    static constexpr std::array<std::string_view, 16> names = {
        "action", "callerId", "epoch",   "screen", "x",      "y",       "button", "count",
        "text",   "key",      "command", "shift",  "option", "control", "dx",     "dy"};
    // In the array form only action and callerId must be present, since min_len is 2; the later
    // positions follow the order of names.
    auto fields = TRY(collect_fields(v, names, 2, "a computer-use request"));
    const Fields<16>& f = fields;
    ComputerUseRequest r;
    auto action_slot = TRY(required(f[0], "action"));
    auto action = TRY(read_text(*action_slot));
    r.action = std::move(action);
    auto caller_slot = TRY(required(f[1], "callerId"));
    auto caller = TRY(read_text(*caller_slot));
    r.caller_id = std::move(caller);
    if (f[2]) {  // absent gives 0; null is not a value here
        auto epoch = TRY(read_u64(*f[2]));
        r.epoch = epoch;
    }
    // Like every member below, absent and null both read as none.
    auto screen = TRY(optional<std::uint32_t>(f[3], read_u32));
    r.screen = screen;
    auto x = TRY(optional<double>(f[4], read_f64));
    r.x = x;
    auto y = TRY(optional<double>(f[5], read_f64));
    r.y = y;
    auto button = TRY(optional<std::string>(f[6], read_text));
    r.button = std::move(button);
    auto count = TRY(optional<std::int64_t>(f[7], read_i64));
    r.count = count;
    auto text = TRY(optional<std::string>(f[8], read_text));
    r.text = std::move(text);
    auto key = TRY(optional<std::string>(f[9], read_text));
    r.key = std::move(key);
    auto command = TRY(optional<bool>(f[10], read_bool));
    r.command = command;
    auto shift = TRY(optional<bool>(f[11], read_bool));
    r.shift = shift;
    auto option = TRY(optional<bool>(f[12], read_bool));
    r.option = option;
    auto control = TRY(optional<bool>(f[13], read_bool));
    r.control = control;
    auto dx = TRY(optional<std::int64_t>(f[14], read_i64));
    r.dx = dx;
    auto dy = TRY(optional<std::int64_t>(f[15], read_i64));
    r.dy = dy;
    return r;
}

namespace {

using Value =
    std::variant<std::string, std::uint32_t, std::uint64_t, bool, std::optional<std::string>,
                 std::optional<std::uint32_t>, std::optional<std::uint64_t>, std::vector<std::string>, Json,
                 std::vector<TrayItem>, UnsignedEvent, ComputerUseRequest>;

// Holds the values read for one invocation in the order read_arguments added them. It keeps
// references to the spec and the invocation, so it must not outlive either of them; keys are kept
// as string_views, so the storage they point into must live as long.
class ArgValues final : public Args {
  public:
    ArgValues(const CommandSpec& entry, const fw::Invocation& inv) : m_spec(entry), m_inv(inv) {}

    void add(std::string_view key, Value value) { m_values.emplace_back(key, std::move(value)); }

    const std::string& text(std::string_view key) const override { return get<std::string>(key); }
    std::uint32_t u32(std::string_view key) const override { return get<std::uint32_t>(key); }
    std::uint64_t u64(std::string_view key) const override { return get<std::uint64_t>(key); }
    bool boolean(std::string_view key) const override { return get<bool>(key); }
    const std::optional<std::string>& opt_text(std::string_view key) const override {
        return get<std::optional<std::string>>(key);
    }
    std::optional<std::uint32_t> opt_u32(std::string_view key) const override {
        return get<std::optional<std::uint32_t>>(key);
    }
    std::optional<std::uint64_t> opt_u64(std::string_view key) const override {
        return get<std::optional<std::uint64_t>>(key);
    }
    const std::vector<std::string>& texts(std::string_view key) const override {
        return get<std::vector<std::string>>(key);
    }
    const Json& json(std::string_view key) const override { return get<Json>(key); }
    const std::vector<TrayItem>& tray_items(std::string_view key) const override {
        return get<std::vector<TrayItem>>(key);
    }
    const UnsignedEvent& event(std::string_view key) const override { return get<UnsignedEvent>(key); }
    const ComputerUseRequest& computer_use_request(std::string_view key) const override {
        return get<ComputerUseRequest>(key);
    }
    // Aborts unless the spec declares a raw body and the invocation actually carries one.
    const fw::RawBody& raw_body() const override {
        const fw::RawBody* body = m_inv.raw_body();
        if (!m_spec.raw_body || !body) misuse("the raw body");
        return *body;
    }
    // Headers are only available to commands declared with a raw body; otherwise the call aborts.
    const std::string* header(std::string_view lower_case_name) const override {
        if (!m_spec.raw_body) misuse(lower_case_name);
        return m_inv.header(lower_case_name);
    }

  private:
    // A linear search over few entries. An entry with the right key but another alternative is
    // skipped, so asking text("id") for a key stored as u32 ends in misuse.
    template <class T>
    const T& get(std::string_view key) const {
        for (const auto& [k, v] : m_values) {
            if (k != key) continue;
            if (const T* value = std::get_if<T>(&v)) return *value;
        }
        // misuse never returns, so no value is needed after it.
        misuse(key);
    }

    // A body asked for what its command does not read: a programming error that must not pass.
    [[noreturn]] void misuse(std::string_view what) const {
        std::fprintf(stderr, "command %.*s: the body read %.*s, which the table does not list for it\n",
                     static_cast<int>(m_spec.name.size()), m_spec.name.data(), static_cast<int>(what.size()),
                     what.data());
        // Aborts instead of throwing, so the error cannot be caught and ignored.
        std::abort();
    }

    const CommandSpec& m_spec;
    const fw::Invocation& m_inv;
    std::vector<std::pair<std::string_view, Value>> m_values;
};

// Re-wraps a reader's result as a Value, passing its error string through unchanged.
template <class T>
Read<Value> wrap(Read<T> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return Value(std::move(*r));
}

// A missing or null member becomes an empty optional<T> without calling the reader.
template <class T>
Read<Value> wrap_optional(const Json* v, Read<T> (*reader)(const Json&)) {
    if (!v || v->is_null()) return Value(std::optional<T>{});
    auto r = reader(*v);
    if (!r) return std::unexpected(std::move(r.error()));
    return Value(std::optional<T>(std::move(*r)));
}

// Only these three kinds may be absent from the arguments; every other kind, ArgKind::Value
// included, gives a missing-key error when absent.
bool is_optional(ArgKind kind) {
    return kind == ArgKind::OptText || kind == ArgKind::OptU32 || kind == ArgKind::OptU64;
}

// v is nullptr only for optional kinds, because read_arguments rejects absent required keys before
// calling this.
Read<Value> read_one(ArgKind kind, const Json* v) {
    switch (kind) {
        case ArgKind::Text:
            return wrap(read_text(*v));
        case ArgKind::U32:
            return wrap(read_u32(*v));
        case ArgKind::U64:
            return wrap(read_u64(*v));
        case ArgKind::Bool:
            return wrap(read_bool(*v));
        case ArgKind::OptText:
            return wrap_optional<std::string>(v, read_text);
        case ArgKind::OptU32:
            return wrap_optional<std::uint32_t>(v, read_u32);
        case ArgKind::OptU64:
            return wrap_optional<std::uint64_t>(v, read_u64);
        case ArgKind::Texts:
            return wrap(read_texts(*v));
        case ArgKind::Value:
            // The JSON is copied as it stands, without checks.
            return Value(*v);
        case ArgKind::TrayItems:
            return wrap(read_tray_items(*v));
        case ArgKind::Event:
            return wrap(read_unsigned_event(*v));
        case ArgKind::ComputerUse:
            return wrap(read_computer_use_request(*v));
    }
    // Reached only for a kind outside the cases above.
    return std::unexpected(std::string("unknown argument kind"));
}

}  // namespace

// Arguments are read in the order the spec lists them, and the first failure is returned with its
// key and command. A bytes payload fails on the first declared argument, while a command with no
// arguments passes the loop. For example, with "name" absent for "save": "invalid args `name` for
// command `save`: command save missing required key name".
std::expected<std::unique_ptr<Args>, std::string> read_arguments(const CommandSpec& entry,
                                                                 const fw::Invocation& inv) {
    auto values = std::make_unique<ArgValues>(entry, inv);
    const Json* args = inv.json_args();
    for (const ArgSpec& arg : entry.arguments()) {
        if (!args)
            return std::unexpected(
                invalid_args_text(entry.name, arg.key, bytes_payload_reason(entry.name, arg.key)));
        const Json* v = json_find(*args, arg.key);
        if (!v && !is_optional(arg.kind))
            return std::unexpected(
                invalid_args_text(entry.name, arg.key, missing_key_reason(entry.name, arg.key)));
        auto value = read_one(arg.kind, v);
        if (!value) return std::unexpected(invalid_args_text(entry.name, arg.key, value.error()));
        values->add(arg.key, std::move(*value));
    }
    // Checked after the arguments, so a raw-body command given a JSON payload fails even when
    // every argument was read.
    if (entry.raw_body && !inv.raw_body()) {
        return std::unexpected(
            invalid_args_text(entry.name, "body",
                              "command " + std::string(entry.name) +
                                  " expected a raw body but the IPC call used a JSON payload"));
    }
    // Hands the values over as the Args interface, the only view the command body gets.
    return std::unique_ptr<Args>(std::move(values));
}

}  // namespace vistrel::cmd
