/*
 * Serves the tray menu over the dbusmenu interface from a flat list of numbered items guarded by
 * one mutex. replace renumbers the list from new entries, reuses an old number only for an equal
 * entry, and bumps the revision. call decodes each method's GVariant parameters and answers from
 * the current list. It reports clicks back as entry ids rather than acting on them. Item 0 is the
 * root and is never stored; its children are all the items in list order.
 */
#include "shell/dbus_menu.hpp"

#include <algorithm>

namespace vistrel::shell {
namespace {

// Item numbers start at 1 through m_next_number, so 0 is always free for the root.
constexpr std::int32_t root_number = 0;

// A null or empty name list asks for every property, so both cases give true.
bool wanted(GVariant* names, const char* name) {
    if (!names || g_variant_n_children(names) == 0) return true;
    for (gsize i = 0; i < g_variant_n_children(names); ++i) {
        const gchar* n = nullptr;
        // "&s" borrows the string from names, so there is nothing to free.
        g_variant_get_child(names, i, "&s", &n);
        if (g_strcmp0(n, name) == 0) return true;
    }
    return false;
}

// Every value passed in is consumed: it is either added to the builder or sunk and released here,
// so an unwanted floating value does not leak.
void add(GVariantBuilder* props, GVariant* names, const char* name, GVariant* value) {
    if (wanted(names, name))
        g_variant_builder_add(props, "{sv}", name, value);
    else
        g_variant_unref(g_variant_ref_sink(value));
}

std::string unknown_item(std::int32_t number) { return "no menu item " + std::to_string(number); }

}  // namespace

const char* DbusMenu::introspection_xml() {
    return "<node><interface name='com.canonical.dbusmenu'>"
           "<property name='Version' type='u' access='read'/>"
           "<property name='TextDirection' type='s' access='read'/>"
           "<property name='Status' type='s' access='read'/>"
           "<property name='IconThemePath' type='as' access='read'/>"
           "<method name='GetLayout'><arg type='i' direction='in'/><arg type='i' direction='in'/>"
           "<arg type='as' direction='in'/><arg type='u' direction='out'/>"
           "<arg type='(ia{sv}av)' direction='out'/></method>"
           "<method name='GetGroupProperties'><arg type='ai' direction='in'/><arg type='as' direction='in'/>"
           "<arg type='a(ia{sv})' direction='out'/></method>"
           "<method name='GetProperty'><arg type='i' direction='in'/><arg type='s' direction='in'/>"
           "<arg type='v' direction='out'/></method>"
           "<method name='Event'><arg type='i' direction='in'/><arg type='s' direction='in'/>"
           "<arg type='v' direction='in'/><arg type='u' direction='in'/></method>"
           "<method name='EventGroup'><arg type='a(isvu)' direction='in'/><arg type='ai' direction='out'/></method>"
           "<method name='AboutToShow'><arg type='i' direction='in'/><arg type='b' direction='out'/></method>"
           "<method name='AboutToShowGroup'><arg type='ai' direction='in'/><arg type='ai' direction='out'/>"
           "<arg type='ai' direction='out'/></method>"
           "<signal name='ItemsPropertiesUpdated'><arg type='a(ia{sv})'/><arg type='a(ias)'/></signal>"
           "<signal name='LayoutUpdated'><arg type='u'/><arg type='i'/></signal>"
           "<signal name='ItemActivationRequested'><arg type='i'/><arg type='u'/></signal>"
           "</interface></node>";
}

// Example: "Save_as_PDF" becomes "Save__as__PDF".
std::string DbusMenu::escape_label(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

std::uint32_t DbusMenu::replace(const std::vector<MenuEntry>& entries) {
    std::lock_guard lock(m_mutex);
    // The old list is moved aside so that matches can be removed from it while the new list is
    // built. clear puts the moved-from vector back into a known empty state.
    std::vector<Item> before = std::move(m_items);
    m_items.clear();
    for (const auto& e : entries) {
        // An entry that stays as it was keeps its number: a click on it from the layout the tray
        // read just before still means it (the page resends the menu often, for any change).
        auto kept = std::ranges::find(before, e, &Item::entry);
        if (kept != before.end()) {
            m_items.push_back({kept->number, e});
            before.erase(kept);  // each old number serves one entry
        } else {
            // Numbers only grow, so a new entry never takes a number a tray might still hold.
            m_items.push_back({m_next_number++, e});
        }
    }
    // Pre-increment: the first replace returns 1, so revision 0 means the menu was never set.
    return ++m_revision;
}

std::uint32_t DbusMenu::revision() const {
    std::lock_guard lock(m_mutex);
    return m_revision;
}

// Linear search. Callers must hold m_mutex, because the returned pointer points into m_items,
// which replace rebuilds.
const DbusMenu::Item* DbusMenu::find(std::int32_t number) const {
    auto it = std::ranges::find(m_items, number, &Item::number);
    return it == m_items.end() ? nullptr : &*it;
}

// The root (item == nullptr) only says that its children form a menu.
GVariant* DbusMenu::item_properties(const Item* item, GVariant* names) const {
    // Builds a floating a{sv} holding only the properties that names asks for, or all of them when
    // names is empty.
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (!item) {
        add(&props, names, "children-display", g_variant_new_string("submenu"));
    } else if (item->entry.separator()) {
        add(&props, names, "type", g_variant_new_string("separator"));
        add(&props, names, "visible", g_variant_new_boolean(TRUE));
    } else {
        // The label is escaped so that literal underscores show as they are rather than as
        // mnemonic marks.
        add(&props, names, "label", g_variant_new_string(escape_label(item->entry.text).c_str()));
        add(&props, names, "enabled", g_variant_new_boolean(TRUE));
        add(&props, names, "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
}

// A depth of -1 means no limit and 0 means the item alone. Only the root lists children, and only
// when depth is nonzero. With depth 2 each child is built with depth 1, which still gives it no
// children.
GVariant* DbusMenu::layout_of(const Item* item, std::int32_t depth, GVariant* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // The menu is flat: only the root has children.
    if (!item && depth != 0) {
        for (const auto& child : m_items)
            g_variant_builder_add(&children, "v", layout_of(&child, depth < 0 ? depth : depth - 1, names));
    }
    // g_variant_new ends the children builder and takes in both floating parts, so nothing here
    // needs freeing.
    return g_variant_new("(i@a{sv}av)", item ? item->number : root_number, item_properties(item, names),
                         &children);
}

std::expected<DbusMenu::Answer, std::string> DbusMenu::call(std::string_view method,
                                                            GVariant* parameters) const {
    // Held for the whole call because pointers from find into m_items must stay valid until the
    // reply is built.
    std::lock_guard lock(m_mutex);
    // 0 always counts as known, even when the menu is empty.
    auto known = [this](std::int32_t number) { return number == root_number || find(number); };
    // Opening and closing the menu, hovering: only a click on an entry does something.
    auto clicked_id = [this](std::int32_t number, const gchar* kind) -> std::optional<std::string> {
        const Item* item = find(number);
        // The root, unknown numbers and separators give nothing, and only the event kind "clicked"
        // counts.
        if (!item || item->entry.separator() || g_strcmp0(kind, "clicked") != 0) return std::nullopt;
        return item->entry.id;
    };
    Answer answer;
    if (method == "GetLayout") {
        std::int32_t parent = 0, depth = -1;
        GVariant* names = nullptr;
        // "@as" hands out names as a new reference, so every exit below unrefs it, the error path
        // included.
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        if (!known(parent)) {
            g_variant_unref(names);
            return std::unexpected(unknown_item(parent));
        }
        GVariant* layout = layout_of(parent == root_number ? nullptr : find(parent), depth, names);
        // The revision is read under the same lock as the layout, so the two always match.
        answer.reply = g_variant_new("(u@(ia{sv}av))", m_revision, layout);
        g_variant_unref(names);
    } else if (method == "GetGroupProperties") {
        GVariant* numbers = nullptr;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &numbers, &names);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        auto add_item = [&](std::int32_t number) {
            // Unknown ids are left out of the reply without raising an error.
            if (!known(number)) return;
            const Item* item = number == root_number ? nullptr : find(number);
            g_variant_builder_add(&out, "(i@a{sv})", number, item_properties(item, names));
        };
        // An empty id list means the root and then every item.
        if (g_variant_n_children(numbers) == 0) {
            add_item(root_number);
            for (const auto& item : m_items) add_item(item.number);
        } else {
            for (gsize i = 0; i < g_variant_n_children(numbers); ++i) {
                std::int32_t number = 0;
                g_variant_get_child(numbers, i, "i", &number);
                add_item(number);
            }
        }
        answer.reply = g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out));
        g_variant_unref(numbers);
        g_variant_unref(names);
    } else if (method == "GetProperty") {
        std::int32_t number = 0;
        const gchar* name = nullptr;
        g_variant_get(parameters, "(i&s)", &number, &name);
        if (!known(number)) return std::unexpected(unknown_item(number));
        // Builds all properties (null names) and then looks up the one asked for. props is
        // floating, so it is sunk before being released.
        GVariant* props = item_properties(number == root_number ? nullptr : find(number), nullptr);
        // Returns a new reference, or null when the item has no such property, as with "label" on
        // a separator.
        GVariant* value = g_variant_lookup_value(props, name, nullptr);
        g_variant_unref(g_variant_ref_sink(props));
        if (!value)
            return std::unexpected("menu item " + std::to_string(number) + " has no property " + name);
        answer.reply = g_variant_new("(v)", value);
        // The reply holds its own reference to value, so this one is dropped.
        g_variant_unref(value);
    } else if (method == "Event") {
        std::int32_t number = 0;
        const gchar* kind = nullptr;
        // The event's data and timestamp are skipped by passing nullptr.
        g_variant_get(parameters, "(i&svu)", &number, &kind, nullptr, nullptr);
        if (!known(number)) return std::unexpected(unknown_item(number));
        // A known item with a non-click event succeeds with an empty reply, because reply stays
        // nullptr.
        if (auto id = clicked_id(number, kind)) answer.clicked.push_back(*id);
    } else if (method == "EventGroup") {
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        std::int32_t number = 0;
        const gchar* kind = nullptr;
        // g_variant_iter_loop frees the previous round's values, and kind is borrowed only for the
        // current round, so it is used inside the loop.
        while (g_variant_iter_loop(events, "(i&svu)", &number, &kind, nullptr, nullptr)) {
            // Unknown ids go into the error list, and the remaining events are still processed.
            if (!known(number))
                g_variant_builder_add(&errors, "i", number);
            else if (auto id = clicked_id(number, kind))
                answer.clicked.push_back(*id);
        }
        g_variant_iter_free(events);
        answer.reply = g_variant_new("(@ai)", g_variant_builder_end(&errors));
    } else if (method == "AboutToShow") {
        std::int32_t number = 0;
        g_variant_get(parameters, "(i)", &number);
        if (!known(number)) return std::unexpected(unknown_item(number));
        // FALSE tells the tray that no layout update is needed before showing.
        answer.reply = g_variant_new("(b)", FALSE);
    } else if (method == "AboutToShowGroup") {
        GVariantIter* numbers = nullptr;
        g_variant_get(parameters, "(ai)", &numbers);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        std::int32_t number = 0;
        while (g_variant_iter_next(numbers, "i", &number))
            if (!known(number)) g_variant_builder_add(&errors, "i", number);
        g_variant_iter_free(numbers);
        // The first array, the ids needing an update, is always empty; the second lists the
        // unknown ids.
        answer.reply = g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                     g_variant_builder_end(&errors));
    } else {
        // The error text names the method that is not part of the interface.
        return std::unexpected("no method " + std::string(method));
    }
    return answer;
}

GVariant* DbusMenu::property(std::string_view name) {
    // Returns floating values for the caller's reply, and nullptr for any other name.
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
}

}  // namespace vistrel::shell
