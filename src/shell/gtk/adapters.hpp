#pragma once
// The program's own pieces drawn with GTK: the window metrics the fit needs, the save dialog,
// and the file dialogs and context menus of the dialog and menu plugins. Declarations only, so
// the program's assembly uses them without seeing a GTK header. GTK thread, except where a
// comment says otherwise.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "downloads/downloads.hpp"
#include "framework/core/window.hpp"
#include "plugins/native_ui.hpp"
#include "shell/window_fit.hpp"

namespace vistrel::shell::gtk {

// The fit's view of a window (physical monitor and frame sizes, logical resizing).
std::unique_ptr<FitTarget> fit_target(fw::Window& window);

// The desktop's save dialog. `ask` may be called from any thread but the GTK one; it shows the
// dialog on the GTK thread and waits for the answer.
std::shared_ptr<downloads::SaveDialog> save_dialog();

// The file and message dialogs and the context menus.
std::shared_ptr<plugins::NativeUi> native_ui();

}  // namespace vistrel::shell::gtk
