// "dialog" (open a file or folder, message boxes) and "menu" (native context menus whose
// choices come back on a channel).
#include "plugins/dialog_menu.hpp"

#include <algorithm>

#include "framework/core/app_handle.hpp"
#include "framework/core/events.hpp"
#include "framework/core/plugin.hpp"
#include "framework/core/resources.hpp"
#include "plugins/plugin_args.hpp"
#include "plugins/plugins.hpp"

namespace vistrel::plugins {

namespace {

OpenDialogOptions read_open_options(const Json& args) {
    OpenDialogOptions o;
    const Json* options = json_find(args, "options");
    const Json& src = options && options->is_object() ? *options : args;
    o.directory = bool_arg(src, "directory").value_or(false);
    o.multiple = bool_arg(src, "multiple").value_or(false);
    o.title = string_arg(src, "title");
    o.default_path = string_arg(src, "defaultPath");
    if (const Json* filters = json_find(src, "filters"); filters && filters->is_array()) {
        for (const auto& f : *filters) {
            FileFilter filter;
            filter.name = string_arg(f, "name").value_or("");
            if (const Json* ext = json_find(f, "extensions"); ext && ext->is_array()) {
                for (const auto& e : *ext) {
                    if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
                }
            }
            o.filters.push_back(std::move(filter));
        }
    }
    return o;
}

std::expected<MenuEntry, std::string> read_entry(const Json& item, int depth) {
    if (depth > 8) return std::unexpected(std::string("menu nested too deeply"));
    MenuEntry e;
    auto kind = string_arg(item, "kind").value_or("normal");
    if (kind == "separator") {
        e.kind = MenuEntry::Kind::Separator;
        return e;
    }
    e.id = string_arg(item, "id").value_or("");
    e.text = string_arg(item, "text").value_or("");
    e.enabled = bool_arg(item, "enabled").value_or(true);
    if (kind == "check") {
        e.kind = MenuEntry::Kind::Check;
        e.checked = bool_arg(item, "checked").value_or(false);
    } else if (kind == "submenu") {
        e.kind = MenuEntry::Kind::Submenu;
        if (const Json* items = json_find(item, "items"); items && items->is_array()) {
            for (const auto& child : *items) {
                auto c = read_entry(child, depth + 1);
                if (!c) return c;
                e.items.push_back(std::move(*c));
            }
        }
    } else if (kind != "normal") {
        return std::unexpected("unknown menu item kind `" + kind + "`");
    }
    return e;
}

MenuEntry* find_entry(std::vector<MenuEntry>& entries, std::string_view id) {
    for (auto& e : entries) {
        if (e.id == id && e.kind != MenuEntry::Kind::Separator) return &e;
        if (auto* found = find_entry(e.items, id)) return found;
    }
    return nullptr;
}

}  // namespace

DialogPlugin::DialogPlugin(std::shared_ptr<NativeUi> ui) : m_ui(std::move(ui)) {}

bool DialogPlugin::handle(std::string_view command, fw::Invocation& inv, const fw::Scopes&) {
    const Json& args = args_of(inv);
    auto responder = inv.responder;
    fw::Window* parent = inv.app->window(inv.window_label);
    if (command == "open") {
        auto options = read_open_options(args);
        bool multiple = options.multiple;
        m_ui->open(parent, options, [responder, multiple](std::vector<std::string> paths) {
            if (paths.empty()) return responder->resolve_null();
            if (multiple) return responder->resolve(Json(paths));
            responder->resolve(paths.front());
        });
        return true;
    }
    if (command == "message") {
        MessageOptions o;
        o.message = string_arg(args, "message").value_or("");
        o.title = string_arg(args, "title").value_or("Merovant Vistrel");
        auto kind = string_arg(args, "kind").value_or("info");
        o.kind = kind == "error"     ? MessageKind::Error
                 : kind == "warning" ? MessageKind::Warning
                                     : MessageKind::Info;
        o.ok_label = string_arg(args, "okLabel");
        o.cancel_label = string_arg(args, "cancelLabel");
        m_ui->message(parent, o, [responder](bool ok) { responder->resolve(ok); });
        return true;
    }
    return false;
}

namespace {

class MenuResource : public fw::Resource {
  public:
    std::vector<MenuEntry> entries;
    std::optional<std::uint64_t> channel;
};

}  // namespace

MenuPlugin::MenuPlugin(std::shared_ptr<NativeUi> ui) : m_ui(std::move(ui)) {}

bool MenuPlugin::handle(std::string_view command, fw::Invocation& inv, const fw::Scopes&) {
    const Json& args = args_of(inv);
    auto& r = *inv.responder;
    auto& resources = inv.app->resources();
    if (command == "new") {
        auto menu = std::make_shared<MenuResource>();
        if (const Json* items = json_find(args, "items"); items && items->is_array()) {
            for (const auto& item : *items) {
                auto e = read_entry(item, 0);
                if (!e) return r.reject(e.error()), true;
                menu->entries.push_back(std::move(*e));
            }
        }
        if (const Json* handler = json_find(args, "handler")) menu->channel = fw::channel_id_of(*handler);
        r.resolve(resources.add(menu));
        return true;
    }
    if (command == "create_default" || command == "set_as_app_menu" || command == "set_as_window_menu" ||
        command == "set_as_help_menu_for_nsapp" || command == "set_as_windows_menu_for_nsapp" ||
        command == "set_icon") {
        r.reject("not supported on this platform");
        return true;
    }
    auto rid = u64_arg(args, "rid");
    auto menu = rid ? resources.get<MenuResource>(static_cast<std::uint32_t>(*rid)) : nullptr;
    static constexpr std::string_view known[] = {"popup",      "append",      "prepend",        "insert",
                                                 "remove",     "remove_at",   "items",          "get",
                                                 "text",       "set_text",    "is_enabled",     "set_enabled",
                                                 "is_checked", "set_checked", "set_accelerator"};
    if (std::find(std::begin(known), std::end(known), command) == std::end(known)) return false;
    if (!menu) return r.reject("invalid menu id"), true;
    auto id = string_arg(args, "id");
    if (command == "popup") {
        std::optional<fw::Point> at;
        if (const Json* a = json_find(args, "at");
            a && a->is_object() && json_find(*a, "x") && json_find(*a, "y")) {
            at = fw::Point{static_cast<int>((*a)["x"].get<double>()),
                           static_cast<int>((*a)["y"].get<double>())};
        }
        fw::AppHandle* app = inv.app;
        auto channel = menu->channel;
        m_ui->popup(app->window(inv.window_label), menu->entries, at,
                    [app, channel](const std::string& chosen) {
                        if (channel) app->send_to_channel(*channel, Json{{"id", chosen}});
                    });
        r.resolve_null();
    } else if (command == "append" || command == "prepend" || command == "insert") {
        const Json* items = json_find(args, "items");
        std::vector<MenuEntry> added;
        if (items && items->is_array()) {
            for (const auto& item : *items) {
                auto e = read_entry(item, 0);
                if (!e) return r.reject(e.error()), true;
                added.push_back(std::move(*e));
            }
        }
        std::size_t at = command == "append" ? menu->entries.size() : 0;
        if (command == "insert")
            at = std::min<std::size_t>(u64_arg(args, "position").value_or(0), menu->entries.size());
        menu->entries.insert(menu->entries.begin() + static_cast<std::ptrdiff_t>(at), added.begin(),
                             added.end());
        r.resolve_null();
    } else if (command == "remove" || command == "remove_at") {
        std::size_t index = menu->entries.size();
        if (command == "remove_at") {
            index = u64_arg(args, "position").value_or(menu->entries.size());
        } else if (id) {
            for (std::size_t i = 0; i < menu->entries.size(); ++i) {
                if (menu->entries[i].id == *id) index = i;
            }
        }
        if (index < menu->entries.size())
            menu->entries.erase(menu->entries.begin() + static_cast<std::ptrdiff_t>(index));
        r.resolve_null();
    } else if (command == "items") {
        Json list = Json::array();
        for (const auto& e : menu->entries) list.push_back(Json{{"id", e.id}, {"text", e.text}});
        r.resolve(list);
    } else {
        MenuEntry* e = id ? find_entry(menu->entries, *id) : nullptr;
        if (!e) return r.reject("no menu item with that id"), true;
        if (command == "get" || command == "text") {
            r.resolve(command == "text" ? Json(e->text) : Json{{"id", e->id}, {"text", e->text}});
        } else if (command == "set_text") {
            e->text = string_arg(args, "text").value_or(e->text);
            r.resolve_null();
        } else if (command == "is_enabled") {
            r.resolve(e->enabled);
        } else if (command == "set_enabled") {
            e->enabled = bool_arg(args, "enabled").value_or(e->enabled);
            r.resolve_null();
        } else if (command == "is_checked") {
            r.resolve(e->checked);
        } else if (command == "set_checked") {
            e->checked = bool_arg(args, "checked").value_or(e->checked);
            r.resolve_null();
        } else {  // set_accelerator: context menus show no accelerators
            r.resolve_null();
        }
    }
    return true;
}

std::unique_ptr<fw::Plugin> make_dialog_plugin(std::shared_ptr<NativeUi> ui) {
    return std::make_unique<DialogPlugin>(std::move(ui));
}
std::unique_ptr<fw::Plugin> make_menu_plugin(std::shared_ptr<NativeUi> ui) {
    return std::make_unique<MenuPlugin>(std::move(ui));
}

}  // namespace vistrel::plugins
