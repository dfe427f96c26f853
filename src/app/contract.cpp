/*
 * Builds the command contract document. It has one entry per table command in table order, the
 * page events, and the plugin operations that the permission check admits for the window "main".
 * Events and operations are sorted and de-duplicated so that their order does not depend on the
 * order of their sources.
 */
#include "app/contract.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "app/page_events.hpp"
#include "app_context/app_context.hpp"
#include "app_context/permissions.hpp"

namespace vistrel::cmd {
namespace {

Json command_entry(const CommandSpec& entry) {
    Json args = Json::array();
    // Each argument is described by its key and the name of its kind, in the order arguments()
    // gives them.
    for (const ArgSpec& arg : entry.arguments())
        args.push_back(Json{{"name", std::string(arg.key)}, {"kind", std::string(kind_name(arg.kind))}});
    return Json{{"name", std::string(entry.name)},
                {"args", std::move(args)},
                {"raw_body", entry.raw_body},
                {"result", entry.result()}};
}

Json sorted_texts(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    // Sorting first lets unique remove every duplicate; for example b, a, b becomes a, b.
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    Json out = Json::array();
    for (auto& text : texts) out.push_back(std::move(text));
    return out;
}

}  // namespace

Json command_contract() {
    Json commands = Json::array();
    for (const CommandSpec& entry : command_table()) commands.push_back(command_entry(entry));

    std::vector<std::string> events;
    for (std::string_view name : page_events()) events.emplace_back(name);

    // What the permission check itself admits for the window, not a copy of the grant list.
    std::vector<std::string> operations;
    for (const context::GrantedCommand& granted : context::granted_commands()) {
        if (context::admit(granted.key, "main")) operations.push_back(granted.key);
    }
    return Json{{"commands", std::move(commands)},
                {"events", sorted_texts(std::move(events))},
                {"plugin_operations", sorted_texts(std::move(operations))}};
}

}  // namespace vistrel::cmd
