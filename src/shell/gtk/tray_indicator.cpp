// The tray icon through the application-indicator library, loaded with dlopen so the program
// runs (without a tray) where the library is missing. We declare the few functions we call.
#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cmath>

#include "common/try.hpp"
#include "context/values.hpp"
#include "shell/gtk/adapters.hpp"

namespace vistrel::shell::gtk {
namespace {

// Function pointers resolved from the indicator library at run time; the two constants are the
// category and status arguments passed to the create and set-status calls.
struct IndicatorApi {
    using New = void* (*)(const gchar* id, const gchar* icon_name, int category);
    using SetStatus = void (*)(void* indicator, int status);
    using SetMenu = void (*)(void* indicator, GtkMenu* menu);
    using SetTitle = void (*)(void* indicator, const gchar* title);
    using SetThemePath = void (*)(void* indicator, const gchar* path);
    using SetIcon = void (*)(void* indicator, const gchar* icon_name, const gchar* description);
    New create = nullptr;
    SetStatus set_status = nullptr;
    SetMenu set_menu = nullptr;
    SetTitle set_title = nullptr;
    SetThemePath set_icon_theme_path = nullptr;
    SetIcon set_icon_full = nullptr;
    static constexpr int kCategoryApplicationStatus = 0;
    static constexpr int kStatusActive = 1;
};

// Tries the two library names in order and keeps the first that opens, then looks up every symbol
// in it. The handle is not closed here, so the resolved pointers stay usable afterward.
std::expected<IndicatorApi, std::string> load_api() {
    void* lib = nullptr;
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
        lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (lib) break;
    }
    if (!lib) return std::unexpected(std::string("no application-indicator library: ") + dlerror());
    IndicatorApi api;
    api.create = reinterpret_cast<IndicatorApi::New>(dlsym(lib, "app_indicator_new"));
    api.set_status = reinterpret_cast<IndicatorApi::SetStatus>(dlsym(lib, "app_indicator_set_status"));
    api.set_menu = reinterpret_cast<IndicatorApi::SetMenu>(dlsym(lib, "app_indicator_set_menu"));
    api.set_title = reinterpret_cast<IndicatorApi::SetTitle>(dlsym(lib, "app_indicator_set_title"));
    api.set_icon_theme_path =
        reinterpret_cast<IndicatorApi::SetThemePath>(dlsym(lib, "app_indicator_set_icon_theme_path"));
    api.set_icon_full = reinterpret_cast<IndicatorApi::SetIcon>(dlsym(lib, "app_indicator_set_icon_full"));
    // set_icon_full is not required: it may stay null, and create_indicator_tray calls it only
    // when it is present.
    if (!api.create || !api.set_status || !api.set_menu || !api.set_title || !api.set_icon_theme_path)
        return std::unexpected(std::string("the application-indicator library lacks a function"));
    return api;
}

// Wraps one indicator made by create_indicator_tray; a menu click comes back through m_on_menu
// carrying the clicked entry's id.
class IndicatorTray : public TrayHost {
  public:
    IndicatorTray(IndicatorApi api, void* indicator, std::function<void(const std::string&)> on_menu)
        : m_api(api), m_indicator(indicator), m_on_menu(std::move(on_menu)) {}

    // Each call builds a fresh GTK menu from entries and gives it to the indicator; separators get
    // no id and no handler.
    std::expected<void, std::string> set_menu(const std::vector<MenuEntry>& entries) override {
        GtkWidget* menu = gtk_menu_new();
        for (const auto& e : entries) {
            GtkWidget* item;
            if (e.separator()) {
                item = gtk_separator_menu_item_new();
            } else {
                item = gtk_menu_item_new_with_label(e.text.c_str());
                // The id is copied onto the item and freed together with it, so the handler can
                // still read it after entries is gone.
                g_object_set_data_full(G_OBJECT(item), "vistrel-id", g_strdup(e.id.c_str()), g_free);
                g_signal_connect(
                    item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                        auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "vistrel-id"));
                        // The data pointer is cast back to this tray, so the tray must outlive
                        // every menu it has installed; an item with no stored id reports an empty
                        // string.
                        static_cast<IndicatorTray*>(self)->m_on_menu(id ? id : "");
                    }),
                    this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        gtk_widget_show_all(menu);
        m_api.set_menu(m_indicator, GTK_MENU(menu));
        return {};
    }

    void set_tooltip(std::string_view text) override {
        // The temporary string lives until the end of the full expression, which covers the call.
        m_api.set_title(m_indicator, std::string(text).c_str());
    }

  private:
    IndicatorApi m_api;
    void* m_indicator;
    std::function<void(const std::string&)> m_on_menu;
};

// The indicator takes icons by name from a folder: the window's icon is written there.
std::string icon_name_for(fw::Window* window, IndicatorApi& api, void* indicator) {
    // An empty result means no icon file was written, and the caller keeps the stock icon given at
    // creation.
    if (!window) return "";
    GdkPixbuf* pixbuf = gtk_window_get_icon(GTK_WINDOW(window->native_handle()));
    if (!pixbuf) return "";
    // The file goes into a subfolder of the user's runtime folder named after the program
    // identifier, created with mode 0700 when absent.
    std::string dir = std::string(g_get_user_runtime_dir()) + "/" + std::string(values::identifier);
    g_mkdir_with_parents(dir.c_str(), 0700);
    std::string name = std::string(values::program_name) + "-tray";
    std::string path = dir + "/" + name + ".png";
    if (!gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr)) return "";
    // Making the folder the indicator's icon theme path lets the bare name returned below resolve
    // to the saved PNG.
    api.set_icon_theme_path(indicator, dir.c_str());
    return name;
}

}  // namespace

std::expected<std::shared_ptr<TrayHost>, std::string> create_indicator_tray(
    const std::string& indicator_id, fw::Window* icon_from, std::function<void(const std::string&)> on_menu) {
    // TRY returns early with the loader's error, so a missing library or function yields an error
    // and no tray.
    auto api = TRY(load_api());
    // Created with a generic stock icon name; the window's own icon replaces it below when it can
    // be saved.
    void* indicator = api.create(indicator_id.c_str(), "application-x-executable",
                                 IndicatorApi::kCategoryApplicationStatus);
    if (!indicator) return std::unexpected(std::string("the tray icon could not be created"));
    std::string icon = icon_name_for(icon_from, api, indicator);
    if (!icon.empty() && api.set_icon_full)
        api.set_icon_full(indicator, icon.c_str(), values::product_name.data());
    // Activation comes last, after the icon is set.
    api.set_status(indicator, IndicatorApi::kStatusActive);
    return std::make_shared<IndicatorTray>(api, indicator, std::move(on_menu));
}

}  // namespace vistrel::shell::gtk
