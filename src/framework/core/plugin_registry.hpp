#pragma once
// How a plugin joins the application: its .cpp file registers a factory under the plugin's
// name, and the application builder creates the plugins it knows in its fixed order.
//
//   // src/plugins/http.cpp
//   VISTREL_PLUGIN(http, "http", [] { return std::make_unique<HttpPlugin>(); });
//
// The desktop library links every area library whole, so such a registration is never dropped
// by the linker even when nothing else refers to its file.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/plugin.hpp"

namespace vistrel::fw {

using PluginFactory = std::function<std::unique_ptr<Plugin>()>;

// Registers `factory` under `name`; a second registration of a name is ignored. Returns true
// so it can initialise a static.
bool register_plugin_factory(std::string_view name, PluginFactory factory);
// A new plugin from the factory of that name, or nullptr when none is registered.
std::unique_ptr<Plugin> make_registered_plugin(std::string_view name);
// Every registered name, sorted.
std::vector<std::string> registered_plugin_names();

}  // namespace vistrel::fw

#define VISTREL_PLUGIN(tag, name, factory)                               \
    [[maybe_unused]] static const bool vistrel_plugin_registered_##tag = \
        ::vistrel::fw::register_plugin_factory(name, factory)
