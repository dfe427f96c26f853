/*
 * Reads the JSON values of command arguments into typed values, each reader returning the value or
 * the reason text that `invalid_type` or `invalid_value` build around `unexpected`'s naming of the
 * bad value. Records (a tray item, an unsigned event, a computer-use request) first go through
 * `collect_fields`, which accepts an object or an array form. Each slot is then passed to
 * `required` or `optional`, and the member readers run on it. `TRY` ends a reader at its first
 * failure, so only the first bad member is reported.
 */
#include "app/args.hpp"

#include <array>
#include <limits>

#include "common/try.hpp"

namespace vistrel::cmd {

// The three parts are joined as they come: command `c`, key `k` and reason `r` give "invalid args
// `k` for command `c`: r".
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    std::string out = "invalid args `";
    out.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return out;
}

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
    // Integers and floats are wrapped in backticks, while strings keep their JSON quoting from
    // `to_json`, so the string x is named `string "x"`. Kinds not listed fall to the plain word
    // "value".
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

// Both integer representations are accepted, and the unsigned one is tested first. A negative or
// too-large number is an invalid value rather than an invalid type, so -1 for u32 gives "invalid
// value: integer `-1`, expected u32", and 4294967296 is rejected the same way. A float, even 1.0,
// is an invalid type.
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
        if (static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max())
            return std::unexpected(invalid_value(v, expected));
        return static_cast<T>(n);
    }
    return std::unexpected(invalid_type(v, expected));
}

}  // namespace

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

// An unsigned number above the signed maximum is out of range. Any signed integer passes
// unchanged, and floats are rejected as the wrong type.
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

// Any JSON number is accepted, so an integer argument such as 3 is read as 3.0.
Read<double> read_f64(const Json& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.get<double>();
}

Read<bool> read_bool(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

// The first element that is not a string ends the read with that element's reason. The reason does
// not name the element's position.
Read<std::vector<std::string>> read_texts(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const Json& item : v) {
        out.push_back(TRY(read_text(item)));
    }
    return out;
}

namespace {

// The members of a record, given either as an object (unknown keys ignored, a repeated key an
// error) or as an array of its values in field order. A slot stays nullptr when the member is
// absent.
template <std::size_t N>
using Fields = std::array<const Json*, N>;

// In the object form, each key is compared with every name, and a name found a second time fails.
// In the array form, elements fill the slots in order, and the slots past the array's length stay
// nullptr. The length must lie in [min_len, N]: with 2 and 16, an array of 17 gives "invalid
// length 17, expected a computer-use request with 2 to 16 elements". With min_len equal to N (4),
// the message reads "with 4 elements".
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

// A nullptr slot means the member was absent from the object or lay past the end of the array.
Read<const Json*> required(const Json* slot, std::string_view name) {
    if (!slot) return std::unexpected("missing field `" + std::string(name) + "`");
    return slot;
}

// An optional member: absent or null is none.
template <class T, class Reader>
std::expected<std::optional<T>, std::string> optional(const Json* slot, Reader reader) {
    // A present but unreadable value is not treated as none. The reader's reason is returned
    // instead.
    if (!slot || slot->is_null()) return std::optional<T>{};
    return std::optional<T>(TRY(reader(*slot)));
}

}  // namespace

// Both members are required, and the array form must have exactly two elements. The id is checked
// for presence before the label, and it is read first.
Read<shell::TrayItem> read_tray_item(const Json& v) {
    static constexpr std::array<std::string_view, 2> names = {"id", "label"};
    auto fields = TRY(collect_fields(v, names, 2, "a tray item"));
    auto id_slot = TRY(required(fields[0], "id"));
    auto label_slot = TRY(required(fields[1], "label"));
    auto id = TRY(read_text(*id_slot));
    auto label = TRY(read_text(*label_slot));
    return shell::TrayItem{std::move(id), std::move(label)};
}

// The first bad item ends the read with that item's reason, and no items read so far are returned.
Read<std::vector<shell::TrayItem>> read_tray_items(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<shell::TrayItem> out;
    out.reserve(v.size());
    for (const Json& item : v) {
        auto entry = TRY(read_tray_item(item));
        out.push_back(std::move(entry));
    }
    return out;
}

namespace {

// Tags are a sequence of string sequences. A non-array tag, or a non-string inside one, fails with
// `read_texts`'s reason.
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

// Only `kind` is required. A missing or null `content` becomes the empty string, a missing `tags`
// leaves `ev.tags` as built, and `created_at` stays none when absent or null.
Read<plim::UnsignedEvent> read_unsigned_event(const Json& v) {
    static constexpr std::array<std::string_view, 4> names = {"kind", "content", "tags", "created_at"};
    // The array form always carries all four values (the last may be null).
    auto fields = TRY(collect_fields(v, names, 4, "an unsigned event"));
    plim::UnsignedEvent ev;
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

// The array form needs at least `action` and `callerId`, which are its first two elements. Every
// later member is optional.
Read<computer_use::ComputerUseRequest> read_computer_use_request(const Json& v) {
    static constexpr std::array<std::string_view, 16> names = {
        "action", "callerId", "epoch",   "screen", "x",      "y",       "button", "count",
        "text",   "key",      "command", "shift",  "option", "control", "dx",     "dy"};
    auto fields = TRY(collect_fields(v, names, 2, "a computer-use request"));
    const Fields<16>& f = fields;
    computer_use::ComputerUseRequest r;
    auto action_slot = TRY(required(f[0], "action"));
    auto action = TRY(read_text(*action_slot));
    r.action = std::move(action);
    auto caller_slot = TRY(required(f[1], "callerId"));
    auto caller = TRY(read_text(*caller_slot));
    r.caller_id = std::move(caller);
    // An absent epoch leaves `r.epoch` as built, but a null epoch reaches `read_u64` and fails
    // with "invalid type: null, expected u64".
    if (f[2]) {  // absent gives 0; null is not a value here
        auto epoch = TRY(read_u64(*f[2]));
        r.epoch = epoch;
    }
    // Each remaining member is none when absent or null. Otherwise it must match its reader's
    // type, for example integer `count`, `dx` and `dy`, or boolean modifier flags.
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

}  // namespace vistrel::cmd
