#pragma once
// The table of the program's own commands: every name the page may invoke without the
// "plugin:" prefix, the arguments each reads (in reading order), and where it runs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vistrel::cmd {

enum class ArgKind {
    Text,
    U32,
    U64,
    Bool,
    OptText,
    OptU32,
    OptU64,
    Texts,        // array of strings
    Value,        // any JSON, passed on unchanged
    TrayItems,    // array of TrayItem records
    Event,        // UnsignedEvent record
    ComputerUse,  // ComputerUseRequest record
};

enum class Exec {
    Inline,        // answered on the GTK thread before dispatch_command returns
    Task,          // a task on the async runtime's workers
    BlockingTask,  // runs on the runtime's blocking pool
};

struct ArgSpec {
    std::string_view key;
    ArgKind kind = ArgKind::Text;
};

struct CommandSpec {
    std::string_view name;
    Exec exec = Exec::Inline;
    std::array<ArgSpec, 4> args{};
    std::uint8_t arg_count = 0;
    bool raw_body = false;          // save_download: the raw request body and "x-file-name"
    bool uses_connections = false;  // the plim_ commands that work on open chat connections

    constexpr std::span<const ArgSpec> arguments() const { return {args.data(), arg_count}; }
};

inline constexpr std::size_t kCommandCount = 48;

// Every command, in the table's order.
std::span<const CommandSpec, kCommandCount> command_table();

// Exact, case-sensitive lookup: a branch on the length, then a byte comparison with the few
// names of that length. Allocates nothing. nullptr for an unknown name.
const CommandSpec* find_command(std::string_view name);

// The position of `entry` in command_table().
std::size_t command_index(const CommandSpec& entry);

// The kind's name in the command contract: "text", "opt_u32", "tray_items", ...
std::string_view kind_name(ArgKind kind);

}  // namespace vistrel::cmd
