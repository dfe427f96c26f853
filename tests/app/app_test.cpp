// The application as `run` assembles it.
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app_context/permissions.hpp"
#include "framework/core/events.hpp"
#include "plugins/plugins.hpp"
#include "shell/autostart.hpp"

namespace vistrel {
namespace {

std::vector<std::string> plugin_names() {
    fw::AppBuilder builder;
    assemble(builder, {"merovant-vistrel"});
    std::vector<std::string> names;
    for (const auto& p : builder.plugins()) names.emplace_back(p->name());
    return names;
}

// The plugins set up in registration order when the application starts (and end in the reverse
// order). The single-instance plugin's setup comes first: a later launch hands its arguments over
// and ends there, before any other plugin sets up (the HTTP plugin opens its cookie file, the
// notifier its bus) and before the keyring is read. The framework drops a second plugin of a
// name that is taken, so the names are unique; the program's own plugins keep their fixed order.
TEST(AppAssembly, TheSingleInstancePluginComesFirstAndTheOrderIsKept) {
    const std::vector<std::string> names = plugin_names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "single-instance");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    const std::vector<std::string> fixed = {
        "single-instance", "deep-link",    "log",     "opener", "http",  "websocket",
        "notification",    "window-state", "process", "os",     "dialog"};
    std::vector<std::string> seen;
    std::ranges::copy_if(names, std::back_inserter(seen),
                         [&](const std::string& n) { return std::ranges::find(fixed, n) != fixed.end(); });
    EXPECT_EQ(seen, fixed);
}

// Every plugin the running program has: those `assemble` registers, the two the framework adds
// itself (gtk_app.cpp) and the two the setup step adds on the running application (setup.cpp).
std::vector<std::unique_ptr<fw::Plugin>> every_plugin(fw::EventHub& hub) {
    fw::AppBuilder builder;
    assemble(builder, {"merovant-vistrel"});
    std::vector<std::unique_ptr<fw::Plugin>> plugins = std::move(builder.plugins());
    plugins.push_back(std::make_unique<fw::EventPlugin>(hub));
    plugins.push_back(std::make_unique<fw::ResourcesPlugin>());
    plugins.push_back(plugins::make_updater_plugin());
    plugins.push_back(shell::make_autostart_plugin());
    return plugins;
}

// The window's grants name operations by text; the plugins declare theirs in their tables. A
// grant of an operation that no plugin declares is a grant of nothing, or of a name that was
// mistyped or renamed on one side only.
TEST(AppAssembly, EveryGrantedOperationIsDeclaredByAPlugin) {
    fw::EventHub hub;
    std::set<std::string> declared;
    for (const auto& plugin : every_plugin(hub)) {
        for (std::string_view op : plugin->operations())
            declared.insert("plugin:" + std::string(plugin->name()) + "|" + std::string(op));
    }
    // Granted, but this desktop's notifications have no channels, actions or lists of their
    // own: the bridge answers these "not found". Each must stay undeclared to stay listed here.
    const std::set<std::string> granted_without_operation = {
        "plugin:notification|batch",
        "plugin:notification|cancel",
        "plugin:notification|create_channel",
        "plugin:notification|delete_channel",
        "plugin:notification|get_active",
        "plugin:notification|get_pending",
        "plugin:notification|list_channels",
        "plugin:notification|register_action_types",
        "plugin:notification|register_listener",
        "plugin:notification|remove_active",
        "plugin:notification|remove_listener",
    };
    for (const auto& grant : context::granted_commands()) {
        if (granted_without_operation.contains(grant.key)) {
            EXPECT_FALSE(declared.contains(grant.key))
                << grant.key << " is declared now: drop it from the list";
        } else {
            EXPECT_TRUE(declared.contains(grant.key)) << grant.key << " is granted but no plugin declares it";
        }
    }
    // A plugin may have more than the window is granted.
    EXPECT_TRUE(declared.contains("plugin:process|exit"));
}

}  // namespace
}  // namespace vistrel
