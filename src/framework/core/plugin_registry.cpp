/*
 * Keeps a process-wide map from plugin names to factories behind one mutex. Registrations can come
 * from static initialisers. Lookups copy a factory out and call it with the mutex released.
 */
#include "framework/core/plugin_registry.hpp"

#include <map>
#include <mutex>

namespace vistrel::fw {
namespace {
// Function-local so registrations from static initialisers of any file find it ready.
struct Registry {
    std::mutex mutex;
    std::map<std::string, PluginFactory, std::less<>> factories;
};
Registry& registry() {
    // Allocated and never freed, so the registry is never destroyed.
    static Registry* r = new Registry;
    return *r;
}
}  // namespace

bool register_plugin_factory(std::string_view name, PluginFactory factory) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // emplace leaves an existing entry in place, so the first registration of a name is kept.
    r.factories.emplace(std::string(name), std::move(factory));
    return true;
}

std::unique_ptr<Plugin> make_registered_plugin(std::string_view name) {
    PluginFactory factory;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.factories.find(name);
        if (it == r.factories.end()) return nullptr;
        factory = it->second;
    }
    return factory ? factory() : nullptr;
}

std::vector<std::string> registered_plugin_names() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> names;
    for (auto& [name, f] : r.factories) names.push_back(name);
    return names;
}

}  // namespace vistrel::fw
