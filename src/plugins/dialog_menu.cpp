// "dialog" (open a file or folder, message boxes) and "menu" (native context menus whose
// choices come back on a channel).
#include "plugins/dialog_menu.hpp"

#include <algorithm>

#include "common/try.hpp"
#include "framework/core/app_handle.hpp"
#include "framework/core/events.hpp"
#include "framework/core/plugin.hpp"
#include "framework/core/resources.hpp"
#include "plugins/operations.hpp"
#include "plugins/plugins.hpp"

namespace vistrel::plugins {

namespace {

// Builds the open-dialog settings from a nested "options" object if one is present, and otherwise
// from the arguments themselves. A missing "directory" or "multiple" flag reads as false. A filter
// without a name gets an empty one. Extensions that are not strings are dropped without an error.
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

// Turns one JSON item into a MenuEntry and recurses into submenus. Top-level items start at depth
// 0, so nesting may reach depth 8 (nine levels) before the call fails. The first child error is
// passed straight out by TRY, so a single bad item fails the whole tree.
std::expected<MenuEntry, std::string> read_entry(const Json& item, int depth) {
    if (depth > 8) return std::unexpected(std::string("menu nested too deeply"));
    MenuEntry e;
    // An item with no "kind" is a normal entry; a separator returns before id, text or enabled are
    // read.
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
                e.items.push_back(TRY(read_entry(child, depth + 1)));
            }
        }
    } else if (kind != "normal") {
        return std::unexpected("unknown menu item kind `" + kind + "`");
    }
    return e;
}

// Searches depth-first: an entry is checked before its own submenu, and both come before later
// siblings. Separators never match, even when their id does. The pointer it returns points into
// the vector, so it is only good until that vector's entries are inserted or erased.
MenuEntry* find_entry(std::vector<MenuEntry>& entries, std::string_view id) {
    for (auto& e : entries) {
        if (e.id == id && e.kind != MenuEntry::Kind::Separator) return &e;
        if (auto* found = find_entry(e.items, id)) return found;
    }
    return nullptr;
}

// --- dialog

struct Open {
    static constexpr std::string_view name = "open";
    Json options;  // the options record; the call's own arguments when it is not one
    static constexpr auto args() { return std::tuple{op_arg("options", &Open::options)}; }
};

struct Message {
    static constexpr std::string_view name = "message";
    std::optional<std::string> message, title, kind, ok_label, cancel_label;
    static constexpr auto args() {
        return std::tuple{op_arg("message", &Message::message), op_arg("title", &Message::title),
                          op_arg("kind", &Message::kind), op_arg("okLabel", &Message::ok_label),
                          op_arg("cancelLabel", &Message::cancel_label)};
    }
};

using DialogOperations = Operations<Open, Message>;

DialogOperations dialog_operations(std::shared_ptr<NativeUi> ui) {
    DialogOperations ops;
    ops.bind<Open>([ui](fw::Invocation& inv, const Open& a) {
        // When "options" is not an object, the whole argument record goes to read_open_options,
        // which looks for a nested "options" itself and otherwise reads the flags from the top
        // level.
        auto options = read_open_options(a.options.is_object() ? a.options : args_of(inv));
        // Copied out because the callback may run after `options` is gone, and it needs the flag
        // to choose the shape of the reply.
        bool multiple = options.multiple;
        ui->open(inv.app->window(inv.window_label), options,
                 [responder = inv.responder, multiple](std::vector<std::string> paths) {
                     // A cancelled dialog gives null. With "multiple" the reply is the array of
                     // paths; otherwise it is the first path as a plain string.
                     if (paths.empty()) return responder->resolve_null();
                     if (multiple) return responder->resolve(Json(paths));
                     responder->resolve(paths.front());
                 });
    });
    ops.bind<Message>([ui = std::move(ui)](fw::Invocation& inv, const Message& a) {
        MessageOptions o;
        o.message = a.message.value_or("");
        o.title = a.title.value_or("Merovant Vistrel");
        // Only "error" and "warning" are recognised; any other kind, or none, shows an info
        // message.
        const std::string kind = a.kind.value_or("info");
        o.kind = kind == "error"     ? MessageKind::Error
                 : kind == "warning" ? MessageKind::Warning
                                     : MessageKind::Info;
        o.ok_label = a.ok_label;
        o.cancel_label = a.cancel_label;
        ui->message(inv.app->window(inv.window_label), o,
                    [responder = inv.responder](bool ok) { responder->resolve(ok); });
    });
    return ops;
}

// --- menu

