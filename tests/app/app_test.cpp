// The application as `run` assembles it.
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace vistrel
