#pragma once
// A native window as the rest of the program sees it. Every method must be called on the GTK
// main thread (post there with AppHandle::run_on_main_thread); each is one toolkit call and
// failures are ignored, so a caller never has to check a result.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel::fw {

struct Point {
    int x = 0, y = 0;
};
struct Size {
    int width = 0, height = 0;  // mutate: skip (only a window that is gone reports these)
};
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

enum class Theme { System, Light, Dark };

// What a window reports to the window-event handler and to window listeners.
struct WindowEvent {
    enum class Kind { CloseRequested, Moved, Resized, Focused, Unfocused, StateChanged, Destroyed };
    Kind kind;
    // CloseRequested only: set to true to keep the window (e.g. to hide it instead).
    bool prevent_close = false;
};

class Window {
  public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void unminimize() = 0;
    virtual void minimize() = 0;
    virtual void set_focus() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void toggle_maximize() = 0;
    virtual void set_fullscreen(bool on) = 0;
    virtual void set_decorations(bool on) = 0;
    virtual void set_title(std::string_view title) = 0;
    virtual void set_theme(Theme theme) = 0;
    // Starts a move of the window with the pointer, as a title bar does.
    virtual void start_dragging() = 0;
    // Closes the window as its close button would (the window-event handler sees it first).
    virtual void close() = 0;

    virtual bool is_visible() const = 0;
    virtual bool is_maximized() const = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_fullscreen() const = 0;
    virtual bool has_decorations() const = 0;
    virtual bool is_focused() const { return false; }
    virtual std::string title() const { return {}; }
    // The theme the window is drawn with (the system's unless one was set).
    virtual Theme theme() const { return Theme::Light; }
    // Physical pixels per logical pixel.
    virtual double scale_factor() const { return 1.0; }

    // Logical pixels. Position is the frame's top-left corner; size is the content size.
    virtual Point position() const = 0;
    virtual Size size() const = 0;
    virtual void set_position(Point p) = 0;
    virtual void set_size(Size s) = 0;
    virtual void center() = 0;
    // The work area of the monitor the window is on (or the primary one), if any.
    virtual std::optional<Rect> monitor_work_area() const = 0;

    // Called on the GTK thread for every event of this window, after the window-event handler.
    // Returns an id for remove_listener.
    virtual int add_listener(std::function<void(const WindowEvent&)> listener) = 0;
    virtual void remove_listener(int id) = 0;

    // The toolkit's window object (a GtkWindow*), for code inside framework/platform only.
    virtual void* native_handle() const = 0;
};

}  // namespace vistrel::fw