class MenuResource : public fw::Resource {
  public:
    // The menu as the page last set it; popup works from these entries.
    std::vector<MenuEntry> entries;
    // Set only when "new" got a non-null handler; without it, a choice made in a popup goes
    // nowhere.
    std::optional<std::uint64_t> channel;
};

// A value that is not an array gives an empty menu instead of an error. Items are parsed into a
// separate vector, so a failure leaves nothing half-built.
std::expected<std::vector<MenuEntry>, std::string> read_entries(const Json& items) {
    std::vector<MenuEntry> entries;
    if (!items.is_array()) return entries;
    for (const auto& item : items) entries.push_back(TRY(read_entry(item, 0)));
    return entries;
}

struct New {
    static constexpr std::string_view name = "new";
    Json items;
    // Null leaves the menu with no channel.
    Json handler;  // the channel the choices go to
    static constexpr auto args() {
        return std::tuple{op_arg("items", &New::items), op_arg("handler", &New::handler)};
    }
};

// An operation on a menu made with "new".
template <OpName N>
struct OnMenu {
    static constexpr std::string_view name = N.view();
    std::optional<std::uint64_t> rid;
    static constexpr auto args() { return std::tuple{op_arg("rid", &OnMenu::rid)}; }
};

struct Popup {
    static constexpr std::string_view name = "popup";
    std::optional<std::uint64_t> rid;
    // Used only when it is an object holding both x and y.
    Json at;  // {x, y}; none: at the pointer
    static constexpr auto args() { return std::tuple{op_arg("rid", &Popup::rid), op_arg("at", &Popup::at)}; }
};

// Adds entries: "append" at the end, "prepend" at the start, "insert" at `position`.
template <OpName N>
struct AddEntries {
    static constexpr std::string_view name = N.view();
    std::optional<std::uint64_t> rid;
    Json items;
    std::optional<std::uint64_t> position;
    static constexpr auto args() {
        return std::tuple{op_arg("rid", &AddEntries::rid), op_arg("items", &AddEntries::items),
                          op_arg("position", &AddEntries::position)};
    }
};

struct Remove {
    static constexpr std::string_view name = "remove";
    std::optional<std::uint64_t> rid;
    std::optional<std::string> id;
    static constexpr auto args() {
        return std::tuple{op_arg("rid", &Remove::rid), op_arg("id", &Remove::id)};
    }
};

struct RemoveAt {
    static constexpr std::string_view name = "remove_at";
    std::optional<std::uint64_t> rid;
    std::optional<std::uint64_t> position;
    static constexpr auto args() {
        return std::tuple{op_arg("rid", &RemoveAt::rid), op_arg("position", &RemoveAt::position)};
    }
};

// An operation on one entry of a menu, found by its id.
template <OpName N>
struct OnEntry {
    static constexpr std::string_view name = N.view();
    std::optional<std::uint64_t> rid;
    std::optional<std::string> id;
    static constexpr auto args() {
        return std::tuple{op_arg("rid", &OnEntry::rid), op_arg("id", &OnEntry::id)};
    }
};

struct SetText {
    static constexpr std::string_view name = "set_text";
    std::optional<std::uint64_t> rid;
    std::optional<std::string> id, text;
    static constexpr auto args() {
        return std::tuple{op_arg("rid", &SetText::rid), op_arg("id", &SetText::id),
                          op_arg("text", &SetText::text)};
    }
};

template <OpName N, OpName Key>
struct SetEntryFlag {
    static constexpr std::string_view name = N.view();
    std::optional<std::uint64_t> rid;
    std::optional<std::string> id;
    std::optional<bool> value;
    static constexpr auto args() {
        return std::tuple{op_arg("rid", &SetEntryFlag::rid), op_arg("id", &SetEntryFlag::id),
                          op_arg(Key.view(), &SetEntryFlag::value)};
    }
};

using Append = AddEntries<"append">;
using Prepend = AddEntries<"prepend">;
using Insert = AddEntries<"insert">;
using Items = OnMenu<"items">;
using Get = OnEntry<"get">;
using Text = OnEntry<"text">;
using IsEnabled = OnEntry<"is_enabled">;
using IsChecked = OnEntry<"is_checked">;
using SetAccelerator = OnEntry<"set_accelerator">;
using SetEnabled = SetEntryFlag<"set_enabled", "enabled">;
using SetChecked = SetEntryFlag<"set_checked", "checked">;
// App, window and help menus and menu icons have no body: not on this platform.
using CreateDefault = OnMenu<"create_default">;
using SetAsAppMenu = OnMenu<"set_as_app_menu">;
using SetAsWindowMenu = OnMenu<"set_as_window_menu">;
using SetAsHelpMenu = OnMenu<"set_as_help_menu_for_nsapp">;
using SetAsWindowsMenu = OnMenu<"set_as_windows_menu_for_nsapp">;
using SetIcon = OnMenu<"set_icon">;

