#pragma once
// The native dialogs and context menus that the dialog and menu plugins show. Declarations only
// (no GTK here); the program passes the GTK implementation (shell/gtk), and tests use a fake.
// Every method is called on the GTK thread and calls back there.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/window.hpp"

namespace vistrel::plugins {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot: "tar", "oci"
};

struct OpenDialogOptions {
    bool directory = false;  // mutate: skip (every call sets it)
    bool multiple = false;   // mutate: skip (every call sets it)
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
};

enum class MessageKind { Info, Warning, Error };

struct MessageOptions {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::Info;
    std::optional<std::string> ok_label;
    std::optional<std::string> cancel_label;  // set: the box asks (OK and Cancel)
};

struct MenuEntry {
    enum class Kind { Normal, Check, Separator, Submenu };
    Kind kind = Kind::Normal;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::vector<MenuEntry> items;  // Submenu
};

class NativeUi {
  public:
    virtual ~NativeUi() = default;
    // `done` gets the chosen paths; none when the person cancelled.
    virtual void open(fw::Window* parent, const OpenDialogOptions& options,
                      std::function<void(std::vector<std::string>)> done) = 0;
    // `done` gets true for OK (or Yes), false otherwise.
    virtual void message(fw::Window* parent, const MessageOptions& options,
                         std::function<void(bool)> done) = 0;
    // Shows `entries` as a context menu at `at` (window coordinates) or at the pointer;
    // `chosen` gets the id of an activated entry.
    virtual void popup(fw::Window* window, const std::vector<MenuEntry>& entries, std::optional<fw::Point> at,
                       std::function<void(const std::string&)> chosen) = 0;
};

}  // namespace vistrel::plugins
