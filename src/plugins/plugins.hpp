#pragma once
// The plugins of this folder, one maker each. The application builder lists the ones it uses by
// name, so a plugin that is missing from the build fails to link instead of being left out.
#include <functional>
#include <memory>
#include <string_view>

#include "framework/core/plugin.hpp"
#include "framework/core/window.hpp"
#include "plugins/native_ui.hpp"

namespace vistrel::plugins {

std::unique_ptr<fw::Plugin> make_opener_plugin();
std::unique_ptr<fw::Plugin> make_http_plugin();
std::unique_ptr<fw::Plugin> make_websocket_plugin();
std::unique_ptr<fw::Plugin> make_process_plugin();
std::unique_ptr<fw::Plugin> make_os_plugin();
std::unique_ptr<fw::Plugin> make_app_plugin();
// The dialogs and context menus are drawn by `ui`, the toolkit's side that the program passes.
std::unique_ptr<fw::Plugin> make_dialog_plugin(std::shared_ptr<NativeUi> ui);
std::unique_ptr<fw::Plugin> make_menu_plugin(std::shared_ptr<NativeUi> ui);
// `on_theme` hears of every theme the page sets on a window (by its label), after it is set.
using ThemeChosen = std::function<void(std::string_view window_label, fw::Theme theme)>;
std::unique_ptr<fw::Plugin> make_window_plugin(ThemeChosen on_theme = {});
// Plugins the page may call that have nothing to do on this platform beyond an honest answer.
std::unique_ptr<fw::Plugin> make_path_plugin();
std::unique_ptr<fw::Plugin> make_image_plugin();
std::unique_ptr<fw::Plugin> make_webview_plugin();
std::unique_ptr<fw::Plugin> make_tray_plugin();
// With the endpoint and key of the configuration; the setup step adds it to the running app.
std::unique_ptr<fw::Plugin> make_updater_plugin();

}  // namespace vistrel::plugins