using MenuOperations =
    Operations<New, Popup, Append, Prepend, Insert, Remove, RemoveAt, Items, Get, Text, SetText, IsEnabled,
               SetEnabled, IsChecked, SetChecked, SetAccelerator, CreateDefault, SetAsAppMenu,
               SetAsWindowMenu, SetAsHelpMenu, SetAsWindowsMenu, SetIcon>;

// Binds a body that works on the menu `rid` names; any other is answered "invalid menu id".
template <class Op, class F>
void bind_on_menu(MenuOperations& ops, F body) {
    ops.bind<Op>([body = std::move(body)](fw::Invocation& inv, const Op& a) {
        auto menu =
            a.rid ? inv.app->resources().get<MenuResource>(static_cast<std::uint32_t>(*a.rid)) : nullptr;
        if (!menu) return inv.responder->reject("invalid menu id");
        body(inv, *menu, a);
    });
}

// Binds a body that works on the entry `id` names; any other is answered "no menu item with that id".
template <class Op, class F>
void bind_on_entry(MenuOperations& ops, F body) {
    bind_on_menu<Op>(ops, [body = std::move(body)](fw::Invocation& inv, MenuResource& menu, const Op& a) {
        MenuEntry* e = a.id ? find_entry(menu.entries, *a.id) : nullptr;
        if (!e) return inv.responder->reject("no menu item with that id");
        // Entry bodies only reply and change the entry, so they are handed the responder rather
        // than the whole invocation.
        body(*inv.responder, *e, a);
    });
}

template <class Op>
void bind_add(MenuOperations& ops) {
    bind_on_menu<Op>(ops, [](fw::Invocation& inv, MenuResource& menu, const Op& a) {
        // The whole batch is parsed before anything is inserted, so a bad item rejects the call
        // and leaves the menu as it was.
        auto added = read_entries(a.items);
        if (!added) return inv.responder->reject(added.error());
        // Zero is the start, which is where "prepend" inserts.
        std::size_t at = 0;
        if constexpr (Op::name == "append") at = menu.entries.size();
        if constexpr (Op::name == "insert")
            at = std::min<std::size_t>(a.position.value_or(0), menu.entries.size());
        menu.entries.insert(menu.entries.begin() + static_cast<std::ptrdiff_t>(at), added->begin(),
                            added->end());
        inv.responder->resolve_null();
    });
}

