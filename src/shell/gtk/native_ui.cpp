// File and message dialogs and context menus on GTK, for the dialog and menu plugins.
#include <gtk/gtk.h>

#include "shell/gtk/adapters.hpp"

namespace vistrel::shell::gtk {
namespace {

using plugins::FileFilter;
using plugins::MenuEntry;
using plugins::MessageKind;
using plugins::MessageOptions;
using plugins::NativeUi;
using plugins::OpenDialogOptions;

// A null window gives a null parent, leaving the dialog or menu without a transient parent.
GtkWindow* gtk_parent(fw::Window* window) { return window ? GTK_WINDOW(window->native_handle()) : nullptr; }

// This callback lives on the heap and is handed to a GTK signal as user data. The response handler
// takes ownership of it and deletes it.
struct OpenState {
    std::function<void(std::vector<std::string>)> done;
};

struct MessageState {
    std::function<void(bool)> done;
};

// Shared by every item of one popup through ItemData, so it lives until the last item's data is
// freed.
struct MenuState {
    std::function<void(const std::string&)> chosen;
};

using ItemData = std::pair<std::shared_ptr<MenuState>, std::string>;

// chosen is checked because the std::function may be empty.
void on_item_activate(GtkMenuItem*, gpointer p) {
    auto* d = static_cast<ItemData*>(p);
    if (d->first->chosen) d->first->chosen(d->second);
}

// The connection's destroy notify frees the pair, which drops one reference to the MenuState.
void free_item_data(gpointer p, GClosure*) { delete static_cast<ItemData*>(p); }

void on_open_response(GtkNativeDialog* dialog, gint response, gpointer p) {
    // Takes ownership at once so that the state is freed on every path, after done has run.
    std::unique_ptr<OpenState> s(static_cast<OpenState*>(p));
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        // The returned list and its strings belong to the caller, so each string is copied into
        // paths and then freed.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* i = files; i; i = i->next) {
            paths.emplace_back(static_cast<char*>(i->data));
            g_free(i->data);
        }
        g_slist_free(files);
    }
    // Releases the reference from gtk_file_chooser_native_new. done then runs with an empty list
    // on cancel or close.
    g_object_unref(dialog);
    s->done(std::move(paths));
}

void on_message_response(GtkDialog* d, gint response, gpointer p) {
    std::unique_ptr<MessageState> s(static_cast<MessageState*>(p));
    gtk_widget_destroy(GTK_WIDGET(d));
    // Only the OK button gives true; Cancel or closing the dialog gives false.
    s->done(response == GTK_RESPONSE_OK);
}

// A one-shot idle callback: G_SOURCE_REMOVE stops it from running again.
gboolean destroy_later(gpointer w) {
    gtk_widget_destroy(GTK_WIDGET(w));
    return G_SOURCE_REMOVE;
}

// Destroyed after the activate handlers of this round have run.
void on_menu_deactivate(GtkMenuShell* m, gpointer) { g_idle_add(destroy_later, m); }

void add_entries(GtkWidget* menu, const std::vector<MenuEntry>& entries,
                 const std::shared_ptr<MenuState>& state) {
    // Submenus recurse with the same state, so a click at any depth reaches the one chosen
    // callback.
    for (const auto& e : entries) {
        GtkWidget* item = nullptr;
        switch (e.kind) {
            case MenuEntry::Kind::Separator:
                item = gtk_separator_menu_item_new();
                break;
            case MenuEntry::Kind::Check:
                item = gtk_check_menu_item_new_with_label(e.text.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
                break;
            case MenuEntry::Kind::Submenu: {
                item = gtk_menu_item_new_with_label(e.text.c_str());
                GtkWidget* sub = gtk_menu_new();
                add_entries(sub, e.items, state);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
                break;
            }
            case MenuEntry::Kind::Normal:
                item = gtk_menu_item_new_with_label(e.text.c_str());
                break;
        }
        // Applied to every kind, separators and submenu headers included.
        gtk_widget_set_sensitive(item, e.enabled);
        // Only normal and check items report a choice, and a check item reports its id, not its
        // new state.
        if (e.kind == MenuEntry::Kind::Normal || e.kind == MenuEntry::Kind::Check) {
            // Each connection owns its own ItemData, which free_item_data releases when the item
            // is destroyed.
            g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), new ItemData(state, e.id),
                                  free_item_data, GConnectFlags(0));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
}

class GtkNativeUi : public NativeUi {
  public:
    void open(fw::Window* parent, const OpenDialogOptions& options,
              std::function<void(std::vector<std::string>)> done) override {
        GtkFileChooserAction action =
            options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
        const char* title = options.title ? options.title->c_str()
                                          : (options.directory ? "Choose a folder" : "Choose a file");
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(title, gtk_parent(parent), action, nullptr, nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
        if (options.default_path)
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), options.default_path->c_str());
        for (const auto& f : options.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            // Each extension becomes a glob pattern; for example "png" becomes "*.png".
            for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        }
        // Ownership passes to on_open_response, which also releases the chooser.
        auto* state = new OpenState{std::move(done)};
        g_signal_connect(chooser, "response", G_CALLBACK(on_open_response), state);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    void message(fw::Window* parent, const MessageOptions& options, std::function<void(bool)> done) override {
        GtkMessageType type = options.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                              : options.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                     : GTK_MESSAGE_INFO;
        // A cancel label turns the dialog into a question with two buttons; without one only the
        // OK button is shown.
        bool asks = options.cancel_label.has_value();
        // "%s": the text is shown as it is, never read as a format or as markup.
        GtkWidget* dialog = gtk_message_dialog_new(gtk_parent(parent), GTK_DIALOG_MODAL, type,
                                                   GTK_BUTTONS_NONE, "%s", options.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
        // Cancel is added before OK, so it comes first in the button row.
        if (asks)
            gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label ? options.ok_label->c_str() : "OK",
                              GTK_RESPONSE_OK);
        // Pressing Enter chooses OK.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        auto* state = new MessageState{std::move(done)};
        g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), state);
        gtk_widget_show_all(dialog);
    }

    void popup(fw::Window* window, const std::vector<MenuEntry>& entries, std::optional<fw::Point> at,
               std::function<void(const std::string&)> chosen) override {
        // Held in a shared_ptr so that each item's ItemData can keep it alive.
        auto state = std::make_shared<MenuState>(MenuState{std::move(chosen)});
        GtkWidget* menu = gtk_menu_new();
        add_entries(menu, entries, state);
        gtk_widget_show_all(menu);
        // Deactivation schedules the menu's destruction, so each popup frees its own menu.
        g_signal_connect(menu, "deactivate", G_CALLBACK(on_menu_deactivate), nullptr);
        GtkWindow* parent = gtk_parent(window);
        if (parent) gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(parent), nullptr);
        GdkWindow* gdk = parent ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
        if (at && gdk) {
            // A 1x1 rectangle at the point, in the coordinates of the parent's GdkWindow, places
            // the menu's top-left corner on the point.
            GdkRectangle rect{at->x, at->y, 1, 1};
            gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                                   nullptr);
        } else {
            // Without a point, or when the parent has no GdkWindow yet, the menu opens at the
            // pointer.
            gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
        }
    }
};

}  // namespace

std::shared_ptr<plugins::NativeUi> native_ui() {
    // One instance serves the whole program and is shared by every caller.
    static auto ui = std::make_shared<GtkNativeUi>();
    return ui;
}

}  // namespace vistrel::shell::gtk
