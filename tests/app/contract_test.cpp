// The command contract file the build writes, read back as the web interface's tests read it.
#include "app/contract.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/command_table.hpp"
#include "app/page_events.hpp"
#include "app_context/app_context.hpp"
#include "app_context/permissions.hpp"

namespace {

using namespace vistrel;

Json written_contract() {
    std::ifstream in(VISTREL_COMMAND_CONTRACT_FILE, std::ios::binary);
    EXPECT_TRUE(in) << "no contract file at " << VISTREL_COMMAND_CONTRACT_FILE;
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = parse_json(text.str(), {.duplicates = DuplicateKeys::Reject});
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().to_string());
    return parsed ? *parsed : Json();
}

std::vector<std::string> texts(const Json& array) {
    std::vector<std::string> out;
    for (const Json& v : array) out.push_back(v.get<std::string>());
    return out;
}

bool sorted_once(const std::vector<std::string>& list) {
    return std::adjacent_find(list.begin(), list.end(), std::greater_equal<>()) == list.end();
}

// The result shape grammar the web interface reads.
bool valid_shape(const Json& shape) {
    if (shape.is_string()) {
        static const std::set<std::string> leaves = {"null", "string", "number", "boolean", "json"};
        return leaves.contains(shape.get<std::string>());
    }
    if (!shape.is_object() || shape.size() != 1) return false;
    const std::string& tag = shape.begin().key();
    const Json& inner = shape.begin().value();
    if (tag == "array" || tag == "nullable") return valid_shape(inner);
    if (tag != "object" || !inner.is_object()) return false;
    return std::all_of(inner.begin(), inner.end(), valid_shape);
}

TEST(CommandContract, ListsEveryCommandOfTheTableInOrderWithItsArgumentKinds) {
    const Json contract = written_contract();
    ASSERT_TRUE(contract.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : contract.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"commands", "events", "plugin_operations"}));

    // The argument kinds the web interface knows how to send.
    const std::set<std::string> kinds = {"text",     "u32",        "u64",     "bool",
                                         "opt_text", "opt_u32",    "opt_u64", "texts",
                                         "value",    "tray_items", "event",   "computer_use"};
    const Json& commands = contract.at("commands");
    const auto table = cmd::command_table();
    ASSERT_EQ(commands.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const cmd::CommandSpec& entry = table[i];
        const Json& written = commands[i];
        SCOPED_TRACE(std::string(entry.name));
        EXPECT_EQ(written.at("name"), std::string(entry.name));
        EXPECT_EQ(written.at("raw_body"), entry.raw_body);
        const Json& args = written.at("args");
        ASSERT_EQ(args.size(), entry.arguments().size());
        if (entry.raw_body) {
            EXPECT_TRUE(args.empty());
        }
        for (std::size_t a = 0; a < args.size(); ++a) {
            EXPECT_EQ(args[a].at("name"), std::string(entry.arguments()[a].key));
            EXPECT_EQ(args[a].at("kind"), std::string(cmd::kind_name(entry.arguments()[a].kind)));
            EXPECT_TRUE(kinds.contains(args[a].at("kind").get<std::string>())) << args[a];
        }
        EXPECT_TRUE(valid_shape(written.at("result"))) << written.at("result");
    }
}

TEST(CommandContract, ListsTheEventsTheAreasSendSortedOnce) {
    const auto events = texts(written_contract().at("events"));
    EXPECT_TRUE(sorted_once(events));
    std::vector<std::string> expected(cmd::page_events().begin(), cmd::page_events().end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(events, expected);
    for (const auto& name : events) EXPECT_FALSE(name.empty());
}

TEST(CommandContract, ListsExactlyThePluginOperationsTheWindowIsAdmitted) {
    const auto operations = texts(written_contract().at("plugin_operations"));
    EXPECT_TRUE(sorted_once(operations));
    for (const auto& key : operations) {
        EXPECT_TRUE(key.starts_with("plugin:") && key.find('|') != std::string::npos) << key;
        EXPECT_TRUE(context::admit(key, "main")) << key;
    }
    std::size_t admitted = 0;
    for (const auto& granted : context::granted_commands())
        admitted += context::admit(granted.key, "main") ? 1 : 0;
    EXPECT_EQ(operations.size(), admitted);
    // A command the window is refused is not offered to the page.
    EXPECT_FALSE(std::ranges::binary_search(operations, std::string("plugin:process|exit")));
}

}  // namespace