MenuOperations menu_operations(std::shared_ptr<NativeUi> ui) {
    MenuOperations ops;
    ops.bind<New>([](fw::Invocation& inv, const New& a) {
        auto menu = std::make_shared<MenuResource>();
        auto entries = read_entries(a.items);
        if (!entries) return inv.responder->reject(entries.error());
        menu->entries = std::move(*entries);
        if (!a.handler.is_null()) menu->channel = fw::channel_id_of(a.handler);
        // The reply is the id the resource table gives the new menu; later calls pass it back as
        // `rid`.
        inv.responder->resolve(inv.app->resources().add(menu));
    });
    bind_on_menu<Popup>(ops, [ui = std::move(ui)](fw::Invocation& inv, MenuResource& menu, const Popup& a) {
        std::optional<fw::Point> at;
        if (a.at.is_object() && json_find(a.at, "x") && json_find(a.at, "y"))
            at = fw::Point{static_cast<int>(a.at["x"].get<double>()),
                           static_cast<int>(a.at["y"].get<double>())};
        fw::AppHandle* app = inv.app;
        ui->popup(app->window(inv.window_label), menu.entries, at,
                  [app, channel = menu.channel](const std::string& chosen) {
                      if (channel) app->send_to_channel(*channel, Json{{"id", chosen}});
                  });
        // Resolves as soon as the popup is asked for; the choice arrives later on the channel, not
        // in this reply.
        inv.responder->resolve_null();
    });
    bind_add<Append>(ops);
    bind_add<Prepend>(ops);
    bind_add<Insert>(ops);
    bind_on_menu<Remove>(ops, [](fw::Invocation& inv, MenuResource& menu, const Remove& a) {
        // Starts at "not found". Only top-level entries are scanned, and the last match wins: with
        // ids [a, b, a], removing "a" erases index 2. A missing id, or one that is not found,
        // still resolves without error.
        std::size_t index = menu.entries.size();
        if (a.id)
            for (std::size_t i = 0; i < menu.entries.size(); ++i)
                if (menu.entries[i].id == *a.id) index = i;
        if (index < menu.entries.size())
            menu.entries.erase(menu.entries.begin() + static_cast<std::ptrdiff_t>(index));
        inv.responder->resolve_null();
    });
    bind_on_menu<RemoveAt>(ops, [](fw::Invocation& inv, MenuResource& menu, const RemoveAt& a) {
        // A missing position defaults to the size, which is out of range, so the call does nothing
        // and still resolves.
        const std::size_t index = a.position.value_or(menu.entries.size());
        if (index < menu.entries.size())
            menu.entries.erase(menu.entries.begin() + static_cast<std::ptrdiff_t>(index));
        inv.responder->resolve_null();
    });
    bind_on_menu<Items>(ops, [](fw::Invocation& inv, MenuResource& menu, const Items&) {
        Json list = Json::array();
        // Lists only the top level, with id and text; kind, flags and submenus are left out.
        for (const auto& e : menu.entries) list.push_back(Json{{"id", e.id}, {"text", e.text}});
        inv.responder->resolve(list);
    });
    bind_on_entry<Get>(ops, [](fw::Responder& r, MenuEntry& e, const Get&) {
        r.resolve(Json{{"id", e.id}, {"text", e.text}});
    });
    bind_on_entry<Text>(ops, [](fw::Responder& r, MenuEntry& e, const Text&) { r.resolve(e.text); });
    bind_on_entry<SetText>(ops, [](fw::Responder& r, MenuEntry& e, const SetText& a) {
        // Each setter keeps the old value when its argument is missing.
        e.text = a.text.value_or(e.text);
        r.resolve_null();
    });
    bind_on_entry<IsEnabled>(ops,
                             [](fw::Responder& r, MenuEntry& e, const IsEnabled&) { r.resolve(e.enabled); });
    bind_on_entry<SetEnabled>(ops, [](fw::Responder& r, MenuEntry& e, const SetEnabled& a) {
        e.enabled = a.value.value_or(e.enabled);
        r.resolve_null();
    });
    bind_on_entry<IsChecked>(ops,
                             [](fw::Responder& r, MenuEntry& e, const IsChecked&) { r.resolve(e.checked); });
    bind_on_entry<SetChecked>(ops, [](fw::Responder& r, MenuEntry& e, const SetChecked& a) {
        e.checked = a.value.value_or(e.checked);
        r.resolve_null();
    });
    // Context menus show no accelerators.
    bind_on_entry<SetAccelerator>(
        ops, [](fw::Responder& r, MenuEntry&, const SetAccelerator&) { r.resolve_null(); });
    return ops;
}

}  // namespace

// Defined here so the header can declare Table without including the operations machinery. It is
// stored as const and shared, and handle only reads it.
struct DialogPlugin::Table : DialogOperations {};

DialogPlugin::DialogPlugin(std::shared_ptr<NativeUi> ui)
    : m_operations(std::make_shared<const Table>(Table{dialog_operations(std::move(ui))})) {}

bool DialogPlugin::handle(std::string_view command, fw::Invocation& inv, const fw::Scopes& scopes) {
    return m_operations->handle(command, inv, scopes);
}

// The names come from the table type, so they match the bound operations without needing an
// instance.
std::span<const std::string_view> DialogPlugin::operations() const { return Table::names; }

struct MenuPlugin::Table : MenuOperations {};

// The NativeUi is moved into the table; popup is the only menu body that keeps it.
MenuPlugin::MenuPlugin(std::shared_ptr<NativeUi> ui)
    : m_operations(std::make_shared<const Table>(Table{menu_operations(std::move(ui))})) {}

bool MenuPlugin::handle(std::string_view command, fw::Invocation& inv, const fw::Scopes& scopes) {
    return m_operations->handle(command, inv, scopes);
}

std::span<const std::string_view> MenuPlugin::operations() const { return Table::names; }

// Each call builds a new plugin that shares `ui` with whatever else holds it.
std::unique_ptr<fw::Plugin> make_dialog_plugin(std::shared_ptr<NativeUi> ui) {
    return std::make_unique<DialogPlugin>(std::move(ui));
}
std::unique_ptr<fw::Plugin> make_menu_plugin(std::shared_ptr<NativeUi> ui) {
    return std::make_unique<MenuPlugin>(std::move(ui));
}

}  // namespace vistrel::plugins
