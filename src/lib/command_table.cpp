/*
 * Holds the constant table of every built-in command (its name, where it runs, and up to four
 * typed arguments in reading order) and answers lookups in it. Three constexpr builders fill the
 * entries: c for ordinary argument lists, raw for the command that reads the request body, and
 * chat for commands that work on open chat connections. At compile time the table is grouped by
 * name length into kIndex, and static assertions check that every name fits that index and that no
 * name repeats. find_command searches only names of the request's length, and command_index turns
 * an entry back into the position the dispatcher uses to find its body.
 */
#include "lib/command_table.hpp"

#include <cstring>

namespace vistrel::cmd {
namespace {

using K = ArgKind;
using E = Exec;

// Copies the arguments in the order given, which is the order they are read. At most four fit, the
// size of CommandSpec::args, and arg_count records how many slots are in use.
constexpr CommandSpec c(std::string_view name, Exec exec, std::initializer_list<ArgSpec> args = {}) {
    CommandSpec entry{name, exec};
    for (const ArgSpec& a : args) entry.args[entry.arg_count++] = a;
    return entry;
}

// Sets no arguments: the entry only marks that the body reads the raw request body and its
// "x-file-name" header.
constexpr CommandSpec raw(std::string_view name, Exec exec) {
    CommandSpec entry{name, exec};
    entry.raw_body = true;
    return entry;
}

// Builds the entry exactly as c does, then marks it as one that works on open chat connections.
constexpr CommandSpec chat(std::string_view name, Exec exec, std::initializer_list<ArgSpec> args) {
    CommandSpec entry = c(name, exec, args);
    entry.uses_connections = true;
    return entry;
}

// Each entry's position is its index in the dispatcher's body array, so entries may be reordered
// freely while the count must stay kCommandCount.
constexpr std::array<CommandSpec, kCommandCount> kTable = {
    c("pkce_pair", E::Inline),
    c("secure_get", E::BlockingTask, {{"key", K::Text}}),
    c("secure_set", E::BlockingTask, {{"key", K::Text}, {"value", K::Text}}),
    c("secure_delete", E::BlockingTask, {{"key", K::Text}}),
    c("loopback_listen", E::Task, {{"redirectUris", K::Texts}, {"timeoutSecs", K::U64}}),
    c("loopback_wait", E::BlockingTask, {{"id", K::Text}}),
    raw("save_download", E::BlockingTask),
    c("notify", E::Task, {{"id", K::Text}, {"title", K::Text}, {"body", K::Text}}),
    c("show_window", E::Inline),
    c("set_tray_items", E::Inline, {{"items", K::TrayItems}, {"decisions", K::U32}}),
    c("set_attention_count", E::Inline, {{"count", K::U32}}),
    c("deeplink_take", E::Inline),
    c("mcp_ready", E::Inline),
    c("mcp_executable", E::Inline),
    c("mcp_result", E::Inline,
      {{"id", K::U64}, {"text", K::Text}, {"isError", K::Bool}, {"imagePng", K::OptText}}),
    c("aitools_status", E::BlockingTask),
    c("aitools_preview", E::BlockingTask, {{"id", K::Text}, {"connect", K::Bool}}),
    c("aitools_apply", E::BlockingTask, {{"id", K::Text}, {"connect", K::Bool}}),
    c("computer_use_permissions", E::Inline),
    c("computer_use_open_settings", E::Inline, {{"which", K::Text}}),
    c("computer_use_perform", E::Inline, {{"payload", K::ComputerUse}}),
    c("computer_use_set_gate", E::Inline,
      {{"signedIn", K::Bool}, {"enabled", K::Bool}, {"allowed", K::Texts}, {"epoch", K::U64}}),
    c("local_engine_status", E::BlockingTask),
    c("acp_engines", E::Inline),
    c("acp_start", E::Inline, {{"engine", K::Text}, {"cwd", K::Text}}),
    c("acp_send", E::Inline, {{"handle", K::Text}, {"message", K::Value}}),
    c("acp_stop", E::Inline, {{"handle", K::Text}}),
    c("lima_info", E::BlockingTask),
    c("lima_install", E::BlockingTask),
    c("lima_create", E::BlockingTask, {{"cpus", K::U32}, {"memoryGib", K::U32}, {"diskGib", K::U32}}),
    c("lima_start", E::BlockingTask),
    c("lima_stop", E::BlockingTask),
    c("lima_delete", E::BlockingTask),
    c("lima_set_resources", E::BlockingTask,
      {{"cpus", K::U32}, {"memoryGib", K::U32}, {"diskGib", K::OptU32}}),
    c("lima_logs", E::Inline, {{"lines", K::OptU64}}),
    c("broker_status", E::BlockingTask),
    c("broker_pull_acr", E::BlockingTask, {{"registry", K::Text}, {"reference", K::Text}}),
    c("broker_load_image", E::BlockingTask, {{"path", K::Text}}),
    c("broker_start", E::BlockingTask,
      {{"token", K::Text},
       {"groupUuid", K::Text},
       {"maxConcurrency", K::U32},
       {"repositoryAcquisition", K::Bool}}),
    c("broker_stop", E::BlockingTask),
    c("broker_logs", E::BlockingTask, {{"lines", K::OptU32}}),
    c("plim_resolve_link", E::Task, {{"link", K::Text}}),
    chat("plim_open", E::Task,
         {{"connection", K::Text}, {"clientKey", K::Text}, {"token", K::Text}, {"displayName", K::OptText}}),
    chat("plim_close", E::Inline, {{"connection", K::Text}}),
    chat("plim_sign", E::Inline, {{"connection", K::Text}, {"event", K::Event}}),
    chat("plim_encrypt_self", E::Inline, {{"connection", K::Text}, {"plaintext", K::Text}}),
    chat("plim_decrypt_self", E::Inline, {{"connection", K::Text}, {"payload", K::Text}}),
    c("plim_user_agent", E::Inline),
};

// The longest name, "computer_use_open_settings", has 26 characters; a longer name added to the
// table trips the static_assert below.
constexpr std::size_t kMaxLength = 26;

// The table's positions sorted by name length, and for each length where its run begins:
// names of length n are kByLength[kStart[n] .. kStart[n + 1]).
struct LengthIndex {
    // Positions fit in uint8_t because the table has 48 entries.
    std::array<std::uint8_t, kCommandCount> order{};
    // One slot per length from 0 to kMaxLength, plus a final slot that closes the last run.
    std::array<std::uint8_t, kMaxLength + 2> start{};
};

// Walks each length from 0 to kMaxLength and appends the positions of names with that length. For
// example, no name is shorter than "notify" (length 6, position 7), so start[0] through start[6]
// are 0, order[0] is 7 and start[7] is 1.
constexpr LengthIndex make_index() {
    LengthIndex index;
    std::size_t pos = 0;
    for (std::size_t len = 0; len <= kMaxLength; ++len) {
        index.start[len] = static_cast<std::uint8_t>(pos);
        for (std::size_t i = 0; i < kTable.size(); ++i) {
            if (kTable[i].name.size() == len) index.order[pos++] = static_cast<std::uint8_t>(i);
        }
    }
    // Closes the run of the longest length; pos here counts every name of length at most
    // kMaxLength.
    index.start[kMaxLength + 1] = static_cast<std::uint8_t>(pos);
    return index;
}

constexpr LengthIndex kIndex = make_index();
// A name longer than kMaxLength is never placed in order, so pos stays below kCommandCount and
// this assertion fails to compile.
static_assert(kIndex.start[kMaxLength + 1] == kCommandCount, "a command name is longer than the index");

// Compares every pair of names, which is affordable because it runs only at compile time; a
// repeated name would make find_command return only one of the two entries.
constexpr bool names_unique() {
    for (std::size_t i = 0; i < kTable.size(); ++i)
        for (std::size_t j = i + 1; j < kTable.size(); ++j)
            if (kTable[i].name == kTable[j].name) return false;
    return true;
}
static_assert(names_unique());

}  // namespace

std::span<const CommandSpec, kCommandCount> command_table() { return kTable; }

// Because only names of equal length are compared, a byte comparison of len bytes is an exact,
// case-sensitive match.
const CommandSpec* find_command(std::string_view name) {
    const std::size_t len = name.size();
    // Rejects long names before indexing start[len + 1], which would otherwise read past the
    // array.
    if (len > kMaxLength) return nullptr;
    // An empty name gives an empty run, since every name in the table has at least six characters.
    for (std::size_t k = kIndex.start[len]; k < kIndex.start[len + 1]; ++k) {
        const CommandSpec& entry = kTable[kIndex.order[k]];
        if (std::memcmp(entry.name.data(), name.data(), len) == 0) return &entry;
    }
    return nullptr;
}

// Valid only for an entry inside kTable, such as one returned by find_command or taken from
// command_table().
std::size_t command_index(const CommandSpec& entry) {
    return static_cast<std::size_t>(&entry - kTable.data());
}

// Covers every enumerator.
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
    // Reached only for a value that is not one of the named enumerators.
    return "unknown";
}

}  // namespace vistrel::cmd
