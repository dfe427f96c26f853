/*
 * Turns the Commands list into a constexpr array of CommandSpec in list order, and groups the
 * array's positions by name length so that find_command compares a name only with names of the
 * same length. Compile-time asserts keep every name unique and every position within a byte.
 * command_index maps an entry back to its position.
 */
#include "app/command_table.hpp"

#include <algorithm>
#include <cstring>

namespace vistrel::cmd {
namespace {

// Each spec_of runs its own static_assert, so a badly bound command stops the build here.
template <class... Cs>
constexpr std::array<CommandSpec, sizeof...(Cs)> entries_of(CommandList<Cs...>) {
    return {spec_of<Cs>()...};
}

constexpr std::array<CommandSpec, command_count> command_entries = entries_of(Commands{});

constexpr std::size_t max_name_length = [] {
    std::size_t longest = 0;
    for (const CommandSpec& entry : command_entries) longest = std::max(longest, entry.name.size());
    return longest;
}();

// The table's positions sorted by name length, and for each length where its run begins:
// names of length n are order[start[n] .. start[n + 1]).
struct LengthIndex {
    std::array<std::uint8_t, command_count> order{};
    // One slot for each length from 0 to max_name_length, plus a closing slot, so start[len + 1]
    // exists even for the longest length.
    std::array<std::uint8_t, max_name_length + 2> start{};
};

// A counting pass by length that keeps table order within each length. With the names shown,
// start[0] through start[6] are 0, order[0] is 7 (notify, length 6), and the names of length 8 are
// order[1..4) = 25, 26, 27 (acp_send, acp_stop, acp_list).
constexpr LengthIndex make_index() {
    LengthIndex index;
    std::size_t pos = 0;
    for (std::size_t len = 0; len <= max_name_length; ++len) {
        index.start[len] = static_cast<std::uint8_t>(pos);
        for (std::size_t i = 0; i < command_entries.size(); ++i) {
            if (command_entries[i].name.size() == len) index.order[pos++] = static_cast<std::uint8_t>(i);
        }
    }
    index.start[max_name_length + 1] = static_cast<std::uint8_t>(pos);
    return index;
}

constexpr LengthIndex length_index = make_index();
static_assert(length_index.start[max_name_length + 1] == command_count);
// Positions and run starts are cast to std::uint8_t, which would wrap past 255.
static_assert(command_count <= 255, "the length index keeps table positions in bytes");

constexpr bool names_unique() {
    for (std::size_t i = 0; i < command_entries.size(); ++i)
        for (std::size_t j = i + 1; j < command_entries.size(); ++j)
            if (command_entries[i].name == command_entries[j].name) return false;
    return true;
}
static_assert(names_unique());

}  // namespace

std::span<const CommandSpec, command_count> command_table() { return command_entries; }

// Longer names are refused first, which also keeps start[len + 1] in range. Equal lengths let
// memcmp compare whole names. An empty name meets an empty run and gets nullptr.
const CommandSpec* find_command(std::string_view name) {
    const std::size_t len = name.size();
    if (len > max_name_length) return nullptr;
    for (std::size_t k = length_index.start[len]; k < length_index.start[len + 1]; ++k) {
        const CommandSpec& entry = command_entries[length_index.order[k]];
        if (std::memcmp(entry.name.data(), name.data(), len) == 0) return &entry;
    }
    return nullptr;
}

// Pointer difference, meaningful only for an entry that came from command_table() or
// find_command(). It equals index_of of that command because entries_of keeps list order.
std::size_t command_index(const CommandSpec& entry) {
    return static_cast<std::size_t>(&entry - command_entries.data());
}

std::string_view kind_name(ArgKind kind) {
    switch (kind) {
        case ArgKind::Text:
            return "text";
        case ArgKind::U32:
            return "u32";
        case ArgKind::U64:
            return "u64";
        case ArgKind::Bool:
            return "bool";
        case ArgKind::OptText:
            return "opt_text";
        case ArgKind::OptU32:
            return "opt_u32";
        case ArgKind::OptU64:
            return "opt_u64";
        case ArgKind::Texts:
            return "texts";
        case ArgKind::Value:
            return "value";
        case ArgKind::TrayItems:
            return "tray_items";
        case ArgKind::Event:
            return "event";
        case ArgKind::ComputerUse:
            return "computer_use";
    }
    return "unknown";
}

}  // namespace vistrel::cmd
