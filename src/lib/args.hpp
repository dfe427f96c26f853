#pragma once
// Reading a command's arguments from the request, one reader per argument kind. The texts of
// argument errors are fixed: the page shows them and tests match them.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "framework/core/invocation.hpp"
#include "lib/command.hpp"
#include "lib/command_table.hpp"
#include "lib/records.hpp"

namespace vistrel::cmd {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_key_reason(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload_reason(std::string_view command, std::string_view key);

// The JSON reader's messages for a value of the wrong type or out of range:
// "invalid type: string \"x\", expected u32", "invalid value: integer `-1`, expected u32".
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);

// Readers of one JSON value (already found under its key); the error is the reason text.
template <class T>
using Read = std::expected<T, std::string>;

Read<std::string> read_text(const Json& v);
Read<std::uint32_t> read_u32(const Json& v);
Read<std::uint64_t> read_u64(const Json& v);
Read<std::int64_t> read_i64(const Json& v);
Read<double> read_f64(const Json& v);
Read<bool> read_bool(const Json& v);
Read<std::vector<std::string>> read_texts(const Json& v);
Read<TrayItem> read_tray_item(const Json& v);
Read<std::vector<TrayItem>> read_tray_items(const Json& v);
Read<UnsignedEvent> read_unsigned_event(const Json& v);
Read<ComputerUseRequest> read_computer_use_request(const Json& v);

// The arguments of one call, read in the table's order. The first argument that cannot be read
// gives the whole argument error text and nothing after it is read.
std::expected<std::unique_ptr<Args>, std::string> read_arguments(const CommandSpec& entry,
                                                                 const fw::Invocation& inv);

}  // namespace vistrel::cmd
