/*
 * Checks the process-wide plugin registry by name. Factories registered by a direct call or by
 * VISTREL_PLUGIN during static initialisation each make a new plugin on every request. A second
 * factory under a name already taken is ignored. An unknown name gives null, and the list of names
 * comes back sorted.
 */
#include "framework/core/plugin_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vistrel::fw {
namespace {

// A plugin that only carries its name and a version number, so a test can tell which factory built
// it.
class Named : public Plugin {
  public:
    explicit Named(std::string name, int version) : m_name(std::move(name)), version(version) {}
    std::string_view name() const override { return m_name; }
    bool handle(std::string_view, Invocation&, const Scopes&) override { return false; }
    std::string m_name;
    int version;
};

VISTREL_PLUGIN(registry_test_b, "registry-test-b",
               [] { return std::make_unique<Named>("registry-test-b", 1); });

TEST(PluginRegistry, MakesAFreshPluginPerCallAndKeepsTheFirstFactory) {
    register_plugin_factory("registry-test-a", [] { return std::make_unique<Named>("registry-test-a", 1); });
    // Registered second under the same name: the version check below expects 1, so this factory
    // must never run.
    register_plugin_factory("registry-test-a", [] { return std::make_unique<Named>("registry-test-a", 2); });
    auto first = make_registered_plugin("registry-test-a");
    auto second = make_registered_plugin("registry-test-a");
    ASSERT_NE(first, nullptr);
    // Two requests must give two objects, not one shared instance.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(static_cast<Named&>(*first).version, 1);
    EXPECT_NE(make_registered_plugin("registry-test-b"), nullptr) << "registered from a static initialiser";
    EXPECT_EQ(make_registered_plugin("registry-test-none"), nullptr);
    auto names = registered_plugin_names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "registry-test-b"), names.end());
}

}  // namespace
}  // namespace vistrel::fw
